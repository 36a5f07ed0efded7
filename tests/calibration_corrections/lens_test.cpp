// Lens undistortion: map building, interpolation entries, resampling rules, switches, flags and
// the output-grid intrinsics.
#include "calibration_corrections/lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qc = NAMESPACE_CORR;

namespace {

// A lens block as the framework leaves it: maps of W x H, an identity coordinate map, the
// calibration and working geometry alike, a focal length of 100 and the centre in the middle.
struct LensModule {
    qc::CorrectLEN_Global_Buffer_Pointer* block = nullptr;
    qc::GLB_CALI_SENSOR_STATUS cali{};
    qc::COOR_MAP map{};
    std::vector<uint16_t> scratch;
    qc::LenCorrectInputParas in{};
    int W, H;

    LensModule(int w, int h) : scratch(static_cast<std::size_t>(w) * h), W(w), H(h) {
        block = qc::LEN_AllocateFixGlbBuffers();
        qc::LEN_InitGlbVars(block);
        EXPECT_EQ(qc::LEN_AllocateDynGlbBuffers_CaliParasPointer(block), 1);
        EXPECT_EQ(qc::LEN_AllocateDynGlbBuffers(block, w * h), 1);
        cali.usCaliWidth = static_cast<uint16_t>(w);
        cali.usCaliHeight = static_cast<uint16_t>(h);
        cali.ucCaliPixelLowResoStepX = 1;
        cali.ucCaliPixelLowResoStepY = 1;
        map.iRoiXMapUnitLen = w;
        map.iRoiYMapUnitLen = h;
        map.iRoiXMapTimes = 1;
        map.iRoiYMapTimes = 1;
        for (int i = 0; i < qc::kRawWidth; ++i) map.iRoiXMapLUT[i] = i;
        for (int i = 0; i < qc::kRawHeight; ++i) map.iRoiYMapLUT[i] = i;
        qc::CaliParas_LenV3& c = *block->pstCaliParas;
        c.pstCaliSensorStatus = &cali;
        const float p[9] = {100.0f, 100.0f, w / 2.0f, h / 2.0f, 0, 0, 0, 0, 0};
        std::copy(p, p + 9, c.fLenParas);
        std::copy(p, p + 9, c.fLenParasOut);
        c.fZoomCoef = 1.0f;
        vars().bCaliParaLoadSucc = 1;
        vars().eCaliCorrPixelMode = qc::CALI_CORR_RR_ONLY;
        vars().pstCoorMap = &map;
        in.pThisGlbBuffer = block;
        in.pusLENTempImg = scratch.data();
        in.usWidth = static_cast<uint16_t>(w);
        in.usHeight = static_cast<uint16_t>(h);
        in.stSensorStatus.usPixelRawResoWidth = 640;
        in.stSensorStatus.usPixelRawResoHeight = 480;
        in.stSensorStatus.ucPixelLowResoStepX = 1;
        in.stSensorStatus.ucPixelLowResoStepY = 1;
    }
    ~LensModule() {
        void* p = block;
        qc::LEN_ReleaseGlbBuffers(&p);
        EXPECT_EQ(p, nullptr);
    }
    qc::CorrectLEN_Global_Variables& vars() { return *block->pstGlbVars; }
    qc::CaliParas_LenV3& calib() { return *block->pstCaliParas; }
    uint32_t Correct(std::vector<uint16_t>& img) { return qc::LEN_CorrectLenDistort(img.data(), &in, nullptr); }
};

std::vector<uint16_t> Ramp(int W, int H) {
    std::vector<uint16_t> img(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) img[y * W + x] = static_cast<uint16_t>(300 + 5 * x + 3 * y);
    return img;
}

TEST(Lens, ZeroDistortionIsTheIdentity) {
    for (int W : {1, 7, 9, 17, 33}) {
        LensModule m(W, 5);
        std::vector<uint16_t> img = Ramp(W, 5);
        const std::vector<uint16_t> before = img;
        EXPECT_EQ(m.Correct(img), 0u) << W;
        EXPECT_EQ(img, before) << W;
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < W; ++x) {
                const qc::Coordinate2D_Float32 p = m.block->pstCoor2sUndistortMap[y * W + x];
                EXPECT_NEAR(p.fX, x, 1e-4) << W;
                EXPECT_NEAR(p.fY, y, 1e-4) << W;
            }
        }
    }
}

TEST(Lens, InterpolationEntries) {
    const int W = 64, H = 48;
    const qc::LenInterpolationMap m = qc::LEN_InterpEntry(10.25f, 20.5f, W, H, 1, 7);
    EXPECT_EQ(m.iMapNearId11, 20 * W + 10);
    EXPECT_EQ(m.iMapNearId12, 20 * W + 11);
    EXPECT_EQ(m.iMapNearId21, 21 * W + 10);
    EXPECT_EQ(m.iMapNearId22, 21 * W + 11);
    EXPECT_EQ(m.ucCoef11, 48);
    EXPECT_EQ(m.ucCoef12, 16);
    EXPECT_EQ(m.ucCoef21, 48);
    EXPECT_EQ(m.ucCoef22, 16);
    EXPECT_EQ(m.iMapNearestId, 21 * W + 10);

    const qc::LenInterpolationMap corner = qc::LEN_InterpEntry(W - 1.0f, H - 1.0f, W, H, 1, 7);
    for (int id : {corner.iMapNearId11, corner.iMapNearId12, corner.iMapNearId21, corner.iMapNearId22})
        EXPECT_EQ(id, corner.iMapNearestId);
    const qc::LenInterpolationMap lastCol = qc::LEN_InterpEntry(W - 1.0f, 3.5f, W, H, 1, 7);
    EXPECT_EQ(lastCol.iMapNearId12, lastCol.iMapNearId11);
    EXPECT_EQ(lastCol.iMapNearId21, lastCol.iMapNearId11 + W);

    // Fill off: outside has no source; fill on: the edge pixel.
    EXPECT_EQ(qc::LEN_InterpEntry(-0.5f, 3.0f, W, H, 0, 7).iMapNearestId, -1);
    EXPECT_EQ(qc::LEN_InterpEntry(3.0f, H - 0.5f, W, H, 0, 7).iMapNearestId, -1);
    const qc::LenInterpolationMap filled = qc::LEN_InterpEntry(-0.5f, 3.0f, W, H, 1, 7);
    EXPECT_EQ(filled.iMapNearestId, 3 * W);
    EXPECT_EQ(filled.ucCoef11, 128);

    // Regression: non-finite positions gave wild indices; they have no source whatever the fill.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (BBOOL fill : {0, 1}) {
        EXPECT_EQ(qc::LEN_InterpEntry(nan, 3.0f, W, H, fill, 7).iMapNearestId, -1);
        EXPECT_EQ(qc::LEN_InterpEntry(3.0f, -inf, W, H, fill, 7).iMapNearestId, -1);
        EXPECT_EQ(qc::LEN_InterpEntry(inf, inf, W, H, fill, 7).ucCoef22, 0);
    }
    // Regression: a shift of 8 made a weight of 256, which a byte cannot hold.
    const qc::LenInterpolationMap wide = qc::LEN_InterpEntry(5.0f, 5.0f, W, H, 1, 8);
    EXPECT_EQ(wide.ucCoef11 + wide.ucCoef12 + wide.ucCoef21 + wide.ucCoef22, 128);
    EXPECT_EQ(wide.ucCoef11, 128);
}

TEST(Lens, NearestValueBeyond128) {
    LensModule m(8, 2);
    std::vector<uint16_t> img(16, 0);
    ASSERT_EQ(m.Correct(img), 0u);  // builds the identity map
    // Output pixel 0 takes the source half way between pixels 0 and 1 (nearest: pixel 1).
    m.block->pstInterpMap[0] = qc::LEN_InterpEntry(0.5f, 0.0f, 8, 2, 1, 7);
    struct Case { uint16_t left, right, want; };
    for (const Case c : {Case{800, 1200, 1200}, Case{1000, 1200, 1100}, Case{1200, 1000, 1100}}) {
        img.assign(16, 0);
        img[0] = c.left;
        img[1] = c.right;
        ASSERT_EQ(m.Correct(img), 0u);
        EXPECT_EQ(img[0], c.want) << c.left << " " << c.right;
        EXPECT_EQ(img[1], c.right);
    }
}

TEST(Lens, FillSwitchAndFlagsFollowTheNearestPixel) {
    const int W = 21, H = 15;
    LensModule m(W, H);
    m.calib().fLenParas[0] = m.calib().fLenParas[1] = 10.0f;
    m.calib().fLenParas[4] = 0.8f;  // strong barrel: the corners look outside the image
    std::vector<uint16_t> img(W * H, 500);
    ASSERT_EQ(m.Correct(img), 0u);
    EXPECT_EQ(img[0], 500);  // fill on: the edge value
    EXPECT_EQ(img[W * H / 2], 500);

    m.vars().bEnableFillUnvalidPixels = 0;  // a switch change rebuilds the map in the next frame
    m.vars().bHasThisFrmInitOnce = 0;       // as the framework does at every frame start
    img.assign(W * H, 500);
    ASSERT_EQ(m.Correct(img), 0u);
    EXPECT_EQ(img[0], 0);
    EXPECT_EQ(img[W * H - 1], 0);
    EXPECT_EQ(img[(H / 2) * W + W / 2], 500);

    std::vector<FLAG_PIXEL> flags(W * H);
    for (int i = 0; i < W * H; ++i) flags[i].ucFlagValue = static_cast<uint8_t>(0x05 | (i == (H / 2) * W + W / 2 + 1 ? 0x10 : 0));
    qc::LEN_CorrectLenDistort_Flag(flags.data(), &m.in);
    EXPECT_EQ(flags[0].ucFlagValue, 0);
    EXPECT_EQ(flags[(H / 2) * W + W / 2].ucFlagValue, 0x05);
    // The flag of a pixel moves with the value it carries: the marked pixel lands at its nearest source.
    int marked = 0;
    for (const FLAG_PIXEL f : flags) marked += (f.ucFlagValue & 0x10) != 0;
    EXPECT_GE(marked, 1);
}

TEST(Lens, NonFiniteCoefficientsLeaveNoSource) {
    LensModule m(9, 5);
    m.calib().fLenParas[4] = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint16_t> img(45, 700);
    ASSERT_EQ(m.Correct(img), 0u);
    for (uint16_t v : img) EXPECT_EQ(v, 0);
}

TEST(Lens, KnownRadialDistortionIsRemoved) {
    const int W = 61, H = 45;
    LensModule m(W, H);
    const float k1 = 0.3f, fx = 30.0f, cx = W / 2.0f, cy = H / 2.0f;
    m.calib().fLenParas[0] = m.calib().fLenParas[1] = fx;
    m.calib().fLenParas[4] = k1;
    // The ideal scene and the image a lens with this distortion takes of it: the distorted pixel
    // q shows the scene at the undistorted position p with q = distort(p).
    const auto scene = [](double x, double y) { return 1000.0 + 6.0 * x + 4.0 * y; };
    std::vector<uint16_t> img(W * H);
    for (int v = 0; v < H; ++v) {
        for (int u = 0; u < W; ++u) {
            const double xd = (u - cx) / fx, yd = (v - cy) / fx;
            double xu = xd, yu = yd;
            for (int it = 0; it < 50; ++it) {
                const double r2 = xu * xu + yu * yu;
                xu = xd / (1 + k1 * r2);
                yu = yd / (1 + k1 * r2);
            }
            img[v * W + u] = static_cast<uint16_t>(std::lround(scene(xu * fx + cx, yu * fx + cy)));
        }
    }
    double before = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) before = std::max(before, std::fabs(img[y * W + x] - scene(x, y)));
    ASSERT_EQ(m.Correct(img), 0u);
    // Pixels whose source lies inside the taken image come back as the scene.
    double after = 0;
    int inside = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const qc::Coordinate2D_Float32 p = m.block->pstCoor2sUndistortMap[y * W + x];
            if (p.fX < 0 || p.fY < 0 || p.fX > W - 1 || p.fY > H - 1) continue;
            ++inside;
            after = std::max(after, std::fabs(img[y * W + x] - scene(x, y)));
        }
    }
    EXPECT_GT(inside, W * H / 3);
    EXPECT_GT(before, 20.0);
    EXPECT_LE(after, 3.0);
}

TEST(Lens, OutputIntrinsicsOfTheFullResolutionCalibration) {
    LensModule m(320, 240);
    m.cali.usCaliWidth = 640;
    m.cali.usCaliHeight = 480;
    m.vars().eCaliCorrPixelMode = qc::CALI_FULL_OFF_ONLY;
    m.calib().fLenParas[0] = 500.0f;
    m.calib().fLenParas[1] = 480.0f;
    m.calib().fLenParas[2] = 300.0f;
    m.calib().fLenParas[3] = 200.0f;
    m.calib().fZoomCoef = 0.9f;
    m.in.stSensorStatus.usPixelRawResoWidth = 640;
    m.in.stSensorStatus.usPixelRawResoHeight = 480;
    m.in.stSensorStatus.ucPixelLowResoStepX = 2;
    m.in.stSensorStatus.ucPixelLowResoStepY = 2;
    struct Case { CORR_PIXEL_MIRROR_MODE mirror; float cx, cy; };
    // A mirror flips the centre as it flips the pixels, counted from 0: x becomes 319 - x.
    for (const Case c : {Case{CORR_PIXEL_MIRROR_OFF, 150, 100}, Case{CORR_PIXEL_MIRROR_LR, 169, 100},
                         Case{CORR_PIXEL_MIRROR_UD, 150, 139}, Case{CORR_PIXEL_MIRROR_UDLR, 169, 139}}) {
        m.in.stSensorStatus.ePixelMirrorMode = c.mirror;
        uint32_t succ = 0;
        ASSERT_EQ(qc::LEN_UpdateCaliParasOut(&m.in, &succ), 1);
        EXPECT_EQ(succ, 0u);
        EXPECT_FLOAT_EQ(m.calib().fLenParasOut[0], 250.0f);
        EXPECT_FLOAT_EQ(m.calib().fLenParasOut[1], 240.0f);
        EXPECT_FLOAT_EQ(m.calib().fLenParasOut[2], c.cx);
        EXPECT_FLOAT_EQ(m.calib().fLenParasOut[3], c.cy);
        EXPECT_FLOAT_EQ(m.calib().fZoomCoefOut, 0.9f);  // cut on by default
    }
    // The entry computes them once in that mode.
    m.in.stSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_OFF;
    m.calib().fLenParasOut[2] = 0;
    std::vector<uint16_t> img(320 * 240, 100);
    m.Correct(img);
    EXPECT_EQ(m.vars().bHasUpdatedCaliParasOut, 1);
    EXPECT_FLOAT_EQ(m.calib().fLenParasOut[2], 150.0f);
}

TEST(Lens, Failures) {
    LensModule m(8, 4);
    std::vector<uint16_t> img(32, 9);
    EXPECT_EQ(qc::LEN_CorrectLenDistort(img.data(), nullptr, nullptr), uint32_t{qc::LEN_FAIL_INVALID_INPARA});
    EXPECT_EQ(qc::LEN_CorrectLenDistort(nullptr, &m.in, nullptr) & qc::LEN_FAIL_INVALID_INIMG, uint32_t{qc::LEN_FAIL_INVALID_INIMG});
    // The scratch image must not be the image itself.
    m.in.pusLENTempImg = img.data();
    EXPECT_EQ(m.Correct(img), uint32_t{qc::LEN_FAIL_INVALID_GLB_BUFFER});
    m.in.pusLENTempImg = m.scratch.data();
    // No coordinate map: the map cannot be built and the image stays.
    m.vars().pstCoorMap = nullptr;
    EXPECT_EQ(m.Correct(img), uint32_t{qc::LEN_FAIL_INVALID_CORR_MAP_POINTER});
    EXPECT_EQ(img, std::vector<uint16_t>(32, 9));
    // A calibration that did not load fails every call with the reader's bits.
    m.vars().pstCoorMap = &m.map;
    m.vars().bCaliParaLoadSucc = 0;
    m.vars().uiCaliParaLoadSuccFlag = qc::LEN_FAIL_INVALID_INCALIPARA;
    EXPECT_EQ(m.Correct(img), uint32_t{qc::LEN_FAIL_INVALID_INCALIPARA});
    EXPECT_EQ(m.Correct(img), uint32_t{qc::LEN_FAIL_INVALID_INCALIPARA});
    // Disabled: nothing, success.
    m.vars().bEnableCorrect = 0;
    EXPECT_EQ(m.Correct(img), 0u);
    // An image larger than the maps is refused.
    m.vars().bEnableCorrect = 1;
    m.vars().bCaliParaLoadSucc = 1;
    m.in.usHeight = 5;
    std::vector<uint16_t> big(40, 9);
    m.scratch.resize(40);
    m.in.pusLENTempImg = m.scratch.data();
    EXPECT_NE(m.Correct(big), 0u);
}

}  // namespace
