// Lens shading: calibration gains per block of the calibration image, interpolated into a gain per
// output pixel. This header holds the module's records and their allocation; the correction
// joins it.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "calibration_corrections/module_inputs.h"
#include "calibration_corrections/module_shape.h"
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
    LumaCorrectInputParas stInParasLastFrame;
} CorrectLuma_Global_Variables, LUMA_GLBVAR;

typedef struct CorrectLUMA_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectLuma_Global_Variables* pstGlbVars;
    CaliParas_GrayLuma* pstCaliParas;
    float* pfLumaErrImg;  // one gain per output pixel
    int iGainImgLen;      // entries of pfLumaErrImg
} CorrectLUMA_Global_Buffer_Pointer, LUMA_GLB_BUFFERS;

CorrectLUMA_Global_Buffer_Pointer* LUMA_AllocateFixGlbBuffers();
// Calibration record (kept when already there); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL LUMA_AllocateDynGlbBuffers_CaliParasPointer(CorrectLUMA_Global_Buffer_Pointer* pstGlbBuffer);
// iLen block gains; failure: CALI_BUFFER. False without a bit when there is no record.
BBOOL LUMA_AllocateDynGlbBuffers_CaliPara(CorrectLUMA_Global_Buffer_Pointer* pstGlbBuffer, int iLen);
void LUMA_ReleaseGlbBuffers(void** ppGlbBuffer);
// Defaults: once step armed, correction on.
void LUMA_InitGlbVars(CorrectLUMA_Global_Buffer_Pointer* pstGlbBuffer);
// Gain image of iImgLen floats (replacing any held); false when it is missing afterwards. The
// block-centre positions are computed from the output grid while the gains are built, so no
// table sized by the calibration is indexed by the output.
BBOOL LUMA_AllocateDynGlbBuffers(CorrectLUMA_Global_Buffer_Pointer* pstGlbBuffer, int iImgLen);

typedef ModuleCostTimes LumaDebugInfo;

// Multiplies the gray image in place by the gain interpolated between the calibration's block
// centres (linear extrapolation towards the borders); products truncated, negatives 0, kept to
// 16 bits. Returns the LUMA_SUCCESS_FLAG bits; in pixel mode CALI_FULL_OFF_ONLY no gain image can
// be built and the call fails with CALI_CORR_PIXEL_MODE. The value mode is not touched.
uint32_t LUMA_CorrectLensShadingNoise(uint16_t* pusImage, const LumaCorrectInputParas* pstInParas,
                                      CORR_PIXEL_GRAYBG_MODE* peOutImageValueMode, LumaDebugInfo* pstDebugInfo);
// Builds the gain image of the output grid from the block gains; false (no bit) when the
// calibration is not of the block type, a block size is 0, or the gains are missing; false with
// CALI_LUMA_PARAS when the output grid needs more blocks than the calibration holds or fewer than
// two block rows or columns (the borders extrapolate from two).
BBOOL LUMA_CalcLUMAImgByBlockErr(const LumaCorrectInputParas* pstInParas, uint32_t* puiSuccFlag);

}  // namespace NAMESPACE_CORR
