// Lens undistortion: the lens parameters measured at calibration and the maps built from them.
// This header holds the module's records and their allocation; the map building and the
// resampling join it with the module's correction steps.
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

enum LEN_SUCCESS_FLAG : uint32_t {
    LEN_SUCCESS = 0,
    LEN_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    LEN_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    LEN_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    LEN_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    LEN_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    LEN_FAIL_INVALID_INPARA_SENSOR_STATUS = 64,
    LEN_FAIL_INVALID_CALIPARA_POINTER = 128,
    LEN_FAIL_INVALID_INCALIPARA = 256,
    LEN_FAIL_INVALID_CALI_MODID = 512,
    LEN_FAIL_INVALID_CALI_FIRSTBYTEID = 1024,
    LEN_FAIL_INVALID_CALI_VALIDFLAG = 2048,
    LEN_FAIL_INVALID_CALIPARA = 4096,
    LEN_FAIL_INVALID_UNDISTORTMAP = 8192,
    LEN_FAIL_INVALID_INTERPMAP = 16384,
    LEN_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 32768,
    LEN_FAIL_INVALID_CORR_MAP_POINTER = 65536,
};

typedef struct Coordinate2D_Float32 {
    float fX;
    float fY;
} Coordinate2D_Float32;

typedef struct LenInterpolationMap {
    int iMapNearestId;  // -1: no source pixel
    int iMapNearId11;
    int iMapNearId12;
    int iMapNearId21;
    int iMapNearId22;
    uint8_t ucCoef11;
    uint8_t ucCoef12;
    uint8_t ucCoef21;
    uint8_t ucCoef22;
} LenInterpolationMap;

// fLenParas: fx, fy, cx, cy (calibration grid, the principal point counted from 0: the reader
// stores the block's cx and cy less 1), k1, k2, p1, p2, k3. fLenParasOut: the same for the
// output grid, also counted from 0; the reader sets it equal to fLenParas, and the lens module
// recomputes its first four for the working geometry (pixel mode 4) and the read-out mirror.
typedef struct CaliParas_LenV3 {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    float fLenParas[9];
    float fZoomCoef;
    float fSkew;
    float fLenParasOut[9];
    float fZoomCoefOut;
} CaliParas_LenV3, CALIPARAS_LEN_V3;

typedef struct CorrectLEN_Global_Variables {
    BBOOL bEnableInitOnce;
    float fFOVZoomCoef;
    BBOOL bEnableCorrect;
    BBOOL bEnableFillUnvalidPixels;
    BBOOL bEnableCutUnvalidPixels;
    BBOOL bEnableFillUnvalidPixels_LastFrame;
    BBOOL bEnableCutUnvalidPixels_LastFrame;
    uint8_t ucIntBilinearCoefLeftShift;
    BBOOL bHasThisFrmInitOnce;
    BBOOL bHasThisMapCreated;
    BBOOL bHasUpdatedCaliParasOut;
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} CorrectLEN_Global_Variables, LEN_GLBVAR;

typedef struct CorrectLEN_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectLEN_Global_Variables* pstGlbVars;
    CaliParas_LenV3* pstCaliParas;
    Coordinate2D_Float32* pstCoor2sUndistortMap;  // one per output pixel
    LenInterpolationMap* pstInterpMap;            // one per output pixel
    int iMapLen;  // entries of both maps; a larger image than the maps were made for is refused
} CorrectLEN_Global_Buffer_Pointer, LEN_GLB_BUFFERS;

typedef ModuleCostTimes LenDebugInfo;

// Weights of the interpolation map are 8-bit: the shift is held within 7 (one = 128 at most).
inline constexpr int kLenMaxCoefShift = 7;

CorrectLEN_Global_Buffer_Pointer* LEN_AllocateFixGlbBuffers();
// Defaults: once step armed, correction, fill and cut on, zoom 1, shift 7.
void LEN_InitGlbVars(CorrectLEN_Global_Buffer_Pointer* pstGlbBuffer);
// Calibration record (kept when already there); failure: CALIPARA_POINTER.
BBOOL LEN_AllocateDynGlbBuffers_CaliParasPointer(CorrectLEN_Global_Buffer_Pointer* pstGlbBuffer);
// Undistortion and interpolation maps of iImgLen entries each (replacing any held); false when
// either is missing afterwards.
BBOOL LEN_AllocateDynGlbBuffers(CorrectLEN_Global_Buffer_Pointer* pstGlbBuffer, int iImgLen);
void LEN_ReleaseGlbBuffers(void** ppGlbBuffer);

// Undistorts a 16-bit image of the output size in place; returns the LEN_SUCCESS_FLAG bits. The
// maps are rebuilt for a new geometry and when the fill or cut switch changed; an image whose
// map cannot be built is left unchanged. The scratch image of the record must not be the image.
uint32_t LEN_CorrectLenDistort(uint16_t* pusImage, const LenCorrectInputParas* pstInParas, LenDebugInfo* pstDebugInfo);
// Resamples the flag image through the map the 16-bit corrections left (nearest pixel; a pixel
// without a source gets no flag). Does nothing without a built map; reports nothing.
void LEN_CorrectLenDistort_Flag(FLAG_PIXEL* pucImage, const LenCorrectInputParas* pstInParas);

// Steps of the entry, exposed for the framework's once-init and for tests.
void LEN_InitOnce(const LenCorrectInputParas* pstInParas, uint32_t* puiSuccFlag);
void LEN_PreCalculate(const LenCorrectInputParas* pstInParas, uint32_t* puiSuccFlag);
BBOOL LEN_CreateUndistortMap(const LenCorrectInputParas* pstInParas, uint32_t* puiSuccFlag);
// Output-grid intrinsics (fLenParasOut[0..3]): the calibration's, taken to the working geometry
// in pixel mode 4 (a binned axis halves the focal length and takes a centre p, counted from 0
// like the pixels, to (p - 0.5) / 2, as the undistortion map takes its positions), then
// mirrored as the output is (a centre cx becomes W - 1 - cx).
BBOOL LEN_UpdateCaliParasOut(const LenCorrectInputParas* pstInParas, uint32_t* puiSuccFlag);
// Interpolation entry of one source position (X, Y) on a W x H image. A position that is not a
// finite number has no source, whatever the fill switch.
LenInterpolationMap LEN_InterpEntry(float fX, float fY, int iWidth, int iHeight, BBOOL bFill, int iShift);

}  // namespace NAMESPACE_CORR
