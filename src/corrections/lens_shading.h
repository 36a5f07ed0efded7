// Lens shading: calibration gains per block of the calibration image, interpolated into a gain per
// output pixel. This header holds the module's records and their allocation; the correction
// joins it.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "corrections/module_shape.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum LUMA_CALI_ERR_TYPE : uint8_t {
    LUMA_CALI_ERR_TYPE_UNKNOWN = 0,
    LUMA_CALI_ERR_TYPE_BLOCK = 1,
};

enum LUMA_SUCCESS_FLAG : uint32_t {
    LUMA_SUCCESS = 0,
    LUMA_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    LUMA_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    LUMA_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    LUMA_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    LUMA_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    LUMA_FAIL_INVALID_INPARA_SENSOR_STATUS = 32,
    LUMA_FAIL_INVALID_CALI_MODID = 64,
    LUMA_FAIL_INVALID_CALIPARA_POINTER = 128,
    LUMA_FAIL_INVALID_INCALIPARA = 256,
    LUMA_FAIL_INVALID_CALI_FIRSTBYTEID = 512,
    LUMA_FAIL_INVALID_CALI_VALIDFLAG = 1024,
    LUMA_FAIL_INVALID_CALI_RESO = 2048,
    LUMA_FAIL_INVALID_CALI_RAW_RESO = 4096,
    LUMA_FAIL_INVALID_CALI_START_RAW_XY = 8192,
    LUMA_FAIL_INVALID_CALI_FILETYPE = 16384,
    LUMA_FAIL_INVALID_CALI_BLOCK_X = 32768,
    LUMA_FAIL_INVALID_CALI_BLOCK_Y = 65536,
    LUMA_FAIL_INVALID_CALI_LUMA_PARAS = 131072,
    LUMA_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 262144,
    LUMA_FAIL_INVALID_CORR_MAP_POINTER = 1048576,
    LUMA_FAIL_INVALID_CALI_BUFFER = 1048576,
};

typedef struct CaliParas_GrayLuma {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    uint8_t ucCaliFileType;                       // LUMA_CALI_ERR_TYPE
    uint8_t ucBlockXpixel;
    uint8_t ucBlockYpixel;
    float* fLumaFitParas;  // (W / bx) x (H / by) gains, row-major
} CaliParas_GrayLuma, CALIPARAS_LUMA;

typedef struct CorrectLuma_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    BBOOL bHasLumaErrImgCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} CorrectLuma_Global_Variables, LUMA_GLBVAR;

typedef struct CorrectLUMA_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectLuma_Global_Variables* pstGlbVars;
    CaliParas_GrayLuma* pstCaliParas;
    float* pfLumaErrImg;  // one gain per output pixel
} CorrectLUMA_Global_Buffer_Pointer, LUMA_GLB_BUFFERS;

CorrectLUMA_Global_Buffer_Pointer* LUMA_AllocateFixGlbBuffers();
// Calibration record (kept when already there); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL LUMA_AllocateDynGlbBuffers_CaliParasPointer(CorrectLUMA_Global_Buffer_Pointer* pstGlbBuffer);
// iLen block gains; failure: CALI_BUFFER. False without a bit when there is no record.
BBOOL LUMA_AllocateDynGlbBuffers_CaliPara(CorrectLUMA_Global_Buffer_Pointer* pstGlbBuffer, int iLen);
void LUMA_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
