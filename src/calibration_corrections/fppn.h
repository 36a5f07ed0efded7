// Fixed phase pattern noise: per work-frequency slot a calibration record (error image, fitted
// surface, or both); the error image is one per module, shared by every slot. From the record
// the module builds one error table per slot on the output grid, in distance steps, with the
// offset module's column offsets folded in, so the single-frequency pipeline removes both with
// one subtraction. The tables are built in the once-init pass (at init and on geometry changes);
// FPPN_CorrectFixedPhasePatternNoise is the module's own whole correction of a depth image.
//
// Table values are trunc(v + 0.5) of a single-precision v (2.5 gives 3, -1.7 gives -1), limited
// to +-2e9 so that a wild calibration value never overflows the conversion.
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

enum FPPN_CALI_ERR_IMG_TYPE : int {
    FPPN_CALI_ERR_IMG_TYPE_CHAR = 0,   // int8
    FPPN_CALI_ERR_IMG_TYPE_SHORT = 1,  // int16
    FPPN_CALI_ERR_IMG_TYPE_FLOAT = 2,  // float
};

enum FPPN_SUCCESS_FLAG : uint32_t {
    FPPN_SUCCESS = 0,
    FPPN_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    FPPN_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    FPPN_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    FPPN_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    FPPN_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    FPPN_FAIL_INVALID_INPARA_FREQID = 32,
    FPPN_FAIL_INVALID_INPARA_UNITOFDEPTH = 64,
    FPPN_FAIL_INVALID_CALIPARA_POINTER = 128,
    FPPN_FAIL_INVALID_INCALIPARA = 256,
    FPPN_FAIL_INVALID_CALI_MODID = 512,
    FPPN_FAIL_INVALID_CALI_FIRSTBYTEID = 1024,
    FPPN_FAIL_INVALID_CALI_VALIDFLAG = 2048,
    FPPN_FAIL_INVALID_CALI_FREQ = 4096,
    FPPN_FAIL_INVALID_CALI_TEMPTYPE = 8192,
    FPPN_FAIL_INVALID_CALI_FILETYPE = 16384,
    FPPN_FAIL_INVALID_CALI_ERRPRECISION = 32768,
    FPPN_FAIL_INVALID_CALI_BUFFER = 65536,
    FPPN_FAIL_INVALID_CALI_ERR_IMG = 131072,
    FPPN_FAIL_INVALID_CALI_FITMODE = 262144,
    FPPN_FAIL_INVALID_CALI_ERRIMG_BITWIDTH = 524288,
    FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_8C = 1048576,
    FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_16S = 2097152,
    FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 4194304,
    FPPN_FAIL_INVALID_CORR_MAP_POINTER = 8388608,
};

typedef struct CaliParas_FPPN_V3 {
    uint16_t usCaliModFreqMHZ;
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    uint8_t ucCaliFileType;  // 1 error image, 2 fitted surface, 3 surface plus residual image
    float fErrPrecisionMM;
    uint8_t ucFitMode;  // 2 or 3
    float fFPPNFitParas[10];
    uint8_t ucIntZoomMultiple;
    FPPN_CALI_ERR_IMG_TYPE eFPPNErrImgType;
    void* pFPPNErrImgMM;        // the module's shared image, not owned by the record
    void* pFPPNErrImgMMFilter;  // its 3 x 3 box mean, or null
} CaliParas_FPPN_V3, CALIPARAS_FPPN_V3;

typedef struct CorrectFPPN_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    BBOOL bHasErrImgCreated[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} CorrectFPPN_Global_Variables, FPPN_GLBVAR;

typedef struct CorrectFPPN_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectFPPN_Global_Variables* pstGlbVars;
    CaliParas_FPPN_V3* pstCaliParas[4];
    int32_t* piErrImageLSB32I[4];
    int32_t* piErrImageLSB32I_Filter[4];
    void* pCaliErrImageMM;  // calibration image shared by all slots, owned here
    void* pCaliErrImageMMFilter;
    BBOOL bHasLoadCaliErrImageMM;
    int32_t iErrImageLen;     // entries of each table and companion (0 while there are none)
    int32_t iCaliErrImgBytes; // bytes of each image of the pair (0 while there is none)
    // 1 while slot s's table is known to hold zeros over iErrImageLen entries: set when it is
    // allocated or zeroed whole, or found so after a build; cleared by every builder before it
    // writes. The tables are written only through this module's slot functions.
    BBOOL bErrImageAllZero[4];
} CorrectFPPN_Global_Buffer_Pointer, FPPN_GLB_BUFFERS;

enum FPPN_ABNORMAL_FLAG : uint32_t {
    FPPN_NORMAL = 0,
};

typedef struct FPPNDebugInfo {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_Correct;
    int32_t iMonitor_FPPN_Err;  // table value at the monitor point, distance steps
} FPPNDebugInfo, FPPN_DINFO;

// iFreqsNum is not used.
CorrectFPPN_Global_Buffer_Pointer* FPPN_AllocateFixGlbBuffers(int iFreqsNum);
// Table and companion of iImgLen int32 for each of the first iFreqsNum (at most 4) slots, zeroed,
// replacing any held; the other slots (all of them when iImgLen < 1) hold none.
void FPPN_AllocateDynGlbBuffers(void* pGlbBuffer, int iFreqsNum, int iImgLen);
// Record of slot iFreqID (0..3, else 0 is returned); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL FPPN_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID);
// The shared image pair, iBytes each; failure (or iBytes < 1): CALI_BUFFER in slot iFreqID.
BBOOL FPPN_AllocateDynGlbBuffers_CaliErrImg(void* pGlbBuffer, int iFreqID, int iBytes);
void FPPN_ReleaseGlbBuffers(void** ppGlbBuffer);
// Defaults: every slot's once step armed, correction on, nothing loaded or built.
void FPPN_InitGlbVars(void* pThisGlbBuffer);
// The first iLen entries of slot iFreqID's table (companion) to 0; slot 0 for ids outside 0..3.
void FPPN_ZeroThisErrImageLSB32I(void* pThisGlbBuffer, int iFreqID, int iLen);
void FPPN_ZeroThisErrImageLSB32I_Filter(void* pThisGlbBuffer, int iFreqID, int iLen);

// Status words: puiSuccFlag / puiAbnormalFlag may be null (the bit is dropped then).
void FPPN_CheckInParas(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void FPPN_InitEachFrame(const int32_t* piImage, const FPPN_INPARAS* pstInParas, FPPN_DINFO* pstDebugInfo,
                        uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// Once step of the slot ucEBD2CaliFreqID (nothing for a slot without a record): zeroes its tables
// and reports the loader's bits.
void FPPN_InitOnce(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// Builds the slot's tables unless they are built and the work status did not change. Every
// attempt starts from zeroed tables and ends with the column offsets folded in, so an attempt
// that fails leaves the offsets alone in the tables (never counted twice) and is retried by the
// next pass.
void FPPN_PreCalculate(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag);

// The three builders of a slot's table (and companion). Each refuses, with a bit and result 0,
// a pixel mode outside 1..4 (CALI_CORR_PIXEL_MODE) and, where it reads calibration images
// (modes 1..3: output pixel (x, y) at calibration pixel (x, y), rows of usCaliWidth), a grid that
// does not cover the output or images that do not hold the grid (CALI_ERR_IMG; a record without
// its calibration geometry: CALIPARA_POINTER); in mode 4 the coordinate map must name pixels
// inside the calibration (CORR_MAP_POINTER). The surfaces
// use exact integer powers of the 1-based coordinates, computed where they are needed: the
// power work tables of the input record are not read.
// Error image (file type 1): v * kImg, kImg = fErrPrecisionMM / (ucIntZoomMultiple * fUnitOfDepth).
BBOOL FPPN_CalcErrImage(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag);
// Fitted surface (file type 2): S(X, Y) * kFit, kFit = fErrPrecisionMM / fUnitOfDepth.
BBOOL FPPN_CalcErrImage_Fit(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag);
// Surface plus residual image (file type 3); the companion takes the smoothed residual. A fit
// order other than 2 or 3 builds the error-image form from the residual image.
BBOOL FPPN_CalcErrImage_FitAndHigh(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag);

// Surface members on the output grid (X = x + 1, Y = y + 1) and averaged over the calibration
// pixels of a coordinate map (each sample at its own calibration coordinates). pfParas holds
// p0..p9 in the term order 1, X, Y, X^2, XY, Y^2, X^3, X^2 Y, X Y^2, Y^3 (order 2: p0..p5).
// A map with a sample count below 1 leaves the table as it was.
void FPPN_CalcErrImage_Fit_Order2(int32_t* piFPPNErrImgLSB, int iWidth, int iHeight, const float* pfParas,
                                  float fUnitConvert);
void FPPN_CalcErrImage_Fit_Order3(int32_t* piFPPNErrImgLSB, int iWidth, int iHeight, const float* pfParas,
                                  float fUnitConvert);
void FPPN_CalcErrImage_Fit_Order2_CoorMap(int32_t* piFPPNErrImgLSB, int iWidth, int iHeight, const float* pfParas,
                                          const COOR_MAP* pstCoorMap, float fUnitConvert);
void FPPN_CalcErrImage_Fit_Order3_CoorMap(int32_t* piFPPNErrImgLSB, int iWidth, int iHeight, const float* pfParas,
                                          const COOR_MAP* pstCoorMap, float fUnitConvert);

// Folds the offset module's per-column offsets of the slot into its table and companion, when
// the offset module exists, its fold switch is on and both modules hold the slot's tables.
void FPPN_CalcErrImage_AddOffsetErr(const FPPN_INPARAS* pstInParas);
// depth[p] -= table[p] over usWidth x usHeight pixels; the monitor point's table value.
void FPPN_Correct(int32_t* piImage, const FPPN_INPARAS* pstInParas, FPPN_DINFO* pstDebugInfo);
// Checks, once step, table build and correction; the status word.
uint32_t FPPN_CorrectFixedPhasePatternNoise(int32_t* piImage, const FPPN_INPARAS* pstInParas,
                                            FPPN_DINFO* pstDebugInfo);

// Slot s's table for a usWidth x usHeight frame when the module is on and holds one that long
// with an entry other than zero, else null (the caller subtracts zeros then).
const int32_t* FPPN_TableForPipeline(const void* pThisGlbBuffer, int iSlot, int iPixels);

}  // namespace NAMESPACE_CORR
