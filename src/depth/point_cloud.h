// Point cloud of the correction library: each pixel's output depth (distance along its line of
// sight, in fUnitOfDepthMM millimetres) times the pixel's unit line-of-sight vector gives a 3-D
// point in millimetres, optionally with the pixel's confidence. The vectors are kept in a map
// built from the intrinsics and a zoom coefficient; the map is rebuilt only when the zoom moves
// by 1e-6 or more, the working geometry changes, or the once step is armed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "qo_correction.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

typedef struct Coordinate3D_Float32 {
    float fX;
    float fY;
    float fZ;
} Coordinate3D_Float32;

// Point formats of the output buffer, one per pixel, row-major, no padding.
typedef struct PointCloud_Float32 {
    float fX;
    float fY;
    float fZ;
} PointCloud_Float32, PC32F;

typedef struct PointCloudCoordinate_Android {
    float fX;
    float fY;
    float fZ;
    float fConfidence;  // confidence / 255
} PointCloudCoordinate_Android, DEPTH_POINT_CLOUD;

static_assert(sizeof(Coordinate3D_Float32) == 12 && sizeof(PC32F) == 12 && sizeof(DEPTH_POINT_CLOUD) == 16);

enum CPC_SUCCESS_FLAG : uint32_t {
    CPC_SUCCESS = 0,
    CPC_FAIL_INVALID_GLB_BUFFER = 1,
    CPC_FAIL_INVALID_GLB_VARS_POINTER = 2,
    CPC_FAIL_NO_COORDINATE_MAP = 4,
};

typedef struct CalcPointCloud_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bHasThisMapCreated;   // 1 when the last map build succeeded
    float fZoomCoef_LastFrame;  // zoom the map was last built or used with
} CPC_GLBVAR;

typedef struct CalcPointCloud_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CPC_GLBVAR* pstGlbVars;
    Coordinate3D_Float32* pcoor3fPointCloudMap;  // unit vector per pixel, row-major
    int32_t iPointCloudMapLen;                   // pixels of the map; larger images are refused
} CPC_GLB_BUFFERS;

typedef struct CalcPointCloudInputParas {
    void* pThisGlbBuffer;
    // Scratch tables lent by the caller, iWidth and iHeight entries: per column (x - cx) x zoom
    // / fx and its square, per row the same with cy and fy. Only the map outlives a build.
    float* pfDX_Div_FX_OfWidth;
    float* pfDX2_Div_FX2_OfWidth;
    float* pfDY_Div_FY_OfHeight;
    float* pfDY2_Div_FY2_OfHeight;
    const uint16_t* pusDepth;
    const uint8_t* pucConfidence;  // needed for both formats
    int iWidth;
    int iHeight;
    float fUnitOfDepthMM;
    float fFocusX;
    float fFocusY;
    float fCenterX;
    float fCenterY;
    float fZoomCoef;
    // Calibration and working geometry: carried, but the map does not depend on them.
    CORR_PIXEL_BINNING_MODE eCaliPixelBinningMode;
    uint16_t usCaliPixelRoiStartX;
    uint16_t usCaliPixelRoiStartY;
    uint8_t ucCaliPixelLowResoStepX;
    uint8_t ucCaliPixelLowResoStepY;
    CORR_PIXEL_BINNING_MODE ePixelBinningMode;
    uint16_t usPixelRoiStartX;
    uint16_t usPixelRoiStartY;
    uint8_t ucPixelLowResoStepX;
    uint8_t ucPixelLowResoStepY;
    BBOOL bThisWorkStatusChanged;
    POINTCLOUD_DATA_TYPE eOutPCDataType;
    BBOOL bEnableCalcCostTime;
} CPC_INPARAS;

typedef struct CalcPointCloudOutputParas {
    char* pcOutPointCloudBuffer;  // the caller's, float-aligned, N points of the chosen format
    OUT_IMAGE_DATA_TYPE eOutPointCloudDataType;
    float fUnitOfPointCloud;  // 1.0: millimetres
    BBOOL bIsOutPointCloudValid;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_CalcPC;
} CPC_OUTPARAS;

// Frame entry; returns the CPC_SUCCESS_FLAG bits. fpLog: open diagnostics file or null.
uint32_t CPC_CalculatePointCloud(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas, FILE* fpLog);
void CPC_InitEachFrame(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas);
void CPC_InitOutParas(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas);
void CPC_InitOnce(const CPC_INPARAS* pstInParas, uint32_t* puiSuccFlag, FILE* fpLog);
// 1 when built; 0 for a missing block, map or scratch table, a map smaller than the image, or
// a focal length within 1e-6 of zero.
int CPC_CreatePointCloudMap_XYZ(const CPC_INPARAS* pstInParas);
void CPC_CalcPointCloud(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas);

CPC_GLB_BUFFERS* CPC_AllocateFixGlbBuffers();
void CPC_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iImgLen);
void CPC_InitGlbVars(void* pThisGlbBuffer);
void CPC_ReleaseGlbBuffers(void** ppThisGlbBuffer);

}  // namespace NAMESPACE_CORR
