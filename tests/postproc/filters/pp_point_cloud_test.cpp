// Point cloud of the post-processing library: rays, points, the depth plane in millimetres,
// the confidence threshold and when the ray map is rebuilt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "handle.h"
#include "postproc/filters/local_base.h"
#include "postproc/filters/pp_point_cloud.h"
#include "qo_postproc.h"

using namespace NAMESPACE_PP;

namespace {

// Checks the point cloud calculation on a 9 x 7 frame, comparing rays, points, the depth plane and
// status words with values worked out by hand. One helper owns the buffer block that keeps the ray
// map between runs; the other holds the image planes and the parameter structs that point into
// them. A test changes a few inputs, runs, and reads the results from those same planes, so the
// order of runs matters: a later run meets the map and the depth plane the earlier one left. The
// last test reaches the block through the library handle, where the dynamic configuration obtains
// and frees the map.
constexpr int kW = 9, kH = 7;

// Owns one buffer block for its lifetime. The fixed part comes first, then its variables are
// initialised, then the map buffers are obtained for one image size. A copy would hold the same
// pointer and release it a second time, so pass the raw pointer b on instead.
struct Block {
    CPC_GLB_BUFFERS* b = nullptr;
    Block(int w = kW, int h = kH) {
        b = static_cast<CPC_GLB_BUFFERS*>(CPC_AllocateFixGlbBuffers());
        CPC_InitGlbVars(b);
        EXPECT_TRUE(CPC_AllocateDynGlbBuffers(b, w, h));
    }
    ~Block() {
        // The release call takes the address of a void pointer, and the address of b does not
        // convert to that type, so a local copy is handed over.
        void* p = b;
        CPC_ReleaseGlbBuffers(&p);
    }
};

// The parameter structs point into this object's own vectors, so a copied Frame would still read
// and write the planes of the first one. The point buffer has room for four floats per pixel and
// therefore serves both output layouts. It starts at -1, so a point that was never written cannot
// pass for a zero point.
struct Frame {
    std::vector<uint16_t> depth = std::vector<uint16_t>(kW * kH, 1000);
    std::vector<uint8_t> conf = std::vector<uint8_t>(kW * kH, 200);
    std::vector<float> pc = std::vector<float>(kW * kH * 4, -1.0f);
    CPC_INPARAS in{};
    CPC_OUTPARAS out{};
    Frame(void* block, DEPTH_VALUE_TYPE type, POINTCLOUD_DATA_TYPE pcType) {
        in.pThisGlbBuffer = block;
        in.pusDepth = depth.data();
        in.pucConfidence = conf.data();
        in.iWidth = kW;
        in.iHeight = kH;
        in.eInDepthValueType = type;
        in.fUnitOfDepthMM = 1.0f;
        in.fFocusX = 200.0f;
        in.fFocusY = 210.0f;
        // The principal point lies on a whole pixel, which makes the ray of pixel (4, 3) exactly
        // zero in x and y and allows exact comparison. The two focal lengths differ, so swapped
        // axes would show.
        in.fCenterX = 4.0f;
        in.fCenterY = 3.0f;
        in.fZoomCoef = 1.0f;
        in.ucThRepairLowConfidence = 0;
        in.eOutPCDataType = pcType;
        out.pcOutPointCloudBuffer = reinterpret_cast<char*>(pc.data());
    }
    unsigned Run() { return CPC_CalculatePointCloud(&in, &out, 0); }
    // The stride is 3 floats for the plain cloud and 4 for the layout with confidence: pixel (4,
    // 3) starts at float 31 * 3 = 93 or 31 * 4 = 124.
    const float* Point(int x, int y, int stride) const { return &pc[(y * kW + x) * stride]; }
};

}  // namespace

TEST(PpPointCloud, PrincipalPixelAndUnitRays) {
    for (DEPTH_VALUE_TYPE type : {DEPTH_VALUE_XYR, DEPTH_VALUE_XYZ}) {
        Block blk;
        Frame f(blk.b, type, PC_TYPE_PC32F);
        f.depth[3 * kW + 4] = 1234;
        ASSERT_EQ(f.Run(), 0u);
        EXPECT_EQ(f.out.bIsOutPointCloudValid, 1);
        EXPECT_EQ(f.out.fUnitOfPointCloud, 1.0f);
        EXPECT_EQ(f.out.eOutPointCloudDataType, OIMG_DTYPE_PC32F);
        const float* p = f.Point(4, 3, 3);
        EXPECT_EQ(p[0], 0.0f);
        EXPECT_EQ(p[1], 0.0f);
        EXPECT_EQ(p[2], 1234.0f);
        const float* q = f.Point(0, 6, 3);  // depth 1000
        // The ray of pixel (0, 6) is (-0.02, 0.0142857, 1). With XYZ the depth is z itself, giving
        // about (-20, 14.286, 1000). With XYR it is the distance along the ray, so the vector has
        // length 1000 and z drops to about 999.7.
        const float dx = (0 - 4.0f) / 200.0f, dy = (6 - 3.0f) / 210.0f;
        if (type == DEPTH_VALUE_XYR) {
            EXPECT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]), 1000.0f, 1e-3f);
            // Scaling a ray to unit length changes its components alike, so the ratio x / z must
            // still equal the slope.
            EXPECT_NEAR(q[0] / q[2], dx, 1e-6f);
        } else {
            EXPECT_FLOAT_EQ(q[0], dx * 1000.0f);
            EXPECT_FLOAT_EQ(q[1], dy * 1000.0f);
            EXPECT_EQ(q[2], 1000.0f);
        }
    }
}

// The depth plane leaves in millimetres: truncated, at most 65535, while the point keeps the
// full product; pixels below the threshold get depth 0 and a zero point with confidence 0.
TEST(PpPointCloud, DepthPlaneClampAndThreshold) {
    Block blk;
    Frame f(blk.b, DEPTH_VALUE_XYZ, PC_TYPE_DEPTH_POINT_CLOUD);
    f.in.fUnitOfDepthMM = 2.5f;
    f.in.ucThRepairLowConfidence = 100;
    // In units of 2.5 mm this is 150000 mm, more than 16 bits hold: the plane stops at 65535 while
    // the float point keeps the product.
    f.depth[3 * kW + 4] = 60000;
    f.depth[3 * kW + 5] = 3;
    // The two values sit on either side of the threshold of 100 and show that a confidence equal
    // to it is accepted.
    f.conf[0] = 99;
    f.conf[1] = 100;
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_EQ(f.out.eOutPointCloudDataType, OIMG_DTYPE_DEPTH_POINT_CLOUD);
    EXPECT_EQ(f.depth[3 * kW + 4], 65535);
    EXPECT_EQ(f.Point(4, 3, 4)[2], 150000.0f);
    EXPECT_EQ(f.depth[3 * kW + 5], 7) << "7.5 truncated";
    EXPECT_EQ(f.depth[0], 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.Point(0, 0, 4)[k], 0.0f) << k;
    EXPECT_EQ(f.depth[1], 2500);
    // The fourth float is the confidence scaled to a fraction, here about 0.392.
    EXPECT_FLOAT_EQ(f.Point(1, 0, 4)[3], 100 * 0.003921569f);
}

// The map is rebuilt only when the zoom moves by 1e-6 or more against the last frame: a focal
// length change alone keeps it, and so do many steps below 1e-6.
TEST(PpPointCloud, ZoomRebuildRule) {
    Block blk;
    Frame f(blk.b, DEPTH_VALUE_XYZ, PC_TYPE_PC32F);
    ASSERT_EQ(f.Run(), 0u);
    // At focal length 200 this is -4 / 200 * 1000 = -20. A map rebuilt after the change to 100
    // would give -40 instead.
    const float x0 = f.Point(0, 0, 3)[0];
    f.in.fFocusX = 100.0f;
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_EQ(f.Point(0, 0, 3)[0], x0) << "focal length alone keeps the map";
    // Twenty steps add up to about 1e-5, well past the limit, but each is compared with the frame
    // just before it. A comparison with the zoom of the last rebuild would trigger inside this
    // loop.
    for (int k = 0; k < 20; ++k) {
        f.in.fZoomCoef += 5e-7f;
        ASSERT_EQ(f.Run(), 0u);
    }
    EXPECT_EQ(f.Point(0, 0, 3)[0], x0) << "small steps never rebuild";
    // The jump rebuilds the map, which now also takes up the focal length of 100 set earlier: -4 *
    // 2 / 100 * 1000 = -80.
    f.in.fZoomCoef = 2.0f;
    ASSERT_EQ(f.Run(), 0u);
    EXPECT_FLOAT_EQ(f.Point(0, 0, 3)[0], (0 - 4.0f) * 2.0f / 100.0f * 1000.0f);
}

TEST(PpPointCloud, StatusWords) {
    Block blk;
    Frame f(blk.b, DEPTH_VALUE_XYR, PC_TYPE_PC32F);
    f.in.pThisGlbBuffer = nullptr;
    EXPECT_EQ(f.Run(), static_cast<unsigned>(CPC_FAIL_INVALID_GLB_BUFFER));
    f.in.pThisGlbBuffer = blk.b;
    f.in.iWidth = kW + 1;  // not the size the map was obtained for: no map
    EXPECT_EQ(f.Run(), static_cast<unsigned>(CPC_FAIL_NO_COORDINATE_MAP));
    EXPECT_EQ(f.out.bIsOutPointCloudValid, 0);
    f.in.iWidth = kW;
    // The zoom change asks for a rebuild, so success here does not depend on what the refused size
    // left behind.
    f.in.fZoomCoef = 3.0f;
    EXPECT_EQ(f.Run(), 0u);
    // Missing confidence: nothing written, status still 0, output says not valid.
    std::vector<uint16_t> before = f.depth;
    f.in.pucConfidence = nullptr;
    EXPECT_EQ(f.Run(), 0u);
    // Status 0 alone does not promise a cloud; a caller has to look at this flag as well.
    EXPECT_EQ(f.out.bIsOutPointCloudValid, 0);
    EXPECT_EQ(f.out.fUnitOfPointCloud, 0.0f);
    EXPECT_EQ(f.depth, before);
    // Only the fixed part is allocated here, without variables or map buffers, and it is answered
    // with the same status as a null block.
    void* noMap = CPC_AllocateFixGlbBuffers();
    f.in.pThisGlbBuffer = noMap;
    EXPECT_EQ(f.Run(), static_cast<unsigned>(CPC_FAIL_INVALID_GLB_BUFFER));
    CPC_ReleaseGlbBuffers(&noMap);
}

// Through the handle: asking for the point cloud obtains the buffers and arms the map build.
TEST(PpPointCloud, BuffersFollowTheParameters) {
    unsigned int init = 0;
    void* h = qotppInit(&init, kW, kH, 0, 0);
    ASSERT_NE(h, nullptr);
    auto* glb = static_cast<GLB_BUFFERS*>(h);
    // The handle owns this block. The Frame below only borrows it, so its runs must come before
    // the handle is released.
    auto* cpc = static_cast<CPC_GLB_BUFFERS*>(glb->pGlbBuffer_CPC);
    ASSERT_NE(cpc, nullptr);
    // Initialisation creates the block but no map; the map waits for a configuration that asks for
    // the cloud.
    EXPECT_EQ(cpc->pcoor3fPointCloudMap, nullptr);
    PP_DYNPARA p{};
    PRE_SetDefaultDynamicParas(&p);
    p.sXR = kW - 1, p.sYB = kH - 1;
    p.ucEnableOutPointCloud = 1;
    unsigned int succ = 0, abn = 0;
    qotppSetDynamicConfig(h, &p, kW, kH, &succ, &abn, 0);
    ASSERT_NE(cpc->pcoor3fPointCloudMap, nullptr);
    EXPECT_EQ(cpc->pstGlbVars->bEnableInitOnce, 1);
    // Twelve bytes per pixel, eight per column and eight per row: 756 + 72 + 56 = 884.
    EXPECT_EQ(cpc->uiDynBufferBytes, 12u * kW * kH + 8u * kW + 8u * kH);
    Frame f(cpc, DEPTH_VALUE_XYR, PC_TYPE_PC32F);
    EXPECT_EQ(f.Run(), 0u);
    EXPECT_EQ(cpc->pstGlbVars->bEnableInitOnce, 0);
    p.ucEnableOutPointCloud = 0;
    qotppSetDynamicConfig(h, &p, kW, kH, &succ, &abn, 0);
    // Switching the cloud off takes the map away but leaves the block itself, so the Frame's
    // pointer can still be used and the run reports the absent buffers.
    EXPECT_EQ(cpc->pcoor3fPointCloudMap, nullptr);
    EXPECT_EQ(f.Run(), static_cast<unsigned>(CPC_FAIL_INVALID_GLB_BUFFER));
    p.ucEnableOutPointCloud = 1;
    qotppSetDynamicConfig(h, &p, kW, kH, &succ, &abn, 0);
    EXPECT_EQ(cpc->pstGlbVars->bEnableInitOnce, 1) << "reallocated buffers rebuild the map";
    qotppRelease(&h, 0);
}
