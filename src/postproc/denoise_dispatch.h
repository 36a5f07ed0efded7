// The denoise dispatch of the post-processing framework (DEN_): per frame it chooses, by level and
// method, the temporal filter (FIR_, MF_) and the spatial filter (median, BF_, NLM_) for the depth,
// gray or amplitude image, restarts a filter's state when the choice changes, and hands each
// filter its own block and the handle's shared planes. The filters themselves know nothing of the
// handle.
#pragma once

#include <cstdint>

#include "filters/spatial_denoise.h"
#include "filters/temporal_denoise.h"
#include "handle.h"
#include "qo_namespaces.h"
#include "qo_postproc.h"
#include "qo_types.h"

typedef struct Denoise_Control_Parameters {
    uint16_t usMFThMotionMin[kDenoiseTableLen];
    uint8_t ucSetCacheImgFrms_MF[kDenoiseTableLen];
    uint8_t ucFIRWeightMethod;
    float fFIRWeightHistory;
    uint8_t bEnableFIRMotionWeight;
    uint8_t bEnableFIRDistWeight;
    uint16_t usFIRThMotionMin[kDenoiseKinds];
    uint16_t usSigmaIntensity_FIR[kDenoiseTableLen];
    uint16_t usIntensityGWTLen_FIR[kDenoiseTableLen];
    uint8_t ucGaussWeightPowerOrder_FIR[kDenoiseTableLen];
    uint8_t ucMedianFilterRadius;  // the one field the dispatch reads
    uint8_t ucFilterWinW_BF[kDenoiseLevels];
    uint8_t ucFilterWinH_BF[kDenoiseLevels];
    float fSigmaDistWeight_BF[kDenoiseLevels];
    uint16_t usSigmaIntensity_BF[kDenoiseTableLen];
    uint16_t usIntensityGWTLen_BF[kDenoiseTableLen];
    uint8_t ucSearchWinRadius_NLM[kDenoiseLevels];
    uint16_t usSigmaIntensity_NLM[kDenoiseTableLen];
    uint16_t usIntensityGWTLen_NLM[kDenoiseTableLen];
    uint8_t ucBlockRadius_NLM;
    uint8_t ucSearchStepH_NLM[kDenoiseLevels];
    uint8_t ucSearchStepW_NLM[kDenoiseLevels];
    uint8_t bEnableDeStripe;
} Denoise_Control_Parameters, DEN_CTRLPARA;

// ucMedianFilterRadius = 1, bEnableDeStripe = 0; the rest stays as the caller had it.
void DEN_SetDefalutCtrlParas(DEN_CTRLPARA* pstCtrlParas);

// Input records of the filters from the handle; a null handle or record is left untouched.
void DEN_SetDenoiseInParasFIR(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, FIR_INPARAS* pstInParas);
void DEN_SetDenoiseInParasMF(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, MF_INPARAS* pstInParas,
                             float fUnitOfDepthMM);
void DEN_SetDenoiseInParasBF(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, BF_INPARAS* pstInParas);
void DEN_SetDenoiseInParasNLM(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, NLM_INPARAS* pstInParas);

// The one call through which the image primitives' medians get the handle's shared planes:
// with bSelectNear a pixel takes its window median only within iThSelected of it (flags
// required), otherwise every region pixel takes it. Window iWin x iWin.
void DEN_SpatialMedian(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, uint16_t* pusImage,
                       FLAG_PIXEL* pucFlag, int iWidth, int iHeight, RECT16S rsROIRect, int iWin,
                       bool bSelectNear, int iThSelected);

// Depth: temporal filter when eTDenoiseLvl > 0 (its depth state restarted when the last level was
// 0 or level or method changed), then the spatial filter when eSDenoiseLvl > 0, over the region,
// with the flag image. pusAmp and the last spatial values are not used.
void DEN_DeNoise_Depth(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth, uint16_t* pusAmp,
                       FLAG_PIXEL* pucFlag, int iWidth, int iHeight, RECT16S rsROIRect,
                       PP_DENOISE_LEVEL eTDenoiseLvl, PP_DENOISE_LEVEL eSDenoiseLvl,
                       PP_TDENOISE_METHOD eTDenoiseMethod, PP_SDENOISE_METHOD eSDenoiseMethod,
                       PP_DENOISE_LEVEL eTDenoiseLvlLastFrm, PP_DENOISE_LEVEL eSDenoiseLvlLastFrm,
                       PP_TDENOISE_METHOD eTDenoiseMethodLastFrm,
                       PP_SDENOISE_METHOD eSDenoiseMethodLastFrm, float fUnitOfDepth,
                       DEN_CTRLPARA stDenoiseCtrlParas);

// Gray over the whole image, no flags; the depth image, when given, guides the bilateral method.
// The temporal state restarts only when the last level was 0 or the method changed.
void DEN_DeNoise_Gray(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, uint16_t* pusDepth,
                      int iWidth, int iHeight, PP_DENOISE_LEVEL eTDenoiseLvl,
                      PP_DENOISE_LEVEL eSDenoiseLvl, PP_TDENOISE_METHOD eTDenoiseMethod,
                      PP_SDENOISE_METHOD eSDenoiseMethod, PP_DENOISE_LEVEL eTDenoiseLvlLastFrm,
                      PP_DENOISE_LEVEL eSDenoiseLvlLastFrm,
                      PP_TDENOISE_METHOD eTDenoiseMethodLastFrm,
                      PP_SDENOISE_METHOD eSDenoiseMethodLastFrm, DEN_CTRLPARA stDenoiseCtrlParas);

// Amplitude over the whole image: the simple blend, then a 3 x 3 median (method 0) or the joint
// filter guided by the amplitude itself (methods 1 and 2).
void DEN_DeNoise_Amplitude(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, uint16_t* pusAmp,
                           uint16_t* pusDepth, int iWidth, int iHeight,
                           PP_DENOISE_LEVEL eTDenoiseLvl, PP_DENOISE_LEVEL eSDenoiseLvl,
                           PP_SDENOISE_METHOD eSDenoiseMethod,
                           PP_DENOISE_LEVEL eTDenoiseLvlLastFrm,
                           PP_DENOISE_LEVEL eSDenoiseLvlLastFrm,
                           PP_SDENOISE_METHOD eSDenoiseMethodLastFrm,
                           DEN_CTRLPARA stDenoiseCtrlParas);
