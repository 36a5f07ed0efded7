// Wiggling: per work-frequency slot the distance-dependent error measured at calibration, as a
// table of errors or as fit coefficients, turned into one 1 mm table per calibration slot:
// 40001 int32 entries, entry j holding the error in distance steps at distance j - 20000 mm.
// The single-frequency depth pipeline subtracts the entry of each pixel's raw distance; after
// fusion WIG_SecondCorrect swaps the error taken at the base frequency's wrapped distance for
// the error at the unwrapped one.
//
// Index rule of every reader: index = trunc(d * unit + 0.5) - start in single precision,
// clamped to 0 .. len - 1 (WIG_Step1mmIndex).
#pragma once

#include <cstdint>

#include "calibration_corrections/module_inputs.h"

#include "base/allocator.h"
#include "base/lanes.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "calibration_corrections/module_shape.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum WIG_SUCCESS_FLAG : uint32_t {
    WIG_SUCCESS = 0,
    WIG_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    WIG_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    WIG_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    WIG_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    WIG_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    WIG_FAIL_INVALID_INPARA_UNITOFDEPTH = 0x20,
    WIG_FAIL_INVALID_INPARA_FREQID = 0x40,
    WIG_FAIL_INVALID_CALIPARA_POINTER = 0x80,
    WIG_FAIL_INVALID_INCALIPARA = 0x100,
    WIG_FAIL_INVALID_CALI_MODID = 0x200,
    WIG_FAIL_INVALID_CALI_FIRSTBYTEID = 0x400,
    WIG_FAIL_INVALID_CALI_VALIDFLAG = 0x800,
    WIG_FAIL_INVALID_CALI_FREQ = 0x1000,
    WIG_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 0x2000,
    WIG_FAIL_INVALID_CALI_FILETYPE = 0x4000,
    WIG_FAIL_INVALID_CALI_ERRPRECISION = 0x8000,
    WIG_FAIL_INVALID_CALI_LUT_LEN = 0x10000,
    WIG_FAIL_INVALID_CALI_LUT_DISTZOOM = 0x20000,
    WIG_FAIL_INVALID_CALI_LUT_ERRZOOM = 0x40000,
    WIG_FAIL_INVALID_CALI_STEPDIST = 0x80000,
    WIG_FAIL_INVALID_CALI_FITMODE = 0x100000,
    WIG_FAIL_INVALID_CALI_FITPARA_LEN = 0x200000,
    WIG_FAIL_INVALID_CALI_BUFFER = 0x400000,
    WIG_FAIL_INVALID_CALI_LUT_DIST_POINTER = 0x800000,
    WIG_FAIL_INVALID_CALI_LUT_ERR_POINTER = 0x1000000,
    WIG_FAIL_INVALID_LUT_ERR_POINTER = 0x2000000,
    WIG_FAIL_INVALID_CORR_MAP_POINTER = 0x4000000,
};

inline constexpr int kWigMaxFitParas = 100;

typedef struct CaliParas_Wiggling_V3 {
    uint16_t usCaliModFreqMHZ;
    uint8_t ucCaliFileType;  // 1 table, 2 fit
    float fErrPrecisionMM;
    uint16_t usLUTLen;
    uint8_t ucDistIntZoomMultiple;
    uint8_t ucErrIntZoomMultiple;
    uint16_t usLUT_StartDistMM;
    uint8_t ucLUT_StepDistMM;
    int16_t* psLUT_ErrMM;  // usLUTLen errors, owned
    uint8_t ucFitMode;
    uint8_t ucFitParasLen;
    float fWigFitParas[kWigMaxFitParas];
} CaliParas_Wiggling_V3, CALIPARAS_WIG_V3;

typedef struct CorrectWIG_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    BBOOL bHasLUTCreated[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} CorrectWIG_Global_Variables, WIG_GLBVAR;

typedef struct CorrectWIG_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectWIG_Global_Variables* pstGlbVars;
    CaliParas_Wiggling_V3* pstCaliParas[4];
    int32_t* piLUTErrLSB[4];
    int32_t iStep1mmLUTXStartMM[4];
    int32_t iStep1mmLUTLen[4];
    int32_t* piWigCorrErrImageLSB[4];
    int32_t* piBaseFreqDepthLSBBeforeWigCorr;
    // 1 while slot s's error image is known to hold only zeros: set on allocation and by a depth
    // pass without a table, cleared by every writer of errors from a table.
    BBOOL bWigCorrErrImageZero[4];
    // 1 while slot s's 1 mm table is known to hold only zeros: set when the module allocates or
    // zeroes the whole table, cleared by every builder before it writes. 0 says nothing; a
    // reader then looks at the entries.
    BBOOL bLUTErrLSBZero[4];
} CorrectWIG_Global_Buffer_Pointer, WIG_GLB_BUFFERS;

enum WIG_ABNORMAL_FLAG : uint32_t {
    WIG_NORMAL = 0,
    WIG_ABNORMAL_INVALID_INPARA_MODFREQ = 4,
};

// The 1 mm table: entry j is the distance j + kWigStep1mmStartMM millimetres.
inline constexpr int32_t kWigStep1mmStartMM = -20000;
inline constexpr int32_t kWigStep1mmLen = 40001;

typedef struct WigglingDebugInfo {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_Correct;
    int32_t iMonitor_WIG_Err;  // error subtracted at the monitor pixel
} WigglingDebugInfo, WIG_DINFO;

// iFreqsNum is not used.
CorrectWIG_Global_Buffer_Pointer* WIG_AllocateFixGlbBuffers(int iFreqsNum);
// A 1 mm table per frequency index below iFreqsNum (at most 4); with two or more frequencies
// also one error image per index and the base-frequency depth image, iImgLen int32 each.
void WIG_AllocateDynGlbBuffers(void* pGlbBuffer, int iFreqsNum, int iImgLen);
// iLUTLen int32 as slot iFreqID's 1 mm table (start -20000, length 40001). A table held already
// is replaced. 0 for a slot outside 0..3, a non-positive length or a failed allocation.
BBOOL WIG_AllocateThisDynGlbBuffers_LUTErrorLSB(void* pGlbBuffer, int iFreqID, int iLUTLen);
// Defaults: once steps armed, correction on, no table built, nothing loaded.
void WIG_InitGlbVars(void* pThisGlbBuffer);
void WIG_ZeroThisLUTErrLSB(void* pThisGlbBuffer, int iFreqID, int iLen);

// Table index of a depth d in distance steps (see the header comment).
int32_t WIG_Step1mmIndex(int64_t d, float fUnitOfDepth, int32_t iStart, int32_t iLen);
// The largest magnitude among a calibration table's n stored errors (0 for none).
int WIG_LargestStoredError(const int16_t* psErrMM, int n);

// Status words: puiSuccFlag / puiAbnormalFlag may be null (the bit is dropped then).
void WIG_CheckInParas(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void WIG_InitEachFrame(const int32_t* piImage, const WIG_INPARAS* pstInParas, WIG_DINFO* pstDebugInfo,
                       uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// Once step of the frequency's calibration slot: zeroes its table and reports the loader's bits.
void WIG_InitOnce(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// Builds the slot's table unless it is built; a failed build is tried again next time.
void WIG_PreCalculate(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag);
BBOOL WIG_CalcLUT(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag);
// From the calibration table: linear interpolation between the points, whole cycles copied
// forward past the last point and back before the first. A calibration whose points or cycles
// would reach outside the table builds nothing and reports CALI_LUT_LEN; an error zoom of 0
// reports CALI_LUT_ERRZOOM.
BBOOL WIG_CreateCorrLUTOfStep1MM(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag);
// From the fitted curve (fit mode 2 only).
BBOOL WIG_CalcLUT_Fit(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag);
void WIG_PixelSurfaceFitting_Polynomial(const CALIPARAS_WIG_V3* pstCaliPara, int* piLUTErrLSB,
                                        int iStep1mmLUTXStartMM, int iStep1mmLUTLen, unsigned int* puiSuccFlag);
// Subtracts the slot's table from a depth image of usWidth x usHeight.
void WIG_Correct(int32_t* piImage, const WIG_INPARAS* pstInParas, WIG_DINFO* pstDebugInfo);
// Checks, once step, table build and correction; the status word.
uint32_t WIG_CorrectWigglingError(int32_t* piImage, const WIG_INPARAS* pstInParas, WIG_DINFO* pstDebugInfo);
// Second correction of the fused depth (unit fThisDepthUnit) for the pixels the fusion moved
// by k > 0 base-frequency cycles; results are capped at 65535. iFreqID is not used.
void WIG_SecondCorrect(int32_t* piDepth, const int32_t* piBaseFreqExpandTimesImg, int iWidth, int iHeight, int iFreqID,
                       uint8_t ucEBD2CaliFreqID, float fThisDepthUnit, float fFreqDepthUnit, void* pThisGlbBuffer);
// The same on the given lanes; kScalarOnly is the one-lane rule the vector blocks reproduce.
void WIG_SecondCorrectOnLanes(int32_t* piDepth, const int32_t* piBaseFreqExpandTimesImg, int iWidth, int iHeight,
                              int iFreqID, uint8_t ucEBD2CaliFreqID, float fThisDepthUnit, float fFreqDepthUnit,
                              void* pThisGlbBuffer, qo::lanes::LanePath ePath);
// Record of slot iFreqID (0..3, else 0 is returned); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL WIG_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID);
// usLUTLen errors of slot iFreqID's record; a length of 0 or a failure: CALI_BUFFER.
BBOOL WIG_AllocateThisDynGlbBuffers_CaliLUTErrMM(void* pGlbBuffer, int iFreqID);
void WIG_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
