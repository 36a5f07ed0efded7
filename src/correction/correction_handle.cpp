/*
 * Builds, checks and tears down the correction handle: its fixed variables, the library's own
 * output images, the shared work images and the blocks of the modules. The fixed variables come
 * first, because the frequency count, image sizes, output types and calibration state in them
 * decide what is allocated afterwards. Output images must exist before the shared work images,
 * which are left out or borrowed depending on what is already there. Allocators return or store
 * the bytes they obtained and gather failures as bits in a caller's word, mostly without stopping.
 * Cleanup relies on records starting zeroed, so it also works on a handle that was only partly
 * built.
 */
#include "correction/correction_handle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "correction/debug_state.h"
#include "correction/frame_layout.h"
#include "correction/record_printers.h"
#include "correction/modules/correction_module.h"
#include "base/log_file.h"
#include "depth/sf_pipeline.h"

namespace NAMESPACE_CORR {

namespace {

// The counter grows only when the allocation succeeds, so a sum over many calls gives the memory
// really held. Memory from here has to go back through GLB_Free or GLB_FreeAndNull.
template <typename T>
T* AllocZeroed(std::size_t count, unsigned int& bytes) {
    T* p = static_cast<T*>(GLB_Calloc(count, sizeof(T)));
    if (p != nullptr) bytes += static_cast<unsigned int>(count * sizeof(T));
    return p;
}

void LogAllocateFailure(std::FILE* fpLog, const char* what) {
    qo::StreamLog(fpLog, "\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
    // The text is passed as an argument, not as the format, so a percent sign in it would be
    // printed as it stands. Callers end it with their own newline.
    qo::StreamLog(fpLog, "    ------ %s", what);
    qo::StreamLog(fpLog, "\n\nInitialization failure!\n");
}

// One zeroed record of the handle; its size goes to *puiBytes (0 on failure), a failure sets
// the allocation bit and is logged as `what`.
template <typename T>
T* AllocateRecord(unsigned int* puiBytes, unsigned int* puiSuccFlag, std::FILE* fpLog, const char* what) {
    unsigned int bytes = 0;
    T* record = AllocZeroed<T>(1, bytes);
    // The size is assigned, not added, so a caller that keeps a running total has to add it up
    // itself.
    if (puiBytes != nullptr) *puiBytes = bytes;
    if (record == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        LogAllocateFailure(fpLog, what);
    }
    return record;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handle block
// ---------------------------------------------------------------------------------------------

GLB_BUFFERS* GLB_AllocateGlbBuffersAndInit(unsigned int* puiSuccFlag, std::FILE* fpLog) {
    // Zeroed memory makes the members start as null, which the cleanup functions depend on when
    // initialization stops halfway.
    auto* handle = static_cast<GLB_BUFFERS*>(GLB_Calloc(1, sizeof(GLB_BUFFERS)));
    if (handle == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        LogAllocateFailure(fpLog, "CORR_GLBBUFFER* pstOuterGlbBuffers malloc failed\n");
        return nullptr;
    }
    // The block remembers its own address. GLB_IsGlbBufferValid compares the two, so a handle must
    // be passed by pointer and never copied to another place.
    handle->pGlbBufferAddress = handle;
    // The byte count starts with the handle block itself, not with zero.
    handle->uiFixBufferBytes = sizeof(GLB_BUFFERS);
    return handle;
}

// Meant to run before the handle is used. A block that went through GLB_CleanUpGlbBuffersPointer
// has a null address in it and so gets both failure bits, while a handle that is merely unfinished
// gets only the first.
bool GLB_IsGlbBufferValid(const GLB_BUFFERS* pstGlbBuffers, unsigned int* puiSuccFlag) {
    unsigned int fail = 0;
    if (pstGlbBuffers == nullptr) {
        fail = CORR_ARITH_FAIL_INVALID_OUTER_BUFFER;
    } else if (pstGlbBuffers->pGlbBufferAddress != pstGlbBuffers) {
        // A copy of the block, or a pointer to a block that was released and reused.
        fail = CORR_ARITH_FAIL_INVALID_OUTER_BUFFER | CORR_ARITH_FAIL_OUTER_BUFFER_CHANGED;
    } else if (pstGlbBuffers->pstGlbFixVars == nullptr || pstGlbBuffers->pstGlbOutDatas == nullptr ||
               pstGlbBuffers->pstGlbDynBuffers == nullptr) {
        fail = CORR_ARITH_FAIL_INVALID_OUTER_BUFFER;
    }
    // The word may be null; the return value still tells the outcome. Bits set earlier by others
    // are kept.
    if (fail != 0 && puiSuccFlag != nullptr) *puiSuccFlag |= fail;
    return fail == 0;
}

// ---------------------------------------------------------------------------------------------
// Fixed variables
// ---------------------------------------------------------------------------------------------

GLB_FIXVAR* GLB_AllocateGlbFixVarsAndInit(unsigned int* puiBytes, unsigned int* puiSuccFlag, std::FILE* fpLog) {
    return AllocateRecord<GLB_FIXVAR>(puiBytes, puiSuccFlag, fpLog, "pstGlbBuffers->pstGlbFixVars allocated failed\n");
}

void GLB_InitGlbFixVars_IDs(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas, std::FILE* fpLog) {
    if (pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    // Copies as many bytes as the destination holds, so the source array has to be at least that
    // long. A terminator is not added.
    std::memcpy(pstGlbFixVars->cSensorID, pstFixParas->cSensorID, sizeof pstGlbFixVars->cSensorID);
    // Only the first seven characters count, so an id with a suffix, such as "VRT7340B", is
    // recognized too.
    pstGlbFixVars->eSensorType =
        std::strncmp(pstFixParas->cSensorID, "VRT7340", 7) == 0 ? SENSOR_TYPE_7340 : SENSOR_TYPE_UNKNOWN;
    pstGlbFixVars->eUsecaseID = pstFixParas->eUsecaseID;
    pstGlbFixVars->uiFrameID = 0;
    // The precision stops the output after 32 characters even when the copied id has no
    // terminator.
    qo::StreamLog(fpLog, "\nSensorID:     %.32s\n", pstGlbFixVars->cSensorID);
    DBG_PrintSensorType(fpLog, pstGlbFixVars->eSensorType);
    DBG_PrintUsecaseID(fpLog, pstGlbFixVars->eUsecaseID);
}

void GLB_InitGlbFixVars_FrameMode(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas, std::FILE* fpLog) {
    if (pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    GLB_FIXVAR& v = *pstGlbFixVars;
    // Stored before the lookup below, which gets the address of this same field and may replace
    // the value.
    v.ucDepthPhaseNum = pstFixParas->ucDepthPhaseNum;
    // An id the table does not know must not alias a known one through the narrowing.
    const int id = pstFixParas->eUsecaseID;
    // An id of 261 would narrow to 5 and pick the wrong frame layout; the range test turns it into
    // 0 instead. Negative ids go the same way.
    const unsigned char tableId = (id >= 0 && id <= 32) ? static_cast<unsigned char>(id) : 0;
    GLB_GetThisUsecaseFrameMode(tableId, &v.ucInSubFrmsNum, &v.ucModFreqsNum, &v.ucDepthPhaseNum,
                                &v.ucIsHasBgPhase, &v.ucBgNum, v.cIn1stPhaseId, v.cIn1stBgPhaseId,
                                v.cInBgId, &v.cInGrayId);
    // A negative gray id means that the use case has no gray sub-frame.
    // GLB_InitGlbFixVars_WorkMode reads this result later.
    v.ucIsHasGray = v.cInGrayId >= 0 ? 1 : 0;
    DBG_PrintFrameDataStructure(fpLog, &v);
}

void GLB_InitGlbFixVars_FixParasOfCorr(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas) {
    if (pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    GLB_FIXVAR& v = *pstGlbFixVars;
    GLB_WORK_SENSOR_STATUS& work = v.stWorkSensorStatus;
    v.usInWidth = pstFixParas->usInImgWidth;
    v.usInHeight = pstFixParas->usInImgHeight;
    v.usOutWidth = pstFixParas->usOutImgWidth;
    v.usOutHeight = pstFixParas->usOutImgHeight;
    v.eIsHasEbd = pstFixParas->eIsHasEbd;
    v.uiEbdBytes = pstFixParas->uiEbdBytes;
    work.usPixelRawResoWidth = kRawWidth;
    work.usPixelRawResoHeight = kRawHeight;

    // The frame parameters count only when the switch is exactly 1 and the pointer is given. In
    // any other case the neutral values of the else branch apply: full image from the origin, step
    // 1, no mirroring and frequencies of 0.
    const CORR_FRMPARA_FIX* frame = pstFixParas->ucEnableFixFrmPara == 1 ? pstFixParas->pstFixFrmPara : nullptr;
    if (frame != nullptr) {
        for (int f = 0; f < 4; ++f) v.fModFreqsMHZ[f] = frame->fModFreqMHZ[f];
        work.usPixelRoiStartX = frame->usPixelRoiStartX;
        work.usPixelRoiStartY = frame->usPixelRoiStartY;
        work.ucPixelLowResoStepX = frame->ucPixelLowResoStepX;
        work.ucPixelLowResoStepY = frame->ucPixelLowResoStepY;
        work.ePixelMirrorMode = frame->ePixelMirrorMode;
        work.ePixelPhaseMode = frame->ePixelPhaseMode;
    } else {
        for (int f = 0; f < 4; ++f) v.fModFreqsMHZ[f] = 0.0f;
        work.usPixelRoiStartX = 0;
        work.usPixelRoiStartY = 0;
        work.ucPixelLowResoStepX = 1;
        work.ucPixelLowResoStepY = 1;
        work.ePixelMirrorMode = CORR_PIXEL_MIRROR_OFF;
        work.ePixelPhaseMode = CORR_PIXEL_PHASE_MODE_OFF;
    }
    // Taken from the fixed parameters themselves, so it holds with or without frame parameters. It
    // has to be set before the row step is worked out below.
    work.ePixelBinningMode = pstFixParas->ePixelBinningMode;

    // A step of 0 stands for 32. With row binning the row step counts binned rows: it is
    // doubled in 8 bits, a 0 result read as 32, and halved again (so 0 gives 16).
    if (work.ucPixelLowResoStepX == 0) work.ucPixelLowResoStepX = 32;
    // Only these three modes change how the row step is read. The column step gets the plain 0 to
    // 32 rule whatever the binning.
    const bool rowBinning = work.ePixelBinningMode == CORR_PIXEL_BINNING_2x1 ||
                            work.ePixelBinningMode == CORR_PIXEL_BINNING_2x2 ||
                            work.ePixelBinningMode == CORR_PIXEL_BINNING_4x4;
    if (rowBinning) {
        // The 8-bit wrap is part of the rule: a step of 3 goes to 6 and back to 3, 128 doubles to
        // 256, wraps to 0 and ends as 16, and 130 doubles to 260, wraps to 4 and ends as 2.
        unsigned char doubled = static_cast<unsigned char>(work.ucPixelLowResoStepY * 2);
        if (doubled == 0) doubled = 32;
        work.ucPixelLowResoStepY = static_cast<unsigned char>(doubled / 2);
    } else if (work.ucPixelLowResoStepY == 0) {
        work.ucPixelLowResoStepY = 32;
    }
    v.ePixelGrayBgMode = pstFixParas->ePixelGrayBgMode;
    v.usPixelGrayBgZeroValue = pstFixParas->usPixelGrayBgZeroValue;
    v.bHasSetFixParasAtInit = pstFixParas->ucEnableFixFrmPara == 1 ? 1 : 0;
}

void GLB_InitGlbFixVars_SpecialParas(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas) {
    if (pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    pstGlbFixVars->eHDRMode = pstFixParas->eHDRMode;
    pstGlbFixVars->ucEnableDataSwapHighLowBits = pstFixParas->ucEnableDataSwapHighLowBits;
    pstGlbFixVars->ucDataRightShiftBits = pstFixParas->ucDataRightShiftBits;
    // Starts switched off; unlike its neighbours it is not taken from the parameters.
    pstGlbFixVars->ucEnableSubBgPhase = 0;
}

void GLB_InitGlbFixVars_Output(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas) {
    if (pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    GLB_FIXVAR& v = *pstGlbFixVars;
    // These types decide who provides each image: GLB_AllocateGlbOutDatas allocates only those
    // marked OIMG_BUFFER_INNER. They must be set before GLB_InitGlbFixVars_ArithSwitch, which
    // reads two of them.
    v.eOutBufferType_PointCloud = pstFixParas->eOutBufferType_PointCloud;
    v.eOutBufferType_Depth = pstFixParas->eOutBufferType_Depth;
    v.eOutBufferType_Amp = pstFixParas->eOutBufferType_Amp;
    v.eOutBufferType_Gray = pstFixParas->eOutBufferType_Gray;
    v.eOutBufferType_Bg = pstFixParas->eOutBufferType_Bg;
    v.eOutBufferType_Confidence = pstFixParas->eOutBufferType_Confidence;
    v.eOutBufferType_Flag = pstFixParas->eOutBufferType_Flag;
    v.eOutBufferType_RegRgb = pstFixParas->eOutBufferType_RegRgb;
    v.eOutDepthValueType = pstFixParas->eOutDepthValueType;
    v.eOutDepthType = pstFixParas->eOutDepthType;
    v.eOutPointCloudType = pstFixParas->eOutPointCloudType;
}

void GLB_InitGlbFixVars_WorkMode(GLB_FIXVAR* pstGlbFixVars, unsigned int* puiSuccFlag, std::FILE* fpLog) {
    if (pstGlbFixVars == nullptr) return;
    // The mode follows from the frequency, gray and background counts, so
    // GLB_InitGlbFixVars_FrameMode has to run first.
    pstGlbFixVars->eArithWorkMode =
        GLB_SetArithWorkMode(pstGlbFixVars->ucModFreqsNum, pstGlbFixVars->ucIsHasGray, pstGlbFixVars->ucBgNum);
    const int mode = pstGlbFixVars->eArithWorkMode;
    // The upper bound also catches values beyond the last known mode. An invalid mode stays stored
    // and does not stop the rest of the initialization; the caller learns of it through the bit.
    if (mode == WORK_MODE_UNKNOWN || mode > WORK_MODE_FFREQ) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_INTI_FAIL_INVALID_WORKMODE;
        // "未知的工作模式设置" in GBK
        qo::StreamLog(fpLog, "\n    CORR_INTI_FAIL_INVALID_WORKMODE: "
                             "\xCE\xB4\xD6\xAA\xB5\xC4\xB9\xA4\xD7\xF7\xC4\xA3\xCA\xBD\xC9\xE8\xD6\xC3\n");
        qo::StreamLog(fpLog, "    ------ ArithWorkMode: WORK_MODE_UNKNOWN (%d)\n", mode);
    } else {
        DBG_PrintArithWorkMode(fpLog, pstGlbFixVars->eArithWorkMode);
    }
}

void GLB_InitGlbFixVars_ArithSwitch(GLB_FIXVAR* pstGlbFixVars) {
    if (pstGlbFixVars == nullptr) return;
    const GLB_FIXVAR& v = *pstGlbFixVars;
    // The point cloud is needed as an output of its own or as the source of an XYZ depth output. A
    // depth type of OIMG_BUFFER_NULL with the XYZ value type gives 0, as there is nowhere to write
    // it. GLB_AllocateGlbDynBuffers uses the result to decide on a temporary cloud.
    pstGlbFixVars->ucEnableCalcPointCloud =
        (v.eOutBufferType_PointCloud != OIMG_BUFFER_NULL ||
         (v.eOutBufferType_Depth != OIMG_BUFFER_NULL && v.eOutDepthValueType == DEPTH_VALUE_XYZ))
            ? 1
            : 0;
}

void GLB_InitGlbFixVars_WB(GLB_FIXVAR* pstGlbFixVars) {
    if (pstGlbFixVars == nullptr) return;
    pstGlbFixVars->bWBDetectSuccFlag = 0;
    pstGlbFixVars->rsWBRegionRect = RECT16S{0, 0, 0, 0};
}

namespace {

// Makes the present geometry count as the last frame's and clears both change flags, so the handle
// starts out as unchanged. It must run after the sizes and the sensor status are final, hence its
// place at the end of both callers.
void CopyGeometryToLastFrame(GLB_FIXVAR& v) {
    v.usOutWidthLastFrame = v.usOutWidth;
    v.usOutHeightLastFrame = v.usOutHeight;
    v.stWorkSensorStatusLastFrame = v.stWorkSensorStatus;
    v.bThisWorkStatusChanged = 0;
    v.bThisWorkStatusChangedOnlyRRXY = 0;
}

}  // namespace

// The order of the calls matters: the frame layout feeds the work mode, the output types feed the
// point cloud switch, and the geometry must be complete before it is copied to the last-frame
// fields.
void GLB_SetGlbFixVars(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* pstFixParas, unsigned int* puiSuccFlag,
                       std::FILE* fpLog) {
    if (pstGlbFixVars == nullptr || pstFixParas == nullptr) return;
    GLB_FIXVAR& v = *pstGlbFixVars;
    v.bInitSuccFlag = 1;
    GLB_InitGlbFixVars_IDs(&v, pstFixParas, fpLog);
    GLB_InitGlbFixVars_FrameMode(&v, pstFixParas, fpLog);
    GLB_InitGlbFixVars_FixParasOfCorr(&v, pstFixParas);
    GLB_InitGlbFixVars_SpecialParas(&v, pstFixParas);
    // Manual offsets start off and at zero, so CRR_CorrectDepthThisFreq leaves the depth alone
    // until both the switch and a slot's offset are set.
    v.bEnableManualOffsetCorr = 0;
    for (short& mm : v.sManualOffsetCorretionMM) mm = 0;
    GLB_InitGlbFixVars_Output(&v, pstFixParas);
    GLB_InitGlbFixVars_WorkMode(&v, puiSuccFlag, fpLog);
    GLB_InitGlbFixVars_ArithSwitch(&v);
    // As long as this stays 0, the shared work images are sized for the raw sensor and the
    // calibration maps are left out. Calibration therefore has to be loaded between this call and
    // the allocation of those images.
    v.bLoadCaliParasSuccFlag = 0;
    GLB_InitGlbFixVars_WB(&v);
    CopyGeometryToLastFrame(v);
}

void GLB_InitGlbFixVars_Result(GLB_FIXVAR* pstGlbFixVars, const CORR_FIXPARA* /*pstFixParas*/) {
    if (pstGlbFixVars == nullptr) return;
    GLB_FIXVAR& v = *pstGlbFixVars;
    v.uiArithFrmCnt = 0;
    // The units of depth are worked out only when a calibration supplied a positive maximum
    // frequency. Otherwise they are 0 for now instead of being derived from a useless frequency.
    if (v.bMaxFreqLoadFromCaliParas == 1 && v.iMaxFreqFromCali > 0) {
        GLB_CalcThisUnitOfDepthMM(&v);
    } else {
        for (float& unit : v.fThisUnitOfDepthMM) unit = 0.0f;
    }
    v.fUnitOfOutDepth = 0.0f;
    // Both images start in the sensor's own coding. CRR_CorrectGray changes the gray mode to
    // NORMAL once it has subtracted a background.
    v.eOutGrayValueMode = v.ePixelGrayBgMode;
    v.eOutBgValueMode = v.ePixelGrayBgMode;
    // Done again here so that the last-frame fields follow any geometry that changed since
    // GLB_SetGlbFixVars.
    CopyGeometryToLastFrame(v);
}

// ---------------------------------------------------------------------------------------------
// The library's own output images
// ---------------------------------------------------------------------------------------------

GLB_OUTDATAS* GLB_AllocateGlbOutDatasPointer(unsigned int* puiBytes, unsigned int* puiSuccFlag, std::FILE* fpLog) {
    // Gives only the record with its pointers null; GLB_AllocateGlbOutDatas adds the images.
    return AllocateRecord<GLB_OUTDATAS>(puiBytes, puiSuccFlag, fpLog, "pstGlbBuffers->pstGlbOutDatas allocated failed\n");
}

namespace {

// For 320 x 240 pixels this makes 1228800 or 921600 bytes. Either size exceeds the two bytes per
// pixel that the lens work image needs when it borrows this buffer.
std::size_t PointCloudBytesPerPixel(POINTCLOUD_DATA_TYPE type) {
    return type == PC_TYPE_DEPTH_POINT_CLOUD ? 16 : 12;
}

}  // namespace

// Expects a fresh record: the pointers are overwritten without being freed first. Returns the
// bytes obtained.
unsigned int GLB_AllocateGlbOutDatas(GLB_OUTDATAS* pstOutDatas, const GLB_BUFFERS* pstGlbBuffers) {
    if (pstOutDatas == nullptr || pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return 0;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    // One factor is widened before the multiplication, so the pixel count is computed as
    // std::size_t and not as int.
    const std::size_t n = static_cast<std::size_t>(v.usOutWidth) * v.usOutHeight;
    const auto inner = [](OUT_IMAGE_BUFFER_TYPE type) { return type == OIMG_BUFFER_INNER; };
    unsigned int bytes = 0;
    // Failures leave the image NULL without a bit: the per-frame output check reports it.
    pstOutDatas->pcOutParasLn = AllocZeroed<char>(kOutParasLnBytes, bytes);
    if (inner(v.eOutBufferType_PointCloud)) {
        pstOutDatas->pcOutPointCloud = AllocZeroed<char>(n * PointCloudBytesPerPixel(v.eOutPointCloudType), bytes);
    }
    if (inner(v.eOutBufferType_Depth)) pstOutDatas->pusOutDepth = AllocZeroed<uint16_t>(n, bytes);
    if (inner(v.eOutBufferType_Amp)) pstOutDatas->pusOutAmp = AllocZeroed<uint16_t>(n, bytes);
    if (inner(v.eOutBufferType_Gray)) pstOutDatas->pusOutGray = AllocZeroed<uint16_t>(n, bytes);
    // One image per background of the use case, so that two backgrounds never share pixels.
    const std::size_t backgrounds = std::max<std::size_t>(1, std::min<std::size_t>(v.ucBgNum, 2));
    if (inner(v.eOutBufferType_Bg)) pstOutDatas->pusOutBg = AllocZeroed<uint16_t>(backgrounds * n, bytes);
    if (inner(v.eOutBufferType_Confidence)) pstOutDatas->pucOutConfidence = AllocZeroed<uint8_t>(n, bytes);
    if (inner(v.eOutBufferType_Flag)) pstOutDatas->pucOutFlag = AllocZeroed<FLAG_PIXEL>(n, bytes);
    if (inner(v.eOutBufferType_RegRgb)) pstOutDatas->pucOutRegRgb = AllocZeroed<uint8_t>(n * 3, bytes);
    return bytes;
}

// Frees the images but not the record, which belongs to the caller. Pointers are set to null, so a
// second call finds nothing left to free.
void GLB_CleanUpGlbOutDatas(GLB_OUTDATAS* pstOutDatas) {
    if (pstOutDatas == nullptr) return;
    GLB_FreeAndNull(pstOutDatas->pcOutParasLn);
    GLB_FreeAndNull(pstOutDatas->pcOutPointCloud);
    GLB_FreeAndNull(pstOutDatas->pusOutDepth);
    GLB_FreeAndNull(pstOutDatas->pusOutAmp);
    GLB_FreeAndNull(pstOutDatas->pusOutGray);
    GLB_FreeAndNull(pstOutDatas->pusOutBg);
    GLB_FreeAndNull(pstOutDatas->pucOutConfidence);
    GLB_FreeAndNull(pstOutDatas->pucOutFlag);
    GLB_FreeAndNull(pstOutDatas->pucOutRegRgb);
}

// ---------------------------------------------------------------------------------------------
// Shared work images
// ---------------------------------------------------------------------------------------------

GLB_DYN_BUFFERS* GLB_AllocateGlbDynBuffersPointer(unsigned int* puiBytes, unsigned int* puiSuccFlag,
                                                  std::FILE* fpLog) {
    return AllocateRecord<GLB_DYN_BUFFERS>(puiBytes, puiSuccFlag, fpLog, "pstGlbBuffers->pstDynBuffers allocated failed\n");
}

// Has to run after the output images are allocated, because a missing output pointer is what makes
// a temporary one necessary. Failures do not stop it: the remaining images are still tried, and
// the return value counts only what was obtained.
unsigned int GLB_AllocateGlbDynBuffers(GLB_DYN_BUFFERS* pstDynBuffers, const GLB_BUFFERS* pstGlbBuffers,
                                       unsigned int* puiSuccFlag, std::FILE* fpLog) {
    if (pstDynBuffers == nullptr || pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return 0;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const GLB_OUTDATAS* own = pstGlbBuffers->pstGlbOutDatas;
    GLB_DYN_BUFFERS& d = *pstDynBuffers;
    const std::size_t n = static_cast<std::size_t>(v.usOutWidth) * v.usOutHeight;
    // Limited to 4 because the per-frequency pointer arrays have four entries.
    const int freqs = std::min<int>(v.ucModFreqsNum, 4);
    const bool caliLoaded = v.bLoadCaliParasSuccFlag == 1;
    const std::size_t caliW = v.stCaliSensorStatus.usCaliWidth;
    const std::size_t caliH = v.stCaliSensorStatus.usCaliHeight;
    unsigned int bytes = 0;

    // The per-frequency images and the fused depth are required: their failure fails init.
    const auto required = [&](void* p, const char* what, int index) {
        if (p != nullptr) return;
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        qo::StreamLog(fpLog, "\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
        if (index >= 0) {
            qo::StreamLog(fpLog, "    ------ pstGlbBuffers->pstDynBuffers->%s[%d] allocated failed\n", what, index);
        } else {
            qo::StreamLog(fpLog, "    ------ pstGlbBuffers->pstDynBuffers->%s allocated failed\n", what);
        }
        qo::StreamLog(fpLog, "\n\nInitialization failure!\n");
    };

    for (int f = 0; f < freqs; ++f) {
        d.piDepths[f] = AllocZeroed<int32_t>(n, bytes);
        required(d.piDepths[f], "piDepths", f);
    }
    // A single frequency has nothing to fuse, so piDepthFusion stays null and that is not a
    // failure.
    if (freqs >= 2) {
        d.piDepthFusion = AllocZeroed<int32_t>(n, bytes);
        required(d.piDepthFusion, "piDepthFusion", -1);
    }
    for (int f = 0; f < freqs; ++f) {
        d.pusAmps[f] = AllocZeroed<uint16_t>(n, bytes);
        required(d.pusAmps[f], "pusAmps", f);
    }
    // The temporary is made whenever the library has no amplitude image of its own, which covers
    // an output supplied by the caller as well as no output at all. From here on only the flag
    // images are required; the other buffers stay null on failure without setting a bit.
    if (own == nullptr || own->pusOutAmp == nullptr) d.pusAmpTemp = AllocZeroed<uint16_t>(n, bytes);
    for (int f = 0; f < freqs; ++f) {
        d.pucFlags[f] = AllocZeroed<FLAG_PIXEL>(n, bytes);
        required(d.pucFlags[f], "pucFlags", f);
    }
    if (own == nullptr || own->pucOutFlag == nullptr) d.pucFlagTemp = AllocZeroed<FLAG_PIXEL>(n, bytes);
    if (own == nullptr || own->pucOutConfidence == nullptr) d.pucConfidenceTemp = AllocZeroed<uint8_t>(n, bytes);
    if (v.ucEnableCalcPointCloud == 1 && (own == nullptr || own->pcOutPointCloud == nullptr)) {
        d.pcPointCloudTemp = AllocZeroed<char>(n * PointCloudBytesPerPixel(v.eOutPointCloudType), bytes);
    }
    // The coordinate maps follow the calibration size, which is meaningful only after a successful
    // load.
    if (caliLoaded) {
        d.piXMapLUTOfCaliWidth = AllocZeroed<int32_t>(caliW, bytes);
        d.piYMapLUTOfCaliHeight = AllocZeroed<int32_t>(caliH + 1, bytes);
        d.piXMapLUTTempOfCaliWidth = AllocZeroed<int32_t>(caliW, bytes);
        d.piYMapLUTTempOfCaliHeight = AllocZeroed<int32_t>(caliH + 1, bytes);
    }
    // The lens work image borrows a buffer at least W x H 16-bit pixels large when one exists.
    d.bAllocate_LENTempImg = 0;
    // All three lenders hold at least two bytes per pixel: the cloud 12 or 16, the amplitude 2 and
    // the depth 4. The memory is shared, so writing to pusLENTempImg overwrites the lender's
    // contents, and a step using it must not need both at once.
    if (d.pcPointCloudTemp != nullptr) {
        d.pusLENTempImg = reinterpret_cast<uint16_t*>(d.pcPointCloudTemp);
    } else if (d.pusAmps[0] != nullptr) {
        d.pusLENTempImg = d.pusAmps[0];
    } else if (d.piDepths[0] != nullptr) {
        d.pusLENTempImg = reinterpret_cast<uint16_t*>(d.piDepths[0]);
    } else {
        // Reached only when no lender exists, for example with no frequencies. The flag marks this
        // buffer as owned, and GLB_CleanUpGlbDynBuffers frees it through this pointer only then.
        d.pusLENTempImg = AllocZeroed<uint16_t>(n, bytes);
        d.bAllocate_LENTempImg = d.pusLENTempImg != nullptr ? 1 : 0;
    }
    if (caliLoaded) {
        for (int k = 0; k < 2; ++k) {
            d.pfLENTempArrayOfCaliWidth[k] = AllocZeroed<float>(caliW, bytes);
            d.pfLENTempArrayOfCaliHeight[k] = AllocZeroed<float>(caliH, bytes);
        }
    }
    // Without a calibration the FPPN coordinate tables take the raw sensor size instead, so they
    // exist in both cases.
    const std::size_t fppnW = caliLoaded ? caliW : static_cast<std::size_t>(kRawWidth);
    const std::size_t fppnH = caliLoaded ? caliH : static_cast<std::size_t>(kRawHeight);
    for (int f = 0; f < freqs; ++f) {
        d.piFPPNX2LUTOfCaliWidth[f] = AllocZeroed<int32_t>(fppnW, bytes);
        d.piFPPNX3LUTOfCaliWidth[f] = AllocZeroed<int32_t>(fppnW, bytes);
        d.piFPPNY2LUTOfCaliHeight[f] = AllocZeroed<int32_t>(fppnH, bytes);
        d.piFPPNY3LUTOfCaliHeight[f] = AllocZeroed<int32_t>(fppnH, bytes);
    }
    d.piOut2PhaseCoorMap = AllocZeroed<int32_t>(n, bytes);
    // The zeros of this image and of piZeroWigLUT come from the allocation itself; nothing else
    // here fills them.
    d.piZeroImg = AllocZeroed<int32_t>(n, bytes);
    d.piZeroWigLUT = AllocZeroed<int32_t>(10, bytes);
    d.piWigCorrPhaseLUT = AllocZeroed<int32_t>(kWigCorrPhaseLUTLen, bytes);
    return bytes;
}

void GLB_CleanUpGlbDynBuffers(GLB_DYN_BUFFERS* pstDynBuffers) {
    if (pstDynBuffers == nullptr) return;
    GLB_DYN_BUFFERS& d = *pstDynBuffers;
    // The lens work image first: a borrowed one must not be freed twice.
    if (d.bAllocate_LENTempImg == 1) GLB_Free(d.pusLENTempImg);
    d.pusLENTempImg = nullptr;
    d.bAllocate_LENTempImg = 0;
    // Goes over all four entries, not the frequency count: GLB_CleanUpGlbBuffersPointer has
    // already freed the fixed variables by now, and entries that were not used are null.
    for (int f = 0; f < 4; ++f) {
        GLB_FreeAndNull(d.piDepths[f]);
        GLB_FreeAndNull(d.pusAmps[f]);
        GLB_FreeAndNull(d.pucFlags[f]);
        GLB_FreeAndNull(d.piFPPNX2LUTOfCaliWidth[f]);
        GLB_FreeAndNull(d.piFPPNX3LUTOfCaliWidth[f]);
        GLB_FreeAndNull(d.piFPPNY2LUTOfCaliHeight[f]);
        GLB_FreeAndNull(d.piFPPNY3LUTOfCaliHeight[f]);
    }
    GLB_FreeAndNull(d.piDepthFusion);
    GLB_FreeAndNull(d.pusAmpTemp);
    GLB_FreeAndNull(d.pucFlagTemp);
    GLB_FreeAndNull(d.pucConfidenceTemp);
    GLB_FreeAndNull(d.pcPointCloudTemp);
    GLB_FreeAndNull(d.piXMapLUTOfCaliWidth);
    GLB_FreeAndNull(d.piYMapLUTOfCaliHeight);
    GLB_FreeAndNull(d.piXMapLUTTempOfCaliWidth);
    GLB_FreeAndNull(d.piYMapLUTTempOfCaliHeight);
    for (int k = 0; k < 2; ++k) {
        GLB_FreeAndNull(d.pfLENTempArrayOfCaliWidth[k]);
        GLB_FreeAndNull(d.pfLENTempArrayOfCaliHeight[k]);
    }
    GLB_FreeAndNull(d.piOut2PhaseCoorMap);
    GLB_FreeAndNull(d.piZeroImg);
    GLB_FreeAndNull(d.piZeroWigLUT);
    GLB_FreeAndNull(d.piWigCorrPhaseLUT);
}

// ---------------------------------------------------------------------------------------------
// Module blocks
// ---------------------------------------------------------------------------------------------

namespace {

// Blocks named in the failure report, in its order.
void* GLB_BUFFERS::* const kReportedModules[] = {
    &GLB_BUFFERS::pGlbBuffer_CD,  &GLB_BUFFERS::pGlbBuffer_BP,  &GLB_BUFFERS::pGlbBuffer_MASK,
    &GLB_BUFFERS::pGlbBuffer_LEN, &GLB_BUFFERS::pGlbBuffer_T,   &GLB_BUFFERS::pGlbBuffer_FPPN,
    &GLB_BUFFERS::pGlbBuffer_WIG, &GLB_BUFFERS::pGlbBuffer_FPN, &GLB_BUFFERS::pGlbBuffer_OFS,
    &GLB_BUFFERS::pGlbBuffer_MFF, &GLB_BUFFERS::pGlbBuffer_SDA, &GLB_BUFFERS::pGlbBuffer_CC,
    &GLB_BUFFERS::pGlbBuffer_CPC, &GLB_BUFFERS::pGlbBuffer_DBG, &GLB_BUFFERS::pGlbBuffer_WB,
    &GLB_BUFFERS::pGlbBuffer_AE,  &GLB_BUFFERS::pGlbBuffer_REG,
};

}  // namespace

unsigned int GLB_AllocateModuleFixBuffers(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiSuccFlag, std::FILE* fpLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return 0;
    GLB_BUFFERS& h = *pstGlbBuffers;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    unsigned int bytes = 0;

    bool complete = true;
    for (const CorrModule* m : CORR_Modules()) {
        // A module without an allocator, or one this setup does not want, keeps a null block, and
        // its step is then skipped at run time.
        if (m->allocateFix == nullptr || !m->wanted(v)) continue;
        h.*m->block = m->allocateFix(v);
        bytes += GLB_ModuleFixBytes(h.*m->block);
        // Only a required module makes the set incomplete. An optional one that could not be
        // allocated simply stays absent.
        if (m->required && h.*m->block == nullptr) complete = false;
    }

    const int freqs = std::min<int>(v.ucModFreqsNum, 4);
    // Two difference images per frequency, so two frequencies give four. They have the full raw
    // sensor size whatever the output size is.
    for (int i = 0; i < 2 * freqs; ++i) {
        h.psPhaseDiff[i] = AllocZeroed<int16_t>(static_cast<std::size_t>(kRawWidth) * kRawHeight, bytes);
    }
    if (freqs > 0 && h.psPhaseDiff[0] == nullptr) complete = false;
    h.pstThis2CalicCoorMap = AllocZeroed<COOR_MAP>(1, bytes);
    if (h.pstThis2CalicCoorMap == nullptr) complete = false;

    // One report covers the whole set and lists every block's pointer after all allocations were
    // tried. A null in the list may also belong to a module that was not wanted, so it need not be
    // the cause.
    if (!complete) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        qo::StreamLog(fpLog, "\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
        for (void* GLB_BUFFERS::* block : kReportedModules) {
            qo::StreamLog(fpLog, "    ------ pstGlbBuffers->%-22s= %p\n", CORR_FindModule(block)->name, h.*block);
        }
        // The coordinate map is no module and has no entry in the module table, hence its own
        // line.
        qo::StreamLog(fpLog, "    ------ pstGlbBuffers->%-22s= %p\n", "pstThis2CalicCoorMap",
                      static_cast<void*>(h.pstThis2CalicCoorMap));
        qo::StreamLog(fpLog, "\n\nInitialization failure!\n");
    }
    return bytes;
}

// Each module allocates its image-size work buffers when it needs them, adding what it obtained.
// Not every module finds its missing buffers when it runs (some skip their step quietly), so a
// module that went without any of them is reported here, in the init word, as a failed allocation.
unsigned int GLB_AllocateModuleDynBuffers(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiSuccFlag, std::FILE* fpLog,
                                          std::FILE* fpCostTimeLog) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr) return 0;
    unsigned int bytes = 0;
    bool reported = false;
    for (const CorrModule* m : CORR_Modules()) {
        if (m->allocateDyn == nullptr) continue;
        // The count of failed allocations is compared before and after the call, because the
        // returned bytes cannot show a failure: a module that needs no buffers also returns 0. A
        // count going from 3 to 4 marks this module as short of a buffer.
        const unsigned long failedBefore = GLB_FailedAllocations();
        bytes += m->allocateDyn(*pstGlbBuffers, fpCostTimeLog);
        if (GLB_FailedAllocations() == failedBefore) continue;
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE;
        // The heading is written once, before the first module that failed; further modules only
        // add their own line.
        if (!reported) qo::StreamLog(fpLog, "\n    CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE:\n");
        reported = true;
        qo::StreamLog(fpLog, "    ------ pstGlbBuffers->%s work buffers allocated failed\n", m->name);
    }
    return bytes;
}

void GLB_CleanUpModuleBuffers(GLB_BUFFERS* pstGlbBuffers) {
    if (pstGlbBuffers == nullptr) return;
    for (const CorrModule* m : CORR_Modules()) {
        // A reference into the handle, so setting p to null clears the handle's own pointer.
        void*& p = pstGlbBuffers->*m->block;
        if (p == nullptr) continue;
        // The release function gets only the address of the block pointer and not the handle, so
        // it can run after the fixed variables are gone.
        if (m->release != nullptr) m->release(&p);
        p = nullptr;
    }
}

// Frees what the handle owns but not the handle block, which stays with the caller. The block can
// be given here at any stage of initialization.
void GLB_CleanUpGlbBuffersPointer(GLB_BUFFERS* pstGlbBuffers) {
    if (pstGlbBuffers == nullptr) return;
    GLB_BUFFERS& h = *pstGlbBuffers;
    // Cleared first so that GLB_IsGlbBufferValid rejects the block from now on.
    h.pGlbBufferAddress = nullptr;
    h.uiFixBufferBytes = 0;
    h.uiDynBufferBytes = 0;
    for (int16_t*& image : h.psPhaseDiff) GLB_FreeAndNull(image);
    GLB_FreeAndNull(h.pstGlbFixVars);
    // The images go before the record, since their addresses are kept only there. The shared work
    // images below follow the same order.
    GLB_CleanUpGlbOutDatas(h.pstGlbOutDatas);
    GLB_FreeAndNull(h.pstGlbOutDatas);
    GLB_CleanUpModuleBuffers(&h);
    GLB_FreeAndNull(h.pstThis2CalicCoorMap);
    GLB_CleanUpGlbDynBuffers(h.pstGlbDynBuffers);
    GLB_FreeAndNull(h.pstGlbDynBuffers);
    // Neither this array nor the calibration copy is allocated by the functions above. Whoever
    // sets them must use the allocator that GLB_FreeAndNull releases, and gives up ownership to
    // the handle.
    GLB_FreeAndNull(h.pfPointCloudRays);
    GLB_FreeAndNull(h.pcCaliParasCopy);
}

}  // namespace NAMESPACE_CORR
