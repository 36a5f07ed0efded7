// Depth-to-colour registration (REG_): colours the depth image from a second, colour camera. The
// colour camera's NV12 frame is turned into RGB, every depth pixel is projected into the colour
// camera through the ToF intrinsics, the rotation and translation between the cameras and the
// colour intrinsics, and takes the colour found there. Depth pixels landing on one colour pixel
// are resolved by depth: the nearer wins, pixels within 200 mm of each other share the colour.
// Pixels without a colour (no depth, behind the colour camera, outside its image, occluded) are
// black. Without calibration, depth or switch, the colour frame resampled to the depth geometry
// is written instead.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum REG_SUCCESS_FLAG : uint32_t {
    REG_SUCCESS = 0,
    REG_FAIL_INVALID_IN_DEPTH_IMG = 1,
    REG_FAIL_INVALID_IN_YUV_IMG = 2,
    REG_FAIL_INVALID_OUT_RGB_IMG = 4,
    REG_FAIL_INVALID_INPARA = 8,
    REG_FAIL_INVALID_OUTPARA = 16,
    REG_FAIL_INVALID_GLB_BUFFER = 32,
    REG_FAIL_INVALID_GLB_VARS_POINTER = 64,
    REG_FAIL_INVALID_IN_RGB_IMG_POINTER = 128,
    REG_FAIL_INVALID_DEPTH_TO_RGB_MAP = 256,
    REG_FAIL_INVALID_INSIZE = 512,
    REG_FAIL_INVALID_TOF_INTRINSIC_PARAS = 1024,
    REG_FAIL_INVALID_CALIPARA_POINTER = 2048,
    REG_FAIL_INVALID_INCALIPARA = 4096,
    REG_FAIL_INVALID_CALI_FIRSTBYTEID = 8192,
    REG_FAIL_INVALID_CALI_MODID = 16384,
    REG_FAIL_INVALID_CALI_VALIDFLAG = 32768,
    REG_FAIL_DISABLE_REG_FLAG = 65536,
    REG_FAIL_CALIPARA_LOAD_FAIL = 131072,
    REG_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 262144,
    REG_FAIL_INVALID_CORR_MAP_POINTER = 524288,
};

enum REG_ABNORMAL_FLAG : uint32_t { REG_NORMAL = 0 };

// The colour frame the map is sized for.
inline constexpr int kRegRgbWidth = kRawWidth;
inline constexpr int kRegRgbHeight = kRawHeight;
inline constexpr int kRegMaxHistory = 5;
// Depth pixels closer than this (mm) on one colour pixel share its colour.
inline constexpr int kRegOcclusionBandMM = 200;
// Bytes of the registration payload in a calibration block.
inline constexpr int kRegCaliBytes = 121;

// Per colour pixel, the depth pixels that took its colour this frame.
typedef struct REGDepthMapToRgb {
    uint8_t ucMapCnt;
    int32_t iHistoryDepthIndex[kRegMaxHistory];
} REGDepthMapToRgb, REG_DEPTH_TO_RGB_MAP;

// Matrices row-major 3 x 3; translation in millimetres.
typedef struct CaliParas_Registration {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's calibration geometry, not owned
    float fTofIntrinsicMatrix[9];
    float fRgbIntrinsicMatrix[9];
    float fRotationMatrix[9];
    float fTranslationMatrix[3];
    BBOOL bIsRgbCameraLeft;
} CaliParas_Registration, CALIPARAS_REG;

typedef struct REG_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableRegistration;       // the dynamic switch
    float fYuv2rgbTransMatrix[27];   // three YUV-to-RGB matrices; the first is used
    float fTofIntrinsicMatrix[9];
    float fRgbIntrinsicMatrix[9];
    float fRotationMatrix[9];
    float fTranslationMatrix[3];
    BBOOL bIsRgbCameraLeft;          // 1: rotation as given, 0: its transpose
    float fTofIntrinsicMatrixInv[9];
    float fRotationMatrixTranspose[9];
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag; // load status bits (2048 .. 32768)
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;            // the handle's output-to-calibration map, not owned
} REG_Global_Variables, REG_GLBVAR;

typedef struct REG_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    REG_GLBVAR* pstGlbVars;
    CALIPARAS_REG* pstREGCaliParas;
    REG_DEPTH_TO_RGB_MAP* pstDepthToRgbMap;  // kRegRgbWidth x kRegRgbHeight, while registration is on
    uint8_t* pucRgbImg;                       // kRegRgbWidth x kRegRgbHeight x 3: the converted colour frame
} REG_Global_Buffer_Pointer, REG_GLB_BUFFERS;

typedef struct REGInputParas {
    void* pThisGlbBuffer;
    uint8_t* pucYuvImg;  // NV12 colour frame of usRgbWidth x usRgbHeight
    uint16_t* pusDepth;  // depth in millimetres, usWidth x usHeight
    uint16_t usWidth;
    uint16_t usHeight;
    uint16_t usRgbWidth;
    uint16_t usRgbHeight;
    GLB_WORK_SENSOR_STATUS stSensorStatus;
} REGInputParas, REG_INPARAS;

typedef struct REGOutputParas {
    uint8_t* pucRgbImg;  // the caller's RGB888 image, usWidth x usHeight x 3, R first
} REGOutputParas, REG_OUTPARAS;

// Returns REG_SUCCESS_FLAG bits. The output is left untouched on every failure except the
// missing switch, depth or calibration, which write the resampled colour frame.
uint32_t REG_RunRegistration(REG_INPARAS* pstInParas, REG_OUTPARAS* pstOutParas);

void REG_InitEachFrame(REG_INPARAS* pstInParas, REG_OUTPARAS* pstOutParas, uint32_t* puiSuccFlag,
                       uint32_t* puiAbnormalFlag);
void REG_InitOnce(REG_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void REG_CalcMirrorModeParas(REG_GLBVAR* pstGlbVars, CORR_PIXEL_MIRROR_MODE eMirrorMode);
void REG_CalcRegistrationRGB(REG_INPARAS* pstInParas, REG_OUTPARAS* pstOutParas, uint32_t* puiSuccFlag);
void REG_UpdateRegistrationRGB(const uint8_t* pucInRgbImg, uint8_t* pucOutRgbImg, const uint16_t* pusDepth,
                               REG_DEPTH_TO_RGB_MAP* pstDepthToRgbMap, int iDepthIndex, int iRgbIndex);
void REG_OutputOrgRgbImg(const REG_INPARAS* pstInParas, const uint8_t* pucInRgbImg, uint8_t* pucOutRgbImg);

// 1 and the inverse, or 0 for a null pointer or |determinant| < 1e-6.
int REG_Calc3x3InverseMatrix(const float* pSrc, float* pDst);
void REG_Calc3x3TransposeMatrix(const float* pSrc, float* pDst);
void REG_Calc3x3Mutiply3x1Matrix(const float* pSrc1, const float* pSrc2, float* pDst);

// NV12 (usRgbWidth x usRgbHeight) to interleaved RGB888 with the first conversion matrix.
void REG_TransNV12ToRGB888(const REG_INPARAS* pstInParas, uint8_t* pucRGB);
// The same values over usWidth x usHeight as three planes (R, G, B).
void REG_TransNV12ToRGB(const REG_INPARAS* pstInParas, uint8_t* pucRGB);

// Life cycle. The fixed block comes with zeroed variables, or null (nothing held). The dynamic
// buffers (map and colour frame) are sized for the largest colour frame whatever iImgLen is; a
// second call replaces the first.
REG_GLB_BUFFERS* REG_AllocateFixGlbBuffers();
void REG_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen);
BBOOL REG_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer);
void REG_InitGlbVars(void* pGlbBuffer);
void REG_ReleaseDynBuffers(void** ppGlbBuffer);
void REG_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
