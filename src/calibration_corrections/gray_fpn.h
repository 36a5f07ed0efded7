// Gray fixed-pattern noise: calibration errors per column or per pixel, subtracted from the gray
// image. This header holds the module's records and their allocation; the correction joins it.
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

enum FPN_CALI_ERR_TYPE : uint8_t {
    FPN_CALI_ERR_TYPE_UNKNOWN = 0,
    FPN_CALI_ERR_TYPE_COLS = 1,  // one error per calibration column
    FPN_CALI_ERR_TYPE_IMG = 2,   // one error per calibration pixel
};

enum FPN_SUCCESS_FLAG : uint32_t {
    FPN_SUCCESS = 0,
    FPN_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    FPN_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    FPN_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    FPN_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    FPN_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    FPN_FAIL_INVALID_CALI_MODID = 32,
    FPN_FAIL_INVALID_CALIPARA_POINTER = 64,
    FPN_FAIL_INVALID_INCALIPARA = 128,
    FPN_FAIL_INVALID_CALI_FIRSTBYTEID = 256,
    FPN_FAIL_INVALID_CALI_VALIDFLAG = 512,
    FPN_FAIL_INVALID_CALI_FILETYPE = 1024,
    FPN_FAIL_INVALID_CALI_BUFFER = 2048,
    FPN_FAIL_INVALID_CALI_ERR = 4096,
    FPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 8192,
    FPN_FAIL_INVALID_COLS_ERR_POINTER = 16384,
    FPN_FAIL_INVALID_CORR_MAP_POINTER = 32768,
};

typedef struct CaliParas_GrayFPN {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    uint8_t ucCaliFileType;                       // FPN_CALI_ERR_TYPE
    int16_t* psCaliFPNErr;                        // W values (columns) or W x H (image), row-major
} CaliParas_GrayFPN, CALIPARAS_FPN;

typedef struct CorrectFPN_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    BBOOL bFPNColsErrMeanNearZero;
    BBOOL bHasFPNColsErrCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} CorrectFPN_Global_Variables, FPN_GLBVAR;

typedef struct CorrectFPN_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectFPN_Global_Variables* pstGlbVars;
    CaliParas_GrayFPN* pstCaliParas;
    int16_t* psFPNErrImg;  // one error per output pixel
    int iErrImgLen;        // entries of psFPNErrImg
} CorrectFPN_Global_Buffer_Pointer, FPN_GLB_BUFFERS;

CorrectFPN_Global_Buffer_Pointer* FPN_AllocateFixGlbBuffers();
// Calibration record (kept when already there); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL FPN_AllocateDynGlbBuffers_CaliParasPointer(CorrectFPN_Global_Buffer_Pointer* pstGlbBuffer);
// iLen calibration errors; failure: CALI_BUFFER. False without a bit when there is no record.
BBOOL FPN_AllocateDynGlbBuffers_CaliErrImg(CorrectFPN_Global_Buffer_Pointer* pstGlbBuffer, int iLen);
void FPN_ReleaseGlbBuffers(void** ppGlbBuffer);
// Defaults: once step armed, correction on.
void FPN_InitGlbVars(CorrectFPN_Global_Buffer_Pointer* pstGlbBuffer);
// Error image of iImgLen values (replacing any held); false when it is missing afterwards.
BBOOL FPN_AllocateDynGlbBuffers(CorrectFPN_Global_Buffer_Pointer* pstGlbBuffer, int iImgLen);

typedef ModuleCostTimes FPNDebugInfo;

// Subtracts the calibration's fixed-pattern error from the gray image in place (in the
// 2048-down coding: error minus gray), clamped below at 0, kept to 16 bits. When the errors carry
// the sensor's zero level (their mean is 1024 or more) *peOutImageValueMode becomes normal.
// Returns the FPN_SUCCESS_FLAG bits.
uint32_t FPN_CorrectFixedPatternNoise(uint16_t* pusImage, const FPNCorrectInputParas* pstInParas,
                                      CORR_PIXEL_GRAYBG_MODE* peOutImageValueMode, FPNDebugInfo* pstDebugInfo);
// True when the mean of the first calibration row of errors is below 1024 (no zero level).
BBOOL FPN_IsFPNErrMeanNearZero(const CaliParas_GrayFPN* pstCaliPara);

}  // namespace NAMESPACE_CORR
