// Temperature drift: per work-frequency slot, the temperatures at calibration and a polynomial of
// the drift over temperature. This header holds the module's records and their allocation; the
// per-frame offset joins it with the module's correction steps.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "corrections/module_shape.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum T_SENSOR_TYPE : int {
    T_SENSOR_UNKNOWN = 0,
    T_SENSOR_VRT7340 = 1,
};

enum T_SUCCESS_FLAG : uint32_t {
    T_SUCCESS = 0,
    T_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    T_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    T_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    T_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    T_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    T_FAIL_INVALID_INPARA_UNITOFDEPTH = 0x20,
    T_FAIL_INVALID_INPARA_FREQID = 0x40,
    T_FAIL_INVALID_CALIPARA_POINTER = 0x80,
    T_FAIL_INVALID_INCALIPARA = 0x100,
    T_FAIL_INVALID_CALI_MODID = 0x200,
    T_FAIL_INVALID_CALI_FIRSTBYTEID = 0x400,
    T_FAIL_INVALID_CALI_VALIDFLAG = 0x800,
    T_FAIL_INVALID_CALI_FREQ = 0x1000,
    T_FAIL_INVALID_CALI_TEMPTYPE = 0x2000,
    T_FAIL_INVALID_CALI_ERRPRECISION = 0x4000,
    T_FAIL_INVALID_CALI_FITMODE = 0x8000,
};

typedef struct CaliParas_TemperatureV3 {
    uint16_t usCaliModFreqMHZ;
    T_SENSOR_TYPE eTSensorType;
    T_DRIVER_TYPE eTDriverType;
    float fTSensor;  // degrees Celsius at calibration
    float fTDriver;
    float fErrPrecisionMM;
    uint8_t ucFitMode;
    float fTempFitParas[10];
} CaliParas_TemperatureV3, CALIPARAS_T_V3;

typedef struct TCorrect_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    int16_t sThisTempOffsetLSB[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
} TCorrect_Global_Variables, T_GLBVAR;

typedef struct TCorrect_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    TCorrect_Global_Variables* pstGlbVars;
    CaliParas_TemperatureV3* pstCaliParas[4];  // per work-frequency slot
} TCorrect_Global_Buffer_Pointer, T_GLB_BUFFERS;

// iFreqsNum is not used.
TCorrect_Global_Buffer_Pointer* T_AllocateFixGlbBuffers(int iFreqsNum);
// Record of slot iFreqID (0..3, else 0 is returned); failure: CALIPARA_POINTER in that slot.
BBOOL T_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID);
void T_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
