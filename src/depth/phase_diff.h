// Phase differences (PDP_): the phase images of one frequency become the signed planes
// x = P0 - P2 and y = P3 - P1 (two-phase mode: x = P0 - R, y = R - P1 with the per-pixel
// reference R), optionally smoothed by a 3 x 3 mean that never mixes columns across the
// sensor's 40-column calibration blocks. Works at the input (sensor) size.
#pragma once

#include <cstdint>

#include "base/sensor_geometry.h"
#include "base/simd128.h"
#include "qo_correction.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum PDP_SUCCESS_FLAG : uint32_t {
    PDP_SUCCESS = 0,
    PDP_FAIL_INVALID_INPUT_IMG = 1,
    PDP_FAIL_INVALID_INPARA = 2,
    PDP_FAIL_INVALID_THIS_GLB_BUFFER = 4,
    PDP_FAIL_INVALID_GLB_VARS_POINTER = 8,
    PDP_FAIL_INVALID_IN_PHASE_IMG = 16,
    PDP_FAIL_INVALID_INSIZE = 32,
    PDP_FAIL_INVALID_ALLOCAT_BUFFER = 64,
    PDP_FAIL_INVALID_PHASE_DIFF_BUFFER = 128,
    PDP_FAIL_INVALID_INIT_ONCE = 256,
    PDP_FAIL_INVALID_CALC_PHASE_DIFF = 512,
    PDP_FAIL_INVALID_PHASE_DIFF_FILTER = 1024,
};

typedef struct PDP_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasPhaseEdgeCreated;
    BBOOL bEnablePhaseProcess;  // the dynamic switch ucEnableDeALI: the 3 x 3 mean
    COOR_MAP* pstCoorMap;       // the handle's output-to-calibration map, once built
} PDP_GLBVAR;

// Buffer set 2f + i (i = 0 for x, 1 for y) belongs to image i of frequency f. The three
// per-set counts are the strides into their buffers; they also tell the size the buffers were
// allocated for (W + 2 column sums, (W + 2) x (H + 2) expanded pixels).
typedef struct PDP_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;  // element counts of the allocated buffers, for statistics
    PDP_GLBVAR* pstGlbVars;
    int16_t* piPhaseEdgeFlag;  // one code per input column: 1 right edge, 2 left edge, 3 both
    int16_t* psExpandImg;
    uint32_t uiExpandImgBufferBytes;
    int16_t** psRowCache;
    uint32_t uiRowCacheBufferBytes;
    int32_t* piEachColSum;
    uint32_t uiEachColSumBufferBytes;
    uint8_t ucBufferFreqsNum;  // frequencies the sets were allocated for
} PDP_GLB_BUFFERS;

typedef struct PDPInputOutputParas {
    void* pThisGlbBuffer;        // the PDP block
    void* pGlbBuffer_PhaseFPPN;  // the phase fixed-pattern block: reference of the two-phase mode
    // Its reference table R, resolved by the caller (this module does not know the block):
    // one level per pixel of the phase images, iPhaseFPPNLen entries.
    const uint16_t* pusPhaseFPPN;
    int32_t iPhaseFPPNLen;
    uint16_t* pusPhases[4];
    int16_t* psPhaseDiff[2];  // out: x ("31") and y ("42")
    uint16_t usWidth;
    uint16_t usHeight;
    uint8_t ucFreqID;
    uint8_t ucModFreqsNum;
    uint8_t ucDepthPhaseNum;  // 4: four-phase mode, anything else two-phase
    BBOOL bThisWorkStatusChanged;
    CORR_PIXEL_PHASE_MODE ePixelPhaseMode;
    CORR_PIXEL_BINNING_MODE eCaliBinningMode;
    BBOOL bEnableCalcCostTime;
    BBOOL bEnableMonitorPnt;
    int32_t iMonitorPnt;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_CalcPhaseDiff;
    float fCostTimeMS_PhaseDiffFilter;
    uint16_t usMonitor_Phase0, usMonitor_Phase1, usMonitor_Phase2, usMonitor_Phase3;
    int16_t sMonitor_PhaseDiff31, sMonitor_PhaseDiff42, sMonitor_PhaseDiff31_Filter, sMonitor_PhaseDiff42_Filter;
    // In: 1 when the caller's next step can form the differences itself from pusDiffTerms, so
    // that a frame without the 3 x 3 mean need not write and re-read the two planes.
    BBOOL bLeaveDiffsToPipeline;
    // Out: the planes (A, B, C, D) of x = A - B and y = C - D when the differences were left to
    // the caller (the planes in psPhaseDiff are then not written); all null otherwise.
    const uint16_t* pusDiffTerms[4];
} PDP_INOUTPARAS;

// One phase difference: a - b with both read as signed 16-bit values, saturated to the int16
// range; eight at a time in the vector form.
inline int16_t PDP_PhaseDiff(uint16_t a, uint16_t b) {
    const int d = static_cast<int16_t>(a) - static_cast<int16_t>(b);
    return static_cast<int16_t>(d < -32768 ? -32768 : (d > 32767 ? 32767 : d));
}
inline cv::v_int16x8 PDP_PhaseDiff(const cv::v_uint16x8& a, const cv::v_uint16x8& b) {
    return cv::v_reinterpret_as_s16(a) - cv::v_reinterpret_as_s16(b);  // saturating on 16-bit lanes
}

// Returns PDP_SUCCESS_FLAG bits. The differences are written to psPhaseDiff unless
// bLeaveDiffsToPipeline is 1 and the 3 x 3 mean is off; then pusDiffTerms names their planes.
// Either way the checks, status bits and monitored values are the same.
uint32_t PDP_PhaseDiffProcess(PDP_INOUTPARAS* pstInOutParas, uint8_t ucEnableLogFile);

void PDP_InitOnce(PDP_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void PDP_CalcPhaseDiffImg_4Phase(PDP_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, uint8_t ucEnableLogFile);
// x = P0 - R and y = R - P1. Without the reference, or one shorter than the phase images, or
// without P0 or P1: PDP_FAIL_INVALID_IN_PHASE_IMG.
void PDP_CalcPhaseDiffImg_2Phase(PDP_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, uint8_t ucEnableLogFile);
void PDP_PhaseDiffImgMeanFilter(PDP_INOUTPARAS* pstInOutParas, int iFilterWinW, int iFilterWinH, uint32_t* puiSuccFlag,
                                uint8_t ucEnableLogFile);

// x = A - B and y = C - D per pixel, the 16-bit values read as signed and the differences
// saturated to the int16 range (exact for phases below 32768, which is all the sensor delivers).
// Four-phase mode: (P0, P2, P3, P1); two-phase mode: (P0, R, R, P1). iTeamSize < 1 counts as 1.
void PDP_CalcPhaseDiffPair(const uint16_t* pusA, const uint16_t* pusB, const uint16_t* pusC, const uint16_t* pusD,
                           int16_t* psX, int16_t* psY, int iLen, int iTeamSize);

// 3 x 3 mean of one image in place, through its edge-replicated copy; a window column across a
// phase edge is replaced by the centre column. rsROIRect is the image inside the copy
// (columns 1 .. W, rows 1 .. H); iWidthUsed x iHeightUsed the size of the copy.
void PDP_ImgMeanFilter(int16_t* psImage, int16_t* psExpandImg, int16_t** psRowCache, int32_t* piEachColSum,
                       const int16_t* piPhaseEdgeFlag, RECT16S rsROIRect, int iWidth, int iHeight, int iWidthUsed,
                       int iHeightUsed);
void PDP_InitColSum(int16_t** psRowCopyIdx, int32_t* iColSum, int iExternWidth, int iNearHeight);
void PDP_UpdataColSum(int32_t* iColSum, const int16_t* psMoveIn, const int16_t* psMoveOut, int iExternWidth,
                      int iNearHeight);
void PDP_UpdataRowMean(const int32_t* iColSum, int16_t* psLinePD, const int16_t* piPhaseEdgeFlag, float fNearLenInv,
                       RECT16S rsROIRect, int iExternWidth, int iNearRadiusW);

namespace detail {
// The mean filter of both images with a given team size (tests compare team sizes).
void PhaseDiffImgMeanFilter(PDP_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, int iTeamSize);
}  // namespace detail

// Edge codes of the iWidth input columns from the coordinate map in pstCoorMap (calibration
// column, doubled under 2 x 2 calibration binning, in blocks of 40). False without the map or
// the code buffer, or for a width beyond the buffer or the map.
bool PDP_CreatePhaseEdgeFlag(void* pThisGlbBuffer, CORR_PIXEL_PHASE_MODE ePixelPhaseMode,
                             CORR_PIXEL_BINNING_MODE eCaliBinningMode, int iWidth);

// Life cycle (see the de-motion-blur module for the conventions).
PDP_GLB_BUFFERS* PDP_AllocateFixGlbBuffers();
void PDP_AllocateDynGlbBuffers(void* pGlbBuffer, int iWidth, int iHeight, uint8_t ucModFreqsNum);
void PDP_ReleaseDynBuffers(void** ppGlbBuffer);
void PDP_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
