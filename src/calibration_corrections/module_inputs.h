// Input records of the correction modules that the correction driver fills from the handle
// (CRR_SetCorrectInParas*). Each record belongs to its module; they are gathered here so the
// driver and the modules' callers (the depth pipeline, the frame road) share one definition.
// pThisGlbBuffer always comes first and points at the module's block in the handle.
#pragma once

#include <cstdint>

#include "base/sensor_geometry.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

typedef struct MaskCorrectInputParas {
    void* pThisGlbBuffer;
    int iWidth;  // output size
    int iHeight;
    BBOOL bThisWorkStatusChanged;
} MaskCorrectInputParas;

typedef struct LenCorrectInputParas {
    void* pThisGlbBuffer;
    uint16_t* pusLENTempImg;                // scratch image of the output size
    float* pfLENTempArrayOfCaliWidth[2];    // scratch arrays of the calibration width
    float* pfLENTempArrayOfCaliHeight[2];   // and height
    uint16_t usWidth;
    uint16_t usHeight;
    GLB_WORK_SENSOR_STATUS stSensorStatus;  // working geometry
    BBOOL bThisWorkStatusChanged;
    BBOOL bEnableCalcCostTime;
} LenCorrectInputParas;

typedef struct FPNCorrectInputParas {
    void* pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    BBOOL bThisWorkStatusChanged;
    CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode;  // coding of the input gray image
    BBOOL bEnableCalcCostTime;
} FPNCorrectInputParas;

typedef struct LumaCorrectInputParas {
    void* pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    BBOOL bThisWorkStatusChanged;
    CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode;
    BBOOL bEnableCalcCostTime;
} LumaCorrectInputParas;

typedef struct PhaseFPPNCorrectInputParas {
    void* pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    BBOOL bThisWorkStatusChanged;
    uint8_t ucFreaPhaseNum;  // phase images per frequency; carried, not used
    BBOOL bEnableCalcCostTime;
    // Width of the phase images the reference serves (their height is the output's): the
    // output width, or twice it under column binning, whose phase images carry output pixel p at
    // element 2p; 0 stands for the output width.
    uint16_t usPhaseWidth;
} PhaseFPPNCorrectInputParas, PHASE_FPPN_INPARAS;

typedef struct TCorrectInputParas {
    void* pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    float fUnitOfDepth;  // mm per distance step of this frequency
    uint8_t ucFreqID;
    uint16_t usModFreqMHZ;
    float fTSensorDEG;  // this frame's sensor and driver temperatures, degrees Celsius
    float fTDriverDEG;
    BBOOL bEnableCalcCostTime;
    BBOOL bEnableMonitorPnt;
} TCorrectInputParas, T_INPARAS;

typedef struct FPPNCorrectInputParas {
    void* pThisGlbBuffer;
    void* pGlbBuffer_OFS;  // the offset module's block
    // This frequency's power work tables of the handle; the FPPN builds compute their powers
    // themselves and read none of them.
    int32_t* piFPPNX2LUTOfCaliWidth;
    int32_t* piFPPNX3LUTOfCaliWidth;
    int32_t* piFPPNY2LUTOfCaliHeight;
    int32_t* piFPPNY3LUTOfCaliHeight;
    uint16_t usWidth;
    uint16_t usHeight;
    float fUnitOfDepth;
    uint8_t ucFreqID;
    uint16_t usModFreqMHZ;
    uint16_t ucEBD2CaliFreqID;  // 16-bit in this record
    BBOOL bThisWorkStatusChanged;
    BBOOL bEnableDeAli;  // carried, not used by the module
    BBOOL bEnableCalcCostTime;
    BBOOL bEnableMonitorPnt;
    int32_t iMonitorPntX;
    int32_t iMonitorPntY;
} FPPNCorrectInputParas, FPPN_INPARAS;

typedef struct WigglingCorrectInputParas {
    void* pThisGlbBuffer;
    uint16_t usWidth;
    uint16_t usHeight;
    float fUnitOfDepth;
    uint8_t ucFreqID;
    uint8_t ucEBD2CaliFreqID;
    uint16_t usModFreqMHZ;
    uint8_t ucFusionBaseFreqID;
    BBOOL bEnableCalcCostTime;
    BBOOL bEnableMonitorPnt;
    int32_t iMonitorPnt;  // pixel index
} WigglingCorrectInputParas, WIG_INPARAS;

typedef struct OffsetCorrectInputParas {
    void* pThisGlbBuffer;
    float* pfOFSTempErrSumOfCaliWidth;  // unused: the module keeps its column sums itself (null)
    float* pfOFSTempErrOfCaliWidth;
    uint16_t usWidth;
    uint16_t usHeight;
    float fUnitOfDepth;
    uint8_t ucFreqID;
    uint16_t usModFreqMHZ;
    uint8_t ucEBD2CaliFreqID;
    BBOOL bThisWorkStatusChanged;
    BBOOL bEnableCalcCostTime;
    BBOOL bEnableMonitorPnt;
    int32_t iMonitorPntX;
    int32_t iMonitorPntY;
} OffsetCorrectInputParas, OFS_INPARAS;

}  // namespace NAMESPACE_CORR
