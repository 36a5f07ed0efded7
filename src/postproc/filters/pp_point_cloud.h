// Point cloud of the post-processing library: one ray per pixel from the lens intrinsics,
// rebuilt only when the zoom coefficient changes, and per pixel (X, Y, Z) or (X, Y, Z,
// confidence) in millimetres. The depth plane is rewritten in place: millimetres (truncated,
// at most 65535) where the confidence reaches the threshold, 0 elsewhere. Separate from the
// correction library's point cloud of the same name.
#pragma once

#include <cstdint>

#include "module_blocks.h"
#include "qo_namespaces.h"
#include "qo_postproc.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

typedef enum POINTCLOUD_DATA_TYPE : int32_t {
    PC_TYPE_PC32F = 0,              // X, Y, Z
    PC_TYPE_DEPTH_POINT_CLOUD = 1,  // X, Y, Z, confidence / 255
} POINTCLOUD_DATA_TYPE;

typedef struct Coordinate3D_Float32 {
    float fX, fY, fZ;
} Coordinate3D_Float32, COOR3D32F;

typedef struct PointCloud_Float32 {
    float fX, fY, fZ;
} PointCloud_Float32, PC32F;

typedef struct PointCloudCoordinate_Android {
    float fX, fY, fZ, fConfidence;
} PointCloudCoordinate_Android, DEPTH_POINT_CLOUD;

static_assert(sizeof(COOR3D32F) == 12 && sizeof(PC32F) == 12 && sizeof(DEPTH_POINT_CLOUD) == 16);

typedef struct CalcPointCloud_Global_Variables {
    BBOOL bEnableInitOnce;      // 1: build the ray map at the next frame
    BBOOL bHasThisMapCreated;   // 1 while the map holds valid rays
    float fZoomCoef_LastFrame;  // zoom of the last frame whose points were computed
} CalcPointCloud_Global_Variables, CPC_GLBVAR;

typedef struct CalcPointCloud_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CPC_GLBVAR* pstGlbVars;
    COOR3D32F* pcoor3fPointCloudMap;  // W x H rays
    float* pfDX_Div_FX;               // W
    float* pfDX2_Div_FX2;             // W
    float* pfDY_Div_FY;               // H
    float* pfDY2_Div_FY2;             // H
    // Size the buffers were obtained for: a frame of another size never reads past them.
    int iMapWidth, iMapHeight;
} CalcPointCloud_Global_Buffer_Pointer, CPC_GLB_BUFFERS;

typedef struct CalcPointCloudInputParas {
    void* pThisGlbBuffer;
    uint16_t* pusDepth;  // counts of the unit; rewritten in place
    uint8_t* pucConfidence;
    int iWidth, iHeight;
    DEPTH_VALUE_TYPE eInDepthValueType;  // read when the map is built
    float fUnitOfDepthMM;
    float fFocusX, fFocusY;
    float fCenterX, fCenterY;
    float fZoomCoef;
    uint8_t ucThRepairLowConfidence;
    POINTCLOUD_DATA_TYPE eOutPCDataType;
    BBOOL bEnableCalcCostTime;
} CalcPointCloudInputParas, CPC_INPARAS;

typedef struct CalcPointCloudOutputParas {
    char* pcOutPointCloudBuffer;  // the caller's, W x H points
    OUT_IMAGE_DATA_TYPE eOutPointCloudDataType;
    float fUnitOfPointCloud;  // 1.0 (millimetres) once computed
    BBOOL bIsOutPointCloudValid;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_CalcPC;
} CalcPointCloudOutputParas, CPC_OUTPARAS;

enum CPC_SUCCESS_FLAG : unsigned int {
    CPC_SUCCESS = 0,
    CPC_FAIL_INVALID_GLB_BUFFER = 1,
    CPC_FAIL_INVALID_GLB_DYNBUFFER = 2,
    CPC_FAIL_INVALID_GLB_VARS_POINTER = 4,
    CPC_FAIL_NO_COORDINATE_MAP = 8,
};

// Life cycle. Reallocation arms the next map build (the module table's reset entry).
void* CPC_AllocateFixGlbBuffers();
void CPC_InitGlbVars(void* pThisGlbBuffer);
bool CPC_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgWidth, int iImgHeight);
void CPC_ReleaseDynBuffers(void** pGlbBuffer);
void CPC_ReleaseGlbBuffers(void** pGlbBuffer);
extern const Module_Operations kPointCloudModule;

// Entry point; the third argument is the log switch. Returns CPC_SUCCESS_FLAG bits.
unsigned int CPC_CalculatePointCloud(CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas,
                                     unsigned char ucEnableLogFile);

void CPC_InitOutParas(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas);
// Builds the ray map for the input's intrinsics and size; false without block, map, or when
// the size is not the one the buffers were obtained for.
BBOOL CPC_CreatePointCloudMap_XYZ(CPC_INPARAS* pstInParas);
void CPC_CalcPointCloud(CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas);

}  // namespace NAMESPACE_PP
