// A generated lens calibration through the exported calls: the depth information and the point
// cloud carry its intrinsics, a burst taken through a known radial distortion comes out
// undistorted, and a flat wall seen through it stays flat and in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cali_block_builder.h"
#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "calibration_corrections/lens.h"
#include "temp_workdir.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;

namespace {

constexpr int kW = 48, kH = 36;
constexpr float kFx = 30.0f, kK1 = 0.3f;
constexpr float kCx = kW / 2.0f, kCy = kH / 2.0f;  // zero-based
constexpr qo_test::BurstShape kShape{.width = kW, .height = kH, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};

// The block counts the principal point from 1.
std::vector<uint8_t> LensBlock(float fx = kFx, float fy = kFx, float cx = kCx + 1.0f, float cy = kCy + 1.0f) {
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, {80});
    b.caliWidth = b.rawWidth = kW;
    b.caliHeight = b.rawHeight = kH;
    const float lens[9] = {fx, fy, cx, cy, kK1, 0, 0, 0, 0};
    b.Payload(b.LEN(), qo_test::LENPayload(lens, 1.0f, 0.0f));
    return b.Build();
}

// The amplitude the scene shows at the ideal (undistorted) pixel position.
double Scene(double x, double y) { return 400.0 + 9.0 * x + 6.0 * y; }

// Where distorted pixel (u, v) looks at in the ideal image of focal length fx: the inverse of
// the radial model.
void Undistort(double u, double v, double& x, double& y, double fx = kFx) {
    const double xd = (u - kCx) / fx, yd = (v - kCy) / fx;
    double xu = xd, yu = yd;
    for (int it = 0; it < 60; ++it) {
        const double r2 = xu * xu + yu * yu;
        xu = xd / (1 + kK1 * r2);
        yu = yd / (1 + kK1 * r2);
    }
    x = xu * fx + kCx;
    y = yu * fx + kCy;
}

struct Handle {
    qo_test::TempWorkDir dir;
    qo_test::FixedParas paras;
    std::vector<uint8_t> block;
    void* h = nullptr;
    unsigned succ = 0, abn = 0;
    CORR_OIMG pc{}, depth{}, amp{}, conf{}, flag{};
    CORR_OUTDATAS out{};

    qo_test::BurstShape shape;

    explicit Handle(unsigned char lensOn, std::vector<uint8_t> cali = LensBlock(),
                    DEPTH_VALUE_TYPE valueType = DEPTH_VALUE_XYR, qo_test::BurstShape burstShape = kShape,
                    CORR_PIXEL_BINNING_MODE binning = CORR_PIXEL_BINNING_OFF)
        : block(std::move(cali)), shape(burstShape) {
        qo_test::FitToBurst(paras.fix, CORR_USECASE_ID_SF, 4, shape);
        paras.fix.pcInCaliParas = reinterpret_cast<char*>(block.data());
        paras.fix.eOutDepthValueType = valueType;
        paras.fix.ePixelBinningMode = binning;
        h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
        EXPECT_NE(h, nullptr);
        CORR_DYNPARA dyn{};
        PRE_SetDefaultDynamicParas(&dyn);
        dyn.ucEnableCorrLen = lensOn;
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
        for (CORR_OIMG* img : {&pc, &depth, &amp, &conf, &flag}) img->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutPointCloud = &pc;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
    }
    ~Handle() { qotcorrRelease(&h, 0); }
    void Run() {
        qo_test::TofScene scene;
        scene.freqsMHz = {80};
        scene.distanceMM = [](int, int) { return 1500.0; };
        scene.amplitude = [](int u, int v) {
            double x, y;
            Undistort(u, v, x, y);
            return Scene(x, y);
        };
        Run(scene);
    }
    void Run(const qo_test::TofScene& scene) {
        qo_test::Burst burst = scene.Build(CORR_USECASE_ID_SF, shape);
        succ = abn = 0;
        qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, 0);
    }
    const uint16_t* Amp() const { return reinterpret_cast<const uint16_t*>(amp.pcBuffer); }
};

TEST(LensCalibration, IntrinsicsReachDepthInfoAndPointCloud) {
    Handle h(1);
    const auto* lens = static_cast<CorrectLEN_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(h.h)->pGlbBuffer_LEN);
    ASSERT_NE(lens, nullptr);
    ASSERT_EQ(lens->pstGlbVars->bCaliParaLoadSucc, 1);
    h.Run();
    EXPECT_EQ(h.succ, 0u);
    EXPECT_EQ(h.abn & CORR_ARITH_ABNORMAL_CALC_POINTCLOUD, 0u);
    EXPECT_EQ(h.abn & CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, 0u);
    // The centre counted from 0, as the undistortion uses it.
    const float* got = h.depth.stInfo.stDepthInfo.fLensParas;
    EXPECT_FLOAT_EQ(got[0], kFx);
    EXPECT_FLOAT_EQ(got[1], kFx);
    EXPECT_FLOAT_EQ(got[2], kCx);
    EXPECT_FLOAT_EQ(got[3], kCy);
    EXPECT_FLOAT_EQ(got[4], 1.0f);
    EXPECT_NE(h.pc.pcBuffer, nullptr);
}

// A flat wall 2 m in front of the camera, taken through a lens whose centre is known: after the
// undistortion every point of the cloud lies on the wall, where the reported intrinsics put the
// pixel's ray (a centre off by one pixel tilts the wall by millimetres and shifts it sideways by
// one pixel's worth), and XYZ depth is the wall's distance.
TEST(LensCalibration, FlatWallStaysFlatAndInPlace) {
    constexpr float fx = 120.0f;  // narrow enough that neighbours blend: no nearest-pixel steps
    constexpr double wallMM = 2000.0;
    qo_test::TofScene wall;
    wall.freqsMHz = {60};  // one cycle is 2500 mm
    wall.distanceMM = [&](int u, int v) {
        double x, y;
        Undistort(u, v, x, y, fx);
        const double dx = (x - kCx) / fx, dy = (y - kCy) / fx;
        return wallMM * std::sqrt(1.0 + dx * dx + dy * dy);
    };
    for (DEPTH_VALUE_TYPE valueType : {DEPTH_VALUE_XYR, DEPTH_VALUE_XYZ}) {
        SCOPED_TRACE(valueType);
        Handle h(1, LensBlock(fx, fx), valueType);
        h.Run(wall);
        ASSERT_EQ(h.succ, 0u);
        const _DEPTH_INFO& info = h.depth.stInfo.stDepthInfo;
        const float* lens = info.fLensParas;
        EXPECT_FLOAT_EQ(lens[2], kCx);
        EXPECT_FLOAT_EQ(lens[3], kCy);
        ASSERT_EQ(info.eOutDepthValueType, valueType);
        const auto* lensBlock =
            static_cast<CorrectLEN_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(h.h)->pGlbBuffer_LEN);
        const auto* points = reinterpret_cast<const float*>(h.pc.pcBuffer);
        const auto* depth = reinterpret_cast<const uint16_t*>(h.depth.pcBuffer);
        double worstZ = 0, worstX = 0, worstY = 0, worstDepth = 0;
        int compared = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const int i = y * kW + x;
                const Coordinate2D_Float32 src = lensBlock->pstCoor2sUndistortMap[i];
                if (src.fX < 0 || src.fY < 0 || src.fX > kW - 1 || src.fY > kH - 1) continue;
                const float* p = points + 3 * i;
                worstZ = std::max(worstZ, std::fabs(p[2] - wallMM));
                // Where the wall is, and where the reported intrinsics put the pixel's ray.
                worstX = std::max({worstX, std::fabs(p[0] - (x - kCx) / fx * wallMM),
                                   double{std::fabs(p[0] - (x - lens[2]) / lens[0] * p[2])}});
                worstY = std::max({worstY, std::fabs(p[1] - (y - kCy) / fx * wallMM),
                                   double{std::fabs(p[1] - (y - lens[3]) / lens[1] * p[2])}});
                if (valueType == DEPTH_VALUE_XYZ)
                    worstDepth = std::max(worstDepth, std::fabs(depth[i] * info.fUnitOfDepth - wallMM));
                ++compared;
            }
        }
        EXPECT_GT(compared, kW * kH / 2);
        EXPECT_LE(worstZ, 1.0);
        EXPECT_LE(worstX, 1.0);
        EXPECT_LE(worstY, 1.0);
        EXPECT_LE(worstDepth, 1.0);
    }
}

// The same flat wall read out mirrored, on the calibration's own grid and on reduced work grids
// of its full grid (a region, every second pixel): the output shows the wall's mirror image, so
// the cloud must hold the mirror image of the wall's points (X negated by a left-right mirror, Y
// by an up-down one; a point straight ahead stays at X = 0), and the reported intrinsics must put
// every pixel's ray there, from a handle's first frame and after every change of the mirror. A
// centre mirrored as W - cx instead of W - 1 - cx, or not at all, moves the cloud sideways by a
// pixel's worth and tilts it.
TEST(LensCalibration, MirroredFlatWallIsTheMirrorImageOfTheWall) {
    constexpr float fx = 120.0f;
    constexpr double wallMM = 2000.0;
    struct Grid {
        const char* what;
        int width, height;        // the work (output) grid
        uint16_t startX, startY;  // its region start on the calibration grid
        uint8_t step;
    };
    const Grid grids[] = {{"calibration grid", kW, kH, 0, 0, 1},
                          {"region of the calibration grid", 32, 24, 8, 6, 1},
                          {"every second pixel", kW / 2, kH / 2, 0, 0, 2}};
    for (const Grid& g : grids) {
        const qo_test::BurstShape shape{
            .width = g.width, .height = g.height, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
        Handle h(1, LensBlock(fx, fx), DEPTH_VALUE_XYR, shape);
        for (const CORR_PIXEL_MIRROR_MODE mirror :
             {CORR_PIXEL_MIRROR_LR, CORR_PIXEL_MIRROR_UD, CORR_PIXEL_MIRROR_UDLR, CORR_PIXEL_MIRROR_OFF}) {
            SCOPED_TRACE(::testing::Message() << g.what << ", mirror " << mirror);
            const bool ud = MirrorFlipsRows(mirror), lr = MirrorFlipsCols(mirror);
            // The calibration pixel behind output pixel (x, y): the read-out mirrors the work grid.
            const auto caliPixel = [&](int x, int y, int& u, int& v) {
                u = g.startX + (lr ? g.width - 1 - x : x) * g.step;
                v = g.startY + (ud ? g.height - 1 - y : y) * g.step;
            };
            qo_test::TofScene wall;
            wall.freqsMHz = {60};
            wall.distanceMM = [&](int x, int y) {
                int u, v;
                caliPixel(x, y, u, v);
                double ix, iy;
                Undistort(u, v, ix, iy, fx);
                const double dx = (ix - kCx) / fx, dy = (iy - kCy) / fx;
                return wallMM * std::sqrt(1.0 + dx * dx + dy * dy);
            };
            wall.editRecord = [&](qo_test::EbdFields& f) {
                f.x_start = g.startX;
                f.y_start = g.startY;
                f.x_step = f.y_step = g.step;
                f.v_mirror = ud ? 1 : 0;
                f.h_mirror = lr ? 1 : 0;
            };
            h.Run(wall);
            ASSERT_EQ(h.succ, 0u);
            const float* lens = h.depth.stInfo.stDepthInfo.fLensParas;
            const auto* lensBlock =
                static_cast<CorrectLEN_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(h.h)->pGlbBuffer_LEN);
            const auto* points = reinterpret_cast<const float*>(h.pc.pcBuffer);
            double worstZ = 0, worstX = 0, worstY = 0;
            int compared = 0;
            for (int y = 0; y < g.height; ++y) {
                for (int x = 0; x < g.width; ++x) {
                    // The undistortion works on the grid as calibrated, before the mirror.
                    const int ox = lr ? g.width - 1 - x : x, oy = ud ? g.height - 1 - y : y;
                    const Coordinate2D_Float32 src = lensBlock->pstCoor2sUndistortMap[oy * g.width + ox];
                    if (src.fX < 0 || src.fY < 0 || src.fX > g.width - 1 || src.fY > g.height - 1) continue;
                    int u, v;
                    caliPixel(x, y, u, v);
                    const double X = (u - kCx) / fx * wallMM, Y = (v - kCy) / fx * wallMM;
                    const float* p = points + 3 * (y * g.width + x);
                    worstZ = std::max(worstZ, std::fabs(p[2] - wallMM));
                    worstX = std::max({worstX, std::fabs(p[0] - (lr ? -X : X)),
                                       double{std::fabs(p[0] - (x - lens[2]) / lens[0] * p[2])}});
                    worstY = std::max({worstY, std::fabs(p[1] - (ud ? -Y : Y)),
                                       double{std::fabs(p[1] - (y - lens[3]) / lens[1] * p[2])}});
                    ++compared;
                }
            }
            EXPECT_GT(compared, g.width * g.height / 2);
            EXPECT_LE(worstZ, 1.0);
            EXPECT_LE(worstX, 1.0);
            EXPECT_LE(worstY, 1.0);
        }
    }
}

// A binned read-out of a lens without distortion: a binned pixel joins two pixels of the
// calibration grid and looks along the ray between them. The undistortion map is then the
// identity, the reported centre is the calibrated one on the binned grid ((c - 0.5) / 2 on a
// binned axis, counted from 0 like the pixels: the centre of the joined pair), and the cloud of a
// flat wall lies where the wall is. A centre halved as c / 2 moves both a quarter pixel.
TEST(LensCalibration, BinnedGridTakesTheRayBetweenItsJoinedPixels) {
    constexpr int caliW = 32, caliH = 16;
    constexpr float fx = 30.0f, cx = 13.0f, cy = 6.0f;  // zero-based, off the grid's middle
    constexpr double wallMM = 2000.0;
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, {80});
    b.caliWidth = b.rawWidth = caliW;
    b.caliHeight = b.rawHeight = caliH;
    const float lens[9] = {fx, fx, cx + 1.0f, cy + 1.0f, 0, 0, 0, 0, 0};
    b.Payload(b.LEN(), qo_test::LENPayload(lens, 1.0f, 0.0f));
    const std::vector<uint8_t> block = b.Build();
    struct Case {
        const char* what;
        CORR_PIXEL_BINNING_MODE binning;
        bool cols, rows;  // binned axes
    };
    const Case cases[] = {{"columns", CORR_PIXEL_BINNING_1x2, true, false},
                          {"rows", CORR_PIXEL_BINNING_2x1, false, true},
                          {"both", CORR_PIXEL_BINNING_2x2, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int w = c.cols ? caliW / 2 : caliW, ht = c.rows ? caliH / 2 : caliH;
        const qo_test::BurstShape shape{.width = w, .height = ht, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
        Handle h(1, block, DEPTH_VALUE_XYR, shape, c.binning);
        // Calibration-grid position of the ray a binned pixel looks along.
        const auto caliX = [&](int x) { return c.cols ? 2.0 * x + 0.5 : x; };
        const auto caliY = [&](int y) { return c.rows ? 2.0 * y + 0.5 : y; };
        qo_test::TofScene wall;
        wall.freqsMHz = {60};
        wall.distanceMM = [&](int x, int y) {
            const double dx = (caliX(x) - cx) / fx, dy = (caliY(y) - cy) / fx;
            return wallMM * std::sqrt(1.0 + dx * dx + dy * dy);
        };
        // The sensor counts the rows of a row-binned read-out in rows before binning.
        wall.editRecord = [&](qo_test::EbdFields& f) { f.y_step = c.rows ? 2 : 1; };
        h.Run(wall);
        ASSERT_EQ(h.succ, 0u);
        EXPECT_EQ(h.abn & CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, 0u);
        const float* got = h.depth.stInfo.stDepthInfo.fLensParas;
        EXPECT_FLOAT_EQ(got[0], c.cols ? fx / 2 : fx);
        EXPECT_FLOAT_EQ(got[1], c.rows ? fx / 2 : fx);
        EXPECT_FLOAT_EQ(got[2], c.cols ? (cx - 0.5f) / 2 : cx);
        EXPECT_FLOAT_EQ(got[3], c.rows ? (cy - 0.5f) / 2 : cy);
        const auto* lensBlock =
            static_cast<CorrectLEN_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(h.h)->pGlbBuffer_LEN);
        const auto* points = reinterpret_cast<const float*>(h.pc.pcBuffer);
        double worstMap = 0, worstX = 0, worstY = 0, worstZ = 0;
        for (int y = 0; y < ht; ++y) {
            for (int x = 0; x < w; ++x) {
                const int i = y * w + x;
                const Coordinate2D_Float32 src = lensBlock->pstCoor2sUndistortMap[i];
                worstMap = std::max({worstMap, std::fabs(src.fX - double{x}), std::fabs(src.fY - double{y})});
                const float* p = points + 3 * i;
                worstX = std::max(worstX, std::fabs(p[0] - (caliX(x) - cx) / fx * wallMM));
                worstY = std::max(worstY, std::fabs(p[1] - (caliY(y) - cy) / fx * wallMM));
                worstZ = std::max(worstZ, std::fabs(p[2] - wallMM));
            }
        }
        EXPECT_LE(worstMap, 1e-4);
        EXPECT_LE(worstX, 1.0);
        EXPECT_LE(worstY, 1.0);
        EXPECT_LE(worstZ, 1.0);
    }
}

// A lens block whose intrinsics lie outside any sensible range is a malformed lens block: the
// frames report the nominal lens for their size and carry the lens module's abnormal bit, and
// the point cloud its own.
TEST(LensCalibration, AbsurdIntrinsicsGiveTheNominalLensAndTheLensBit) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float fx, fy, cx, cy;
    } cases[] = {{1e30f, 1e30f, 1e30f, 1e30f}, {inf, inf, inf, inf}, {3e7f, -3e7f, 3e7f, -3e7f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fx << " " << c.fy << " " << c.cx << " " << c.cy);
        Handle h(1, LensBlock(c.fx, c.fy, c.cx, c.cy));
        for (int frame = 0; frame < 2; ++frame) {
            h.Run();
            EXPECT_EQ(h.succ, 0u);
            EXPECT_EQ(h.abn & (CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL | CORR_ARITH_ABNORMAL_CALC_POINTCLOUD),
                      unsigned{CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL | CORR_ARITH_ABNORMAL_CALC_POINTCLOUD});
            const float* got = h.depth.stInfo.stDepthInfo.fLensParas;
            EXPECT_FLOAT_EQ(got[0], 528.0f);
            EXPECT_FLOAT_EQ(got[1], 528.0f);
            EXPECT_FLOAT_EQ(got[2], kW * 0.5f);
            EXPECT_FLOAT_EQ(got[3], kH * 0.5f);
            EXPECT_FLOAT_EQ(got[4], 1.0f);
        }
    }
}

TEST(LensCalibration, DistortedBurstComesOutUndistorted) {
    Handle on(1), off(0);
    on.Run();
    off.Run();
    ASSERT_EQ(on.succ, 0u);
    ASSERT_EQ(off.succ, 0u);
    double errOn = 0, errOff = 0;
    int compared = 0;
    // Every pixel whose source lies inside the taken image.
    const auto* lens = static_cast<CorrectLEN_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(on.h)->pGlbBuffer_LEN);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Coordinate2D_Float32 p = lens->pstCoor2sUndistortMap[y * kW + x];
            if (p.fX < 0 || p.fY < 0 || p.fX > kW - 1 || p.fY > kH - 1) continue;
            errOn = std::max(errOn, std::fabs(on.Amp()[y * kW + x] - Scene(x, y)));
            errOff = std::max(errOff, std::fabs(off.Amp()[y * kW + x] - Scene(x, y)));
            ++compared;
        }
    }
    EXPECT_GT(compared, kW * kH / 3);
    EXPECT_GT(errOff, 15.0);
    EXPECT_LE(errOn, 4.0);
}

}  // namespace
