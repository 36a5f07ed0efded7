// The whole frame road through the exported calls, without calibration: synthetic bursts of
// known scenes go through init, dynamic configuration, run and release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "burst_builder.h"
#include "correction/correction_handle.h"
#include "correction/input_burst.h"
#include "correction/parameter_checks.h"
#include "correction/road_trace.h"
#include "correction/work_modes.h"
#include "correction_parameters.h"
#include "depth/auto_exposure.h"
#include "depth/confidence.h"
#include "depth/registration.h"
#include "temp_workdir.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;
using qo_test::BurstShape;

namespace {

constexpr BurstShape kSmall{.width = 13, .height = 7, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr BurstShape kVga{.width = 640, .height = 480, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};

// Abnormal bits of every frame without calibration: the coordinate maps cannot be built and the
// bad-point and lens modules have no calibration (nor has the gray FPN, on frames with gray).
constexpr unsigned kNoCaliAbnormal = CORR_ARITH_ABNORMAL_INVALID_COOR_MAP | CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL |
                                     CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL;

// One handle of a use case without calibration, configured with the default dynamic record,
// with descriptors for every output image (library-owned buffers unless a test changes them).
struct Road {
    Road(CORR_USECASE_ID usecase, const BurstShape& shape, const std::function<void(CORR_FIXPARA&)>& tweak = {}) {
        qo_test::FitToBurst(paras.fix, usecase, 4, shape);
        paras.fix.pcInCaliParas = nullptr;
        if (tweak) tweak(paras.fix);
        h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(succ, 0u);
        CORR_DYNPARA dyn{};
        PRE_SetDefaultDynamicParas(&dyn);
        dyn.fFusionErrorExpandMinTsh = 0.3f;
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
        EXPECT_EQ(succ | abn, 0u);
        for (CORR_OIMG* img : {&pc, &depth, &amp, &gray, &bg0, &bg1, &conf, &flag}) img->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutPointCloud = &pc;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutGray = &gray;
        out.pstOutBg[0] = &bg0;
        out.pstOutBg[1] = &bg1;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
    }
    ~Road() { qotcorrRelease(&h, 0); }

    // Gray and background outputs in caller buffers (declared USER at init with CallerGrayBg):
    // a gray or background frame tests its outputs before it prepares them, so library-owned
    // ones would not have been handed out yet.
    static void CallerGrayBg(CORR_FIXPARA& f) { f.eOutBufferType_Gray = f.eOutBufferType_Bg = OIMG_BUFFER_USER; }
    void GiveGrayBgBuffers() {
        for (auto [img, px] : {std::pair{&gray, &grayPx}, {&bg0, &bgPx[0]}, {&bg1, &bgPx[1]}}) {
            px->assign(pixels(), 0xBEEF);
            img->eBufferType = OIMG_BUFFER_USER;
            img->pcBuffer = reinterpret_cast<char*>(px->data());
        }
    }

    void Run(qo_test::Burst& burst, unsigned char log = 0) {
        qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, log);
    }
    GLB_BUFFERS& handle() const { return *static_cast<GLB_BUFFERS*>(h); }
    GLB_FIXVAR& vars() const { return *handle().pstGlbFixVars; }
    int pixels() const { return vars().usOutWidth * vars().usOutHeight; }
    template <class T>
    static const T* Px(const CORR_OIMG& img) {
        return reinterpret_cast<const T*>(img.pcBuffer);
    }

    qo_test::FixedParas paras;
    unsigned succ = 0, abn = 0;
    void* h = nullptr;
    CORR_OIMG pc{}, depth{}, amp{}, gray{}, bg0{}, bg1{}, conf{}, flag{};
    CORR_OUTDATAS out{};
    std::vector<uint16_t> grayPx, bgPx[2];
};

// A scene of two walls (left half and right half) and a dark patch without any signal.
qo_test::TofScene TwoWalls(std::vector<double> freqs, double leftMM, double rightMM, int width) {
    qo_test::TofScene s;
    s.freqsMHz = std::move(freqs);
    s.distanceMM = [=](int x, int) { return x < width / 2 ? leftMM : rightMM; };
    s.amplitude = [](int x, int y) { return x < 2 && y < 2 ? 0.0 : 1500.0; };
    return s;
}

bool Dark(int x, int y) { return x < 2 && y < 2; }

// Distance within one cycle of a frequency.
double Wrapped(double mm, double freqMHz) { return std::fmod(mm, 30000.0 * qo_test::UnitOfDepthMM(freqMHz)); }

// Confidence of the module for the frame's own depth, amplitude and flags.
std::vector<uint8_t> DirectConfidence(const Road& r, uint8_t ucHasDeAliasing) {
    void* block = CC_AllocateFixGlbBuffers();
    CC_InitGlbVars(block);
    CC_AllocateDynGlbBuffers(block);
    std::vector<uint8_t> c(r.pixels());
    CC_INPARAS in{};
    in.pThisGlbBuffer = block;
    in.pusDepth = Road::Px<uint16_t>(r.depth);
    in.pusAmp = Road::Px<uint16_t>(r.amp);
    in.pucFlag = Road::Px<FLAG_PIXEL>(r.flag);
    in.iWidth = r.vars().usOutWidth;
    in.iHeight = r.vars().usOutHeight;
    in.ucModFreqsNum = r.vars().ucModFreqsNum;
    in.ucHasDeAliasing = ucHasDeAliasing;
    in.fUnitOfDepthMM = r.vars().fUnitOfOutDepth;
    CC_OUTPARAS out{};
    out.pucConfidence = c.data();
    CC_CalculateConfidence(&in, &out, nullptr);
    CC_ReleaseGlbBuffers(&block);
    return c;
}

struct DepthCase {
    const char* name;
    CORR_USECASE_ID usecase;
    std::vector<double> freqs;
    BurstShape shape;
};

TEST(FrameRoad, KnownDistancesGiveDepthAmplitudeConfidenceAndFlags) {
    const DepthCase cases[] = {
        {"single frequency, small", CORR_USECASE_ID_SF, {80}, kSmall},
        {"single frequency, 640 x 480", CORR_USECASE_ID_SF, {80}, kVga},
        {"dual frequency, small", CORR_USECASE_ID_DF, {120, 80}, kSmall},
        {"dual frequency, 640 x 480", CORR_USECASE_ID_DF, {120, 80}, kVga},
    };
    const double leftMM = 1000.0, rightMM = 3000.0;
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        Road r(c.usecase, c.shape);
        qo_test::Burst burst = TwoWalls(c.freqs, leftMM, rightMM, c.shape.width).Build(c.usecase, c.shape);
        r.Run(burst);
        const bool fused = c.freqs.size() > 1;
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(r.abn, kNoCaliAbnormal | CORR_ARITH_ABNORMAL_CALC_POINTCLOUD);

        const _DEPTH_INFO& info = r.depth.stInfo.stDepthInfo;
        ASSERT_GT(info.fUnitOfDepth, 0.0f);
        // One frequency sees the far wall within its own cycle; the fusion resolves it.
        const double left = fused ? leftMM : Wrapped(leftMM, c.freqs[0]);
        const double right = fused ? rightMM : Wrapped(rightMM, c.freqs[0]);
        const auto* d = Road::Px<uint16_t>(r.depth);
        const auto* a = Road::Px<uint16_t>(r.amp);
        const auto* f = Road::Px<uint8_t>(r.flag);
        const auto* conf = Road::Px<uint8_t>(r.conf);
        const int w = c.shape.width;
        for (int i = 0; i < r.pixels(); ++i) {
            const int x = i % w, y = i / w;
            // The unmirrored full-resolution pipeline marks no pixel, not even the dark ones.
            ASSERT_EQ(f[i], 0) << i;
            if (Dark(x, y)) {
                ASSERT_LE(a[i], 1) << i;
                continue;
            }
            ASSERT_NEAR(d[i] * info.fUnitOfDepth, x < w / 2 ? left : right, 1.5) << i;
            ASSERT_NEAR(a[i], 1500, 2) << i;
        }
        EXPECT_EQ(std::vector<uint8_t>(conf, conf + r.pixels()), DirectConfidence(r, fused ? 1 : 0));
        EXPECT_GT(conf[r.pixels() - 1], conf[0]);  // a bright pixel beats the dark patch

        EXPECT_EQ(info.eOutDepthValueType, DEPTH_VALUE_XYR);
        for (size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(info.fModFreqMHZ[k], k < c.freqs.size() ? c.freqs[k] : 0.0);
        EXPECT_FLOAT_EQ(info.fLensParas[0], 528.0f);
        EXPECT_FLOAT_EQ(info.fLensParas[2], c.shape.width * 0.5f);
        EXPECT_FLOAT_EQ(r.conf.stInfo.fConfidenceInt2Float, 1.0f / 255.0f);
        ASSERT_NE(r.out.pcOutParasLn, nullptr);
        EXPECT_EQ(r.out.usOutParasLnBytes, 116);
        EXPECT_EQ(std::string(r.out.pcOutParasLn, 2), "CO");
    }
}

TEST(FrameRoad, Depth16AndXyzOutputs) {
    const qo_test::TofScene scene = TwoWalls({120, 80}, 1000.0, 3000.0, kSmall.width);
    {
        Road r(CORR_USECASE_ID_DF, kSmall, [](CORR_FIXPARA& f) { f.eOutDepthType = DEPTH_TYPE_DEPTH16; });
        qo_test::Burst burst = scene.Build(CORR_USECASE_ID_DF, kSmall);
        r.Run(burst);
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(r.depth.eDataType, OIMG_DTYPE_DEPTH16);
        EXPECT_FLOAT_EQ(r.depth.stInfo.stDepthInfo.fUnitOfDepth, 1.0f);
        const auto* d = Road::Px<uint16_t>(r.depth);
        const auto* conf = Road::Px<uint8_t>(r.conf);
        const int last = r.pixels() - 1;  // right wall
        EXPECT_NEAR(d[last] & 0x1FFF, 3000, 2);
        const unsigned c = conf[last] >> 5;
        EXPECT_EQ(d[last] >> 13, c == 7 ? 0u : c + 1);
    }
    {
        // XYZ: the depth becomes the point cloud's Z, shorter than the radial distance off-axis.
        Road r(CORR_USECASE_ID_DF, kSmall, [](CORR_FIXPARA& f) { f.eOutDepthValueType = DEPTH_VALUE_XYZ; });
        qo_test::Burst burst = scene.Build(CORR_USECASE_ID_DF, kSmall);
        r.Run(burst);
        EXPECT_EQ(r.succ, 0u);
        const _DEPTH_INFO& info = r.depth.stInfo.stDepthInfo;
        EXPECT_EQ(info.eOutDepthValueType, DEPTH_VALUE_XYZ);
        const auto* d = Road::Px<uint16_t>(r.depth);
        const auto* pts = Road::Px<float>(r.pc);
        const int w = kSmall.width;
        const int corner = (kSmall.height - 1) * w + (w - 1);
        EXPECT_NEAR(d[corner], std::trunc(pts[3 * corner + 2] / info.fUnitOfDepth), 1);
        // Pixel centre at 12 - 6.5 = 5.5 and 6 - 3.5 = 2.5 from the optical axis, focal length 528.
        const double ray = std::sqrt(1 + (5.5 * 5.5 + 2.5 * 2.5) / (528.0 * 528.0));
        EXPECT_NEAR(d[corner] * info.fUnitOfDepth, 3000.0 / ray, 2.0);
    }
}

TEST(FrameRoad, GrayAndBackgroundUseCases) {
    struct Case {
        const char* name;
        CORR_USECASE_ID usecase;
        CORR_PIXEL_GRAYBG_MODE mode;
        int gray;  // -1: no gray output expected
        int bg;
    } cases[] = {
        {"gray", CORR_USECASE_ID_GRAY, CORR_PIXEL_GRAYBG_MODE_NORMAL, 1000, -1},
        {"gray, zero level above", CORR_USECASE_ID_GRAY, CORR_PIXEL_GRAYBG_MODE_2048DOWN, 2048 - 1000, -1},
        {"background", CORR_USECASE_ID_BG, CORR_PIXEL_GRAYBG_MODE_2048UP, -1, 0},  // 300 below the zero level
        {"background, normal", CORR_USECASE_ID_BG, CORR_PIXEL_GRAYBG_MODE_NORMAL, -1, 300},
        {"gray with its background subtracted", CORR_USECASE_ID_GRAY_BG, CORR_PIXEL_GRAYBG_MODE_NORMAL, 700, 300},
    };
    for (const BurstShape& shape : {kSmall, kVga}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " " << shape.width);
            Road r(c.usecase, shape, [&](CORR_FIXPARA& f) {
                f.ePixelGrayBgMode = c.mode;
                f.usPixelGrayBgZeroValue = 2048;
                Road::CallerGrayBg(f);
            });
            r.GiveGrayBgBuffers();
            qo_test::TofScene scene;
            qo_test::Burst burst = scene.Build(c.usecase, shape);
            r.Run(burst);
            EXPECT_EQ(r.succ, 0u);
            EXPECT_EQ(r.abn & ~(kNoCaliAbnormal | CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL), 0u);
            const int n = r.pixels();
            // A gray output the use case does not have is left as the caller gave it; backgrounds
            // are reconciled only up to the use case's count.
            EXPECT_EQ(r.grayPx, std::vector<uint16_t>(n, c.gray >= 0 ? c.gray : 0xBEEF));
            EXPECT_EQ(r.bgPx[0], std::vector<uint16_t>(n, c.bg >= 0 ? c.bg : 0xBEEF));
        }
    }
}

TEST(FrameRoad, TwoBackgroundsInLibraryBuffersKeepTheirOwnPixels) {
    const CORR_USECASE_ID usecase = CORR_USECASE_ID_BG_GRAY_BG_SF;
    Road r(usecase, kSmall);
    qo_test::Burst burst = TwoWalls({80}, 1000.0, 1200.0, kSmall.width).Build(usecase, kSmall);
    const uint16_t values[2] = {300, 500};
    for (int k = 0; k < 2; ++k) burst.FillImage(qotcorrGetUsecaseBackgroundIdx(usecase, 4, k), values[k]);
    r.Run(burst);
    EXPECT_EQ(r.succ, 0u);
    ASSERT_NE(r.bg0.pcBuffer, nullptr);
    ASSERT_NE(r.bg1.pcBuffer, nullptr);
    EXPECT_NE(r.bg0.pcBuffer, r.bg1.pcBuffer);
    const int n = r.pixels();
    const auto* b0 = Road::Px<uint16_t>(r.bg0);
    const auto* b1 = Road::Px<uint16_t>(r.bg1);
    EXPECT_EQ(std::vector<uint16_t>(b0, b0 + n), std::vector<uint16_t>(n, 300));
    EXPECT_EQ(std::vector<uint16_t>(b1, b1 + n), std::vector<uint16_t>(n, 500));
    // The gray image has the background of its own integration time subtracted.
    const auto* g = Road::Px<uint16_t>(r.gray);
    EXPECT_EQ(g[0], 1000 - values[r.vars().ucValidBgId]);
}

TEST(FrameRoad, UnusableGrayOutput) {
    qo_test::TofScene scene;
    {
        // Gray only, gray not wanted this frame: the frame fails and nothing else runs.
        Road r(CORR_USECASE_ID_GRAY, kSmall);
        r.gray.eBufferType = OIMG_BUFFER_NULL;
        qo_test::Burst burst = scene.Build(CORR_USECASE_ID_GRAY, kSmall);
        r.Run(burst);
        EXPECT_EQ(r.succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER));
        EXPECT_EQ(r.amp.pcBuffer, nullptr);  // no output image was prepared
    }
    {
        // Declared INNER but handed over without its buffer: usability is tested before the
        // output images are prepared, so the gray-only frame fails.
        Road r(CORR_USECASE_ID_GRAY, kSmall);
        qo_test::Burst burst = scene.Build(CORR_USECASE_ID_GRAY, kSmall);
        r.Run(burst);
        EXPECT_EQ(r.succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_OUT_GRAY_POINTER));
        EXPECT_EQ(r.gray.pcBuffer, nullptr);
    }
    {
        // A depth frame whose gray output has no buffer: depth is produced, the gray image skipped.
        Road r(CORR_USECASE_ID_SF_GRAY, kSmall, [](CORR_FIXPARA& f) { f.eOutBufferType_Gray = OIMG_BUFFER_USER; });
        r.gray.eBufferType = OIMG_BUFFER_USER;
        qo_test::TofScene sf = TwoWalls({80}, 1000.0, 1200.0, kSmall.width);
        qo_test::Burst burst = sf.Build(CORR_USECASE_ID_SF_GRAY, kSmall);
        r.Run(burst);
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(r.abn & (CORR_ARITH_ABNORMAL_INVALID_OUT_GRAY_POINTER | CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE),
                  static_cast<unsigned>(CORR_ARITH_ABNORMAL_INVALID_OUT_GRAY_POINTER |
                                        CORR_ARITH_ABNORMAL_BUFFER_TYPE_USER_BUT_NO_ALLOCATE));
        EXPECT_NEAR(Road::Px<uint16_t>(r.depth)[r.pixels() - 1] * r.depth.stInfo.stDepthInfo.fUnitOfDepth, 1200.0, 1.5);
    }
}

TEST(FrameRoad, PointCloudGivenButSwitchedOff) {
    Road r(CORR_USECASE_ID_SF, kSmall, [](CORR_FIXPARA& f) { f.eOutBufferType_PointCloud = OIMG_BUFFER_NULL; });
    std::vector<float> cloud(3 * r.pixels(), 7.0f);
    r.pc.eBufferType = OIMG_BUFFER_USER;
    r.pc.pcBuffer = reinterpret_cast<char*>(cloud.data());
    qo_test::Burst burst = TwoWalls({80}, 1000.0, 1200.0, kSmall.width).Build(CORR_USECASE_ID_SF, kSmall);
    r.Run(burst);
    EXPECT_EQ(r.succ, 0u);
    EXPECT_NE(r.abn & CORR_ARITH_ABNORMAL_CALC_POINTCLOUD, 0u);
    // A point cloud the handle does not compute is not written: the caller's buffer stays as given.
    EXPECT_EQ(cloud, std::vector<float>(3 * r.pixels(), 7.0f));
    EXPECT_EQ(r.pc.eBufferType, OIMG_BUFFER_NULL);  // for good: the next frame does not restore it
    r.Run(burst);
    EXPECT_EQ(r.pc.eBufferType, OIMG_BUFFER_NULL);
}

// Every work mode writes its own images and no others: a caller's buffer for an image the frame
// does not make (depth, amplitude, confidence, flags and point cloud of a gray or background
// frame; gray or backgrounds a depth burst does not carry; a point cloud the handle does not
// compute) stays exactly as the caller left it, and each image the frame makes is written.
TEST(FrameRoad, CallerBuffersOfImagesAFrameDoesNotMakeStayAsGiven) {
    enum Image { kPc, kDepth, kAmp, kGray, kBg0, kConf, kFlag, kImages };
    constexpr unsigned kDepthImages = 1u << kPc | 1u << kDepth | 1u << kAmp | 1u << kConf | 1u << kFlag;
    const struct Case {
        CORR_USECASE_ID usecase;
        std::vector<double> freqs;
        bool pointCloud;
        unsigned written;  // bits of Image
    } cases[] = {
        {CORR_USECASE_ID_GRAY, {}, true, 1u << kGray},
        {CORR_USECASE_ID_BG, {}, true, 1u << kBg0},
        {CORR_USECASE_ID_GRAY_BG, {}, true, 1u << kGray | 1u << kBg0},
        {CORR_USECASE_ID_SF, {80}, true, kDepthImages},
        {CORR_USECASE_ID_SF, {80}, false, kDepthImages & ~(1u << kPc)},
        {CORR_USECASE_ID_SF_GRAY, {80}, true, kDepthImages | 1u << kGray},
        {CORR_USECASE_ID_SF_BG, {80}, true, kDepthImages | 1u << kBg0},
        {CORR_USECASE_ID_DF, {120, 80}, true, kDepthImages},
        {CORR_USECASE_ID_DF_GRAY_BG, {120, 80}, false, (kDepthImages & ~(1u << kPc)) | 1u << kGray | 1u << kBg0},
        {CORR_USECASE_ID_TF, {120, 80, 60}, true, kDepthImages},
        {CORR_USECASE_ID_FF_GRAY, {120, 80, 60, 48}, true, kDepthImages | 1u << kGray},
    };
    constexpr char kSentinel = 0x5A;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "use case " << c.usecase << (c.pointCloud ? "" : ", no point cloud"));
        Road r(c.usecase, kSmall, [&](CORR_FIXPARA& f) {
            for (OUT_IMAGE_BUFFER_TYPE* t : {&f.eOutBufferType_PointCloud, &f.eOutBufferType_Depth, &f.eOutBufferType_Amp,
                                             &f.eOutBufferType_Gray, &f.eOutBufferType_Bg, &f.eOutBufferType_Confidence,
                                             &f.eOutBufferType_Flag})
                *t = OIMG_BUFFER_USER;
            if (!c.pointCloud) f.eOutBufferType_PointCloud = OIMG_BUFFER_NULL;
        });
        const std::size_t n = r.pixels();
        const std::size_t bytes[kImages] = {12 * n, 2 * n, 2 * n, 2 * n, 2 * n, n, n};
        CORR_OIMG* imgs[kImages] = {&r.pc, &r.depth, &r.amp, &r.gray, &r.bg0, &r.conf, &r.flag};
        std::vector<char> px[kImages];
        for (int i = 0; i < kImages; ++i) {
            px[i].assign(bytes[i], kSentinel);
            imgs[i]->eBufferType = OIMG_BUFFER_USER;
            imgs[i]->pcBuffer = px[i].data();
        }
        r.out.pstOutBg[1] = nullptr;
        qo_test::TofScene scene = TwoWalls(c.freqs, 1000.0, 1200.0, kSmall.width);
        qo_test::Burst burst = scene.Build(c.usecase, kSmall);
        r.Run(burst);
        EXPECT_EQ(r.succ, 0u);
        for (int i = 0; i < kImages; ++i) {
            const bool asGiven = std::all_of(px[i].begin(), px[i].end(), [&](char b) { return b == kSentinel; });
            EXPECT_EQ(asGiven, (c.written >> i & 1u) == 0) << "image " << i;
        }
    }
}

// A depth descriptor whose type says it wants no image (NULL, or an unknown value the frame takes
// as NULL) is never written through the buffer left in it: after a first frame into a caller's
// buffer, that buffer stays as the caller filled it, whichever conversion the depth takes (none,
// DEPTH16 packing, Z from the point cloud), on the one- and two-frequency roads.
TEST(FrameRoad, ADepthDescriptorThatWantsNoImageIsNeverWritten) {
    const auto callerDepth = [](CORR_FIXPARA& f) { f.eOutBufferType_Depth = OIMG_BUFFER_USER; };
    const struct {
        const char* name;
        CORR_USECASE_ID usecase;
        std::vector<double> freqs;
        std::function<void(CORR_FIXPARA&)> tweak;
    } roads[] = {
        {"16-bit, one frequency", CORR_USECASE_ID_SF, {80}, callerDepth},
        {"DEPTH16, one frequency", CORR_USECASE_ID_SF, {80},
         [&](CORR_FIXPARA& f) {
             callerDepth(f);
             f.eOutDepthType = DEPTH_TYPE_DEPTH16;
         }},
        {"DEPTH16, two frequencies", CORR_USECASE_ID_DF, {120, 80},
         [&](CORR_FIXPARA& f) {
             callerDepth(f);
             f.eOutDepthType = DEPTH_TYPE_DEPTH16;
         }},
        {"XYZ, one frequency", CORR_USECASE_ID_SF, {80},
         [&](CORR_FIXPARA& f) {
             callerDepth(f);
             f.eOutDepthValueType = DEPTH_VALUE_XYZ;
         }},
    };
    constexpr uint16_t kCanary = 0x5A5A;
    for (const auto& road : roads) {
        for (const OUT_IMAGE_BUFFER_TYPE wantsNone : {OIMG_BUFFER_NULL, static_cast<OUT_IMAGE_BUFFER_TYPE>(7)}) {
            SCOPED_TRACE(testing::Message() << road.name << ", type " << wantsNone);
            Road r(road.usecase, kSmall, road.tweak);
            std::vector<uint16_t> caller(r.pixels(), 0);
            r.depth.eBufferType = OIMG_BUFFER_USER;
            r.depth.pcBuffer = reinterpret_cast<char*>(caller.data());
            const qo_test::TofScene scene = TwoWalls(road.freqs, 1000.0, 1400.0, kSmall.width);
            qo_test::Burst burst = scene.Build(road.usecase, kSmall);
            r.Run(burst);
            ASSERT_EQ(r.succ, 0u);
            ASSERT_NE(caller[r.pixels() - 1], 0) << "the first frame wrote the caller's depth";

            std::fill(caller.begin(), caller.end(), kCanary);
            r.depth.eBufferType = wantsNone;
            r.Run(burst);
            EXPECT_NE(r.succ & CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER, 0u);
            EXPECT_EQ(r.depth.eBufferType, OIMG_BUFFER_NULL);
            EXPECT_TRUE(std::all_of(caller.begin(), caller.end(), [](uint16_t v) { return v == kCanary; }))
                << "the caller's buffer was written";
        }
    }
}

TEST(FrameRoad, TooFewFrequenciesForTheWorkMode) {
    qo_test::TempWorkDir dir;
    Road r(CORR_USECASE_ID_DF, kSmall);
    std::vector<uint16_t> sentinel(r.pixels(), 0x5A5A);
    r.depth.eBufferType = OIMG_BUFFER_USER;
    r.depth.pcBuffer = reinterpret_cast<char*>(sentinel.data());
    r.vars().ucModFreqsNum = 1;  // a frame that reports one frequency
    MAINC_RunWorkMode(&r.handle(), &r.out, &r.succ, &r.abn, 1);
    EXPECT_EQ(r.succ, static_cast<unsigned>(CORR_ARITH_FAIL_MULTI_FREQS_INVALID_INPUT_FREQS_NUM));
    EXPECT_EQ(sentinel, std::vector<uint16_t>(r.pixels(), 0x5A5A));  // no image written
    const std::string log = dir.Read(kRunLogFile);
    EXPECT_NE(log.find("the input iFreqsNum = 1 (< 2)"), std::string::npos);
    EXPECT_NE(log.find("2 frequency work mode run failure!"), std::string::npos);
    EXPECT_NE(log.find("Dual frequency work mode run failure!"), std::string::npos);
}

// ------------------------------------------------------------------------------------------
// Order of the steps
// ------------------------------------------------------------------------------------------

std::vector<std::string>* g_steps = nullptr;

void Record(const char* step, int freq) { g_steps->push_back(freq < 0 ? step : step + std::to_string(freq)); }

struct TraceSteps {
    std::vector<std::string> steps;
    TraceSteps() {
        g_steps = &steps;
        MAINC_SetRoadStepObserver(Record);
    }
    ~TraceSteps() {
        MAINC_SetRoadStepObserver(nullptr);
        g_steps = nullptr;
    }
};

using Steps = std::vector<std::string>;

TEST(FrameRoad, StepOrderOfEachWorkMode) {
    const Steps depthTail = {"DepthToOutput", "CorrectDepth", "CorrectAmplitude", "Mirror", "CC"};
    // One frequency de-aliases its depth (on by default) right after the depth corrections.
    const Steps sfTail = {"DepthToOutput", "CorrectDepth", "SDA", "CorrectAmplitude", "Mirror", "CC"};
    const auto join = [](std::initializer_list<Steps> parts) {
        Steps all;
        for (const Steps& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const struct {
        CORR_USECASE_ID usecase;
        std::vector<double> freqs;
        Steps expected;
    } cases[] = {
        {CORR_USECASE_ID_GRAY, {}, {"Gray"}},
        {CORR_USECASE_ID_BG, {}, {"Bg0"}},
        {CORR_USECASE_ID_GRAY_BG, {}, {"GrayBg"}},
        {CORR_USECASE_ID_SF, {80}, join({{"DMB0", "PDP0", "SP0"}, sfTail, {"CPC", "DepthInfo"}})},
        {CORR_USECASE_ID_SF_GRAY, {80}, join({{"DMB0", "PDP0", "SP0"}, sfTail, {"Gray", "CPC", "DepthInfo"}})},
        {CORR_USECASE_ID_DF, {120, 80},
         join({{"DMB0", "PDP0", "SP0", "DMB1", "PDP1", "SP1", "Median", "MFF"}, depthTail, {"CPC", "DepthInfo"}})},
        {CORR_USECASE_ID_DF_GRAY_BG, {120, 80},
         join({{"DMB0", "PDP0", "SP0", "DMB1", "PDP1", "SP1", "Median", "MFF"}, depthTail,
               {"GrayBg", "CPC", "DepthInfo"}})},
        {CORR_USECASE_ID_TF, {120, 80, 60},
         join({{"DMB0", "PDP0", "SP0", "DMB1", "PDP1", "SP1", "DMB2", "PDP2", "SP2", "Median", "MFF"}, depthTail,
               {"CPC", "DepthInfo"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usecase);
        Road r(c.usecase, kSmall, Road::CallerGrayBg);
        r.GiveGrayBgBuffers();
        qo_test::TofScene scene = TwoWalls(c.freqs, 1000.0, 1100.0, kSmall.width);
        qo_test::Burst burst = scene.Build(c.usecase, kSmall);
        TraceSteps trace;
        r.Run(burst);
        EXPECT_EQ(r.succ, 0u);
        EXPECT_EQ(trace.steps, c.expected);
    }
}

TEST(FrameRoad, FailingStepSkipsEveryLaterDepthStep) {
    Road r(CORR_USECASE_ID_DF, kSmall);
    qo_test::Burst burst = TwoWalls({120, 80}, 1000.0, 1100.0, kSmall.width).Build(CORR_USECASE_ID_DF, kSmall);
    r.vars().cIn1stPhaseId[1] = -1;  // frequency 1 has no phase images
    TraceSteps trace;
    r.Run(burst);
    EXPECT_EQ(r.succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_PHASE_POINTER | CORR_ARITH_FAIL_INVALID_PHASE_DIFF));
    EXPECT_EQ(trace.steps, (Steps{"DMB0", "PDP0", "SP0", "Median"}));
    // Nothing after the failure touched the outputs: they stay as prepared (cleared).
    const auto* d = Road::Px<uint16_t>(r.depth);
    EXPECT_EQ(std::vector<uint16_t>(d, d + r.pixels()), std::vector<uint16_t>(r.pixels(), 0));
}

// Depth, point cloud and confidence (and, with several frequencies, amplitude and flag) are
// cleared at the end of a depth frame, and only where the frame did not write them: a frame that
// stops early must still leave them cleared, not holding the previous frame's pixels. (A
// single-frequency frame whose pipeline failed still converts its depth, so there only the point
// cloud and the confidence are left cleared.)
TEST(FrameRoad, FrameStoppedEarlyLeavesUnwrittenOutputsCleared) {
    const struct {
        CORR_USECASE_ID usecase;
        std::vector<double> freqs;
        int brokenFreq;
        bool depthCleared;
    } cases[] = {{CORR_USECASE_ID_SF, {80}, 0, false}, {CORR_USECASE_ID_DF, {120, 80}, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usecase);
        Road r(c.usecase, kSmall);
        qo_test::Burst burst = TwoWalls(c.freqs, 1000.0, 1100.0, kSmall.width).Build(c.usecase, kSmall);
        r.Run(burst);
        ASSERT_EQ(r.succ, 0u);
        const auto* d = Road::Px<uint16_t>(r.depth);
        const auto* cloud = Road::Px<float>(r.pc);
        ASSERT_NE(cloud, nullptr);
        ASSERT_NE(std::vector<uint16_t>(d, d + r.pixels()), std::vector<uint16_t>(r.pixels(), 0));
        ASSERT_NE(std::vector<float>(cloud, cloud + 3 * r.pixels()), std::vector<float>(3 * r.pixels(), 0.0f));

        r.vars().cIn1stPhaseId[c.brokenFreq] = -1;
        r.succ = 0;
        // Leftovers the stopped frame must not hand back.
        auto* amp = const_cast<uint16_t*>(Road::Px<uint16_t>(r.amp));
        auto* flag = const_cast<uint8_t*>(Road::Px<uint8_t>(r.flag));
        auto* conf = const_cast<uint8_t*>(Road::Px<uint8_t>(r.conf));
        ASSERT_NE(amp, nullptr);
        ASSERT_NE(flag, nullptr);
        ASSERT_NE(conf, nullptr);
        std::fill(amp, amp + r.pixels(), uint16_t{0xABCD});
        std::fill(flag, flag + r.pixels(), uint8_t{0xAB});
        std::fill(conf, conf + r.pixels(), uint8_t{0xAB});
        r.Run(burst);
        EXPECT_NE(r.succ, 0u);
        EXPECT_EQ(std::vector<uint8_t>(conf, conf + r.pixels()), std::vector<uint8_t>(r.pixels(), 0));
        if (c.depthCleared) {
            EXPECT_EQ(std::vector<uint16_t>(d, d + r.pixels()), std::vector<uint16_t>(r.pixels(), 0));
            EXPECT_EQ(std::vector<uint16_t>(amp, amp + r.pixels()), std::vector<uint16_t>(r.pixels(), 0));
            EXPECT_EQ(std::vector<uint8_t>(flag, flag + r.pixels()), std::vector<uint8_t>(r.pixels(), 0));
        }
        EXPECT_EQ(std::vector<float>(cloud, cloud + 3 * r.pixels()), std::vector<float>(3 * r.pixels(), 0.0f));
    }
}

// The five-point median of the lowest frequency's depth must act on the whole image before the
// fusion: a lone spike takes its neighbours' value, every other pixel the median of itself and
// its four direct neighbours (edges replicated).
struct MedianProbe {
    const Road* road = nullptr;
    std::vector<int32_t> before, after;
    const int32_t* Lowest() const {
        return road->handle().pstGlbDynBuffers->piDepths[road->vars().iSortedModFreqsIDArray[0]];
    }
};
MedianProbe* g_median = nullptr;

void ProbeMedian(const char* step, int) {
    const int n = g_median->road->pixels();
    const std::string s = step;
    if (s == "Median") g_median->before.assign(g_median->Lowest(), g_median->Lowest() + n);
    if (s == "MFF") g_median->after.assign(g_median->Lowest(), g_median->Lowest() + n);
}

TEST(FrameRoad, LowestFrequencyDepthIsMedianFilteredBeforeFusion) {
    const int w = kSmall.width, hgt = kSmall.height;
    const int spike = 3 * w + 6;
    qo_test::TofScene scene;
    scene.freqsMHz = {120, 80};
    scene.distanceMM = [=](int x, int y) { return y * w + x == spike ? 1300.0 : x < w / 2 ? 1000.0 : 1100.0; };
    Road r(CORR_USECASE_ID_DF, kSmall);
    qo_test::Burst burst = scene.Build(CORR_USECASE_ID_DF, kSmall);
    MedianProbe probe;
    probe.road = &r;
    g_median = &probe;
    MAINC_SetRoadStepObserver(ProbeMedian);
    r.Run(burst);
    MAINC_SetRoadStepObserver(nullptr);
    g_median = nullptr;
    EXPECT_EQ(r.succ, 0u);
    ASSERT_EQ(probe.before.size(), static_cast<size_t>(w * hgt));
    ASSERT_EQ(probe.after.size(), probe.before.size());
    ASSERT_NE(probe.before[spike], probe.before[spike - 1]);  // the spike is there before
    const auto at = [&](int x, int y) {
        return probe.before[std::clamp(y, 0, hgt - 1) * w + std::clamp(x, 0, w - 1)];
    };
    for (int y = 0; y < hgt; ++y) {
        for (int x = 0; x < w; ++x) {
            int32_t v[5] = {at(x, y), at(x, y - 1), at(x - 1, y), at(x + 1, y), at(x, y + 1)};
            std::sort(v, v + 5);
            ASSERT_EQ(probe.after[y * w + x], v[2]) << x << "," << y;
        }
    }
}

// ------------------------------------------------------------------------------------------
// Missing shared work images end a depth frame with a failure bit, never silently.
// ------------------------------------------------------------------------------------------

TEST(FrameRoad, MissingWorkImagesFailTheFrame) {
    const struct {
        CORR_USECASE_ID usecase;
        std::vector<double> freqs;
        int32_t* GLB_DYN_BUFFERS::*single;
        int index;  // entry of piDepths, or -1 for the single image
    } cases[] = {
        {CORR_USECASE_ID_SF, {80}, nullptr, 0},
        {CORR_USECASE_ID_DF, {120, 80}, nullptr, 1},
        {CORR_USECASE_ID_DF, {120, 80}, &GLB_DYN_BUFFERS::piDepthFusion, -1},
    };
    for (const auto& c : cases) {
        Road r(c.usecase, kSmall);
        qo_test::Burst burst = TwoWalls(c.freqs, 1000.0, 1100.0, kSmall.width).Build(c.usecase, kSmall);
        GLB_DYN_BUFFERS& dyn = *r.handle().pstGlbDynBuffers;
        int32_t*& slot = c.index >= 0 ? dyn.piDepths[c.index] : dyn.*c.single;
        int32_t* const kept = slot;
        slot = nullptr;
        TraceSteps trace;
        r.Run(burst);
        slot = kept;  // handed back for the release
        EXPECT_EQ(r.succ, static_cast<unsigned>(CORR_ARITH_FAIL_ALLOCATE)) << c.usecase << " " << c.index;
        EXPECT_TRUE(trace.steps.empty());
    }
}

}  // namespace

// ---- Auto exposure and registration on the road ----------------------------------------------

namespace {

// The handle's dynamic record: the defaults with the given changes.
void Configure(Road& r, const std::function<void(CORR_DYNPARA&)>& change) {
    CORR_DYNPARA dyn{};
    PRE_SetDefaultDynamicParas(&dyn);
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    change(dyn);
    qotcorrSetDynamicConfig(r.h, &dyn, &r.succ, &r.abn, 0);
    ASSERT_EQ(r.succ | r.abn, 0u);
}

const AE_GLBVAR& AEVarsOf(const Road& r) { return *static_cast<AE_GLB_BUFFERS*>(r.handle().pGlbBuffer_AE)->pstGlbVars; }

}  // namespace

TEST(FrameRoad, AutoExposureSettingsFollowTheDynamicRecord) {
    Road r(CORR_USECASE_ID_SF, kSmall);
    EXPECT_EQ(AEVarsOf(r).bEnableCorrect, 0);
    Configure(r, [](CORR_DYNPARA& d) {
        d.ucEnableAE = 1;
        d.usAERoiXMin = 2, d.usAERoiYMin = 3, d.usAERoiXMax = 600, d.usAERoiYMax = 400;
        d.usAEOverExposureThres = 300, d.usAEOptAmpThres = 500, d.usAEContrast = 50;
    });
    const AE_GLBVAR& v = AEVarsOf(r);
    EXPECT_EQ(v.bEnableCorrect, 1);
    EXPECT_EQ(v.rsAERoiRect.sXL, 2);
    EXPECT_EQ(v.rsAERoiRect.sYT, 3);
    EXPECT_EQ(v.rsAERoiRect.sXR, 600);
    EXPECT_EQ(v.rsAERoiRect.sYB, 400);
    EXPECT_EQ(v.usOverExposurePhaseThres, 300);
    EXPECT_EQ(v.usOptimalAmpl, 500);
    EXPECT_EQ(v.usContrastThres, 50);
    EXPECT_EQ(v.usOverExposureGrayThres, 2000);
    // The phase mean borrows the first amplitude work image.
    const auto* ae = static_cast<AE_GLB_BUFFERS*>(r.handle().pGlbBuffer_AE);
    EXPECT_EQ(ae->pusPhaseMeanImg, r.handle().pstGlbDynBuffers->pusAmps[0]);
    EXPECT_EQ(ae->bAllocate_PhaseMeanImg, 0);
}

TEST(FrameRoad, AutoExposureProposesFromTheDepthFrame) {
    // The sensor record says 1000 us for every sub-frame; the optimal amplitude is 200.
    struct Case {
        const char* name;
        CORR_USECASE_ID usecase;
        std::vector<double> freqs;
        double amplitude;
        uint16_t next;
    } cases[] = {
        {"dim single frequency: longer", CORR_USECASE_ID_SF, {80}, 100, 2000},
        {"bright single frequency: shorter", CORR_USECASE_ID_SF, {80}, 1500, 150},
        {"dim dual frequency: both frequencies", CORR_USECASE_ID_DF, {120, 80}, 100, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road r(c.usecase, kVga);
        qo_test::TofScene scene;
        scene.freqsMHz = c.freqs;
        scene.distanceMM = [](int, int) { return 1200.0; };
        scene.amplitude = [a = c.amplitude](int, int) { return a; };
        qo_test::Burst burst = scene.Build(c.usecase, kVga);
        r.Run(burst);  // switched off: the frame's own times, no update
        ASSERT_EQ(r.succ, 0u);
        EXPECT_EQ(r.out.ucSetAEIntTimeFlag, 0);
        uint16_t frameTimes[7];
        std::copy(std::begin(r.out.usAEIntTimeUS), std::end(r.out.usAEIntTimeUS), frameTimes);
        EXPECT_EQ(frameTimes[0], 1000);

        Configure(r, [](CORR_DYNPARA& d) { d.ucEnableAE = 1; });
        r.Run(burst);
        ASSERT_EQ(r.succ, 0u);
        EXPECT_EQ(r.out.ucSetAEIntTimeFlag, 1);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(r.out.usAEIntTimeUS[k], k < static_cast<int>(c.freqs.size()) ? c.next : frameTimes[k]) << k;
    }
}

TEST(FrameRoad, GrayAutoExposureFollowsTheGrayScene) {
    // Every frame carries 1000 us (its embedded data). Gray values are distances from 0 (normal
    // coding) against the gray target of 400; a block with more than 1% of its pixels beyond the
    // over-exposure distance of 2000 is over-exposed. The proposal, by hand:
    //   not over-exposed: 1000 x 400 / (largest block mean), onto the 50 us grid, held to
    //   50 .. 2000; over-exposed: 0.6 x 1000 = 600. A first proposal is not averaged; one within
    //   20 us of the current time is no proposal (the frame's own time is reported).
    struct Case {
        const char* name;
        CORR_USECASE_ID usecase;
        std::vector<double> freqs;
        uint16_t grayLevel;
        uint8_t update;
        uint16_t gray;   // entry 4
        uint16_t phase;  // entry 0
    } cases[] = {
        // Phases too: their amplitude 1500 marks no gray pixel abnormal.
        {"single frequency with gray", CORR_USECASE_ID_SF_GRAY, {80}, 1000, 1, 400, 150},
        // Gray only: no amplitude, so nothing is marked and every pixel counts.
        {"gray only, dark: longer", CORR_USECASE_ID_GRAY, {}, 100, 1, 2000, 0},             // 4000, held at 2000
        {"gray only, bright: shorter", CORR_USECASE_ID_GRAY, {}, 800, 1, 500, 0},           // 500
        {"gray only, well exposed: unchanged", CORR_USECASE_ID_GRAY, {}, 400, 0, 1000, 0},  // 1000, no proposal
        {"gray only, saturated: shorter", CORR_USECASE_ID_GRAY, {}, 4000, 1, 600, 0},       // over-exposed
    };
    // Two blocks of 40 x 40 side by side; the default region is the whole image.
    constexpr BurstShape kTwoBlocks{.width = 80, .height = 40, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road r(c.usecase, kTwoBlocks, Road::CallerGrayBg);
        r.GiveGrayBgBuffers();
        Configure(r, [](CORR_DYNPARA& d) { d.ucEnableAE = 1; });
        qo_test::TofScene scene;
        scene.freqsMHz = c.freqs;
        scene.distanceMM = [](int, int) { return 1200.0; };
        scene.gray = c.grayLevel;
        qo_test::Burst burst = scene.Build(c.usecase, kTwoBlocks);
        r.Run(burst);
        ASSERT_EQ(r.succ, 0u);
        EXPECT_EQ(r.out.ucSetAEIntTimeFlag, c.update);
        EXPECT_EQ(r.out.usAEIntTimeUS[4], c.gray);
        EXPECT_EQ(r.out.usAEIntTimeUS[0], c.phase);
        EXPECT_EQ(r.out.usAEIntTimeUS[5], 0) << "no background";
    }
}

TEST(FrameRoad, RegistrationStepFollowsItsSwitch) {
    Road r(CORR_USECASE_ID_SF, kSmall);
    qo_test::Burst burst = TwoWalls({80}, 1000.0, 3000.0, kSmall.width).Build(CORR_USECASE_ID_SF, kSmall);
    // A uniform colour frame: Y 100, U = V = 128 gives grey 116 (1.164 x 100, truncated).
    std::vector<uint8_t> yuv(640 * 480 * 3 / 2, 128);
    std::fill(yuv.begin(), yuv.begin() + 640 * 480, 100);
    const std::size_t rgbBytes = static_cast<std::size_t>(r.pixels()) * 3;
    std::vector<uint8_t> rgb(rgbBytes, 0xAB);
    CORR_OIMG regOut{};
    regOut.eBufferType = OIMG_BUFFER_USER;
    regOut.pcBuffer = reinterpret_cast<char*>(rgb.data());
    r.out.pstOutRegRgb = &regOut;
    const auto run = [&](uint8_t* colour) {
        CORR_INDATAS* in = burst.InDatas();
        in->pucInYuvImg = colour;
        r.out.ucRegRgbSuccFlag = 1;
        qotcorrRunCorrection(r.h, in, &r.out, &r.succ, &r.abn, 0);
        ASSERT_EQ(r.succ, 0u);
    };
    const auto* reg = static_cast<REG_GLB_BUFFERS*>(r.handle().pGlbBuffer_REG);
    TraceSteps trace;

    // Off: no map, the module refuses and leaves the image.
    run(yuv.data());
    EXPECT_EQ(r.out.ucRegRgbSuccFlag, 0);
    EXPECT_EQ(rgb, std::vector<uint8_t>(rgbBytes, 0xAB));
    EXPECT_EQ(trace.steps.back(), "REG");

    // On: the map and colour frame are obtained and counted; without calibration the colour
    // frame resampled to the depth geometry is written, which is not a registration.
    const unsigned bytesOff = r.handle().uiDynBufferBytes;
    Configure(r, [](CORR_DYNPARA& d) { d.ucEnableRegistration = 1; });
    ASSERT_NE(reg->pstDepthToRgbMap, nullptr);
    EXPECT_EQ(r.handle().uiDynBufferBytes, bytesOff + 7372800u + 921600u);
    run(yuv.data());
    EXPECT_EQ(r.out.ucRegRgbSuccFlag, 0);
    EXPECT_EQ(rgb, std::vector<uint8_t>(rgbBytes, 116));

    // No colour frame in: the step is not taken.
    std::fill(rgb.begin(), rgb.end(), 0xAB);
    trace.steps.clear();
    run(nullptr);
    EXPECT_EQ(r.out.ucRegRgbSuccFlag, 0);
    EXPECT_EQ(rgb, std::vector<uint8_t>(rgbBytes, 0xAB));
    EXPECT_EQ(std::count(trace.steps.begin(), trace.steps.end(), "REG"), 0);

    // Off again: released and uncounted.
    Configure(r, [](CORR_DYNPARA& d) { d.ucEnableRegistration = 0; });
    EXPECT_EQ(reg->pstDepthToRgbMap, nullptr);
    EXPECT_EQ(r.handle().uiDynBufferBytes, bytesOff);
    r.out.pstOutRegRgb = nullptr;
}
