// White-board abnormal-point repair, the optional last step of the correction library on the
// 16-bit output depth. It keeps a per-pixel temporal median over the last N frames, finds a
// large flat region around the image centre (a board facing the camera), tracks that region
// over a ring of the last five accepted detections, and inside it replaces isolated values that
// stand out from their surroundings by the mean of their normal neighbours. Switched on and off
// only through the debug call; single thread, no parallel regions.
//
// The block's buffers are sized at switch-on for the output size and a cache of N frames; the
// module never reads or writes beyond what was allocated (a larger N asks for a reallocation,
// WB_AllocateDynGlbBuffers, which the debug call does).
#pragma once

#include <cstdint>

#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

inline constexpr int kWbCacheFrmsMax = 11;
inline constexpr int kWbRecordRects = 5;

typedef enum WB_SUCCESS_FLAG : uint32_t {
    WB_SUCCESS = 0,
    WB_FAIL_INVALID_INIMG = 1,
    WB_FAIL_INVALID_INPARA = 2,
    WB_FAIL_NOT_ENOUGH_CACHE_FRMS = 4,
    WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS = 8,
    WB_FAIL_DETECT_RECT_FAIL = 16,
    WB_FAIL_NOT_ENOUGH_DETECT_SUCC_FRMS = 32,  // no path sets it
} WB_SUCCESS_FLAG;

typedef enum WB_ABNORMAL_FLAG : uint32_t { WB_NORMAL = 0 } WB_ABNORMAL_FLAG;

typedef struct WBCorrectInputParas {
    void* pThisGlbBuffer;  // CorrectWB_Global_Buffer_Pointer
    uint16_t usWidth;      // output size
    uint16_t usHeight;
} WBCorrectInputParas, WB_INPARAS;

typedef struct WBCorrectOutputParas {
    BBOOL bCorrSuccFlag;  // left 0
    RECT16S rsWBRegion;   // inclusive
} WBCorrectOutputParas, WB_OUTPARAS;

typedef struct CorrectWB_Global_Variables {
    BBOOL bEnableInitOnce;        // reset the histories at the next run
    BBOOL bEnableCorrect;         // detection on
    BBOOL bEnableFixAbormalPnts;  // repair on
    uint8_t ucCacheFrms;          // N, at most kWbCacheFrmsMax
    int32_t iHasCachedFrms;
    uint8_t ucCurrCacheFrmIndex;
    float fCenterMean;
    float fCenterStd;
    RECT16S rsWBRegionRecord[kWbRecordRects];
    uint8_t ucCurrRecordRectIndex;
    int32_t iHasRecordedRectFrms;
    int32_t iContiDetectSuccFrms;
} CorrectWB_Global_Variables, WB_GLBVAR;

typedef struct CorrectWB_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    WB_GLBVAR* pstGlbVars;
    uint16_t* pusCacheDepthImgs;  // frame k at k x W x H
    uint8_t* pucAbnormalPntFlagImg;
    uint16_t* pusFilteredImage;
    float* pfMeanXOfWidth;
    float* pfStdXOfWidth;
    float* pfStdXCopyOfWidth;
    float* pfMeanYOfHeight;
    float* pfStdYOfHeight;
    float* pfStdYCopyOfHeight;
    // What the buffers were allocated for; images of another size are refused.
    int32_t iBufWidth;
    int32_t iBufHeight;
    int32_t iCacheFrmsAllocated;
} CorrectWB_Global_Buffer_Pointer, WB_GLB_BUFFERS;

// Entry on the output depth image; returns the WB_SUCCESS_FLAG word (0: a region was found,
// *pstOutParas holds it). The image holds the temporal median from the cache's filling on.
uint32_t WB_CorrectWBAbnormalPnts(uint16_t* pusImage, const WB_INPARAS* pstInParas, WB_OUTPARAS* pstOutParas);

void WB_InitEachFrame(const uint16_t* pusImage, const WB_INPARAS* pstInParas, uint32_t* puiSuccFlag,
                      uint32_t* puiAbnormalFlag);
void WB_InitOnce(const WB_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void WB_TemporalFilterByMedian(uint16_t* pusImage, const WB_INPARAS* pstInParas, uint32_t* puiSuccFlag);
void WB_Correct(uint16_t* pusImage, const WB_INPARAS* pstInParas, WB_OUTPARAS* pstOutParas, uint32_t* puiSuccFlag);
void WB_DetectWBRegion(const uint16_t* pusImage, const WB_INPARAS* pstInParas, WB_OUTPARAS* pstOutParas,
                       uint32_t* puiSuccFlag);
void WB_UpdateWBRegion(const uint16_t* pusImage, const WB_INPARAS* pstInParas, WB_OUTPARAS* pstOutParas,
                       uint32_t* puiSuccFlag);
// 0 when the region passes the size and corner test, 1 otherwise.
BBOOL WB_IsValidWBRegion(const uint16_t* pusImage, const WB_INPARAS* pstInParas, const WB_OUTPARAS* pstOutParas);
// Mean and standard deviation over an inclusive rectangle (64-bit sums, variance held at 0 or
// above). Outputs untouched for a rectangle outside the image; 0 and 0 for an empty one.
void WB_CalcRegionStd(const uint16_t* pusImage, const WB_INPARAS* pstInParas, RECT16S rsRect, float* pfMean,
                      float* pfStd);
void WB_CalcMeanAndStd(const uint16_t* pusValues, int iLen, float* pfMean, float* pfStd);
void WB_FixAbnormalPnts(uint16_t* pusImage, const WB_INPARAS* pstInParas, const WB_OUTPARAS* pstOutParas,
                        uint32_t* puiSuccFlag);
void WB_ZeroAbnormalPntFlagImg(void* pThisGlbBuffer, int iLen);

// Life cycle.
WB_GLB_BUFFERS* WB_AllocateFixGlbBuffers();
void WB_InitGlbVars(void* pThisGlbBuffer);
// Allocates the buffers for W x H and a cache of iCacheFrms frames. Buffers of another size or
// cache count are replaced (the histories then restart: bEnableInitOnce is set).
void WB_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iWidth, int iHeight, int iCacheFrms);
void WB_ReleaseDynBuffers(void* pThisGlbBuffer);
void WB_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
