// Auto exposure (AE_): proposes, once per frame, the integration time the sensor should use
// next. A region of interest is cut into blocks of about 40 sensor pixels; the brightest (gray)
// or most disturbed (phase) block is tested for over-exposure, the current time is scaled toward
// a target (optimal amplitude for phases, gray level 400 for gray), limited to 50 .. 2000 us,
// put on a 50 us grid above 125 us, averaged over the last 5 proposals and dropped when within
// 20 us of the current time. The module only proposes; the frame road hands the time out.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum AE_SUCCESS_FLAG : uint32_t {
    AE_SUCCESS = 0,
    AE_FAIL_INVALID_INPUT_IMG = 1,
    AE_FAIL_INVALID_INPARA = 2,
    AE_FAIL_INVALID_THIS_GLB_BUFFER = 4,
    AE_FAIL_INVALID_GLB_VARS_POINTER = 8,
    AE_FAIL_INVALID_IN_PHASE_IMG = 16,
    AE_FAIL_INVALID_IN_AMP_IMG = 32,
    AE_FAIL_INVALID_IN_GRAY_IMG = 64,
    AE_FAIL_INVALID_INSIZE = 128,
    AE_FAIL_INVALID_BLOCK_SIZE = 256,
    AE_FAIL_INVALID_BLOCK_NUM = 512,
    AE_FAIL_INVALID_BLOCK_START = 1024,
    AE_FAIL_INVALID_ALLOCAT_BUFFER = 2048,
};

// Kept inside a call, never handed out.
enum AE_ABNORMAL_FLAG : uint32_t {
    AE_NORMAL = 0,
    AE_ABNORMAL_INVALID_GLB_BUFFER_BP = 1,  // no bad-pixel block: the phase mean goes unrepaired
    AE_ABNORMAL_INVALID_ROI_INSIZE = 2,     // region replaced by the whole image
};

// Capacity of the block statistics; the system's geometries need at most 16 x 12 = 192.
inline constexpr int kAEMaxBlocks = 221;
inline constexpr int kAEFilterLen = 5;

typedef struct AE_IntTimeFilter {
    int32_t iFilterIndex;     // newest entry; -1 after a reset
    int32_t iFilterTotalFrms; // entries in use, 0 .. 5
    uint16_t usIntTimeList[kAEFilterLen];
} AE_IntTimeFilter, AE_INTFILTER;

typedef struct AE_Global_Variables {
    BBOOL bEnableInitOnce;               // block grid to be set up
    BBOOL bEnableCorrect;                // module on (ucEnableAE)
    RECT16S rsAERoiRect;                 // AE region in image pixels; all 0: the whole image
    uint16_t usOverExposurePhaseThres;   // 240
    uint16_t usOverExposureGrayThres;    // 2000
    uint16_t usOptimalAmpl;              // 200
    uint16_t usContrastThres;            // amplitude factor of the gray abnormal-pixel test
    AE_INTFILTER stIntTimeFilter_Phase;
    AE_INTFILTER stIntTimeFilter_Gray;
    RECT16S rsAERoiRect_Pre;             // region the grid was last set up for
    BBOOL bHasSetBlock;
    int32_t iBlockStartX, iBlockStartY;
    int32_t iBlockWidth, iBlockHeight;
    int32_t iBlockNumX, iBlockNumY;
} AE_Global_Variables, AE_GLBVAR;

typedef struct AE_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;  // only what the module obtained itself
    AE_GLBVAR* pstGlbVars;
    BBOOL bAllocate_PhaseMeanImg;  // 1: pusPhaseMeanImg is ours; 0: lent by the caller
    uint16_t* pusPhaseMeanImg;
    int32_t iPhaseMeanImgLen;      // pixels of pusPhaseMeanImg; a larger image is refused
    uint16_t* pusBlksMean;         // kAEMaxBlocks
    float* pfBlksStd;              // kAEMaxBlocks
} AE_Global_Buffer_Pointer, AE_GLB_BUFFERS;

// All images usWidth x usHeight, row-major. The phase images are read over that many pixels.
// Repairs the bad pixels of a usWidth x usHeight image in place (the amplitude's class), as the
// framework's bad-pixel module does; filled by the framework, which owns that module.
typedef void (*AE_REPAIR_BAD_PIXELS)(void* pRepairCtx, uint16_t* pusImage, const struct AEInputParas_Phase* in);

typedef struct AEInputParas_Phase {
    void* pThisGlbBuffer;
    AE_REPAIR_BAD_PIXELS pfnRepairBadPixels;  // may be null: the phase mean is then not repaired
    void* pRepairCtx;                         // handed back to pfnRepairBadPixels
    uint16_t* pusPhases[4];
    uint16_t* pusAmp;
    FLAG_PIXEL* pstFlag;   // pixels with ucIsSaturation set stay out of the block statistics
    uint16_t usWidth;
    uint16_t usHeight;
    GLB_WORK_SENSOR_STATUS stSensorStatus;
    BBOOL bThisWorkStatusChanged;
    uint16_t usCurrExposureTimeUS_Phase;
} AEInputParas_Phase, AE_INPARAS_PHASE;

// pusAmp and pstFlag may be null where the frame has none (gray-only use cases): without an
// amplitude no pixel is marked abnormal, without flags every pixel enters the block means.
typedef struct AEInputParas_Gray {
    void* pThisGlbBuffer;
    uint16_t* pusGray;
    uint16_t* pusAmp;
    FLAG_PIXEL* pstFlag;   // receives the abnormal-pixel marks (ucIsSaturation), which stay
    uint16_t usWidth;
    uint16_t usHeight;
    GLB_WORK_SENSOR_STATUS stSensorStatus;
    CORR_PIXEL_GRAYBG_MODE eGrayValueMode;
    uint16_t usCurrExposureTimeUS_Gray;
} AEInputParas_Gray, AE_INPARAS_GRAY;

// Entry points. *pbUpdateIntTime becomes 1 when a new time is proposed; *pusNextIntTimeUS holds
// the proposal, or the current time when none is. Return AE_SUCCESS_FLAG bits; with the switch
// off they still check their input and report the current time without an update.
uint32_t AE_AutoExposureTimeOfPhase(AE_INPARAS_PHASE* pstInParas, BBOOL* pbUpdateIntTime, uint16_t* pusNextIntTimeUS);
uint32_t AE_AutoExposureTimeOfGray(AE_INPARAS_GRAY* pstInParas, BBOOL* pbUpdateIntTime, uint16_t* pusNextIntTimeUS);

// Steps, exposed for tests.
void AE_InitOnce(AE_GLB_BUFFERS* pstGlbBuffer, int iWidth, int iHeight, GLB_WORK_SENSOR_STATUS stSensorStatus,
                 uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void AE_SetBlock(int iWidth, int iHeight, GLB_WORK_SENSOR_STATUS stSensorStatus, RECT16S rsAERoiRect,
                 AE_GLBVAR* pstGlbVars, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void AE_GetBlockRect(int iBlockIndex, int iBlockStartY, int iBlockStartX, int iBlockHeight, int iBlockWidth,
                     int iBlockNumX, RECT16S* prsRect);
BBOOL AE_IsRoiChanged(RECT16S rsThisRoi, RECT16S rsPreRoi);
// |value - usStandardMean| > usOverExposeThres on more than 1 % of the block's pixels.
BBOOL AE_IsOverExpose(const uint16_t* pusImg, int iWidth, RECT16S rsRect, uint16_t usStandardMean,
                      uint16_t usOverExposeThres);
void AE_CalcPhaseMeanImg(uint16_t* const* ppusPhases, uint16_t* pusPhaseMean, int iLen);
void AE_UpdatAbnormalFlag(const AE_INPARAS_GRAY* pstInParas, uint16_t usStandardMean, uint16_t usContrastThres);
// Proposal before the common tail: 0.6 t when over-exposed, else max(t, 50) x target / value.
int32_t AE_AdjustPhase(uint16_t usCurrTimeUS, BBOOL bOverExposed, uint16_t usOptimalAmpl, uint16_t usMaxBlockAmp);
int32_t AE_AdjustGray(uint16_t usCurrTimeUS, BBOOL bOverExposed, uint16_t usGrayDistance);
// Limit to 50 .. 2000 us; above 125 us on the 50 us grid.
uint16_t AE_LimitIntTime(int32_t iProposalUS, BBOOL bLowExposureMode);
uint16_t AE_LimitIntTimeStep(int32_t iProposalUS);
uint16_t AE_FilterIntTime(AE_INTFILTER* pstFilter, uint16_t usIntTimeUS);
void AE_InitFilterInfo(AE_INTFILTER* pstFilter);
// Limit, average and dead band: the update flag and next time from a raw proposal.
void AE_FinishProposal(AE_INTFILTER* pstFilter, uint16_t usCurrTimeUS, int32_t iProposalUS, BBOOL* pbUpdateIntTime,
                       uint16_t* pusNextIntTimeUS);

// Life cycle. The fixed block comes with zeroed variables, or null (nothing held). The dynamic
// buffers: the phase-mean image (lent when pusPhaseMeanImgOuter is given, else iImgLen pixels of
// our own) and the two statistic arrays; a second call replaces the first.
AE_GLB_BUFFERS* AE_AllocateFixGlbBuffers();
void AE_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen, uint16_t* pusPhaseMeanImgOuter);
void AE_InitGlbVars(void* pGlbBuffer);
void AE_ReleaseDynBuffers(void* pGlbBuffer);
void AE_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
