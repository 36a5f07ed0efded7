// Fixed-pattern phase noise correction in the correction handle.
#include <cmath>

#include "base/log_file.h"
#include "calibration_corrections/fppn.h"
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "depth/sf_pipeline.h"
#include "depth/phase_diff.h"
#include "imgproc/mean_filter.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectFPPN_Global_Buffer_Pointer;
// Carries fixed-pattern phase noise correction from calibration bytes to the corrected depth.
// CaliLoadFPPN parses one slot in two stages that share an FppnLoad: ReadFppnFit takes the header
// and fit, then FinishFppnV3 or FinishFppnV31 deals with the image and decides whether the slot
// counts as loaded. Prepare builds the tables per frequency, TakeFrame hands a finished table to
// the frame pipeline, and CRR_RunCorrectFPPN applies the correction as a separate depth step.
// Prepare and the depth step both fill their input through CRR_SetCorrectInParasFPPN, so the two
// work from the same settings.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_FPPN;

void* AllocateFix(const GLB_FIXVAR& v) { return FPPN_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { FPPN_InitGlbVars(h.*kBlock); }

void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v, int s, int8_t id, const char* pcFPPN,
                  std::FILE* fpLog) {
    // The address of the sensor status ends up in the slot's record, so the status must live as
    // long as the record is used.
    CaliLoadFPPN(h.*kBlock, view, &v.stCaliSensorStatus, s, id, pcFPPN, fpLog);
}

void ForgetSlot(GLB_BUFFERS& h, int s) {
    // CORR_ForgetSlot does the part common to the modules; the callback adds what is particular to
    // this one, the created mark and the two error tables.
    CORR_ForgetSlot<Block>(h, kBlock, s, [s](auto& b, auto& vars) {
        vars.bHasErrImgCreated[s] = 0;
        FPPN_ZeroThisErrImageLSB32I(&b, s, b.iErrImageLen);
        FPPN_ZeroThisErrImageLSB32I_Filter(&b, s, b.iErrImageLen);
    });
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) {
        // The output pixel count is supplied by CORR_GrowOutImages; the frequency count is added
        // here because the tables are kept per frequency slot.
        FPPN_AllocateDynGlbBuffers(b, h.pstGlbFixVars->ucModFreqsNum, outPixels);
    });
}

// The builds fold the column offsets, built just before, into their tables.
CorrPrepared Prepare(GLB_BUFFERS& h, int iMaxFreq, std::FILE* fpLog) {
    // The callback fills the input for one frequency with timing and monitoring off and -1, -1 as
    // the monitor point. FPPN_InitOnce and FPPN_PreCalculate are the two build steps passed along,
    // in that order.
    return CORR_PreparedIf(CORR_BuildEachFrequency<FPPN_INPARAS>(
        h, iMaxFreq, "FPPN", [&](FPPN_INPARAS* in, uint8_t f) { CRR_SetCorrectInParasFPPN(&h, in, f, 0, 0, -1, -1); },
        FPPN_InitOnce, FPPN_PreCalculate, fpLog));
}

// The fixed-pattern phase table of the frequency's slot, which also carries the column offsets;
// none when the module is off or holds no table for this output.
void TakeFrame(GLB_BUFFERS& h, CorrFrameTake& t) {
    // The size passed is that of the current output, which lets the lookup turn down a table made
    // for another size.
    t.frm.piFPPNErrImageLSB = FPPN_TableForPipeline(h.*kBlock, t.slot, t.in.usOutWidth * t.in.usOutHeight);
}

}  // namespace

// ---- Calibration payload

namespace {

// Filled by position, so the order must match CommonBits. The module table at the end picks
// members of this same constant for its unboundFreq mask.
constexpr CommonBits kBitsFPPN{FPPN_FAIL_INVALID_INCALIPARA, FPPN_FAIL_INVALID_CALI_FREQ,
                               FPPN_FAIL_INVALID_CALI_MODID, FPPN_FAIL_INVALID_CALI_FIRSTBYTEID,
                               FPPN_FAIL_INVALID_CALI_VALIDFLAG};

// 3 x 3 box mean over the whole image in place, by element type.
void SmoothFPPNImage(void* image, FPPN_CALI_ERR_IMG_TYPE type, int w, int h) {
    // The rectangle names its last column and row, not its size, hence w - 1 and h - 1; the
    // coordinates have to fit 16 bits signed.
    const RECT16S whole{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    switch (type) {
    case FPPN_CALI_ERR_IMG_TYPE_CHAR: IF_ImageMeanFilterINT(static_cast<signed char*>(image), w, h, whole, 3, 3); break;
    case FPPN_CALI_ERR_IMG_TYPE_SHORT: IF_ImageMeanFilterINT(static_cast<short*>(image), w, h, whole, 3, 3); break;
    case FPPN_CALI_ERR_IMG_TYPE_FLOAT: IF_ImageMeanFilterINT(static_cast<float*>(image), w, h, whole, 3, 3); break;
    }
}

// One slot's fit record in the payload: the fit mode byte and ten float coefficients.
constexpr uint64_t kFppnFitRecordBytes = 1 + 10 * 4;

// Anything but 0 and 1 is sized as 4 bytes, including invalid codes, so ReadFppnImageV31 calls
// this only after ruling out codes above 2.
constexpr int ElementBytes(int type) { return type == 0 ? 1 : type == 1 ? 2 : 4; }

const char* const kFppnAbnormal = "\nCalibration file load abnormal of FPPN:\n";

// One slot's FPPN payload while it is read.
struct FppnLoad {
    // The four references lead straight into the block, so what the stages write is in place at
    // once and needs no copying back. CaliLoadFPPN fills them and b by position, which ties its
    // initialiser to this field order.
    CorrectFPPN_Global_Buffer_Pointer& blk;
    CaliParas_FPPN_V3& c;
    uint32_t& flag;
    BBOOL& loadSucc;
    CaliBytes b;
    int slot = 0;
    bool v3 = false;
    // Offset in the payload just behind the last fit record; set by ReadFppnFit and used by the
    // image readers.
    uint64_t tail = 0;   // zoom of the image
    uint8_t source = 0;  // 3.1: 0 the image follows in this block, 1 it comes in a block of its own
    // True for fit modes 2 and 3 only.
    bool fitValid = false;
    // True for file types 1 and 3, where the payload declares an image.
    bool withImage = false;
    uint64_t pixels = 0;
};

// File type, precision and the slot's fit; false once a bit is set.
bool ReadFppnFit(FppnLoad& L, const CaliBlockView& v, int64_t p, signed char id, std::FILE* fpLog) {
    CaliParas_FPPN_V3& c = L.c;
    CaliBytes& b = L.b;
    const uint64_t F = static_cast<uint64_t>(v.iFreqsNum);
    // Version 3 stores the precision here, so its fits begin 5 bytes in; version 3.1 takes the
    // precision from the view and has just two leading bytes.
    const uint64_t fits = p + (L.v3 ? 5 : 2);  // first fit block
    // The fits of all frequencies lie between header and image. With p = 100 and two frequencies
    // in version 3.1, the fits start at 102, the tail is 102 + 82 = 184 and the image begins at
    // 186.
    L.tail = fits + kFppnFitRecordBytes * F;
    L.source = L.v3 ? 0 : b.U8(p + 1);
    c.ucCaliFileType = b.U8(p);
    if (!b.ok) {
        L.flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return false;
    }
    if (c.ucCaliFileType < 1 || c.ucCaliFileType > 3) {
        L.flag |= FPPN_FAIL_INVALID_CALI_FILETYPE;
        return false;
    }
    // Not a failure in itself: the image is left out and a valid fit can still make the slot
    // usable.
    if (!L.v3 && L.source > 1) {
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, "------ ucFPPNErrImgType = %d(>1)\n", L.source);
    }
    c.fErrPrecisionMM = L.v3 ? b.F32(p + 1) : v.fErrPrecisionMM;
    if (!b.ok) {
        L.flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return false;
    }
    // The negated comparison also catches NaN, which a plain < test would let through.
    if (!(std::fabs(c.fErrPrecisionMM) >= kMinMagnitude)) {
        L.flag |= FPPN_FAIL_INVALID_CALI_ERRPRECISION;
        return false;
    }
    // The record is chosen by id, the calibration's frequency number, not by the slot. In the
    // example above, id 1 lies at 102 + 41 = 143.
    const uint64_t fit = fits + kFppnFitRecordBytes * static_cast<uint64_t>(id);
    // The whole record is tested at once, ahead of the mode byte and the ten coefficients.
    if (!b.Fits(fit, kFppnFitRecordBytes)) {
        L.flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return false;
    }
    c.ucFitMode = b.U8(fit);
    ReadFloats(b, fit + 1, c.fFPPNFitParas, 10);
    // An invalid mode raises no bit here, because an image may still serve; the finishing stage
    // decides.
    L.fitValid = c.ucFitMode == 2 || c.ucFitMode == 3;
    L.withImage = c.ucCaliFileType == 1 || c.ucCaliFileType == 3;
    L.pixels = CaliPixels(v);
    return true;
}

// Version 3: a byte image shared by all slots, read by the first slot that has one.
void FinishFppnV3(FppnLoad& L, const CaliBlockView& v) {
    CaliParas_FPPN_V3& c = L.c;
    // Version 3 does not fall back from one source to the other: types 2 and 3 fail without a
    // valid fit, even when an image follows.
    if (c.ucCaliFileType != 1 && !L.fitValid) {
        L.flag |= FPPN_FAIL_INVALID_CALI_FITMODE;
        return;
    }
    if (!L.withImage) {
        L.loadSucc = 1;
        return;
    }
    if (L.pixels == 0) {
        L.flag |= FPPN_FAIL_INVALID_CALI_ERR_IMG;
        return;
    }
    c.ucIntZoomMultiple = L.b.U8(L.tail);
    c.eFPPNErrImgType = FPPN_CALI_ERR_IMG_TYPE_CHAR;
    // Once a slot has read the image, later slots skip size check, allocation and copy and share
    // the buffer.
    if (L.blk.bHasLoadCaliErrImageMM != 1) {
        if (L.pixels > kMaxImagePixels || !L.b.Fits(L.tail + 1, L.pixels)) {
            L.flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        // Stops before the copy and before the loaded mark is set, so a later slot can try the
        // allocation again.
        if (!CaliAllocated(v, FPPN_AllocateDynGlbBuffers_CaliErrImg(&L.blk, L.slot, static_cast<int>(L.pixels)))) {
            return;
        }
        CopyImage(L.b, L.tail + 1, static_cast<uint8_t*>(L.blk.pCaliErrImageMM), L.pixels);
        L.blk.bHasLoadCaliErrImageMM = 1;
    }
    // Only the plain image is set; this version makes no smoothed copy.
    c.pFPPNErrImgMM = L.blk.pCaliErrImageMM;
    L.loadSucc = 1;
}

// kFailed ends the slot's load, while kMissing leaves it open for the fit to take over, so the two
// must not be merged.
enum class FppnImage { kFailed, kLoaded, kMissing };

// Version 3.1 image of the given element type following in this block, and its smoothed copy.
FppnImage ReadFppnImageV31(FppnLoad& L, const CaliBlockView& v, bool& badElementType) {
    CaliParas_FPPN_V3& c = L.c;
    CaliBytes& b = L.b;
    // Both bytes are read before the one test of b.ok, which covers them together.
    c.ucIntZoomMultiple = b.U8(L.tail);
    const uint8_t elementType = b.U8(L.tail + 1);
    if (!b.ok) {
        L.flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return FppnImage::kFailed;
    }
    c.eFPPNErrImgType = static_cast<FPPN_CALI_ERR_IMG_TYPE>(elementType);
    badElementType = elementType > 2;
    bool loaded = false;
    if (L.blk.bHasLoadCaliErrImageMM == 1) {
        // The mark alone isn't enough; the buffer must exist too, or the slot is treated as having
        // no image.
        loaded = L.blk.pCaliErrImageMM != nullptr;
    } else if (L.pixels > 0 && L.pixels <= kMaxImagePixels && !badElementType) {
        // A float image of 320 x 240 needs 76800 * 4 = 307200 bytes. The pixel limit has been
        // tested by now, which bounds this product before it is narrowed to int.
        const uint64_t bytes = L.pixels * ElementBytes(elementType);
        if (!b.Fits(L.tail + 2, bytes)) {
            L.flag |= FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
            return FppnImage::kFailed;
        }
        if (!CaliAllocated(v, FPPN_AllocateDynGlbBuffers_CaliErrImg(&L.blk, L.slot, static_cast<int>(bytes)))) {
            return FppnImage::kFailed;
        }
        // The same bytes go into both buffers, and only the second is smoothed, in place. The
        // order matters: smoothing before the copy would be overwritten.
        CopyImage(b, L.tail + 2, static_cast<uint8_t*>(L.blk.pCaliErrImageMM), bytes);
        CopyImage(b, L.tail + 2, static_cast<uint8_t*>(L.blk.pCaliErrImageMMFilter), bytes);
        SmoothFPPNImage(L.blk.pCaliErrImageMMFilter, c.eFPPNErrImgType, v.usCaliWidth, v.usCaliHeight);
        // Set after both buffers are complete, since other slots rely on it to skip the read.
        L.blk.bHasLoadCaliErrImageMM = 1;
        loaded = true;
    }
    // Reached with no bit set for an empty or oversized image or a bad element type; the caller
    // adds the bits if the fit is unusable as well.
    if (!loaded) return FppnImage::kMissing;
    c.pFPPNErrImgMM = L.blk.pCaliErrImageMM;
    c.pFPPNErrImgMMFilter = L.blk.pCaliErrImageMMFilter;
    return FppnImage::kLoaded;
}

// Version 3.1: the image, the fit or both; whichever loaded decides the file type kept.
void FinishFppnV31(FppnLoad& L, const CaliBlockView& v, const char* pcInCaliParasFPPN, std::FILE* fpLog) {
    CaliParas_FPPN_V3& c = L.c;
    FppnImage image = FppnImage::kMissing;
    bool badElementType = false;
    if (L.source == 0 && L.withImage) {
        image = ReadFppnImageV31(L, v, badElementType);
        // The cause is already recorded or the allocation failed, so a valid fit doesn't rescue
        // the slot here.
        if (image == FppnImage::kFailed) return;
    } else if (L.source == 1 && L.withImage) {
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, pcInCaliParasFPPN != nullptr
                                 ? "------ pcInCaliParasFPPN != NULL, but have not load ErrImage!\n"
                                 : "------ FPPN_ucFPPNErrImgType = 1, but pcInCaliParasFPPN = NULL\n");
    }
    if (image == FppnImage::kLoaded) {
        if (!L.fitValid && c.ucCaliFileType != 1) {
            qo::StreamLog(fpLog, "%s", kFppnAbnormal);
            qo::StreamLog(fpLog, "------ ucCaliFileType = %d\n", c.ucCaliFileType);
            qo::StreamLog(fpLog, "       but FitParas load failed!\n");
        }
        // Type 3 with fit mode 0 becomes type 1, so later steps don't count on coefficients that
        // aren't valid. With a valid fit the type from the file is kept.
        if (!L.fitValid) c.ucCaliFileType = 1;
        L.loadSucc = 1;
        return;
    }
    // Last way out without success: there is no image and the fit is unusable too, so both causes
    // are flagged.
    if (!L.fitValid) {
        L.flag |= FPPN_FAIL_INVALID_CALI_FITMODE | FPPN_FAIL_INVALID_CALI_ERR_IMG;
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, "------ both pcFPPNErrImg & FitParas load failed!\n");
        if (badElementType) qo::StreamLog(fpLog, "       invalid ucImgBitWidth = %d\n", c.eFPPNErrImgType);
        return;
    }
    if (c.ucCaliFileType != 2) {
        qo::StreamLog(fpLog, "%s", kFppnAbnormal);
        qo::StreamLog(fpLog, "------ ucCaliFileType = %d\n", c.ucCaliFileType);
        qo::StreamLog(fpLog, "       but pcFPPNErrImg load failed!\n");
        if (badElementType) qo::StreamLog(fpLog, "       invalid ucImgBitWidth = %d\n", c.eFPPNErrImgType);
    }
    // Types 1 and 3 end up here as 2 when their image is missing but the fit is valid; a type 2
    // file arrives here as its normal path.
    c.ucCaliFileType = 2;
    L.loadSucc = 1;
}

}  // namespace

void CaliLoadFPPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status, int iFreqID,
                  signed char id, const char* pcInCaliParasFPPN, std::FILE* fpLog) {
    auto* blk = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    // Reset first, so the slot reads as unloaded on each early return; only the two finishing
    // functions set it to 1.
    vars.bCaliParaLoadSucc[s] = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iFPPN, id, true, kBitsFPPN, flag);
    // A negative offset means no payload for this id. The test has to precede the allocation and
    // the use of pstCaliParas[s], which needs the record to exist.
    if (p < 0 || !CaliAllocated(v, FPPN_AllocateDynGlbBuffers_CaliParasPointer(blk, s))) return;
    CaliParas_FPPN_V3& c = *blk->pstCaliParas[s];
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    c.pstCaliSensorStatus = status;
    FppnLoad L{*blk, c, flag, vars.bCaliParaLoadSucc[s], BytesOf(v)};
    L.slot = s;
    // Must be set before ReadFppnFit, which picks the header layout by it.
    L.v3 = v.eVersion == CALI_PARAS_V3;
    if (!ReadFppnFit(L, v, p, id, fpLog)) return;
    if (L.v3) {
        FinishFppnV3(L, v);
    } else {
        FinishFppnV31(L, v, pcInCaliParasFPPN, fpLog);
    }
}

void CPD3_LoadCaliParasFromIn_FPPN(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st, int s,
                                   signed char id) {
    // Passes no separate FPPN block and no log file; with them null the loader still reports
    // through the slot's flag bits.
    CaliLoadFPPN(g, CaliBlockViewOf(pc, h), st, s, id, nullptr, nullptr);
}

void CPD3P1_LoadCaliParasFromIn_FPPN(void* g, const char* pc, const char* pcFPPN, const CPD3P1_COMPARA* h,
                                     GLB_CALI_SENSOR_STATUS* st, int s, signed char id, std::FILE* fpLog) {
    // pcFPPN reaches the loader only to choose between two log messages; the image itself is not
    // taken from it there.
    CaliLoadFPPN(g, CaliBlockViewOf(pc, h), st, s, id, pcFPPN, fpLog);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasFPPN(GLB_BUFFERS* pstGlbBuffers, FPPNCorrectInputParas* pstInParas, uint8_t ucFreqID,
                               BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPntX,
                               int iMonitorPntY) {
    // On a null input or missing fixed variables the caller's record is left untouched. This must
    // come before the dereference below.
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const GLB_DYN_BUFFERS* d = pstGlbBuffers->pstGlbDynBuffers;
    const auto* pdp = static_cast<const PDP_GLB_BUFFERS*>(pstGlbBuffers->pGlbBuffer_PDP);
    const int f = CRR_SlotOf(ucFreqID);
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_FPPN;
    pstInParas->pGlbBuffer_OFS = pstGlbBuffers->pGlbBuffer_OFS;
    // The lookup tables are picked by slot and become null while the dynamic buffers don't exist.
    pstInParas->piFPPNX2LUTOfCaliWidth = d != nullptr ? d->piFPPNX2LUTOfCaliWidth[f] : nullptr;
    pstInParas->piFPPNX3LUTOfCaliWidth = d != nullptr ? d->piFPPNX3LUTOfCaliWidth[f] : nullptr;
    pstInParas->piFPPNY2LUTOfCaliHeight = d != nullptr ? d->piFPPNY2LUTOfCaliHeight[f] : nullptr;
    pstInParas->piFPPNY3LUTOfCaliHeight = d != nullptr ? d->piFPPNY3LUTOfCaliHeight[f] : nullptr;
    CRR_SetFrequencyFields(v, pstInParas, f);
    // Lets the correction find which calibration frequency belongs to this slot.
    pstInParas->ucEBD2CaliFreqID = v.ucEBD2CaliFreqID[f];
    // The phase-difference module's mean switch travels as the de-aliasing switch; 0 without it.
    pstInParas->bEnableDeAli =
        pdp != nullptr && pdp->pstGlbVars != nullptr ? pdp->pstGlbVars->bEnablePhaseProcess : 0;
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->bEnableMonitorPnt = bEnableMonitorPnt;
    pstInParas->iMonitorPntX = iMonitorPntX;
    pstInParas->iMonitorPntY = iMonitorPntY;
}

void CRR_RunCorrectFPPN(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                        unsigned char ucEnableLogFile) {
    // CRR_RunDepthStep gets the input filler, the correction and the bit to raise in
    // *puiAbnormalFlag. Timing and monitoring are off, as in Prepare.
    CRR_RunDepthStep<FPPN_INPARAS, FPPN_DINFO>(
        pstGlbBuffers, piDepth, CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL, puiAbnormalFlag, ucEnableLogFile,
        [&](FPPN_INPARAS* in) { CRR_SetCorrectInParasFPPN(pstGlbBuffers, in, ucFreqID, 0, 0, -1, -1); },
        FPPN_CorrectFixedPhasePatternNoise);
}

// abnormalBit is the same bit the depth step uses, so both routes report alike. unboundFreq is
// given three of the five bits in kBitsFPPN; the frequency and first-byte bits are left out.
extern const CorrModule kCorrModuleFPPN = {
    .block = kBlock,
    .name = "pGlbBuffer_FPPN",
    .allocateFix = AllocateFix,
    .release = FPPN_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCaliSlot = LoadCaliSlot,
    .forgetSlot = ForgetSlot,
    .markNoCali = CORR_MarkNoCaliSlots<Block, kBlock, FPPN_FAIL_INVALID_INCALIPARA>,
    .allocateDyn = AllocateDyn,
    .applyDynamic = CORR_ApplySwitch<Block, kBlock, &CORR_DYNPARA::ucEnableCorrFPPN>,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .takeCoorMap = CORR_TakeCoorMap<Block, kBlock>,
    .prepare = Prepare,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL,
    .takeFrame = TakeFrame,
    .tableMissing = CORR_TableMissing<Block, kBlock, &CorrectFPPN_Global_Variables::bHasErrImgCreated>,
    .unboundFreq = CORR_UnboundFreq<Block, kBlock, kBitsFPPN.inCali | kBitsFPPN.modId | kBitsFPPN.valid>,
};

}  // namespace NAMESPACE_CORR
