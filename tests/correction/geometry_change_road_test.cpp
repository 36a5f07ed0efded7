// Geometry changes in the middle of a stream, through the exported calls: once the embedded data
// names another region, step or mirror, every frame must come out exactly as from a handle
// initialised afresh and given the same frames, whatever the change took along with it and
// whatever stopped the frame that brought it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sensor_geometry.h"
#include "cali_block_builder.h"
#include "calibrated_road.h"
#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;

namespace {

constexpr int kW = 16, kH = 8;           // the frames: regions of
constexpr int kCaliW = 32, kCaliH = 16;  // the whole sensor, as calibrated
constexpr qo_test::BurstShape kShape{.width = kW, .height = kH, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
// Calibrated at two frequencies: single-frequency frames work at the second.
const std::vector<uint16_t> kCaliFreqsMHz = {120, 80};

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Every module, with values that differ from pixel to pixel wherever a module keeps a table of
// the work grid: a table built for another region, step or mirror shows in the outputs.
std::vector<uint8_t> Calibration() {
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, kCaliFreqsMHz);
    b.caliWidth = b.rawWidth = kCaliW;
    b.caliHeight = b.rawHeight = kCaliH;
    b.maxFreqMHz = 960.0f;
    b.WithAllModules();
    constexpr int n = kCaliW * kCaliH;
    std::vector<int16_t> fppn(n), fpn(n);
    std::vector<uint16_t> levels(n);
    for (int i = 0; i < n; ++i) {
        const int x = i % kCaliW, y = i / kCaliW;
        fppn[i] = static_cast<int16_t>(400 * ((x * 5 + y * 3) % 11) - 2000);  // 0.01 mm: up to 20 mm
        fpn[i] = static_cast<int16_t>(x * 5 - y * 3);
        levels[i] = static_cast<uint16_t>(1980 + (7 * x + 3 * y) % 90);
    }
    b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 1, 0, 0.0f, std::vector<qo_test::FPPNFit>(2), 10, 1, Bytes(fppn)));
    b.Payload(b.FPN(), qo_test::FPNPayload(false, 2, fpn));
    std::vector<float> gains((kCaliW / 2) * (kCaliH / 2));
    for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = 1.0f + 0.03f * static_cast<float>(i % 7);
    b.Payload(b.LUMA(), qo_test::LUMAPayload(1, 2, 2, gains));
    b.Payload(b.PhaseFPPN(), qo_test::PhaseFPPNPayload(levels));
    const float lens[9] = {40.0f, 40.0f, 17.0f, 9.0f, -0.2f, 0.05f, 0.0f, 0.0f, 0.0f};
    b.Payload(b.LEN(), qo_test::LENPayload(lens, 1.0f, 0.0f));
    return b.Build();
}

// The work grid a frame's embedded data names.
using Geometry = qo_test::FrameLayout;

// One frame: its geometry, and whether its blocks name a modulation frequency of 0 MHz (a frame
// the library refuses after its per-frame init).
struct Frame {
    Geometry g;
    bool zeroMHz = false;
};

// What a frame hands back: every image, the depth's lens parameters and value type, the words.
struct Outputs {
    unsigned succ = 0, abn = 0;
    std::vector<uint8_t> depth, amp, gray, confidence, flag, cloud;
    std::vector<float> lens;
    DEPTH_VALUE_TYPE valueType = DEPTH_VALUE_XYR;
};

// A use case with a gray image, at four or two phases, and its layout read from each frame's
// embedded data or given at init (as the layout of the frame the handle starts with).
struct Config {
    CORR_USECASE_ID usecase;
    unsigned char phases;
    bool layoutAtInit, lensOn;
};

std::vector<double> FreqsOf(CORR_USECASE_ID usecase) {
    if (usecase == CORR_USECASE_ID_SF_GRAY) return {80};
    return {120, 80};
}

// One handle of a configuration with XYZ depth and a point cloud, its layout given at init as
// `atInit` when that is not null.
struct Road {
    Road(const std::vector<uint8_t>& block, const Config& c, const Geometry* atInit)
        : cali(block), freqs(FreqsOf(c.usecase)), phases(c.phases) {
        qo_test::FitToBurst(paras.fix, c.usecase, phases, kShape);
        paras.fix.pcInCaliParas = reinterpret_cast<char*>(cali.data());
        paras.fix.eOutDepthValueType = DEPTH_VALUE_XYZ;
        if (atInit != nullptr)
            qo_test::FixFrameAtInit(paras, paras.frame, std::vector<uint16_t>(freqs.begin(), freqs.end()), *atInit);
        unsigned s = 0, a = 0;
        h = qotcorrInit(&paras.fix, &s, &a, 0, 0);
        CORR_DYNPARA dyn{};
        PRE_SetDefaultDynamicParas(&dyn);
        dyn.fFusionErrorExpandMinTsh = 0.3f;
        dyn.ucEnableCorrLen = c.lensOn ? 1 : 0;
        if (h != nullptr) qotcorrSetDynamicConfig(h, &dyn, &s, &a, 0);
        for (CORR_OIMG* img : {&pc, &depth, &amp, &gray, &conf, &flag}) img->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutPointCloud = &pc;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutGray = &gray;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
    }
    ~Road() { qotcorrRelease(&h, 0); }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    Outputs Run(const Frame& f) {
        qo_test::TofScene scene;
        scene.freqsMHz = freqs;
        scene.phases = phases;
        scene.distanceMM = [](int x, int y) { return 900.0 + 20.0 * x + 35.0 * y; };
        scene.amplitude = [](int x, int y) { return 700.0 + 30.0 * x + 11.0 * y; };
        scene.level = [](int x, int y) { return 1990.0 + (5 * x + 9 * y) % 70; };
        scene.editRecord = [f](qo_test::EbdFields& e) {
            e.x_start = f.g.startX;
            e.y_start = f.g.startY;
            e.x_step = e.y_step = f.g.step;
            e.v_mirror = MirrorFlipsRows(f.g.mirror) ? 1 : 0;
            e.h_mirror = MirrorFlipsCols(f.g.mirror) ? 1 : 0;
            if (f.zeroMHz) {
                e.seq_mode_freq_sel = 3;
                e.seq_mod_freq = 0;
            }
        };
        qo_test::Burst burst = scene.Build(paras.fix.eUsecaseID, kShape);
        Outputs o;
        qotcorrRunCorrection(h, burst.InDatas(), &out, &o.succ, &o.abn, 0);
        const auto take = [](const CORR_OIMG& img, std::size_t bytesPerPixel) {
            const auto* p = reinterpret_cast<const uint8_t*>(img.pcBuffer);
            return p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(p, p + kW * kH * bytesPerPixel);
        };
        o.depth = take(depth, 2);
        o.amp = take(amp, 2);
        o.gray = take(gray, 2);
        o.confidence = take(conf, 1);
        o.flag = take(flag, 1);
        o.cloud = take(pc, 12);
        const _DEPTH_INFO& info = depth.stInfo.stDepthInfo;
        o.lens.assign(info.fLensParas, info.fLensParas + 5);
        o.valueType = info.eOutDepthValueType;
        return o;
    }

    std::vector<uint8_t> cali;
    std::vector<double> freqs;
    unsigned char phases;
    qo_test::FixedParas paras;
    void* h = nullptr;
    CORR_OIMG pc{}, depth{}, amp{}, gray{}, conf{}, flag{};
    CORR_OUTDATAS out{};
};

// The words, the images and the depth information, bit for bit. An unmirrored layout has no
// phase map, which the handle reports when it lays its maps: with a layout given at init the
// fresh handle did so at init, the stream on the frame of its change.
void ExpectSameFrame(const Outputs& got, const Outputs& want) {
    constexpr unsigned kMapsLaid = CORR_ARITH_ABNORMAL_INVALID_COOR_MAP;
    EXPECT_EQ(got.succ, want.succ);
    EXPECT_EQ(got.abn & ~kMapsLaid, want.abn & ~kMapsLaid);
    EXPECT_EQ(got.lens, want.lens) << "reported intrinsics";
    EXPECT_EQ(got.valueType, want.valueType);
    EXPECT_TRUE(got.depth == want.depth) << "depth";
    EXPECT_TRUE(got.amp == want.amp) << "amplitude";
    EXPECT_TRUE(got.gray == want.gray) << "gray";
    EXPECT_TRUE(got.confidence == want.confidence) << "confidence";
    EXPECT_TRUE(got.flag == want.flag) << "flags";
    EXPECT_TRUE(got.cloud == want.cloud) << "point cloud";
}

std::string Describe(const Geometry& g) {
    return "region (" + std::to_string(g.startX) + ", " + std::to_string(g.startY) + "), step " +
           std::to_string(g.step) + ", mirror " + std::to_string(g.mirror);
}

// A stream of frames against fresh handles: from the frame `from` on, every frame of the stream
// must equal what a handle initialised for that frame's layout (given at init, or read from the
// frame) makes of the frames from `from` on.
void ExpectStreamAsFresh(const std::vector<uint8_t>& cali, const Config& c, const std::vector<Frame>& frames,
                         std::size_t from) {
    Road stream(cali, c, c.layoutAtInit ? &frames[0].g : nullptr);
    ASSERT_NE(stream.h, nullptr);
    std::vector<Outputs> streamed;
    for (const Frame& f : frames) {
        streamed.push_back(stream.Run(f));
        // Every frame runs, but the one of 0 MHz.
        EXPECT_EQ(streamed.back().succ != 0, f.zeroMHz) << Describe(f.g);
    }
    Road fresh(cali, c, c.layoutAtInit ? &frames[from].g : nullptr);
    ASSERT_NE(fresh.h, nullptr);
    for (std::size_t k = from; k < frames.size(); ++k) {
        SCOPED_TRACE(::testing::Message() << "frame " << k << ": " << Describe(frames[k].g)
                                          << (frames[k].zeroMHz ? ", 0 MHz" : ""));
        ExpectSameFrame(streamed[k], fresh.Run(frames[k]));
    }
}

std::string Describe(const Config& c) {
    return std::string(c.usecase == CORR_USECASE_ID_SF_GRAY ? "one frequency, " : "two frequencies, ") +
           std::to_string(c.phases) + " phases, layout " + (c.layoutAtInit ? "given at init" : "from embedded data") +
           ", lens " + (c.lensOn ? "on" : "off");
}

std::vector<Config> Configs(CORR_USECASE_ID usecase) {
    std::vector<Config> configs;
    for (unsigned char phases : {4, 2})
        for (bool atInit : {false, true})
            for (bool lensOn : {true, false}) configs.push_back({usecase, phases, atInit, lensOn});
    return configs;
}

// Every change of the work grid re-lays whatever was built for the old one: the calibrated
// error tables of the depth (mapped from the full calibration grid), the two-phase reference,
// the gray tables, the lens maps and the intrinsics that the depth information, XYZ depth and
// the point cloud take, with the lens correction on or off.
TEST(GeometryChangeRoad, MidStreamChangesGiveTheFramesOfAFreshHandle) {
    const std::vector<uint8_t> cali = Calibration();
    const Geometry a{8, 4, 1, CORR_PIXEL_MIRROR_OFF};
    struct Change {
        const char* what;
        Geometry to;
    };
    const Change changes[] = {
        {"region and mirror", {4, 2, 1, CORR_PIXEL_MIRROR_LR}},
        {"region and both mirrors", {12, 6, 1, CORR_PIXEL_MIRROR_UDLR}},
        {"step and mirror", {0, 0, 2, CORR_PIXEL_MIRROR_UD}},
        {"region, step and mirror", {1, 0, 2, CORR_PIXEL_MIRROR_LR}},
        {"mirror alone", {8, 4, 1, CORR_PIXEL_MIRROR_UD}},
        {"region alone", {4, 2, 1, CORR_PIXEL_MIRROR_OFF}},
    };
    for (const Config& c : Configs(CORR_USECASE_ID_SF_GRAY)) {
        for (const Change& change : changes) {
            SCOPED_TRACE(Describe(c) + ": " + change.what);
            ExpectStreamAsFresh(cali, c, {{a}, {a}, {change.to}, {change.to}}, 2);
        }
    }
}

// A frame that brings a change of the work grid and is then refused (its blocks name 0 MHz)
// does not finish the work the change asks for: the next frame that runs does it, so the gray
// tables, like every other, follow the new grid.
TEST(GeometryChangeRoad, AChangeOnARefusedFrameIsTakenUpByTheNextFrame) {
    const std::vector<uint8_t> cali = Calibration();
    const Geometry a{8, 4, 1, CORR_PIXEL_MIRROR_OFF};
    const Geometry b{4, 2, 1, CORR_PIXEL_MIRROR_LR};
    for (const Config& c : Configs(CORR_USECASE_ID_DF_GRAY)) {
        SCOPED_TRACE(Describe(c));
        ExpectStreamAsFresh(cali, c, {{a}, {a}, {b, true}, {b}, {b}}, 3);
    }
}

}  // namespace
