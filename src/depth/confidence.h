// Confidence of the correction library: one frame's final depth, amplitude and flags become an
// 8-bit confidence (0 none, 255 full). A depth factor and an amplitude factor in fixed point
// are multiplied and held to 0..255, then lowered for doubtful pixels (weak signal, fusion
// failure, abnormal depth), optionally smoothed and cut, and zeroed for masked and fly pixels.
//
// Fixed point: depth factor in 1/256 (capped at 512), amplitude factor in 1/4096 (capped at
// 8192); their product shifted right by 12 is the confidence in 1/256.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum CC_SUCCESS_FLAG : uint32_t {
    CC_SUCCESS = 0,
    CC_FAIL_INVALID_OUTCONFIDENCE_POINTER = 1,
    CC_FAIL_INVALID_GLB_VARS_POINTER = 2,
};

inline constexpr int kCcAmpLutLen = 500;    // amplitudes of 499 and above use the last entry
inline constexpr int kCcCoefRingLen = 60;

typedef struct CalcConfidence_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableConfiFilter_Temporal;  // no step reads it
    BBOOL bEnableConfiFilter_Spatial;   // 3 x 3 mean of the confidence
    BBOOL bEnableRepairLowConfidence;   // cut below ucThRepairLowConfidence
    uint8_t ucThRepairLowConfidence;
    int32_t iCoefFilterNum;
    // Ring of per-frame coefficients; the newest entry sits at iCoefBufferEndId mod 60.
    float fDepthCoefBuffer_K[kCcCoefRingLen];
    float fDepthCoefBuffer_B[kCcCoefRingLen];
    float fAmpCoefBuffer_K[kCcCoefRingLen];
    float fAmpCoefBuffer_B[kCcCoefRingLen];
    // Valid ring entries. Nothing raises it, so every frame uses its own coefficients; the
    // ring average stays wired for the day it does.
    int32_t iCoefBufferCnt;
    int32_t iCoefBufferEndId;
} CC_GLBVAR;

typedef struct CalcConfidence_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CC_GLBVAR* pstGlbVars;
    int32_t* piAmpCoefLUT;  // kCcAmpLutLen entries, rebuilt every frame; null: line form
} CC_GLB_BUFFERS;

typedef struct CalcConfidenceInputParas {
    void* pThisGlbBuffer;
    const uint16_t* pusDepth;  // distance steps
    const uint16_t* pusAmp;    // may be null
    const FLAG_PIXEL* pucFlag;
    int iWidth;
    int iHeight;
    uint8_t ucModFreqsNum;
    uint8_t ucHasDeAliasing;  // 1: the depth is free of range ambiguity
    uint8_t ucHasRepairOutliers;
    float fUnitOfDepthMM;  // not used here
    BBOOL bEnableCalcCostTime;
} CC_INPARAS;

typedef struct CalcConfidenceOutputParas {
    uint8_t* pucConfidence;  // the caller's, written in full
    BBOOL bEnableCostTime_ConfidTF;
    BBOOL bEnableCostTime_ConfidSF;
    BBOOL bEnableCostTime_RepairLowConfidDepth;
    float fCostTimeMS_CalcParas;
    float fCostTimeMS_CalcConfid;
    float fCostTimeMS_ModifyAbnorDepthConfid;
    float fCostTimeMS_ConfidTF;
    float fCostTimeMS_ConfidSF;
    float fCostTimeMS_RepairLowConfidDepth;
} CC_OUTPARAS;

// Frame entry; returns the CC_SUCCESS_FLAG bits. fpLog: open diagnostics file or null.
uint32_t CC_CalculateConfidence(const CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas, FILE* fpLog);
void CC_InitEachFrame(const CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas, uint32_t* puiSuccFlag, FILE* fpLog);
void CC_InitOnce(const CC_INPARAS* pstInParas, uint32_t* puiSuccFlag, FILE* fpLog);
// The computation; silently does nothing for a missing image, block or an empty size.
void CC_CalcConfidence(const CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas);

void CC_InitCoefBuffers(CC_GLBVAR* pstGlbVars);
void CC_UpdateCoefBuffers(CC_GLBVAR* pstGlbVars, float fDepthK, float fDepthB, float fAmpK, float fAmpB);
// Means of the newest min(iCoefBufferCnt, 60) ring entries into each non-null pointer;
// nothing when there are none. iFilterFrmNum is not consulted.
void CC_GetFilterCoefs(const CC_GLBVAR* pstGlbVars, float* pfDepthK, float* pfDepthB, float* pfAmpK,
                       float* pfAmpB, int iFilterFrmNum);

CC_GLB_BUFFERS* CC_AllocateFixGlbBuffers();
void CC_AllocateDynGlbBuffers(void* pThisGlbBuffer);
void CC_InitGlbVars(void* pThisGlbBuffer);
void CC_ReleaseGlbBuffers(void** ppThisGlbBuffer);

}  // namespace NAMESPACE_CORR
