// Depth-to-colour registration: NV12 conversion, projection through known cameras, occlusion
// within the 200 mm band, mirror adaptation, the resampled fallback, checks and life cycle.
#include "depth/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using namespace NAMESPACE_CORR;

constexpr int kRW = 640, kRH = 480;
using Rgb = std::array<uint8_t, 3>;

// Reference conversion of one NV12 pixel with the first matrix, written out.
Rgb RefPixel(const std::vector<uint8_t>& yuv, int w, int h, int x, int y) {
    const float Y = yuv[y * w + x];
    const int uv = w * h + (y / 2) * w + (x / 2) * 2;
    const float U = yuv[uv] - 128.0f, V = yuv[uv + 1] - 128.0f;
    const auto c = [](float v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255)); };
    return {c(1.164f * Y + 0.0f * U + 1.596f * V), c(1.164f * Y + -0.392f * U + -0.813f * V),
            c(1.164f * Y + 2.017f * U + 0.0f * V)};
}

// A colour frame whose pixels differ from their neighbours.
std::vector<uint8_t> PatternNv12(int w, int h) {
    std::vector<uint8_t> yuv(static_cast<std::size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) yuv[y * w + x] = static_cast<uint8_t>(16 + (x * 7 + y * 3) % 200);
    for (std::size_t i = static_cast<std::size_t>(w) * h; i < yuv.size(); ++i) yuv[i] = static_cast<uint8_t>(100 + i % 57);
    return yuv;
}

// A switched-on module with a loaded calibration of two cameras sharing intrinsics (f = 500,
// centre (8, 4)), no rotation and no translation, and an identity coordinate map; a 16 x 8 depth
// image against a 640 x 480 colour frame.
struct Reg {
    static constexpr int kW = 16, kH = 8;
    Reg() : yuv(PatternNv12(kRW, kRH)), depth(kW * kH, 1000), out(kW * kH * 3, 0xAB) {
        block = REG_AllocateFixGlbBuffers();
        REG_InitGlbVars(block);
        REG_AllocateDynGlbBuffers(block, kW * kH);
        REG_AllocateDynGlbBuffers_CaliParasPointer(block);
        for (int i = 0; i < kRawWidth; ++i) map.iRoiXMapLUT[i] = i;
        for (int i = 0; i < kRawHeight; ++i) map.iRoiYMapLUT[i] = i;
        REG_GLBVAR& v = *block->pstGlbVars;
        v.bEnableRegistration = 1;
        v.bCaliParaLoadSucc = 1;
        v.eCaliCorrPixelMode = CALI_CORR_RR_ONLY;
        v.pstCoorMap = &map;
        CALIPARAS_REG& c = *block->pstREGCaliParas;
        const float k[9] = {500, 0, 8, 0, 500, 4, 0, 0, 1};
        const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(c.fTofIntrinsicMatrix, k, sizeof k);
        std::memcpy(c.fRgbIntrinsicMatrix, k, sizeof k);
        std::memcpy(c.fRotationMatrix, r, sizeof r);
        c.bIsRgbCameraLeft = 1;
    }
    ~Reg() {
        void* p = block;
        REG_ReleaseGlbBuffers(&p);
    }
    CALIPARAS_REG& cali() { return *block->pstREGCaliParas; }
    REG_INPARAS In() {
        REG_INPARAS in{};
        in.pThisGlbBuffer = block;
        in.pucYuvImg = yuv.data();
        in.pusDepth = depth.data();
        in.usWidth = kW;
        in.usHeight = kH;
        in.usRgbWidth = kRW;
        in.usRgbHeight = kRH;
        in.stSensorStatus.ucPixelLowResoStepX = 1;
        in.stSensorStatus.ucPixelLowResoStepY = 1;
        return in;
    }
    uint32_t Run() {
        REG_INPARAS in = In();
        REG_OUTPARAS o{out.data()};
        return REG_RunRegistration(&in, &o);
    }
    Rgb Out(int x, int y) const { return {out[3 * (y * kW + x)], out[3 * (y * kW + x) + 1], out[3 * (y * kW + x) + 2]}; }
    Rgb Colour(int x, int y) const { return RefPixel(yuv, kRW, kRH, x, y); }

    REG_GLB_BUFFERS* block = nullptr;
    COOR_MAP map{};
    std::vector<uint8_t> yuv;
    std::vector<uint16_t> depth;
    std::vector<uint8_t> out;
};

constexpr Rgb kBlack{0, 0, 0};

TEST(Registration, Nv12ToRgbTruncatesAndClamps) {
    constexpr int w = 4, h = 4;
    // Luma, then (U, V) pairs for each 2 x 2 block: a grey, a strong red, a strong blue, a dark.
    std::vector<uint8_t> yuv = {10, 200, 255, 0, 50, 128, 240, 16, 90, 91, 0, 255, 7, 8, 255, 1,
                                128, 128, 90, 255, 255, 60, 0, 0, 200, 30, 128, 128, 60, 200, 255, 255};
    yuv.resize(w * h * 3 / 2);
    REG_GLB_BUFFERS* block = REG_AllocateFixGlbBuffers();
    REG_InitGlbVars(block);
    REG_INPARAS in{};
    in.pThisGlbBuffer = block;
    in.pucYuvImg = yuv.data();
    in.usRgbWidth = w;
    in.usRgbHeight = h;
    in.usWidth = w;
    in.usHeight = h;
    std::vector<uint8_t> rgb(w * h * 3), planes(w * h * 3);
    REG_TransNV12ToRGB888(&in, rgb.data());
    REG_TransNV12ToRGB(&in, planes.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb want = RefPixel(yuv, w, h, x, y);
            const int i = y * w + x;
            EXPECT_EQ((Rgb{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]}), want) << x << "," << y;
            EXPECT_EQ((Rgb{planes[i], planes[w * h + i], planes[2 * w * h + i]}), want) << x << "," << y;
        }
    // Y 255 with V 255: red far above 255 is held at 255; Y 0 with U 0: blue below 0 is 0.
    EXPECT_EQ(rgb[3 * 2], 255);
    EXPECT_EQ(rgb[3 * 3 + 2], 0);
    void* p = block;
    REG_ReleaseGlbBuffers(&p);
}

TEST(Registration, ProjectionThroughKnownCameras) {
    struct Case {
        const char* what;
        float tx, ty;  // translation (mm)
        uint16_t depth;
        int du, dv;    // expected colour-pixel shift
    } cases[] = {
        {"same camera", 0, 0, 1000, 0, 0},
        // q = p - t: a colour camera 10 mm to the left sees the scene 500 x 10 / 1000 = 5 to the right.
        {"baseline 10 mm at 1 m", -10, 0, 1000, 5, 0},
        {"baseline 10 mm at 2.5 m", -10, 0, 2500, 2, 0},
        {"vertical baseline", 0, 8, 1000, 0, -4},  // rows 0 .. 3 fall above the frame, row 3 just not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reg r;
        r.cali().fTranslationMatrix[0] = c.tx;
        r.cali().fTranslationMatrix[1] = c.ty;
        std::fill(r.depth.begin(), r.depth.end(), c.depth);
        ASSERT_EQ(r.Run(), 0u);
        // Column (row) of a projection: truncated after adding 0.5, kept when above -1.
        const auto index = [](float q) { return q + 0.5f > -1.0f ? static_cast<int>(q + 0.5f) : -1; };
        for (int y = 0; y < Reg::kH; ++y)
            for (int x = 0; x < Reg::kW; ++x) {
                const int u = index(static_cast<float>(x + c.du));
                const int v = index(static_cast<float>(y + c.dv));
                if (u < 0 || v < 0) {
                    EXPECT_EQ(r.Out(x, y), kBlack) << x << "," << y;
                } else {
                    EXPECT_EQ(r.Out(x, y), r.Colour(u, v)) << x << "," << y;
                }
            }
    }
}

TEST(Registration, RoundingAtTheFirstColumn) {
    // Pixel x = 0 projects to column cx' - 8 of the colour camera.
    for (auto [cx, coloured] : {std::pair{7.6f, true}, {7.4f, true}, {6.4f, false}}) {
        Reg r;
        r.cali().fRgbIntrinsicMatrix[2] = cx;
        ASSERT_EQ(r.Run(), 0u);
        EXPECT_EQ(r.Out(0, 2), coloured ? r.Colour(0, 2) : kBlack) << cx;
    }
}

// Faults of the projection: no depth, a point behind the colour camera and a quotient beyond
// the 16-bit range must give black instead of some colour pixel.
TEST(Registration, PixelsWithoutAColourPixelAreBlack) {
    {
        Reg r;
        r.depth[3] = 0;
        r.depth[5] = 0;
        ASSERT_EQ(r.Run(), 0u);
        EXPECT_EQ(r.Out(3, 0), kBlack);
        EXPECT_EQ(r.Out(5, 0), kBlack);
        EXPECT_EQ(r.Out(4, 0), r.Colour(4, 0));
    }
    {
        Reg r;
        r.cali().fTranslationMatrix[2] = 2000;  // the colour camera 2 m in front of the scene
        ASSERT_EQ(r.Run(), 0u);
        for (int x = 0; x < Reg::kW; ++x) EXPECT_EQ(r.Out(x, 3), kBlack) << x;
    }
    {
        Reg r;
        r.cali().fTranslationMatrix[0] = -131072;  // 65536 columns to the right
        ASSERT_EQ(r.Run(), 0u);
        for (int x = 0; x < Reg::kW; ++x) EXPECT_EQ(r.Out(x, 1), kBlack) << x;
    }
    {
        Reg r;
        r.cali().fTranslationMatrix[0] = 20;  // 10 columns to the left: column x - 9.5
        ASSERT_EQ(r.Run(), 0u);
        EXPECT_EQ(r.Out(8, 0), kBlack);
        EXPECT_EQ(r.Out(9, 0), r.Colour(0, 0));
        EXPECT_EQ(r.Out(10, 0), r.Colour(0, 0));
        EXPECT_EQ(r.Out(11, 0), r.Colour(1, 0));
    }
}

TEST(Registration, OcclusionWithinTheTwoHundredMillimetreBand) {
    const std::vector<uint8_t> colour = {1, 2, 3, 4, 5, 6};  // colour pixels 0 and 1
    const auto run = [&](std::vector<uint16_t> depth, std::vector<int> order) {
        std::vector<REG_DEPTH_TO_RGB_MAP> map(2);
        std::vector<uint8_t> out(depth.size() * 3, 0xAB);
        for (int i : order) REG_UpdateRegistrationRGB(colour.data(), out.data(), depth.data(), map.data(), i, 1);
        std::vector<Rgb> px;
        for (std::size_t i = 0; i < depth.size(); ++i) px.push_back({out[3 * i], out[3 * i + 1], out[3 * i + 2]});
        return px;
    };
    const Rgb c{4, 5, 6};
    // The farther first: it takes the colour, then the nearer blacks it out and takes it.
    EXPECT_EQ(run({1300, 1000}, {0, 1}), (std::vector<Rgb>{kBlack, c}));
    // The nearer first: the farther is black at once.
    EXPECT_EQ(run({1300, 1000}, {1, 0}), (std::vector<Rgb>{kBlack, c}));
    // Within 200 mm both keep the colour; exactly 200 apart as well.
    EXPECT_EQ(run({1000, 1150}, {0, 1}), (std::vector<Rgb>{c, c}));
    EXPECT_EQ(run({1000, 1200}, {1, 0}), (std::vector<Rgb>{c, c}));
    // Five are remembered: a sixth within the band takes the colour but is not remembered, so a
    // nearer one blacks out the five and leaves the sixth.
    const std::vector<Rgb> seven = run({1100, 1100, 1100, 1100, 1100, 1100, 800}, {0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(seven, (std::vector<Rgb>{kBlack, kBlack, kBlack, kBlack, kBlack, c, c}));
}

TEST(Registration, MirrorAdaptationOfTheDefaultMatrices) {
    REG_GLB_BUFFERS* block = REG_AllocateFixGlbBuffers();
    REG_InitGlbVars(block);
    const REG_GLBVAR before = *block->pstGlbVars;
    REG_GLBVAR v = before;
    REG_CalcMirrorModeParas(&v, CORR_PIXEL_MIRROR_UDLR);
    for (auto [after, orig] : {std::pair{v.fTofIntrinsicMatrix, before.fTofIntrinsicMatrix},
                               {v.fRgbIntrinsicMatrix, before.fRgbIntrinsicMatrix}}) {
        EXPECT_FLOAT_EQ(after[2], 640.0f - orig[2]);
        EXPECT_FLOAT_EQ(after[5], 480.0f - orig[5]);
        EXPECT_FLOAT_EQ(after[1], orig[1]) << "the skew changes sign twice";
    }
    EXPECT_FLOAT_EQ(v.fTofIntrinsicMatrix[2], 640.0f - 325.6212f);
    EXPECT_FLOAT_EQ(v.fTofIntrinsicMatrix[5], 480.0f - 245.7669f);
    for (int e = 0; e < 9; ++e) {
        const bool flipped = e == 2 || e == 5 || e == 6 || e == 7;
        EXPECT_FLOAT_EQ(v.fRotationMatrix[e], flipped ? -before.fRotationMatrix[e] : before.fRotationMatrix[e]) << e;
    }
    EXPECT_FLOAT_EQ(v.fTranslationMatrix[0], -21.3197f);
    EXPECT_FLOAT_EQ(v.fTranslationMatrix[1], 0.8357f);
    EXPECT_FLOAT_EQ(v.fTranslationMatrix[2], 10.7741f);

    REG_GLBVAR lr = before;
    REG_CalcMirrorModeParas(&lr, CORR_PIXEL_MIRROR_LR);
    EXPECT_FLOAT_EQ(lr.fRgbIntrinsicMatrix[1], 0.0817f);
    EXPECT_FLOAT_EQ(lr.fRgbIntrinsicMatrix[5], before.fRgbIntrinsicMatrix[5]);
    REG_GLBVAR off = before;
    REG_CalcMirrorModeParas(&off, CORR_PIXEL_MIRROR_OFF);
    EXPECT_EQ(std::memcmp(&off, &before, sizeof off), 0);
    void* p = block;
    REG_ReleaseGlbBuffers(&p);
}

TEST(Registration, MirrorAdaptationStartsFromTheCalibrationEachTime) {
    // Left-right mirroring moves both centres from 8 to 632: two equal cameras still map each
    // pixel onto itself.
    Reg r;
    REG_INPARAS in = r.In();
    in.stSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
    REG_OUTPARAS o{r.out.data()};
    ASSERT_EQ(REG_RunRegistration(&in, &o), 0u);
    EXPECT_EQ(r.Out(0, 0), r.Colour(0, 0));
    r.block->pstGlbVars->bEnableInitOnce = 1;  // a second adaptation starts from the calibration again
    ASSERT_EQ(REG_RunRegistration(&in, &o), 0u);
    EXPECT_FLOAT_EQ(r.block->pstGlbVars->fTofIntrinsicMatrix[2], 632.0f);
}

TEST(Registration, SingularToFIntrinsicsFailEveryFrame) {
    Reg r;
    std::memset(r.cali().fTofIntrinsicMatrix, 0, sizeof r.cali().fTofIntrinsicMatrix);
    const std::vector<uint8_t> untouched = r.out;
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(r.Run(), static_cast<uint32_t>(REG_FAIL_INVALID_TOF_INTRINSIC_PARAS));
        EXPECT_EQ(r.block->pstGlbVars->bEnableInitOnce, 1);
    }
    EXPECT_EQ(r.out, untouched);
    float inv[9];
    const float diag[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
    ASSERT_EQ(REG_Calc3x3InverseMatrix(diag, inv), 1);
    EXPECT_FLOAT_EQ(inv[0], 0.5f);
    EXPECT_FLOAT_EQ(inv[4], 0.25f);
    EXPECT_FLOAT_EQ(inv[8], 0.125f);
    EXPECT_EQ(REG_Calc3x3InverseMatrix(nullptr, inv), 0);
}

TEST(Registration, ResampledColourFrameWithoutSwitchDepthOrCalibration) {
    struct Case {
        const char* what;
        void (*setUp)(Reg&, REG_INPARAS&);
        uint32_t status;
    } cases[] = {
        {"switch off", [](Reg& r, REG_INPARAS&) { r.block->pstGlbVars->bEnableRegistration = 0; },
         REG_FAIL_DISABLE_REG_FLAG},
        {"no depth", [](Reg&, REG_INPARAS& in) { in.pusDepth = nullptr; }, REG_FAIL_INVALID_IN_DEPTH_IMG},
        {"no calibration", [](Reg& r, REG_INPARAS&) { r.block->pstGlbVars->bCaliParaLoadSucc = 0; },
         REG_FAIL_CALIPARA_LOAD_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reg r;
        REG_INPARAS in = r.In();
        in.stSensorStatus.usPixelRoiStartX = 100;
        in.stSensorStatus.usPixelRoiStartY = 50;
        in.stSensorStatus.ucPixelLowResoStepX = 2;
        in.stSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_2x1;  // rows step 2 as well
        c.setUp(r, in);
        REG_OUTPARAS o{r.out.data()};
        EXPECT_EQ(REG_RunRegistration(&in, &o), c.status);
        for (int y = 0; y < Reg::kH; ++y)
            for (int x = 0; x < Reg::kW; ++x) EXPECT_EQ(r.Out(x, y), r.Colour(100 + 2 * x, 50 + 2 * y));
    }

    // A 640 x 480 depth image with steps 1 from the origin receives the colour frame itself.
    std::vector<uint16_t> depth(kRW * kRH, 1000);
    Reg r;
    r.block->pstGlbVars->bEnableRegistration = 0;
    std::vector<uint8_t> out(kRW * kRH * 3);
    REG_INPARAS in = r.In();
    in.pusDepth = depth.data();
    in.usWidth = kRW;
    in.usHeight = kRH;
    REG_OUTPARAS o{out.data()};
    EXPECT_EQ(REG_RunRegistration(&in, &o), static_cast<uint32_t>(REG_FAIL_DISABLE_REG_FLAG));
    std::vector<uint8_t> whole(kRW * kRH * 3);
    REG_TransNV12ToRGB888(&in, whole.data());
    EXPECT_EQ(out, whole);

    // Steps that would run past the frame are shrunk; a start past it is held at its edge.
    in.usWidth = 100;
    in.usHeight = 2;
    in.stSensorStatus.usPixelRoiStartX = 600;
    in.stSensorStatus.ucPixelLowResoStepX = 4;
    EXPECT_EQ(REG_RunRegistration(&in, &o), static_cast<uint32_t>(REG_FAIL_DISABLE_REG_FLAG));
    EXPECT_EQ(0, std::memcmp(&out[3 * 99], &whole[3 * 600], 3)) << "(639 - 600) / 99 = 0: every column is 600";
    in.usWidth = 1;
    in.stSensorStatus.usPixelRoiStartX = 700;
    EXPECT_EQ(REG_RunRegistration(&in, &o), static_cast<uint32_t>(REG_FAIL_DISABLE_REG_FLAG));
    EXPECT_EQ(0, std::memcmp(&out[0], &whole[3 * 639], 3));
}

TEST(Registration, ChecksLeaveTheOutputUntouched) {
    struct Case {
        const char* what;
        void (*breakIt)(Reg&, REG_INPARAS&, REG_OUTPARAS&);
        uint32_t status;
    } cases[] = {
        {"registration switched off through the framework: no map",
         [](Reg& r, REG_INPARAS&, REG_OUTPARAS&) {
             void* p = r.block;
             REG_ReleaseDynBuffers(&p);
         },
         REG_FAIL_INVALID_DEPTH_TO_RGB_MAP},
        {"no colour frame", [](Reg&, REG_INPARAS& in, REG_OUTPARAS&) { in.pucYuvImg = nullptr; },
         REG_FAIL_INVALID_IN_YUV_IMG},
        {"no output image", [](Reg&, REG_INPARAS&, REG_OUTPARAS& o) { o.pucRgbImg = nullptr; },
         REG_FAIL_INVALID_OUT_RGB_IMG},
        {"no block", [](Reg&, REG_INPARAS& in, REG_OUTPARAS&) { in.pThisGlbBuffer = nullptr; },
         REG_FAIL_INVALID_GLB_BUFFER | REG_FAIL_INVALID_GLB_VARS_POINTER},
        {"empty image", [](Reg&, REG_INPARAS& in, REG_OUTPARAS&) { in.usHeight = 0; }, REG_FAIL_INVALID_INSIZE},
        // Few pixels, but wider than the coordinate map.
        {"641 wide", [](Reg&, REG_INPARAS& in, REG_OUTPARAS&) { in.usWidth = 641, in.usHeight = 1; },
         REG_FAIL_INVALID_INSIZE},
        {"colour frame beyond the map", [](Reg&, REG_INPARAS& in, REG_OUTPARAS&) { in.usRgbHeight = 481; },
         REG_FAIL_INVALID_INSIZE},
        {"calibration grid unusable",
         [](Reg& r, REG_INPARAS&, REG_OUTPARAS&) { r.block->pstGlbVars->eCaliCorrPixelMode = CALI_CORR_DISMATCH; },
         REG_FAIL_INVALID_CALI_CORR_PIXEL_MODE},
        {"no coordinate map", [](Reg& r, REG_INPARAS&, REG_OUTPARAS&) { r.block->pstGlbVars->pstCoorMap = nullptr; },
         REG_FAIL_INVALID_CORR_MAP_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reg r;
        REG_INPARAS in = r.In();
        REG_OUTPARAS o{r.out.data()};
        c.breakIt(r, in, o);
        const std::vector<uint8_t> before = r.out;
        EXPECT_EQ(REG_RunRegistration(&in, &o), c.status);
        EXPECT_EQ(r.out, before);
    }
    EXPECT_EQ(REG_RunRegistration(nullptr, nullptr), static_cast<uint32_t>(REG_FAIL_INVALID_INPARA));
}

TEST(RegistrationLifeCycle, BuffersAndByteCounts) {
    REG_GLB_BUFFERS* block = REG_AllocateFixGlbBuffers();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->uiFixBufferBytes, sizeof(REG_GLB_BUFFERS) + sizeof(REG_GLBVAR));
    EXPECT_EQ(sizeof(REG_DEPTH_TO_RGB_MAP), 24u);
    REG_InitGlbVars(block);
    EXPECT_EQ(block->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(block->pstGlbVars->bEnableRegistration, 0);
    EXPECT_EQ(block->pstGlbVars->bIsRgbCameraLeft, 1);
    EXPECT_FLOAT_EQ(block->pstGlbVars->fYuv2rgbTransMatrix[9], 1.0f);
    REG_AllocateDynGlbBuffers(block, 1);
    EXPECT_EQ(block->uiDynBufferBytes, 7372800u + 921600u);
    ASSERT_EQ(REG_AllocateDynGlbBuffers_CaliParasPointer(block), 1);
    REG_AllocateDynGlbBuffers(block, 1);  // replaces, keeps the calibration record counted
    EXPECT_EQ(block->uiDynBufferBytes, 7372800u + 921600u + sizeof(CALIPARAS_REG));
    void* p = block;
    REG_ReleaseDynBuffers(&p);
    EXPECT_EQ(block->pstDepthToRgbMap, nullptr);
    EXPECT_EQ(block->uiDynBufferBytes, 0u);
    REG_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);

    block = REG_AllocateFixGlbBuffers();
    GLB_FailAllocationAfter(0);
    EXPECT_EQ(REG_AllocateDynGlbBuffers_CaliParasPointer(block), 0);
    GLB_FailAllocationAfter(-1);
    EXPECT_EQ(block->pstGlbVars->uiCaliParaLoadSuccFlag, static_cast<uint32_t>(REG_FAIL_INVALID_CALIPARA_POINTER));
    p = block;
    REG_ReleaseGlbBuffers(&p);
}

}  // namespace
