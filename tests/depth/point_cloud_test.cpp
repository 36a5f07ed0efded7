/*
 * Drives the point-cloud module from a depth image to x, y, z points, checking the geometry, the
 * reuse of its coordinate map, both output formats, error codes and buffer life cycle. Most tests
 * build a Cloud, alter its inputs and call Run, which returns a status and fills the output
 * buffer. The map lives in the module's block and outlasts a run, so the order of runs within a
 * test matters. Output is prefilled with a sentinel, which exposes writes past the image and
 * writes by calls that must fail.
 */
#include "depth/point_cloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "depth/point_cloud_detail.h"
#include "temp_log.h"

namespace {

using namespace NAMESPACE_CORR;
using qo::lanes::LanePath;

constexpr float kSentinel = -12345.0f;

// One point-cloud module with its planes, scratch tables and an output buffer of four floats
// per pixel plus a sentinel tail.
struct Cloud {
    int width, height;
    std::vector<uint16_t> depth;
    std::vector<uint8_t> conf;
    std::vector<float> dx, dx2, dy, dy2;
    std::vector<float> out;
    CPC_GLB_BUFFERS* blk;
    CPC_INPARAS in{};
    CPC_OUTPARAS res{};

    // The output has room for four floats per pixel plus eight. In the three-float format the
    // untouched tail is therefore w * h + 8 floats long. Passing withMap = false skips the map
    // allocation, to provoke the invalid-buffer status.
    Cloud(int w, int h, bool withMap = true)
        : width(w), height(h), depth(w * h, 1000), conf(w * h, 200), dx(w), dx2(w), dy(h), dy2(h),
          out(4 * w * h + 8, kSentinel) {
        blk = CPC_AllocateFixGlbBuffers();
        CPC_InitGlbVars(blk);
        if (withMap) CPC_AllocateDynGlbBuffers(blk, w * h);
        // The parameter block borrows raw pointers into the vectors, so a test may change their
        // elements but must not make them reallocate.
        in.pThisGlbBuffer = blk;
        in.pfDX_Div_FX_OfWidth = dx.data();
        in.pfDX2_Div_FX2_OfWidth = dx2.data();
        in.pfDY_Div_FY_OfHeight = dy.data();
        in.pfDY2_Div_FY2_OfHeight = dy2.data();
        in.pusDepth = depth.data();
        in.pucConfidence = conf.data();
        in.iWidth = w;
        in.iHeight = h;
        in.fUnitOfDepthMM = 0.25f;
        in.fFocusX = 5.0f;
        in.fFocusY = 6.0f;
        // Centres are in pixel indices: 9 x 7 gives exactly pixel (4, 3), while a width of 6 gives
        // 2.5, between two pixels.
        in.fCenterX = (w - 1) * 0.5f;
        in.fCenterY = (h - 1) * 0.5f;
        in.fZoomCoef = 1.0f;
        in.eOutPCDataType = PC_TYPE_PC32F;
        res.pcOutPointCloudBuffer = reinterpret_cast<char*>(out.data());
    }
    ~Cloud() {
        // The release call takes a void** and nulls what it points to, so it needs a void*
        // variable rather than the address of blk.
        void* p = blk;
        CPC_ReleaseGlbBuffers(&p);
    }
    // A copy would release the same block twice, and its parameters would still point into the
    // source's vectors.
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;

    uint32_t Run(FILE* log = nullptr) { return CPC_CalculatePointCloud(&in, &res, log); }
    int Stride() const { return in.eOutPCDataType == PC_TYPE_DEPTH_POINT_CLOUD ? 4 : 3; }
    const float* Point(int x, int y) const { return out.data() + Stride() * (y * width + x); }
    // A failing ASSERT_EQ leaves only this helper; the calling test goes on.
    void ExpectTailIntact() const {
        for (size_t i = static_cast<size_t>(Stride()) * width * height; i < out.size(); ++i) ASSERT_EQ(out[i], kSentinel);
    }
};

TEST(CorrPointCloud, PointsLieOnEachPixelsRayAtItsDistance) {
    Cloud c(9, 7);
    // Each pixel gets its own depth, so a point taken from the wrong pixel shows up as a wrong
    // distance.
    for (int i = 0; i < 63; ++i) c.depth[i] = static_cast<uint16_t>(500 + 97 * i);
    c.depth[62] = 0;
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(c.res.bIsOutPointCloudValid, 1);
    EXPECT_EQ(c.res.fUnitOfPointCloud, 1.0f);
    EXPECT_EQ(c.res.eOutPointCloudDataType, OIMG_DTYPE_PC32F);

    // Principal point (4, 3): straight ahead.
    const float* pp = c.Point(4, 3);
    // Index 31 holds 500 + 97 * 31 = 3507, or 876.75 mm, which a float holds exactly; hence the
    // exact comparisons below.
    const float d = c.depth[3 * 9 + 4] * 0.25f;
    EXPECT_EQ(pp[0], 0.0f);
    EXPECT_EQ(pp[1], 0.0f);
    EXPECT_EQ(pp[2], d);

    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const float* p = c.Point(x, y);
            const double dist = c.depth[y * 9 + x] * 0.25;
            // Depth is the length of the whole vector, not its z part. The tolerance is relative,
            // so at zero depth it is zero too and the point must be exactly the origin.
            EXPECT_NEAR(std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]), dist, dist * 1e-6);
            // A zero-depth point has z = 0, and the ratios would be 0 / 0.
            if (dist > 0) {
                EXPECT_NEAR(p[0] / p[2], (x - 4) / 5.0, 1e-6);
                EXPECT_NEAR(p[1] / p[2], (y - 3) / 6.0, 1e-6);
            }
        }
    const float* zero = c.Point(8, 6);
    EXPECT_EQ(zero[0], 0.0f);
    EXPECT_EQ(zero[1], 0.0f);
    EXPECT_EQ(zero[2], 0.0f);
    c.ExpectTailIntact();
}

TEST(CorrPointCloud, MapIsRebuiltOnlyWhenZoomOrGeometryChanges) {
    Cloud c(6, 4);
    ASSERT_EQ(c.Run(), 0u);
    const std::vector<float> first(c.out.begin(), c.out.end());
    // New focal lengths show whether the map was rebuilt.
    c.in.fFocusX = 2.0f;
    c.in.fFocusY = 2.0f;
    c.in.fZoomCoef = 1.0000005f;  // moved less than 1e-6
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(c.out, first);

    // With the zoom back at its first value, only the status flag can cause the rebuild.
    c.in.fZoomCoef = 1.0f;
    c.in.bThisWorkStatusChanged = 1;  // same zoom, new geometry
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_NE(c.out, first);
    const std::vector<float> second(c.out.begin(), c.out.end());

    // Cleared so that the next rebuild can come only from the zoom.
    c.in.bThisWorkStatusChanged = 0;
    c.in.fFocusX = 3.0f;
    c.in.fZoomCoef = 1.000002f;  // moved 2e-6
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_NE(c.out, second);
    EXPECT_EQ(c.blk->pstGlbVars->fZoomCoef_LastFrame, 1.000002f);
}

TEST(CorrPointCloud, ConfidenceFormat) {
    Cloud c(5, 1);
    c.in.eOutPCDataType = PC_TYPE_DEPTH_POINT_CLOUD;
    // Five values fit the existing storage, so the pointer held in the parameters stays valid.
    c.conf = {255, 0, 51, 1, 128};
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(c.res.eOutPointCloudDataType, OIMG_DTYPE_DEPTH_POINT_CLOUD);
    EXPECT_EQ(c.Point(0, 0)[3], 1.0f);
    EXPECT_EQ(c.Point(1, 0)[3], 0.0f);
    // Confidence is scaled by 1 / 255: 51 / 255 = 0.2, compared with a tolerance because 0.2 has
    // no exact float.
    EXPECT_FLOAT_EQ(c.Point(2, 0)[3], 0.2f);
    EXPECT_EQ(c.Point(2, 0)[2], 250.0f);  // principal point, 1000 x 0.25 mm
    c.ExpectTailIntact();
}

TEST(CorrPointCloud, VectorPathAndTeamSizeGiveTheOneLaneResult) {
    std::mt19937 rng(11);
    for (int type = 0; type < 2; ++type)
        for (int w : {1, 2, 3, 4, 5, 7, 9, 15, 17, 33}) {
            Cloud a(w, 3), b(w, 3);
            for (int i = 0; i < w * 3; ++i) {
                // One draw feeds both clouds, so their inputs are identical.
                a.depth[i] = b.depth[i] = static_cast<uint16_t>(rng());
                a.conf[i] = b.conf[i] = static_cast<uint8_t>(rng());
            }
            a.in.eOutPCDataType = b.in.eOutPCDataType = static_cast<POINTCLOUD_DATA_TYPE>(type);
            a.in.fZoomCoef = b.in.fZoomCoef = 0.9f;
            uint32_t st = 0;
            // CalcPointCloud is called directly to choose team size and lane path, so the map must
            // be built here first.
            CPC_InitOnce(&a.in, &st, nullptr);
            CPC_InitOnce(&b.in, &st, nullptr);
            ASSERT_EQ(st, 0u);
            cpc_detail::CalcPointCloud(&a.in, &a.res, 3, LanePath::kVector);
            cpc_detail::CalcPointCloud(&b.in, &b.res, 1, LanePath::kScalarOnly);
            // Comparing bytes is stricter than comparing floats, as it tells -0 from 0. It also
            // spans the tail, so checking the tail of one cloud covers both.
            ASSERT_EQ(std::memcmp(a.out.data(), b.out.data(), a.out.size() * sizeof(float)), 0)
                << "type " << type << " width " << w;
            a.ExpectTailIntact();
        }
}

TEST(CorrPointCloud, MissingInputsAndFailedMaps) {
    {
        // No confidence image: nothing written, marked invalid, no error.
        Cloud c(4, 2);
        c.in.pucConfidence = nullptr;
        // The status alone does not reveal a skipped frame; a caller has to look at
        // bIsOutPointCloudValid.
        EXPECT_EQ(c.Run(), 0u);
        EXPECT_EQ(c.res.bIsOutPointCloudValid, 0);
        EXPECT_EQ(c.res.fUnitOfPointCloud, 0.0f);
        EXPECT_EQ(c.out[0], kSentinel);
    }
    {
        Cloud c(4, 2, false);  // no map
        qo_test::TempLog log;
        EXPECT_EQ(c.Run(log.File()), static_cast<uint32_t>(CPC_FAIL_INVALID_GLB_BUFFER));
        EXPECT_EQ(log.Text(), "\n    CPC_FAIL_INVALID_GLB_BUFFER: \xc4\xa3\xbf\xe9\xc8\xab\xbe\xd6\xbb\xba\xb4\xe6\xce\xde\xd0\xa7\n");
    }
    {
        Cloud c(4, 2);
        // The map was allocated for 4 * 2 = 8 pixels and 4 * 3 = 12 are now asked for; the call
        // must refuse before writing anything.
        c.in.iHeight = 3;  // larger than the map
        EXPECT_EQ(c.Run(), static_cast<uint32_t>(CPC_FAIL_INVALID_GLB_BUFFER));
        EXPECT_EQ(c.out[0], kSentinel);
    }
    {
        // A build without scratch tables fails and keeps failing until a rebuild succeeds.
        Cloud c(4, 2);
        c.in.pfDY2_Div_FY2_OfHeight = nullptr;
        qo_test::TempLog log;
        EXPECT_EQ(c.Run(log.File()), static_cast<uint32_t>(CPC_FAIL_NO_COORDINATE_MAP));
        EXPECT_EQ(log.Text(), "\n    CPC_FAIL_NO_COORDINATE_MAP: "
                                "\xb5\xe3\xd4\xc6\xd7\xf8\xb1\xea\xd3\xb3\xc9\xe4\xcd\xbc\xce\xb4\xc9\xfa\xb3\xc9\n");
        c.in.pfDY2_Div_FY2_OfHeight = c.dy2.data();
        // Restoring the table is not enough: the failed build is not retried until the status flag
        // asks for it.
        EXPECT_EQ(c.Run(), static_cast<uint32_t>(CPC_FAIL_NO_COORDINATE_MAP));
        c.in.bThisWorkStatusChanged = 1;
        EXPECT_EQ(c.Run(), 0u);
        EXPECT_EQ(c.out[0] == kSentinel, false);
    }
    {
        Cloud c(4, 2);
        c.in.fFocusY = 0.0f;  // would fill the map with infinities
        EXPECT_EQ(c.Run(), static_cast<uint32_t>(CPC_FAIL_NO_COORDINATE_MAP));
    }
    {
        // A hand-made block with a null pstGlbVars, a state the allocator does not leave behind on
        // success.
        CPC_GLB_BUFFERS blk{};
        CPC_INPARAS in{};
        in.pThisGlbBuffer = &blk;
        qo_test::TempLog log;
        uint32_t st = 0;
        CPC_InitOnce(&in, &st, log.File());
        EXPECT_EQ(st, static_cast<uint32_t>(CPC_FAIL_INVALID_GLB_VARS_POINTER));
        EXPECT_EQ(log.Text(), "\n------ CPC_FAIL_INVALID_GLB_VARS_POINTER: "
                                "\xc8\xab\xbe\xd6\xb1\xe4\xc1\xbf\xbd\xe1\xb9\xb9\xcc\xe5\xd6\xb8\xd5\xeb\xce\xde\xd0\xa7\n"
                                "       Error: 'CPC_GLBVAR* pstGlbVars' = NULL\n");
    }
}

TEST(CorrPointCloud, LifeCycle) {
    CPC_GLB_BUFFERS* blk = CPC_AllocateFixGlbBuffers();
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(blk->uiFixBufferBytes, sizeof(CPC_GLB_BUFFERS) + sizeof(CPC_GLBVAR));
    CPC_InitGlbVars(blk);
    EXPECT_EQ(blk->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(blk->pstGlbVars->bHasThisMapCreated, 0);
    EXPECT_EQ(blk->pstGlbVars->fZoomCoef_LastFrame, 1.0f);
    CPC_AllocateDynGlbBuffers(blk, 0);
    EXPECT_EQ(blk->pcoor3fPointCloudMap, nullptr);
    CPC_AllocateDynGlbBuffers(blk, 100);
    CPC_AllocateDynGlbBuffers(blk, 50);
    // The second allocation replaces the first, so the count is 50 * 12 = 600 bytes rather than
    // the sum of both.
    EXPECT_EQ(blk->uiDynBufferBytes, 50u * 12u);
    void* p = blk;
    CPC_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);
    // Releasing through an already nulled pointer must be harmless.
    CPC_ReleaseGlbBuffers(&p);
}

}  // namespace
