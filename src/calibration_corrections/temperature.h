// Temperature drift: per work-frequency slot, the temperatures at calibration and a polynomial of
// the drift over temperature. Each frame turns its sensor and driver temperatures into one
// constant offset in distance steps per frequency (sThisTempOffsetLSB), which the
// single-frequency depth pipeline subtracts from every pixel. Unlike wiggling and offset, the
// record is picked by the frame frequency index itself.
#pragma once

#include <cstdint>

#include "calibration_corrections/module_inputs.h"

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "calibration_corrections/module_shape.h"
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

enum T_ABNORMAL_FLAG : uint32_t {
    T_NORMAL = 0,
    T_ABNORMAL_INVALID_INPARA_MODFREQ = 1,
    T_ABNORMAL_INVALID_INPARA_TDRIVER = 2,
    T_ABNORMAL_INVALID_INPARA_TMP108 = 4,
};

typedef struct TDebugInfo {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_Correct;
    int32_t iMonitor_T_Err_LSB;  // the frame's offset
} TDebugInfo, T_DINFO;

// iFreqsNum is not used.
TCorrect_Global_Buffer_Pointer* T_AllocateFixGlbBuffers(int iFreqsNum);
// No per-image buffers: nothing to allocate.
void T_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen);
// Defaults: once steps armed, correction on, offsets 0, nothing loaded.
void T_InitGlbVars(void* pThisGlbBuffer);

// Status words: puiSuccFlag / puiAbnormalFlag may be null (the bit is dropped then).
void T_CheckInParas(const T_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void T_InitEachFrame(const int32_t* piImage, const T_INPARAS* pstInParas, T_DINFO* pstDebugInfo, uint32_t* puiSuccFlag,
                     uint32_t* puiAbnormalFlag);
void T_InitOnce(const T_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// This frame's offset of ucFreqID into sThisTempOffsetLSB (0 first; 0x80 without block or
// record). The drift in precision units times fErrPrecisionMM over the unit of depth, truncated
// toward zero and saturated to 16 bits.
void T_PreCalculate(const T_INPARAS* pstInParas, uint32_t* puiSuccFlag, T_DINFO* pstDebugInfo);
// Drift polynomials of order 1..3 (else, or without coefficients, 0). Unary: highest power
// first; binary: lowest power first, all ten coefficients at order 3.
float T_CalcPolynomialUnary(float fX, const float* pfParas, unsigned char ucOrder);
float T_CalcPolynomialBinary(float fX, float fY, const float* pfParas, unsigned char ucOrder);
// Every pixel minus iTempOffsetLSB; nothing for a null image or an offset of 0.
void T_Correct(int32_t* piImage, int iWidth, int iHeight, int iTempOffsetLSB);
// Checks, once step, offset and correction; the status word.
uint32_t T_CorrectTemperatureShift(int32_t* piImage, const T_INPARAS* pstInParas, T_DINFO* pstDebugInfo);
// Record of slot iFreqID (0..3, else 0 is returned); failure: CALIPARA_POINTER in that slot.
BBOOL T_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID);
void T_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
