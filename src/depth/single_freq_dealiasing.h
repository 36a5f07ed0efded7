// Single-frequency de-aliasing: with one modulation frequency an object one cycle farther than
// the unambiguous range shows up near zero. From each frame's depth histogram and its
// depth-to-amplitude curve the module learns a depth threshold and gathers evidence over frames
// that the scene extends beyond one cycle; while the evidence holds it adds one cycle (L steps)
// to every pixel nearer than the threshold, then re-examines the pixels just above it against
// their already corrected 3 x 3 neighbours, each row from its centre outwards.
//
// Works in place on a 16-bit depth image (distance steps) and reads the 16-bit amplitude.
// Depth bins are 128 steps wide; the per-bin buffers hold kSdaBinsMax bins, which covers
// L <= kSdaMaxDistLSB. Larger L is refused, deeper pixels are left out of the histogram.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

inline constexpr int kSdaBinsMax = 235;
inline constexpr int kSdaMaxDistLSB = kSdaBinsMax * 128 - 1;  // 30079

typedef struct SFreqDeAliasing_InputParas {
    void* pThisGlbBuffer;  // SDA_GLB_BUFFERS
    uint16_t* pusDepth;    // corrected in place
    const uint16_t* pusAmp;
    int32_t iWidth;
    int32_t iHeight;
    float fUnitOfDepthMM;
    int32_t iMaxDistLSB;  // L, one cycle in steps
    BBOOL bEnableCalcCostTime;
} SFreqDeAliasing_InputParas, SDA_INPARAS;

typedef struct SFreqDeAliasing_OutputParas {
    float fCostTimeMS_Init;
    float fCostTimeMS_JudgeAliasing;
    float fCostTimeMS_AliasingCorr;
    float fCostTimeMS_AliasingCorrSecond;
} SFreqDeAliasing_OutputParas, SDA_OUTPARAS;

// Kept from frame to frame; all zero when the block is created.
typedef struct SFreqDeAliasing_Global_Variables {
    BBOOL bEnableCorrSingleDepth;  // the dynamic switch, set by the framework
    BBOOL bEnableInitOnce;
    int8_t cDepthAliasingFrmCnt;        // evidence 0 .. 10
    int32_t iDepthUnaliasContiFrmCnt;   // consecutive frames without aliasing
    uint16_t usThAliasDepthMax_PreFrm;  // learned threshold, steps
    float fThAliasDepthMaxMM_PreFrm;    // learned threshold, millimetres
    int32_t iDepthAliasCorrFrmCnt;      // frames since the threshold was (re)started
} SFreqDeAliasing_Global_Variables, SDA_GLBVAR;

typedef struct SFreqDeAliasing_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    SDA_GLBVAR* pstGlbVars;
    // Per bin, kSdaBinsMax entries each.
    uint16_t* pusDepthAmpCurve;         // largest amplitude
    int32_t* piDepthAmpCurveFilterSum;  // 8-bin windowed sum of the curve
    uint16_t* pusDepthAmpCurveFilter;   // that sum / 8
    int32_t* piDepthHist;               // pixel count
    int32_t* piDepthHistFilterSum;      // 8-bin windowed sum of the histogram
    uint16_t* pusSecCorretXSort;        // second pass's column order
    int32_t iSecCorretXSortLen;         // its entries; wider images skip the second pass
} SFreqDeAliasing_Global_Buffer_Pointer, SDA_GLB_BUFFERS;

// Frame entry. No result: a missing block, variable record, image or per-bin buffer, an empty
// image or L outside 1 .. kSdaMaxDistLSB leave the images untouched.
void SDA_SFDepthDeAliasing(const SDA_INPARAS* pstInParas, SDA_OUTPARAS* pstOutParas, FILE* fpLog);

// Second pass over pixels in (thLSB - 1, thLSB + 300 mm]: adds the pixels it corrects to
// *piAliasPixelsCnt.
void SDA_IterCorrectAliasingPixels(uint16_t* pusDepth, const uint16_t* pusAmp, int iImgWidth, int iImgHeight,
                                   uint16_t usThAliasDepthMax, int iAliasAmpMean, float fUnitOfDepth,
                                   int iMaxDistLSB, int* piAliasPixelsCnt, SDA_GLB_BUFFERS* pstGlbBuffers);

void SDA_InitOnce(const SDA_INPARAS* pstInParas, FILE* fpLog);
void SDA_InitGlbVars(void* pThisGlbBuffer);

// Life cycle.
SDA_GLB_BUFFERS* SDA_AllocateFixGlbBuffers();
// Allocates each dynamic buffer still missing (the column order only for iWidth > 0).
void SDA_AllocateDynGlbBuffers(void* pGlbBuffer, int iWidth);
void SDA_ReleaseDynBuffers(void** ppGlbBuffer);
void SDA_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
