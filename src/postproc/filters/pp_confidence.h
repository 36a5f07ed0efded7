// Confidence of the post-processing library: an 8-bit confidence per depth pixel from two
// coefficient tables rebuilt every frame (a depth coefficient falling off quadratically beyond
// a scene depth scale, an amplitude coefficient rising along a logistic curve up to a scene
// amplitude scale; both scales histogram percentiles averaged over the last 10 frames), then
// optional hole repair and the zeroing of flagged pixels. Separate from the correction
// library's confidence of the same name: other tables, other constants.
#pragma once

#include <cstdint>

#include "dynamic_buffers.h"
#include "module_blocks.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

inline constexpr int kCcAmpLutLen = 500;
inline constexpr int kCcDepthLutLen = 65536;
inline constexpr int kCcRingLen = 10;

typedef struct CalcConfidence_Global_Variables {
    BBOOL bEnableInitOnce;              // 1: clear the ring at the next frame
    BBOOL bEnableConfiFilter_Temporal;  // reserved, always 0
    BBOOL bEnableConfiFilter_Spatial;   // reserved, always 0
    BBOOL bEnableRepairLowConfidence;   // hole repair on
    uint8_t ucThRepairLowConfidence;    // repaired pixels' confidence; drives the percentiles
    int32_t iCoefFilterNum;             // frames averaged (the ring length)
    float fAmpHistParasBuffer[kCcRingLen];
    float fDepthHistParasBuffer[kCcRingLen];
    int32_t iCoefBufferCnt;    // entries pushed; only min(count, 10) is used
    int32_t iCoefBufferEndId;  // slot of the newest entry; -1 when empty
} CalcConfidence_Global_Variables, CC_GLBVAR;

typedef struct CalcConfidence_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CC_GLBVAR* pstGlbVars;
    uint16_t* pusAmpCoefLUT;    // kCcAmpLutLen entries
    uint16_t* pusDepthCoefLUT;  // kCcDepthLutLen entries
    int32_t* piAmpHist;         // kCcAmpLutLen bins
    int32_t* piDepthHist;       // kCcDepthLutLen bins
} CalcConfidence_Global_Buffer_Pointer, CC_GLB_BUFFERS;

typedef struct CalcConfidenceInputParas {
    void* pThisGlbBuffer;
    GLB_DYN_BUFFERS* pGlbDynBuffers;  // hole repair: pusExpandImgTemp, pucExpandFlagTemp, pusTemp
    uint16_t* pusDepth;               // hole repair writes into it
    uint16_t* pusAmp;                 // may be null
    FLAG_PIXEL* pucFlag;
    int iWidth, iHeight;
    uint8_t ucModFreqsNum, ucHasDeAliasing, ucHasRepairOutliers, uceRDOLvl;  // not read here
    BBOOL bEnableDeFlyPixelStyle;  // 0: mask 0x64, else 0x74
    float fUnitOfDepthMM;          // not read here
    BBOOL bEnableCalcCostTime;
} CalcConfidenceInputParas, CC_INPARAS;

typedef struct CalcConfidenceOutputParas {
    uint8_t* pucConfidence;
    BBOOL bEnableCostTime_ConfidTF;
    BBOOL bEnableCostTime_ConfidSF;
    BBOOL bEnableCostTime_RepairLowConfidDepth;
    float fCostTimeMS_CalcParas;
    float fCostTimeMS_CalcConfid;
    float fCostTimeMS_ModifyAbnorDepthConfid;
    float fCostTimeMS_ConfidTF;
    float fCostTimeMS_ConfidSF;
    float fCostTimeMS_RepairLowConfidDepth;
    float fCostTimeMS_FlyPointProcess;
} CalcConfidenceOutputParas, CC_OUTPARAS;

enum CC_SUCCESS_FLAG : unsigned int {
    CC_SUCCESS = 0,
    CC_FAIL_INVALID_OUTCONFIDENCE_POINTER = 1,
    CC_FAIL_INVALID_GLB_VARS_POINTER = 2,
    // A coefficient table or histogram is missing: the confidence image is filled with 255.
    CC_FAIL_INVALID_GLB_TABLES = 4,
};

// Life cycle. The tables are obtained zeroed at init.
void* CC_AllocateFixGlbBuffers();
void CC_InitGlbVars(void* pThisGlbBuffer);
bool CC_AllocateDynGlbBuffers(void* pGlbBuffer);
void CC_ReleaseGlbBuffers(void** pGlbBuffer);
extern const Module_Operations kConfidenceModule;

// Copies the two dynamic parameters the module follows (hole repair switch and threshold).
void CC_SetDynamicParas(void* pThisGlbBuffer, uint8_t ucEnableDeHoles,
                        uint8_t ucThRepairLowConfidence);

// True when the block holds its variables and all four tables, i.e. a frame can be computed.
// The frame road treats false as a failed confidence set-up.
bool CC_IsReady(const void* pThisGlbBuffer);

// Entry point; the third argument is the log switch. Returns CC_SUCCESS_FLAG bits.
unsigned int CC_CalculateConfidence(CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas,
                                    unsigned char ucEnableLogFile);
// The same with an explicit team size for the pixel loops.
unsigned int CC_CalculateConfidence(CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas,
                                    unsigned char ucEnableLogFile, int iTeamSize);

// Steps, exposed for the tests.
void CC_InitCoefBuffers(CC_GLBVAR* pstGlbVars);
void CC_CalcHistParas(float fThRepairLowConfidence, float* pfHistLowNumSkipPro,
                      float* pfHistPercentCalc);
float CC_CalcAmpConfByHist(const int32_t* piAmpHist, int iImgLen, int iAmpHistLen,
                           float fAmpHistPercentCalc);
float CC_CalcDepthConfByHist(const int32_t* piDepthHist, int iImgLen, int iDepthHistLen,
                             float fHistLowNumSkipPro, float fDepthHistPercentCalc);
void CC_UpdateConfBuffers(CC_GLBVAR* pstGlbVars, float fAmpHistParas, float fDepthHistParas);
void CC_GetFilterConfs(const CC_GLBVAR* pstGlbVars, float* pfAmpHistParas,
                       float* pfDepthHistParas);
void CC_CalcCoefLUT(float fAmpHistParas, float fDepthHistParas, int iAmpLUTLen,
                    uint16_t* pusAmpCoefLUT, int iDepthLUTLen, uint16_t* pusDepthCoefLUT);
// Rebuilds both tables from this frame's histograms and the ring; false (tables untouched)
// when an input or a histogram is missing or iImgLen < 1.
bool CC_CalcCoefParas(CC_GLB_BUFFERS* pstBlock, const CC_INPARAS* pstInParas, int iImgLen);
void CC_CalcCoefByDepthAmp(const uint16_t* pusDepth, const uint16_t* pusAmp,
                           uint8_t* pucConfidence, int iImgLen, const uint16_t* pusDepthCoefLUT,
                           const uint16_t* pusAmpCoefLUT, int iAmpCoefShiftLeft, int iTeamSize);
void CC_CalcCoefByDepth(const uint16_t* pusDepth, uint8_t* pucConfidence, int iImgLen,
                        const uint16_t* pusDepthCoefLUT, int iTeamSize);
// Confidence 0 where the flag has a bit of ucMask; 16 pixels a step, the remainder one by one.
void CC_ZeroFlaggedConfidence(const FLAG_PIXEL* pucFlag, uint8_t* pucConfidence, int iImgLen,
                              uint8_t ucMask, int iTeamSize);
// The same rule one pixel at a time (the reference of the vector form).
void CC_ZeroFlaggedConfidence_Scalar(const FLAG_PIXEL* pucFlag, uint8_t* pucConfidence,
                                     int iImgLen, uint8_t ucMask);

// Not on the frame road: confidence of abnormal and fusion-failed pixels lowered, flag bit 0
// set where the result is below the threshold.
void CC_ModifyAbnorDepthConfid(FLAG_PIXEL* pucFlag, uint8_t* pucConfidence,
                               int iDecreaseLevel_DepthAbnormal, int iImgLen,
                               uint8_t ucThRepairLowConfidence);

// Round half away from zero to a 32-bit integer, as the tables are built: NaN gives 0 and
// values beyond the int range saturate (the plain conversion would be undefined there).
int CC_RoundToInt(float v);

}  // namespace NAMESPACE_PP
