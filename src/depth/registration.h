// Depth-to-colour registration: the calibration record of the two cameras and the module block
// that holds it. The projection itself joins it with the module's steps.
#pragma once

#include <cstdint>

#include "correction/global_state.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum REG_SUCCESS_FLAG : uint32_t {
    REG_SUCCESS = 0,
    REG_FAIL_INVALID_CALIPARA_POINTER = 0x800,
    REG_FAIL_INVALID_INCALIPARA = 0x1000,
    REG_FAIL_INVALID_CALI_FIRSTBYTEID = 0x2000,
    REG_FAIL_INVALID_CALI_MODID = 0x4000,
    REG_FAIL_INVALID_CALI_VALIDFLAG = 0x8000,
};

// Bytes of the registration payload in a calibration block.
inline constexpr int kRegCaliBytes = 121;

typedef struct CaliParas_Registration {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    float fTofIntrinsicMatrix[9];
    float fRgbIntrinsicMatrix[9];
    float fRotationMatrix[9];
    float fTranslationMatrix[3];
    BBOOL bIsRgbCameraLeft;
} CaliParas_Registration, CALIPARAS_REG;

typedef struct REG_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableRegistration;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} REG_Global_Variables, REG_GLBVAR;

typedef struct REG_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    REG_GLBVAR* pstGlbVars;
    CALIPARAS_REG* pstREGCaliParas;
} REG_Global_Buffer_Pointer, REG_GLB_BUFFERS;

// Block and variables, zeroed; null when either cannot be allocated.
REG_Global_Buffer_Pointer* REG_AllocateFixGlbBuffers();
// Calibration record (kept when already there); failure: CALIPARA_POINTER.
BBOOL REG_AllocateDynGlbBuffers_CaliParasPointer(REG_Global_Buffer_Pointer* pstGlbBuffer);
void REG_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
