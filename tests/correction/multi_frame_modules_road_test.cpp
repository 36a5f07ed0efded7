// The two modules that keep history across frames, through the exported calls: single-frequency
// de-aliasing behind its dynamic switch, and the white-board repair behind its debug call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <string>
#include <vector>

#include "burst_builder.h"
#include "base/allocator.h"
#include "correction/correction_handle.h"
#include "correction/modules/module_setters.h"
#include "correction/parameter_checks.h"
#include "correction/road_trace.h"
#include "correction_parameters.h"
#include "calibration_corrections/white_board.h"
#include "depth/single_freq_dealiasing.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;
using qo_test::BurstShape;

namespace {

// One single-frequency handle without calibration, default dynamic record, library-owned outputs.
struct Road {
    explicit Road(const BurstShape& shape) {
        qo_test::FitToBurst(paras.fix, CORR_USECASE_ID_SF, 4, shape);
        paras.fix.pcInCaliParas = nullptr;
        h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
        EXPECT_NE(h, nullptr);
        PRE_SetDefaultDynamicParas(&dyn);
        dyn.fFusionErrorExpandMinTsh = 0.3f;
        Configure();
        for (CORR_OIMG* img : {&depth, &amp, &conf, &flag}) img->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
    }
    ~Road() { qotcorrRelease(&h, 0); }
    void Configure() {
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
    }
    void Run(qo_test::Burst& burst) {
        qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
    }
    GLB_BUFFERS& handle() const { return *static_cast<GLB_BUFFERS*>(h); }
    GLB_FIXVAR& vars() const { return *handle().pstGlbFixVars; }
    int width() const { return vars().usOutWidth; }
    std::vector<uint16_t> Depth() const {
        const auto* d = reinterpret_cast<const uint16_t*>(depth.pcBuffer);
        return std::vector<uint16_t>(d, d + vars().usOutWidth * vars().usOutHeight);
    }

    qo_test::FixedParas paras;
    CORR_DYNPARA dyn{};
    unsigned succ = 0, abn = 0;
    void* h = nullptr;
    CORR_OIMG depth{}, amp{}, conf{}, flag{};
    CORR_OUTDATAS out{};
};

std::vector<std::string>* g_steps = nullptr;
void Record(const char* step, int) { g_steps->push_back(step); }

// ---- De-aliasing -----------------------------------------------------------------------------

constexpr BurstShape kWide{.width = 256, .height = 8, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr double kFreq = 80.0;

// A floor from 1300 mm to 2500 mm across the columns, beyond the 1874 mm of one cycle at
// 80 MHz, dimmer with distance.
double FloorMM(int x) { return 1300.0 + 1200.0 * x / (kWide.width - 1); }

qo_test::TofScene Floor() {
    qo_test::TofScene s;
    s.freqsMHz = {kFreq};
    s.distanceMM = [](int x, int) { return FloorMM(x); };
    s.amplitude = [](int x, int) { return 1800.0 * std::pow(1300.0 / FloorMM(x), 2); };
    return s;
}

// Largest distance between the output depth in millimetres and the expected distance.
double WorstError(const Road& r, bool unwrapped) {
    const double unit = qo_test::UnitOfDepthMM(kFreq);
    const double cycle = 30000.0 * unit;
    const std::vector<uint16_t> d = r.Depth();
    double worst = 0;
    for (std::size_t p = 0; p < d.size(); ++p) {
        const double truth = FloorMM(static_cast<int>(p) % r.width());
        const double want = unwrapped ? truth : std::fmod(truth, cycle);
        worst = std::max(worst, std::fabs(d[p] * unit - want));
    }
    return worst;
}

// On from init: the default handle unwraps the floor through init and the run call alone, frame
// for frame exactly as a handle whose caller switched de-aliasing off and on again; switching it
// off frees its buffers and on allocates them again.
TEST(DeAliasingRoad, OnFromInitTheFloorComesOutUnwrapped) {
    Road r(kWide);
    Road danced(kWide);
    danced.dyn.ucEnableCorrSingleDepth = 0;
    danced.Configure();
    danced.dyn.ucEnableCorrSingleDepth = 1;
    danced.Configure();
    auto* sda = static_cast<SDA_GLB_BUFFERS*>(r.handle().pGlbBuffer_SDA);
    ASSERT_NE(sda, nullptr);
    EXPECT_NE(sda->pusDepthAmpCurve, nullptr);
    EXPECT_EQ(r.handle().uiDynBufferBytes, danced.handle().uiDynBufferBytes);

    qo_test::Burst burst = Floor().Build(CORR_USECASE_ID_SF, kWide);
    std::vector<std::string> steps;
    g_steps = &steps;
    MAINC_SetRoadStepObserver(Record);
    r.Run(burst);
    MAINC_SetRoadStepObserver(nullptr);
    g_steps = nullptr;
    const auto at = [&steps](const char* s) { return std::find(steps.begin(), steps.end(), s) - steps.begin(); };
    EXPECT_EQ(at("SDA"), at("CorrectDepth") + 1);
    EXPECT_EQ(r.vars().fUnitOfOutDepth, r.vars().fThisUnitOfDepthMM[0]);
    for (int frame = 0; frame < 4; ++frame) {
        if (frame > 0) r.Run(burst);
        danced.Run(burst);
        EXPECT_EQ(r.Depth(), danced.Depth()) << frame;
        EXPECT_LT(WorstError(r, true), 20.0) << frame;
    }

    // Off: buffers and bytes go, the depth is the sensor's; on again as before.
    const unsigned on = r.handle().uiDynBufferBytes;
    const unsigned own = sda->uiDynBufferBytes;
    EXPECT_NE(own, 0u);
    r.dyn.ucEnableCorrSingleDepth = 0;
    r.Configure();
    EXPECT_EQ(r.handle().uiDynBufferBytes, on - own);
    EXPECT_EQ(sda->pusDepthAmpCurve, nullptr);
    r.Run(burst);
    EXPECT_LT(WorstError(r, false), 20.0);
    r.dyn.ucEnableCorrSingleDepth = 1;
    r.Configure();
    EXPECT_EQ(r.handle().uiDynBufferBytes, on);
}

// A two-frequency handle has no de-aliasing: its switch allocates nothing, at init or later.
TEST(DeAliasingRoad, TwoFrequenciesAllocateNothing) {
    qo_test::FixedParas paras;
    paras.fix.pcInCaliParas = nullptr;
    unsigned succ = 0, abn = 0;
    void* h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
    ASSERT_NE(h, nullptr);
    const GLB_BUFFERS& g = *static_cast<GLB_BUFFERS*>(h);
    EXPECT_EQ(g.pGlbBuffer_SDA, nullptr);
    CORR_DYNPARA dyn{};
    PRE_SetDefaultDynamicParas(&dyn);
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
    const unsigned bytes = g.uiDynBufferBytes;
    for (unsigned char on : {0, 1}) {
        dyn.ucEnableCorrSingleDepth = on;
        qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
        EXPECT_EQ(succ, 0u);
        EXPECT_EQ(g.uiDynBufferBytes, bytes);
    }
    qotcorrRelease(&h, 0);
}

// A scene inside one cycle keeps its depth with de-aliasing on.
TEST(DeAliasingRoad, SceneInsideOneCycleIsLeftAlone) {
    Road r(kWide);
    qo_test::TofScene s;
    s.freqsMHz = {kFreq};
    s.distanceMM = [](int x, int) { return 400.0 + 4.0 * x; };
    qo_test::Burst burst = s.Build(CORR_USECASE_ID_SF, kWide);
    for (int f = 0; f < 3; ++f) {
        r.Run(burst);
        const std::vector<uint16_t> d = r.Depth();
        for (std::size_t p = 0; p < d.size(); ++p) {
            ASSERT_NEAR(d[p] * qo_test::UnitOfDepthMM(kFreq), 400.0 + 4.0 * (p % r.width()), 20.0);
        }
    }
}

TEST(DeAliasingRoad, FailedSetUpIsTheFramesFailureBit) {
    Road r(kWide);
    unsigned succ = 0;
    SDA_INPARAS in{};
    SDA_OUTPARAS out{};
    std::vector<uint16_t> d(r.width() * 8);
    for (const auto& [depth, amp, unit, L] : {std::tuple{d.data(), (uint16_t*)nullptr, 0.06f, 30000},
                                              std::tuple{(uint16_t*)nullptr, d.data(), 0.06f, 30000},
                                              std::tuple{d.data(), d.data(), 0.0f, 30000},
                                              std::tuple{d.data(), d.data(), 0.06f, 65536}}) {
        succ = 0;
        MAINC_SetInOutParasSDA(&in, &out, &r.handle(), depth, amp, unit, L, 0, &succ, 0);
        EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_CORR_SINGLE_DEPTH));
    }
    succ = 0;
    MAINC_SetInOutParasSDA(&in, &out, &r.handle(), d.data(), d.data(), 0.06f, 30000, 0, &succ, 0);
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(in.pThisGlbBuffer, r.handle().pGlbBuffer_SDA);
}

// ---- White board -----------------------------------------------------------------------------

constexpr BurstShape kBoard{.width = 128, .height = 104, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr int kSpikeX = 60, kSpikeY = 50;

// A flat wall at 1000 mm with one pixel 100 mm behind it.
qo_test::TofScene Wall() {
    qo_test::TofScene s;
    s.freqsMHz = {kFreq};
    s.distanceMM = [](int x, int y) { return x == kSpikeX && y == kSpikeY ? 1100.0 : 1000.0; };
    return s;
}

TEST(WhiteBoardRoad, SwitchedThroughTheDebugCallBetweenFrames) {
    Road r(kBoard);
    r.vars().bLoadCaliParasSuccFlag = 1;  // the repair runs on calibrated cameras only
    qo_test::Burst burst = Wall().Build(CORR_USECASE_ID_SF, kBoard);
    const int spike = kSpikeY * r.width() + kSpikeX;
    r.Run(burst);
    const std::vector<uint16_t> plain = r.Depth();
    ASSERT_GT(plain[spike], plain[spike + 1] + 1000);

    const unsigned before = r.handle().uiDynBufferBytes;
    qotcorrdSetWBDetectAndCorrect(r.h, 1, 1, 30);
    auto* wb = static_cast<WB_GLB_BUFFERS*>(r.handle().pGlbBuffer_WB);
    EXPECT_EQ(wb->pstGlbVars->ucCacheFrms, 11);
    EXPECT_EQ(r.handle().uiDynBufferBytes, before + wb->uiDynBufferBytes);
    qotcorrdSetWBDetectAndCorrect(r.h, 1, 1, 3);  // a new count while on: the cache follows
    EXPECT_EQ(wb->iCacheFrmsAllocated, 3);
    EXPECT_EQ(r.handle().uiDynBufferBytes, before + wb->uiDynBufferBytes);

    unsigned char ok = 9;
    unsigned short yt, yb, xl, xr;
    // Two frames fill the cache, five more fill the region ring (the temporal median of a still
    // scene is the scene), the next one agrees and is repaired.
    for (int f = 1; f <= 8; ++f) {
        r.Run(burst);
        qotcorrdGetWBRegion(r.h, &ok, &yt, &yb, &xl, &xr);
        EXPECT_EQ(ok, f == 8 ? 1 : 0) << "frame " << f;
        const std::vector<uint16_t> d = r.Depth();
        if (f == 8) {
            EXPECT_NEAR(d[spike], d[spike + 1], 2);
            std::vector<uint16_t> others = d;
            others[spike] = plain[spike];
            EXPECT_EQ(others, plain);
        } else {
            EXPECT_EQ(d, plain) << "frame " << f;
        }
    }
    EXPECT_EQ(xl, 0);
    EXPECT_EQ(xr, r.width() - 1);
    EXPECT_EQ(yt, 0);
    EXPECT_EQ(yb, 103);

    // Repair off, detection on: the spike stays; detection off: buffers and bytes go.
    qotcorrdSetWBDetectAndCorrect(r.h, 1, 0, 3);
    r.Run(burst);
    EXPECT_EQ(r.Depth()[spike], plain[spike]);
    qotcorrdSetWBDetectAndCorrect(r.h, 2, 0, 3);
    EXPECT_EQ(wb->pstGlbVars->bEnableCorrect, 0);
    EXPECT_EQ(r.handle().uiDynBufferBytes, before);
    r.Run(burst);
    EXPECT_EQ(r.Depth(), plain);
    qotcorrdGetWBRegion(r.h, &ok, &yt, &yb, &xl, &xr);
    EXPECT_EQ(ok, 1);  // the last result stays while the repair does not run

    qotcorrdSetWBDetectAndCorrect(nullptr, 1, 1, 3);  // no handle: nothing
}

TEST(WhiteBoardRoad, WithoutCalibrationTheRepairDoesNotRun) {
    Road r(kBoard);
    qo_test::Burst burst = Wall().Build(CORR_USECASE_ID_SF, kBoard);
    r.Run(burst);
    const std::vector<uint16_t> plain = r.Depth();
    qotcorrdSetWBDetectAndCorrect(r.h, 1, 1, 0);
    for (int f = 0; f < 7; ++f) r.Run(burst);
    EXPECT_EQ(r.Depth(), plain);
    EXPECT_EQ(static_cast<WB_GLB_BUFFERS*>(r.handle().pGlbBuffer_WB)->pstGlbVars->iHasRecordedRectFrms, 0);
}

// Switching either module on with any one of its allocations failing: the frame still runs, the
// module does what its buffers allow, and the byte count matches what the block holds.
TEST(MultiFrameModulesRoad, SwitchingOnSurvivesEachFailedAllocation) {
    constexpr BurstShape kSmall{.width = 32, .height = 24, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    Road r(kSmall);
    r.vars().bLoadCaliParasSuccFlag = 1;
    qo_test::Burst burst = Floor().Build(CORR_USECASE_ID_SF, kSmall);
    r.dyn.ucEnableCorrSingleDepth = 0;  // the count without de-aliasing's buffers
    r.Configure();
    const unsigned base = r.handle().uiDynBufferBytes;
    for (long k = 0; k < 16; ++k) {  // six de-aliasing buffers, then nine of the repair
        SCOPED_TRACE(k);
        r.dyn.ucEnableCorrSingleDepth = 0;
        r.Configure();
        GLB_FailAllocationAfter(k);
        r.dyn.ucEnableCorrSingleDepth = 1;
        r.Configure();
        qotcorrdSetWBDetectAndCorrect(r.h, 1, 1, 3);
        GLB_FailAllocationAfter(-1);
        EXPECT_EQ(r.handle().uiDynBufferBytes, base + GLB_ModuleDynBytes(r.handle().pGlbBuffer_SDA) +
                                                   GLB_ModuleDynBytes(r.handle().pGlbBuffer_WB));
        for (int f = 0; f < 3; ++f) r.Run(burst);
        qotcorrdSetWBDetectAndCorrect(r.h, 0, 0, 3);
    }
}

}  // namespace
