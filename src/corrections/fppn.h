// Fixed phase pattern noise: per work-frequency slot a calibration record (error image, fitted
// surface, or both); the error image is one per module, shared by every slot. This header holds
// the module's records and their allocation; the error tables' build joins it with the module's
// correction steps.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "corrections/module_shape.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum FPPN_CALI_ERR_IMG_TYPE : int {
    FPPN_CALI_ERR_IMG_TYPE_CHAR = 0,   // int8
    FPPN_CALI_ERR_IMG_TYPE_SHORT = 1,  // int16
    FPPN_CALI_ERR_IMG_TYPE_FLOAT = 2,  // float
};

enum FPPN_SUCCESS_FLAG : uint32_t {
    FPPN_SUCCESS = 0,
    FPPN_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    FPPN_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    FPPN_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    FPPN_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    FPPN_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    FPPN_FAIL_INVALID_INPARA_FREQID = 32,
    FPPN_FAIL_INVALID_INPARA_UNITOFDEPTH = 64,
    FPPN_FAIL_INVALID_CALIPARA_POINTER = 128,
    FPPN_FAIL_INVALID_INCALIPARA = 256,
    FPPN_FAIL_INVALID_CALI_MODID = 512,
    FPPN_FAIL_INVALID_CALI_FIRSTBYTEID = 1024,
    FPPN_FAIL_INVALID_CALI_VALIDFLAG = 2048,
    FPPN_FAIL_INVALID_CALI_FREQ = 4096,
    FPPN_FAIL_INVALID_CALI_TEMPTYPE = 8192,
    FPPN_FAIL_INVALID_CALI_FILETYPE = 16384,
    FPPN_FAIL_INVALID_CALI_ERRPRECISION = 32768,
    FPPN_FAIL_INVALID_CALI_BUFFER = 65536,
    FPPN_FAIL_INVALID_CALI_ERR_IMG = 131072,
    FPPN_FAIL_INVALID_CALI_FITMODE = 262144,
    FPPN_FAIL_INVALID_CALI_ERRIMG_BITWIDTH = 524288,
    FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_8C = 1048576,
    FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_16S = 2097152,
    FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 4194304,
    FPPN_FAIL_INVALID_CORR_MAP_POINTER = 8388608,
};

typedef struct CaliParas_FPPN_V3 {
    uint16_t usCaliModFreqMHZ;
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    uint8_t ucCaliFileType;  // 1 error image, 2 fitted surface, 3 surface plus residual image
    float fErrPrecisionMM;
    uint8_t ucFitMode;  // 2 or 3
    float fFPPNFitParas[10];
    uint8_t ucIntZoomMultiple;
    FPPN_CALI_ERR_IMG_TYPE eFPPNErrImgType;
    void* pFPPNErrImgMM;        // the module's shared image, not owned by the record
    void* pFPPNErrImgMMFilter;  // its 3 x 3 box mean, or null
} CaliParas_FPPN_V3, CALIPARAS_FPPN_V3;

typedef struct CorrectFPPN_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    BBOOL bHasErrImgCreated[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} CorrectFPPN_Global_Variables, FPPN_GLBVAR;

typedef struct CorrectFPPN_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectFPPN_Global_Variables* pstGlbVars;
    CaliParas_FPPN_V3* pstCaliParas[4];
    int32_t* piErrImageLSB32I[4];
    int32_t* piErrImageLSB32I_Filter[4];
    void* pCaliErrImageMM;  // calibration image shared by all slots, owned here
    void* pCaliErrImageMMFilter;
    BBOOL bHasLoadCaliErrImageMM;
} CorrectFPPN_Global_Buffer_Pointer, FPPN_GLB_BUFFERS;

// iFreqsNum is not used.
CorrectFPPN_Global_Buffer_Pointer* FPPN_AllocateFixGlbBuffers(int iFreqsNum);
// Record of slot iFreqID (0..3, else 0 is returned); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL FPPN_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID);
// The shared image pair, iBytes each; failure (or iBytes < 1): CALI_BUFFER in slot iFreqID.
BBOOL FPPN_AllocateDynGlbBuffers_CaliErrImg(void* pGlbBuffer, int iFreqID, int iBytes);
void FPPN_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
