// Spatial filters of the post-processing library: bilateral and joint filter (BF_) and non-local
// means (NLM_). Which of them runs on a frame is the denoise dispatch's choice (DEN_, in the
// framework's denoise_dispatch.h).
//
// Marked pixels: a flag byte with 0x10 or 0x40 (fly pixels of the outlier removal) keeps its own
// value and gives no weight to its neighbours; without a flag image nothing is marked.
// Weight tables are fixed point with 12 fraction bits. Each filter works in place and leaves the
// image unchanged when an input, block, variables block or buffer is missing, the level is below
// 1 or the window does not fit the region. Ownership: blocks own their tables and low/weight
// planes; the handle's shared planes are borrowed for the call.
#pragma once

#include <cstdint>

#include "dynamic_buffers.h"
#include "module_blocks.h"
#include "qo_namespaces.h"
#include "qo_types.h"
#include "temporal_denoise.h"

// Flag bits of a marked pixel: middling fly-pixel clusters (0x10) and fly pixels (0x40).
inline constexpr uint8_t kDenMarkedFlags = 0x10 | 0x40;

inline constexpr int kBfDistTableLen = 441;         // 21 x 21 window positions per kind
inline constexpr int kBfIntensityTableLen = 3000;   // entries reserved per kind
inline constexpr int kNlmIntensityTableLen = 6000;  // entries reserved per kind
inline constexpr int kNlmMaxSearchRadius = 6;
inline constexpr int kNlmSearchPositions = 169;  // (2 x 6 + 1)^2
inline constexpr int kNlmBlockPositions = 9;     // 3 x 3 similarity block

// ---------------------------------------------------------------------------------------------
// Bilateral and joint filter

typedef struct BF_Global_Variables {
    BBOOL bHasCreateDistGWT[kDenoiseKinds];
    BBOOL bHasCreateIntensityGWT[kDenoiseKinds];
    uint8_t ucFilterWinW[kDenoiseTableLen];     // entries 0 .. 4: per level
    uint8_t ucFilterWinH[kDenoiseTableLen];     // entries 0 .. 4: per level
    float fSigmaDistWeight[kDenoiseTableLen];   // entries 0 .. 4: per level
    uint16_t usSigmaIntensity[kDenoiseTableLen];
    uint16_t usIntensityGWTLen[kDenoiseTableLen];
    // What each kind's current tables were built with.
    uint8_t ucFilterWinW_PreFrm[kDenoiseKinds];
    uint8_t ucFilterWinH_PreFrm[kDenoiseKinds];
    float fSigmaDistWeight_PreFrm[kDenoiseKinds];
    uint16_t usSigmaIntensity_PreFrm[kDenoiseKinds];
    uint16_t usIntensityGWTLen_PreFrm[kDenoiseKinds];
} BF_Global_Variables, BF_GLBVAR;

typedef struct BF_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    BF_GLBVAR* pstGlbVars;
    uint32_t* puiDistGWT;               // kDenoiseKinds x kBfDistTableLen
    uint32_t* puiIntensityGWT;          // kDenoiseKinds x kBfIntensityTableLen
    int32_t* piFilterWinNearCoorShift;  // kBfDistTableLen window offsets
    uint16_t* pusLowImg;                // width x height
    uint16_t* pusWeightImg;             // width x height
    FLAG_PIXEL* pucNoFlags;  // width x height zeros: the flag image of a call given none
    int iDynPixels;          // width x height the per-image buffers were made for
    // Tables of the detail enhancement (kBfEnhanceEntries each), so no frame allocates them.
    int32_t* piEnhanceHist;
    uint16_t* pusEnhanceMap;
} BF_Gloabl_Buffer_Pointer, BF_GLB_BUFFERS;

// Weights 0 .. 2^12 of the enhancement's adjustment.
inline constexpr int kBfEnhanceEntries = (1 << 12) + 1;

typedef struct BFInputParas {
    void* pThisGlbBuffer;  // BF_GLB_BUFFERS
    void* pGlbDynBuffers;  // NAMESPACE_PP::GLB_DYN_BUFFERS
} BFInputParas, BF_INPARAS;

void* BF_AllocateFixGlbBuffers();
void BF_InitGlbVars(void* pThisGlbBuffer);
bool BF_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iWidth, int iHeight,
                              NAMESPACE_PP::GLB_DYN_BUFFERS* pShared = nullptr);
void BF_ClearInitFlags(void* pThisGlbBuffer);
void BF_ReleaseDynBuffers(void** ppThisGlbBuffer);
void BF_ReleaseGlbBuffers(void** ppThisGlbBuffer);
extern const NAMESPACE_PP::Module_Operations kBfModule;

// Distance weights of a w x h window in row order, dy from -(h >> 1) to h - (h >> 1) - 1 and dx
// likewise (even windows reach one further up and left): trunc(exp(-(dx^2 + dy^2) / (2 sigma^2
// + 1e-6)) x zoom + 0.5). Rebuilt only when not built, sigma moved by more than 1e-6, or the
// window changed.
void BF_UpdateGaussianDistWeightTable(void* pThisGlbBuffer, uint32_t* pWeightTable,
                                      int iFilterWinW, int iFilterWinH, float fGaussStd,
                                      int iWeightIntZoom, int iImgIndex);

// Bilateral filter of the region (window sides at most 21 and within the region), distance table
// of kind iImgIndex, intensity table of kind iJointImgIndex at the level. pusJointImage is not
// read. With bEnhaceDetail = 1 part of the removed detail is put back (fDetailWeight).
void BF_ImageBilteralFilterDenoise(uint16_t* pusImage, uint16_t* pusJointImage, FLAG_PIXEL* pucFlag,
                                   BF_INPARAS* pstInParas, int iWidth, int iHeight,
                                   RECT16S rsROIRect, uint8_t ucFilterWinW, uint8_t ucFilterWinH,
                                   BBOOL bEnhaceDetail, float fDetailWeight, int iImgIndex,
                                   int iJointImgIndex, int iDenoiseLevel);
// Joint filter: intensity weights from the guide image (the image itself when null); no flags.
void BF_ImageUnilateralFilterDenoise(uint16_t* pusImage, uint16_t* pusJointImage,
                                     BF_INPARAS* pstInParas, int iWidth, int iHeight,
                                     RECT16S rsROIRect, uint8_t ucFilterWinW, uint8_t ucFilterWinH,
                                     BBOOL bEnhaceDetail, float fDetailWeight, int iImgIndex,
                                     int iJointImgIndex, int iDenoiseLevel);

// ---------------------------------------------------------------------------------------------
// Non-local means

typedef struct NLM_Global_Variables {
    BBOOL bHasCreateIntensityGWT[kDenoiseKinds];
    uint8_t ucSearchWinRadius[kDenoiseLevels];
    uint16_t usSigmaIntensity[kDenoiseTableLen];
    uint16_t usIntensityGWTLen[kDenoiseTableLen];
    uint8_t ucBlockRadius;                    // 1; not read (the block is always 3 x 3)
    uint8_t ucSearchStepH[kDenoiseLevels];    // 2; not read (every position is searched)
    uint8_t ucSearchStepW[kDenoiseLevels];    // 2; not read
    uint16_t usSigmaIntensity_PreFrm[kDenoiseKinds];
    uint16_t usIntensityGWTLen_PreFrm[kDenoiseKinds];
} NLM_Global_Variables, NLM_GLBVAR;

typedef struct NLM_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    NLM_GLBVAR* pstGlbVars;
    uint32_t* puiIntensityGWT;     // kDenoiseKinds x kNlmIntensityTableLen
    uint16_t* pusLowImg;           // width x height
    uint16_t* pusWeightImg;        // width x height
    int32_t* piSearchIndexShift;   // kNlmSearchPositions
    int32_t* piSimBlkIndexShift;   // kNlmBlockPositions
    int iDynPixels;                // width x height the per-image buffers were made for
} NLM_Gloabl_Buffer_Pointer, NLM_GLB_BUFFERS;

typedef struct NLMInputParas {
    void* pThisGlbBuffer;  // NLM_GLB_BUFFERS
    void* pGlbDynBuffers;  // NAMESPACE_PP::GLB_DYN_BUFFERS
} NLMInputParas, NLM_INPARAS;

void* NLM_AllocateFixGlbBuffers();
void NLM_InitGlbVars(void* pThisGlbBuffer);
bool NLM_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iWidth, int iHeight,
                               NAMESPACE_PP::GLB_DYN_BUFFERS* pShared = nullptr);
void NLM_ClearInitFlags(void* pThisGlbBuffer);
void NLM_ReleaseDynBuffers(void** ppThisGlbBuffer);
void NLM_ReleaseGlbBuffers(void** ppThisGlbBuffer);
extern const NAMESPACE_PP::Module_Operations kNlmModule;

// Intensity table of a kind: trunc(exp(-d^2 / (2 sigma^2 + 1e-6)) x zoom + 0.5), rebuilt only
// when not built or built with another sigma or length.
void NLM_UpdateGaussianIntensityWeightTable(void* pThisGlbBuffer, uint32_t* puiWeightTable,
                                            uint16_t usTableLen, int iGaussStd, int iWeightIntZoom,
                                            int iImgIndex);

// For every region pixel p: over the search disc of radius min(iSearchRadius, 6) (centre
// included), D = sum over the 3 x 3 block of |I(p + b) - I(s + b)|, w = table[D] when D is below
// min(3 sigma, table length) and s is not marked, else 0; the result is
// floor((V + c x M) / (S + M)) in single precision (S the weight sum, M the largest weight, V the
// sum of w x I(s), accumulated in single precision: a 32-bit integer V would overflow), c when
// S = 0 or p is marked. Kinds above 2 and the guide image are not used.
void NLM_ImageNonLocalMeansDenoise(uint16_t* pusImage, uint16_t* pusJointImage, FLAG_PIXEL* pstFlag,
                                   NLM_INPARAS* pstInParas, int iWidth, int iHeight,
                                   RECT16S rsROIRect, int iSearchRadius, BBOOL bEnhaceDetail,
                                   float fDetailWeight, int iImgIndex, int iJointImgIndex,
                                   int iDenoiseLevel);
