// The frame road of the post-processing library: what qotppRunPostProcess runs for one accepted
// frame. The depth road picks its working planes (the caller's images, or the handle's shared
// planes where an image is missing or too small), then runs temporal denoise, outlier removal,
// spatial denoise, fly-pixel repair, confidence, the valid-distance limit, the point cloud, the
// conversion to Z depth and DEPTH16 packing; the gray road denoises the gray image, and gray
// mapping turns it into 8 bits when the caller wants it so. Every problem becomes a bit of the
// two words and the road goes on with what it has. No step allocates: every plane comes from
// the handle.
#pragma once

#include <cstdint>

#include "diagnostics.h"
#include "handle.h"
#include "filters/pp_point_cloud.h"
#include "qo_postproc.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

typedef enum DEPTH_DATA_TYPE : int32_t {
    DEPTH_TYPE_UINT16 = 0,
    DEPTH_TYPE_DEPTH16 = 1,
} DEPTH_DATA_TYPE;

// DEPTH16 pixel: bits 0..12 millimetres (0..8191), bits 13..15 a confidence code (0 full, 1
// none, k = 2..7 a confidence of (k - 1) / 7).
inline constexpr uint16_t kDepth16DistanceMask = 0x1FFF;
inline constexpr int kDepth16CodeShift = 13;

}  // namespace NAMESPACE_PP

// Working planes of one depth frame.
struct MAINP_DepthBuffers {
    uint16_t* pusDepth;       // the caller's depth, or the shared plane for a DEPTH16 input
    uint16_t* pusAmp;         // null when the caller's does not fit
    uint8_t* pucConfidence;   // the caller's, or the shared plane
    FLAG_PIXEL* pucFlag;      // the caller's, or the shared plane
    char* pcPointCloud;       // the caller's, or null (no point cloud)
    NAMESPACE_PP::DEPTH_DATA_TYPE eInDepthDataType, eOutDepthDataType;
    DEPTH_VALUE_TYPE eInDepthValueType, eOutDepthValueType;
    NAMESPACE_PP::POINTCLOUD_DATA_TYPE ePointCloudType;
};

// The image exists: descriptor, buffer, non-zero size.
BBOOL MAINP_IsInOutImageValid(const PP_IMG* pstImage);
// The image exists and is no larger than the handle's planes: the only depth or gray image the
// road works on. Every other one is refused and left exactly as the caller gave it.
BBOOL MAINP_IsImageWithinHandle(const PP_IMG* pstImage, const NAMESPACE_PP::GLB_FIXVAR& stFixVars);
// The image exists and holds at least iWidth x iHeight pixels.
BBOOL MAINP_IsOtherImageValid(const PP_IMG* pstImage, int iWidth, int iHeight);

// Chooses the working planes for a depth image of W x H (abnormal bits 32768 and 65536 as the
// images ask); false when the depth plane cannot be had and the road must end.
bool MAINP_DEPTH_BufferProcess(NAMESPACE_PP::GLB_DYN_BUFFERS* pstShared, PP_IMG* pstDepth, PP_IMG* pstAmp,
                               PP_IMG* pstConfidence, PP_IMG* pstFlag, PP_IMG* pstPointCloud, int iWidth,
                               int iHeight, MAINP_DepthBuffers* pstBuffers, unsigned int* puiAbnormalFlag,
                               const char* pcLog);

void MAINP_RunDepthPostProcess(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, PP_IMG* pstDepth, PP_IMG* pstAmp,
                               PP_IMG* pstConfidence, PP_IMG* pstFlag, PP_IMG* pstPointCloud,
                               unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                               unsigned char ucEnableLogFile);
void MAINP_RunGrayPostProcess(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, PP_IMG* pstGray, PP_IMG* pstDepth,
                              unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                              unsigned char ucEnableLogFile);
void MAINC_RunGrayMapping(NAMESPACE_PP::GLB_BUFFERS* pstGlbBuffers, PP_IMG* pstGray, unsigned int* puiSuccFlag,
                          unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);

// Confidence 0 where depth lies outside usValidDistMinMM .. usValidDistMaxMM converted into
// counts of the unit (integer parts, held to 0 .. 65535); depth is not changed. Nothing without
// a confidence plane.
void MAINP_ValidDepthLimit(const uint16_t* pusDepth, uint8_t* pucConfidence, const PP_DYNPARA& stDynParas,
                           float fUnitOfDepthMM, int iLen);
// Depth becomes the point's Z / unit, held to 0 .. 65535. False without depth or points, for
// iLen < 1 or an unknown point type.
BBOOL MAINP_Depth_XYR_To_XYZ(uint16_t* pusImage, const char* pcPointCloud,
                             NAMESPACE_PP::POINTCLOUD_DATA_TYPE ePointCloudType, int iLen, float fUnitOfDepthMM);
// DEPTH16 packing: distance = depth x unit in millimetres (8191 above), code from confidence >> 5
// (7 gives 0, else c + 1) when the confidence is sound, else code 0.
void MAINP_Depth_US16_To_DEPTH16(uint16_t* pusImage, const uint8_t* pucConfidence, float fUnitOfDepthMM,
                                 int iLen, BBOOL bCalcConfidenceSucc);
// Sets the depth image's output value type, converting radial depth to Z when asked and a point
// cloud was computed.
void MAINP_DepthCoordinateSwap(PP_IMG* pstDepth, uint16_t* pusDepth, const char* pcOutPointCloud,
                               DEPTH_VALUE_TYPE eOutDepthValueType, DEPTH_VALUE_TYPE eInDepthValueType,
                               NAMESPACE_PP::POINTCLOUD_DATA_TYPE eOutPointCloudDataType,
                               BBOOL bCalcPointCloudSucc, float fUnitOfDepthMM, int iLen);
