// Valid-area mask: the calibration's valid optical area, as a valid column range per row or as a
// whole mask image. This header holds the module's records and their allocation; the mask
// building and the flag update join it with the module's correction steps.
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

enum MASK_CALI_FILE_TYPE : int {
    MASK_CALI_FILE_TYPE_NONE = 0,
    MASK_CALI_FILE_TYPE_ROWS = 1,
    MASK_CALI_FILE_TYPE_IMG = 2,
};

enum MASK_SUCCESS_FLAG : uint32_t {
    MASK_SUCCESS = 0,
    MASK_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    MASK_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    MASK_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    MASK_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    MASK_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    MASK_FAIL_INVALID_INPARA_IMAGETYPE = 32,
    MASK_FAIL_INVALID_CALIPARA_POINTER = 64,
    MASK_FAIL_INVALID_INCALIPARA = 128,
    MASK_FAIL_INVALID_CALI_MODID = 256,
    MASK_FAIL_INVALID_CALI_FIRSTBYTEID = 512,
    MASK_FAIL_INVALID_CALI_VALIDFLAG = 1024,
    MASK_FAIL_INVALID_CALI_FILETYPE = 2048,
    MASK_FAIL_INVALID_CALI_BUFFER = 4096,
    MASK_FAIL_INVALID_CALI_COOR_LIST = 8192,
    MASK_FAIL_INVALID_CALI_MASK_IMG = 16384,
    MASK_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 32768,
};

// Pixel values of the mask images.
inline constexpr uint8_t kMaskInside = 0;
inline constexpr uint8_t kMaskOutside = 128;

typedef struct MaskCaliParas {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    MASK_CALI_FILE_TYPE eMaskCaliFileType;
    uint16_t* pusMaskValidCoorXMinList;  // rows type: first valid column per calibration row
    uint16_t* pusMaskValidCoorXMaxList;  // rows type: last valid column per calibration row
    uint8_t* pucCaliMaskImg;             // image type: W x H, kMaskInside / kMaskOutside
} MaskCaliParas, CALIPARAS_MASK;

typedef struct CorrectMASK_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    BBOOL bHasMaskCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;  // the handle's, not owned
} CorrectMASK_Global_Variables, MASK_GLBVAR;

typedef struct CorrectMASK_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectMASK_Global_Variables* pstGlbVars;
    MaskCaliParas* pstCaliParas;
    uint8_t* pucMaskImg;  // one byte per output pixel
    int iMaskLen;         // bytes of pucMaskImg
} CorrectMASK_Global_Buffer_Pointer, MASK_GLB_BUFFERS;

// Block and variables, zeroed; null when either cannot be allocated.
CorrectMASK_Global_Buffer_Pointer* MASK_AllocateFixGlbBuffers();
// Calibration record (kept when already there); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL MASK_AllocateDynGlbBuffers_CaliParasPointer(CorrectMASK_Global_Buffer_Pointer* pstGlbBuffer);
// Both row lists of iLen entries; failure: CALI_BUFFER. False without a bit when there is no record.
BBOOL MASK_AllocateDynGlbBuffers_MaskValidCoorXLists(CorrectMASK_Global_Buffer_Pointer* pstGlbBuffer, int iLen);
// Mask image of iLen bytes; failure: CALI_BUFFER. False without a bit when there is no record.
BBOOL MASK_AllocateDynGlbBuffers_CaliMaskImg(CorrectMASK_Global_Buffer_Pointer* pstGlbBuffer, int iLen);
// Defaults: once step armed; bEnableCorrect left as it is.
void MASK_InitGlbVars(CorrectMASK_Global_Buffer_Pointer* pstGlbBuffer);
// Mask image of iImgLen bytes (replacing any held); false when it is missing afterwards.
BBOOL MASK_AllocateDynGlbBuffers(CorrectMASK_Global_Buffer_Pointer* pstGlbBuffer, int iImgLen);
// Copies the valid-area mask of the calibration into the flags' ucIsMask bit (other bits kept),
// building the mask once per geometry. Whenever the calibration holds a mask it is applied (the
// switch bEnableCorrect is not consulted); any unmet condition leaves the flags untouched.
void MASK_CorrectMaskInvalidPixels(FLAG_PIXEL* pucFlag, const MaskCorrectInputParas* pstInParas);
// Builds the mask image for the record's geometry; false when the calibration holds no usable mask.
BBOOL MASK_CreateMaskImg(const MaskCorrectInputParas* pstInParas);
// Frees everything the block owns and the block, and nulls *ppGlbBuffer.
void MASK_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
