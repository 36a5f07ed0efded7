// Phase FPPN of the two-phase mode: the per-pixel reference level of the phase differences,
// from the calibration values. This header holds the module's records and their allocation; the
// reference build joins it with the module's correction steps.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "corrections/module_shape.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum PHASE_FPPN_SUCCESS_FLAG : uint32_t {
    PHASE_FPPN_SUCCESS = 0,
    PHASE_FPPN_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    PHASE_FPPN_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    PHASE_FPPN_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    PHASE_FPPN_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    PHASE_FPPN_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    PHASE_FPPN_FAIL_INVALID_INPARA_SENSOR_STATUS = 32,
    PHASE_FPPN_FAIL_INVALID_CALI_MODID = 64,
    PHASE_FPPN_FAIL_INVALID_CALIPARA_POINTER = 128,
    PHASE_FPPN_FAIL_INVALID_INCALIPARA = 256,
    PHASE_FPPN_FAIL_INVALID_CALI_FIRSTBYTEID = 512,
    PHASE_FPPN_FAIL_INVALID_CALI_VALIDFLAG = 1024,
    PHASE_FPPN_FAIL_INVALID_CALI_RESO = 2048,
    PHASE_FPPN_FAIL_INVALID_CALI_RAW_RESO = 4096,
    PHASE_FPPN_FAIL_INVALID_CALI_START_RAW_XY = 8192,
    PHASE_FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 16384,
    PHASE_FPPN_FAIL_INVALID_CORR_MAP_POINTER = 32768,
    PHASE_FPPN_FAIL_INVALID_CALI_BUFFER = 65536,
    PHASE_FPPN_FAIL_INVALID_CALI_LUMA_PARAS = 131072,
};

typedef struct CaliParas_PhaseFPPN {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    uint8_t ucIs2PhaseMode;                       // carried from the calibration header
    uint16_t* usPhaseFPPNParas;                   // W x H, row-major
} CaliParas_PhaseFPPN, CALIPARAS_PHASE_FPPN;

typedef struct CorrectPhaseFPPN_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasPhaseFPPNCreated;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} CorrectPhaseFPPN_Global_Variables, PHASE_FPPN_GLBVAR;

typedef struct CorrectPHASE_FPPN_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectPhaseFPPN_Global_Variables* pstGlbVars;
    CaliParas_PhaseFPPN* pstCaliParas;
    uint16_t* usPhaseFPPN;  // one reference per output pixel
} CorrectPHASE_FPPN_Global_Buffer_Pointer, PHASE_FPPN_GLB_BUFFERS;

CorrectPHASE_FPPN_Global_Buffer_Pointer* PHASE_FPPN_AllocateFixGlbBuffers();
// Calibration record (kept when already there); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer);
// iLen values; failure (or iLen < 1): CALI_BUFFER. False without a bit when there is no record.
BBOOL PHASE_FPPN_AllocateDynGlbBuffers_CaliPara(void* pGlbBuffer, int iLen);
void PHASE_FPPN_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
