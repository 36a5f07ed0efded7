/*
 * Explains in the run log why a module's input or output record was refused. Each report returns
 * at once on a null record, then creates a CheckLog, which opens the log and writes the header,
 * and gives up if there is no stream. After that it tests the record's fields again by itself and
 * prints a line for those that fail, sharing the small helpers for size, null pointers and depth
 * unit. Nothing is kept between calls and nothing is returned, so a limit changed in a driver's
 * check has to be changed here too.
 */
#include "correction/modules/record_check_logs.h"

#include "base/log_file.h"
#include "correction/input_burst.h"

namespace NAMESPACE_CORR {
namespace {

// The run log opened for one report, with its header and the set-up failure line written; fp
// is null when the switch is not 1 or the file cannot be opened.
struct CheckLog {
    // Must stay declared before fp: members are initialised in declaration order, and fp is taken
    // from file.
    qo::AppendFile file;
    // Borrowed from file, so it is usable only while the CheckLog lives. The reports therefore
    // keep the CheckLog as a named local until they end.
    std::FILE* fp;
    CheckLog(unsigned char ucEnable, const char* header) : file(ucEnable == 1 ? kRunLogFile : nullptr), fp(file.get()) {
        if (fp == nullptr) return;
        std::fputs(header, fp);
        std::fputs("           set input or output parameters failure!\n", fp);
    }
};

// Both bounds are exclusive: 0.0000005 counts as zero, 0.25 and -0.25 do not. A NaN fails both
// comparisons and so is not near zero.
bool NearZero(float f) { return f > -1e-6f && f < 1e-6f; }

// The size test of every record: the 32-bit product below 1 writes both sides.
void SizeLines(std::FILE* fp, int w, int h) {
    // Multiplied as unsigned because signed overflow would be undefined. 640 x 480 = 307200 writes
    // nothing and 0 x 480 = 0 writes both sides; 65535 x 65535 wraps to -131071 and is reported as
    // well.
    if (static_cast<int32_t>(static_cast<uint32_t>(w) * static_cast<uint32_t>(h)) >= 1) return;
    std::fprintf(fp, "       Error: pstInParas->iWidth    = %d\n", w);
    std::fprintf(fp, "              pstInParas->iHeight   = %d\n", h);
}

// The line is written as it stands, without formatting, so it has to bring its own newline.
void NullLine(std::FILE* fp, const void* p, const char* line) {
    if (p == nullptr) std::fputs(line, fp);
}

void UnitLine(std::FILE* fp, float unit) {
    // Six decimals are printed, so a tiny non-zero unit such as 0.0000004 shows as 0.000000.
    if (NearZero(unit)) std::fprintf(fp, "       Error: pstInParas->fUnitOfDepthMM = %f\n", static_cast<double>(unit));
}

constexpr const char* kDepthNull = "       Error: externally incoming pstInParas->pusDepth == NULL\n";
constexpr const char* kAmpNull = "       Error: externally incoming pstInParas->pusAmp == NULL\n";

}  // namespace

void DBG_PrintLogFail_SDA(unsigned char ucEnable, const SDA_INPARAS* in) {
    // Tested before the log is opened, so a null record leaves not even a header behind.
    if (in == nullptr) return;
    const CheckLog log(ucEnable,  // "single-frequency depth de-aliasing failed"
                       "\n------ CORR_ARITH_FAIL_CORR_SINGLE_DEPTH: "
                       "\xb5\xa5\xc6\xb5\xc9\xee\xb6\xc8\xc8\xa5\xd0\xde\xd5\xfd\xca\xa7\xb0\xdc\n");
    std::FILE* fp = log.fp;
    if (fp == nullptr) return;
    NullLine(fp, in->pusDepth, kDepthNull);
    NullLine(fp, in->pusAmp, kAmpNull);
    SizeLines(fp, in->iWidth, in->iHeight);
    UnitLine(fp, in->fUnitOfDepthMM);
    // 65535 is the largest 16-bit value: it passes, and 65536 is the first to be reported.
    if (in->iMaxDistLSB > 65535) std::fprintf(fp, "       Error: pstInParas->iMaxDistLSB = %d (> %d)\n", in->iMaxDistLSB, 65535);
}

void DBG_PrintLogFail_MFFSet(unsigned char ucEnable, const MFF_INPARAS* in, const MFF_OUTPARAS* out, int iFreqsNum) {
    if (in == nullptr || out == nullptr) return;
    const CheckLog log(ucEnable,  // "multi-frequency fusion failed"
                       "\n------ CORR_ARITH_FAIL_MULTI_FREQ_FUSION: \xb6\xe0\xc6\xb5\xc8\xda\xba\xcf\xca\xa7\xb0\xdc\n");
    std::FILE* fp = log.fp;
    if (fp == nullptr) return;
    // A count of 6 checks indices 0 to 3. A count of 0 or less skips the loop, and the size and
    // output checks below still run.
    for (int i = 0; i < iFreqsNum && i < 4; ++i) {
        if (in->piDepth[i] == nullptr)
            std::fprintf(fp, "       Error: externally incoming pstInParas->piDepth[%d] == NULL\n", i);
        if (in->pusAmp[i] == nullptr)
            std::fprintf(fp, "       Error: externally incoming pstInParas->pusAmp[%d] == NULL\n", i);
        if (in->pucFlag[i] == nullptr)
            std::fprintf(fp, "       Error: externally incoming pstInParas->pucFlag[%d] == NULL\n", i);
        // The text says 0.0f, but the test is NearZero, so a frequency within a millionth of zero
        // gets this line too.
        if (NearZero(in->fFreqsMHZ[i])) std::fprintf(fp, "       Error: pstInParas->fFreqsMHZ[%d] == 0.0f\n", i);
        if (NearZero(in->fUnitOfDepthMM[i]))
            std::fprintf(fp, "       Error: pstInParas->fUnitOfDepthMM[%d] == 0.0f\n", i);
    }
    SizeLines(fp, in->iWidth, in->iHeight);
    NullLine(fp, out->piDepth, "       Error: externally incoming pstOutParas->piDepth == NULL\n");
    NullLine(fp, out->pusAmp, "       Error: externally incoming pstOutParas->pusAmp == NULL\n");
    NullLine(fp, out->pucFlag, "       Error: externally incoming pstOutParas->pucFlag == NULL\n");
}

void DBG_PrintLogFail_CC(unsigned char ucEnable, const CC_INPARAS* in, const CC_OUTPARAS* out) {
    if (in == nullptr || out == nullptr) return;
    const CheckLog log(ucEnable,  // "confidence calculation failed"
                       "\n------ CORR_ARITH_FAIL_CALC_CONFIDENCE: \xd6\xc3\xd0\xc5\xb6\xc8\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc\n");
    std::FILE* fp = log.fp;
    if (fp == nullptr) return;
    NullLine(fp, in->pusDepth, kDepthNull);
    NullLine(fp, in->pusAmp, kAmpNull);
    NullLine(fp, in->pucFlag, "       Error: externally incoming pstInParas->pucFlag == NULL\n");
    SizeLines(fp, in->iWidth, in->iHeight);
    // Only a count above 4 is reported: 4 passes and 5 gets a line.
    if (in->ucModFreqsNum > 4) std::fprintf(fp, "       Error: pstInParas->ucModFreqsNum = %d\n", in->ucModFreqsNum);
    UnitLine(fp, in->fUnitOfDepthMM);
    // A missing output image has a failure name of its own, so it gets a second heading inside the
    // same report.
    if (out->pucConfidence == nullptr) {
        // "invalid output confidence image buffer pointer"
        std::fputs("\nCORR_ARITH_FAIL_INVALID_OUT_CONFIDENCE_POINTER: "
                   "\xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xd6\xc3\xd0\xc5\xb6\xc8\xcd\xbc"
                   "buffer\xd6\xb8\xd5\xeb\n"
                   "------ Error: in MAINC_SetInOutParasCC(), the output 'pstOutParas->pucConfidence' = NULL\n",
                   fp);
    }
}

void DBG_PrintLogFail_CPC(unsigned char ucEnable, const CPC_INPARAS* in, const CPC_OUTPARAS* out,
                          POINTCLOUD_DATA_TYPE eOutPointCloudType, uint16_t usImgWidthMax, uint16_t usImgHeightMax) {
    if (in == nullptr || out == nullptr) return;
    const CheckLog log(ucEnable,  // "point cloud calculation failed"
                       "\n------ CORR_ARITH_FAIL_CALC_POINTCLOUD: \xb5\xe3\xd4\xc6\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc\n");
    std::FILE* fp = log.fp;
    if (fp == nullptr) return;
    NullLine(fp, in->pusDepth, kDepthNull);
    // The type tested here is the argument and not the record's eOutPCDataType, which has its own
    // range check further down. For other types a null confidence is legal and is not reported.
    if (eOutPointCloudType == PC_TYPE_DEPTH_POINT_CLOUD && in->pucConfidence == nullptr) {
        std::fputs("       Error: (PC_TYPE_DEPTH_POINT_CLOUD == pstGlbFixVars->eOutPointCloudType)\n"
                   "              but externally incoming pstInParas->pucConfidence == NULL\n",
                   fp);
    }
    SizeLines(fp, in->iWidth, in->iHeight);
    UnitLine(fp, in->fUnitOfDepthMM);
    // Compared as int, with 4 standing for CORR_PIXEL_BINNING_4x4 as the message says.
    if (static_cast<int>(in->ePixelBinningMode) > 4) {
        std::fprintf(fp, "       Error: pstInParas->ePixelBinningMode = %d (> CORR_PIXEL_BINNING_4x4)\n",
                     static_cast<int>(in->ePixelBinningMode));
    }
    // The limit itself is already outside, since pixel indices start at 0: with a limit of 640, a
    // start of 639 passes and 640 is reported.
    if (in->usPixelRoiStartX >= usImgWidthMax)
        std::fprintf(fp, "       Error: pstInParas->usPixelRoiStartX = %d (> %d)\n", in->usPixelRoiStartX, usImgWidthMax);
    if (in->usPixelRoiStartY >= usImgHeightMax)
        std::fprintf(fp, "       Error: pstInParas->usPixelRoiStartY = %d (> %d)\n", in->usPixelRoiStartY, usImgHeightMax);
    if (in->ucPixelLowResoStepX >= usImgWidthMax) {
        std::fprintf(fp, "       Error: pstInParas->ucPixelLowResoStepX = %d (> %d)\n", in->ucPixelLowResoStepX,
                     usImgWidthMax);
    }
    if (in->ucPixelLowResoStepY >= usImgHeightMax) {
        std::fprintf(fp, "       Error: pstInParas->ucPixelLowResoStepY = %d (> %d)\n", in->ucPixelLowResoStepY,
                     usImgHeightMax);
    }
    if (static_cast<int>(in->eOutPCDataType) > 1) {
        std::fprintf(fp, "       Error: pstInParas->eOutPCDataType = %d (> PC_TYPE_DEPTH_POINT_CLOUD)\n",
                     static_cast<int>(in->eOutPCDataType));
    }
    // The output buffer comes last because it belongs to the output record; the lines above deal
    // with the input side.
    NullLine(fp, out->pcOutPointCloudBuffer,
             "       Error: externally incoming pstOutParas->pcOutPointCloudBuffer == NULL\n");
}

}  // namespace NAMESPACE_CORR
