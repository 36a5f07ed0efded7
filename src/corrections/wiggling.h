// Wiggling: per work-frequency slot the distance-dependent error measured at calibration, as a
// table of errors or as fit coefficients. This header holds the module's records and their
// allocation; the 1 mm tables and the corrections join it with the module's steps.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "corrections/module_shape.h"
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
} CorrectWIG_Global_Buffer_Pointer, WIG_GLB_BUFFERS;

// iFreqsNum is not used.
CorrectWIG_Global_Buffer_Pointer* WIG_AllocateFixGlbBuffers(int iFreqsNum);
// Record of slot iFreqID (0..3, else 0 is returned); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL WIG_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID);
// usLUTLen errors of slot iFreqID's record; a length of 0 or a failure: CALI_BUFFER.
BBOOL WIG_AllocateThisDynGlbBuffers_CaliLUTErrMM(void* pGlbBuffer, int iFreqID);
void WIG_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
