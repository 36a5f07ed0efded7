// Multi-frequency fusion of the correction library: two to four per-frequency depths, each
// ambiguous over its own range (one cycle = 30000 distance steps), become one 16-bit depth in
// the fusion's own unit (65535 steps span the extended range), with a fused amplitude, fused
// flags (ucIsFusionFail on pixels the search could not resolve) and, per pixel, the number of
// whole cycles of the second-lowest frequency for the second wiggling pass.
//
// Frequencies are processed in ascending order through pfSortedModFreqsRealMHz and
// piSortedModFreqsIDArray (entry j: the j-th lowest frequency and its frame index).
#pragma once

#include <cstdint>
#include <cstdio>

#include "qo_correction.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

// Entries of the normalisation table: depths 0 .. 59999 in cycles of their frequency.
inline constexpr int kMffDepthNormLutLen = 60000;

typedef struct MultiFreqsFusion_InputParas {
    void* pThisGlbBuffer;  // MFF_GLB_BUFFERS of the handle
    // Per frame frequency, all of iWidth x iHeight: depth in distance steps of that frequency,
    // amplitude, flags.
    const int32_t* piDepth[4];
    const uint16_t* pusAmp[4];
    const FLAG_PIXEL* pucFlag[4];
    int32_t iWidth;
    int32_t iHeight;
    uint8_t ucWorkFreqsNum;  // 2..4
    int32_t iMaxFreqMHz;     // every frequency is this divided by a whole divider
    float fFreqsMHZ[4];      // frame order; a change re-arms the once step
    float fUnitOfDepthMM[4];
    CORR_PIXEL_MIRROR_MODE ePixelMirrorMode;
    const float* pfSortedModFreqsRealMHz;   // float[4], ascending
    const int32_t* piSortedModFreqsIDArray;  // int32[4], frame index of each sorted entry
    uint8_t ucFusionBaseFreqID;
    float fFusionErrorExpandMinTsh;  // copy only; the module uses its own variable
    BBOOL bEnableCalcCostTime;
} MFF_INPARAS;

typedef struct MultiFreqsFusion_OutputParas {
    int32_t* piDepth;  // fused depth 0..65535, the caller's
    BBOOL bIsDepthValid;
    float fFusionDepthUnitMM;
    BBOOL bIsMultiDepthFusionSucc;
    uint16_t* pusAmp;  // the caller's
    BBOOL bIsAmpValid;
    FLAG_PIXEL* pucFlag;  // the caller's
    BBOOL bIsFlagValid;
    float fCostTimeMS_FusionAmp;
    float fCostTimeMS_FusionFlag;  // not written
    float fCostTimeMS_FusionDepth;
} MFF_OUTPARAS;

typedef struct MultiFreqsFusion_Global_Variables {
    BBOOL bEnableInitOnce;
    uint16_t usPresetMaxDist;  // millimetres
    BBOOL bHasLutCreated;
    float freqsMHZ_PreFrm[4];
    float fFusionMaxDistMM;
    float fFusionErrorExpandMinTsh;  // largest accepted phase mismatch, in cycles
} MFF_GLBVAR;

typedef struct MultiFreqsFusion_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    MFF_GLBVAR* pstGlbVars;
    float* pfDepthNormLUT;               // kMffDepthNormLutLen entries
    int32_t* piBaseFreqExpandTimesImg;   // one cycle count per pixel
    int32_t iExpandTimesImgLen;          // pixels of piBaseFreqExpandTimesImg; larger images are refused
} MFF_GLB_BUFFERS;

// Frame entry: amplitude and flags first, then the depth, which reads the fused amplitude.
void MFF_MultiFreqsFusion(const MFF_INPARAS* pstInParas, MFF_OUTPARAS* pstOutParas, FILE* fpLog);

// Fused amplitude (running pairwise mean in frame order) and flags (OR of all frequencies).
void MFF_MultiFreqsFusion_AmpFlag(const MFF_INPARAS* pstInParas, MFF_OUTPARAS* pstOutParas, int iWidth,
                                  int iHeight);

// Fused depth; true when written. Sets *pfFusionDepthUnitMM and *pbIsMultiDepthFusionSucc.
bool MFF_FastMultiFreqsFusion_Depth(const MFF_INPARAS* pstInParas, int32_t* piDepth, FLAG_PIXEL* pucFlag,
                                    const uint16_t* pusAmp, float* pfFusionDepthUnitMM,
                                    BBOOL* pbIsMultiDepthFusionSucc);

// The 4-lane kernel over the first iLen rounded down to a multiple of 4 pixels (that count goes
// to *piBlockLen). piInDepth holds the frame-order depth images, piSortedIndexArray the frame
// index of each ascending frequency; fLowestFreqExpandTimes is the search range q in cycles of
// the lowest frequency, DepthTemp_PreCalc the scale S from cycles of the highest frequency to
// fused steps.
void MFF_FastMultiFreqsFusion_Depth_SIMD(int32_t* piOutDepth, FLAG_PIXEL* pucFlag, const int32_t* const* piInDepth,
                                         const uint16_t* pusAmp, const FLAG_PIXEL* pucFlagF1,
                                         int32_t* piBaseFreqExpandTimesImg, const float* pfDepthNormLUT,
                                         const int32_t* piSortedIndexArray, const float* fFreqRatio_PreCalc,
                                         int iLen, float fLowestFreqExpandTimes, float fMaxDistLSBRation,
                                         int iWorkFreqsNum, float fFusionErrorExpandMinTsh, float DepthTemp_PreCalc,
                                         int* piBlockLen);

// Once step: rebuilds the table and the maximum distance when armed or when the frequencies
// changed. Frequencies that are not whole fractions of iMaxFreqMHz (a divider rounding to 0,
// a non-positive frequency or maximum) are refused: the table is marked missing and the step
// stays armed, so the fusion reports failure until usable frequencies arrive.
void MFF_InitOnce_Depth(const MFF_INPARAS* pstInParas);
bool MFF_IsInputImagesValid(const MFF_INPARAS* pstInParas);
bool MFF_IsInputFreqsChanged(const float* fThisFreqsMHz, const float* fPreFreqsMHz, int iFreqsNum);
bool MFF_IsReInitOnce(const MFF_INPARAS* pstInParas, MFF_GLBVAR* pstGlbVars);
void MFF_CalcDepthNormLUT(float* pfDepthNormLUT);
int MFF_CalcGcdOf2Int(int iNumA, int iNumB);
// Highest frequency of which both are whole multiples; 0 when a divider rounds below 1.
float MFF_CalcDualFusionModFreqMHz(float fModFreqMHzL, float fModFreqMHzH, int iMaxFreqMHz);
// Unambiguous distance of the sorted frequencies in millimetres; 0 when they cannot be fused.
float MFF_CalcFusionDistMaxMM(const MFF_INPARAS* pstInParas);

void MFF_SetPresetMaxDist(void* pThisGlbBuffer, uint16_t usPresetMaxDist);
void MFF_SetFusionErrorExpandMinTsh(void* pThisGlbBuffer, float fFusionErrorExpandMinTsh);

// Single-purpose forms kept for callers that want only one plane: maximum amplitude, OR of flags.
int MFF_MultiFreqsFusion_Amp(const MFF_INPARAS* pstInParas, uint16_t* pusAmp, int iWidth, int iHeight);
bool MFF_MultiFreqsFusion_Flag(const MFF_INPARAS* pstInParas, FLAG_PIXEL* pucFlag, int iWidth, int iHeight);

// Life cycle.
MFF_GLB_BUFFERS* MFF_AllocateFixGlbBuffers();
void MFF_InitGlbVars(void* pThisGlbBuffer);
void MFF_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen);
void MFF_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
