#include <gtest/gtest.h>

#include <tuple>

#include "burst_builder.h"
#include "correction/input_burst.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"

using namespace NAMESPACE_CORR;

namespace {

// Geometry of the last frame; each case changes some of it for this frame.
GLB_FIXVAR Vars(bool fixedAtInit, bool maxFromCali, int caliMax, int ebdMax) {
    GLB_FIXVAR v{};
    v.usOutWidth = v.usOutWidthLastFrame = 320;
    v.usOutHeight = v.usOutHeightLastFrame = 240;
    GLB_WORK_SENSOR_STATUS ws{};
    ws.usPixelRoiStartX = 16, ws.usPixelRoiStartY = 8, ws.ucPixelLowResoStepX = 1, ws.ucPixelLowResoStepY = 1;
    v.stWorkSensorStatus = v.stWorkSensorStatusLastFrame = ws;
    v.bHasSetFixParasAtInit = fixedAtInit ? 1 : 0;
    v.bMaxFreqLoadFromCaliParas = maxFromCali ? 1 : 0;
    v.iMaxFreqFromCali = caliMax;
    v.iMaxFreqFromEBD = ebdMax;
    return v;
}

}  // namespace

// Every change of the work grid rebuilds the maps and re-runs the module tables; only-region
// says that neither binning nor mirror changed with the region or steps.
TEST(FrameInit, ChangeDetectionReArmsWhatTheChangeNeeds) {
    struct Case {
        const char* name;
        bool fixedAtInit, maxFromCali, first;
        int caliMax, ebdMax, ebdBefore;
        void (*change)(GLB_FIXVAR&);
        bool changed, onlyRegion, table, maps, modules, abnormal;
    } cases[] = {
        {"nothing changed", true, true, false, 960, 960, 960, [](GLB_FIXVAR&) {}, 0, 0, 0, 0, 0, 0},
        {"fixed at init, first frame, same maximum", true, true, true, 960, 960, 0, [](GLB_FIXVAR&) {}, 0, 0, 0, 0, 0, 0},
        {"region start only", true, true, false, 960, 960, 960,
         [](GLB_FIXVAR& v) { v.stWorkSensorStatus.usPixelRoiStartX = 17; }, 1, 1, 0, 1, 1, 0},
        {"mirror only", true, true, false, 960, 960, 960,
         [](GLB_FIXVAR& v) { v.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_UD; }, 1, 0, 0, 1, 1, 0},
        {"binning only", true, true, false, 960, 960, 960,
         [](GLB_FIXVAR& v) { v.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_2x2; }, 1, 0, 0, 1, 1, 0},
        {"step and mirror", true, true, false, 960, 960, 960,
         [](GLB_FIXVAR& v) {
             v.stWorkSensorStatus.ucPixelLowResoStepY = 2;
             v.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
         },
         1, 0, 0, 1, 1, 0},
        {"output size", true, true, false, 960, 960, 960, [](GLB_FIXVAR& v) { v.usOutWidthLastFrame = 640; }, 1, 0, 0, 1,
         1, 0},
        {"phase mode is no geometry", true, true, false, 960, 960, 960,
         [](GLB_FIXVAR& v) { v.stWorkSensorStatus.ePixelPhaseMode = CORR_PIXEL_PHASE_MODE_8; }, 0, 0, 0, 0, 0, 0},
        // Deferred frame parameters: the first frame builds maps and module tables even when
        // nothing else asks for it.
        {"deferred, first frame, same maximum", false, true, true, 960, 960, 0, [](GLB_FIXVAR&) {}, 0, 0, 0, 1, 1, 0},
        {"deferred, second frame", false, true, false, 960, 960, 960, [](GLB_FIXVAR&) {}, 0, 0, 0, 0, 0, 0},
        {"embedded maximum differs from calibration, frame 3", true, true, false, 960, 480, 480, [](GLB_FIXVAR&) {}, 0,
         0, 1, 0, 1, 1},
        {"no calibration maximum, first frame", true, false, true, 0, 960, 0, [](GLB_FIXVAR&) {}, 0, 0, 1, 0, 1, 0},
        {"no calibration maximum, same value", true, false, false, 0, 960, 960, [](GLB_FIXVAR&) {}, 0, 0, 0, 0, 0, 0},
        {"no calibration maximum, new value", true, false, false, 0, 480, 960, [](GLB_FIXVAR&) {}, 0, 0, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GLB_FIXVAR v = Vars(c.fixedAtInit, c.maxFromCali, c.caliMax, c.ebdMax);
        c.change(v);
        unsigned abn = 0;
        const PRE_FRAME_REARM r = PRE_DetectWorkStatusChange(&v, c.first, c.ebdBefore, &abn);
        EXPECT_EQ(v.bThisWorkStatusChanged, c.changed);
        EXPECT_EQ(v.bThisWorkStatusChangedOnlyRRXY, c.onlyRegion);
        EXPECT_EQ(r.bRebuildFreqTable, c.table);
        EXPECT_EQ(r.bRebuildMaps, c.maps);
        EXPECT_EQ(r.bRerunModules, c.modules);
        EXPECT_EQ(abn, c.abnormal ? static_cast<unsigned>(CORR_ARITH_ABNORMAL_DIFFERENT_EBD_AND_CALI_MAX_FREQ) : 0u);
    }
}

TEST(FrameInit, DifferingMaximumFrequencyIsReportedOnce) {
    GLB_FIXVAR v = Vars(true, true, 960, 480);
    unsigned abn = 0;
    PRE_DetectWorkStatusChange(&v, false, 480, &abn);
    EXPECT_EQ(abn, static_cast<unsigned>(CORR_ARITH_ABNORMAL_DIFFERENT_EBD_AND_CALI_MAX_FREQ));
    EXPECT_EQ(v.bMaxFreqLoadFromCaliParas, 0);
    abn = 0;
    const PRE_FRAME_REARM r = PRE_DetectWorkStatusChange(&v, false, 480, &abn);
    EXPECT_EQ(abn, 0u);
    EXPECT_FALSE(r.bRebuildFreqTable);
}

// ------------------------------------------------------------------------------------------
// Through the exported calls: a handle whose frame parameters come from the embedded data.
// Without calibration data every map build fails, so abnormal CORR_ARITH_ABNORMAL_INVALID_COOR_MAP
// shows exactly when a frame re-armed its maps.
// ------------------------------------------------------------------------------------------

namespace {

const qo_test::BurstShape kShape{.width = 6, .height = 4, .placement = CORR_EBD_BEFORE_IMG, .ebdBytes = 116};

struct Camera {
    explicit Camera(CORR_USECASE_ID usecase) : burst(qo_test::Burst::ForUsecase(usecase, 4, kShape)) {
        qo_test::FitToBurst(paras.fix, usecase, 4, kShape);
        paras.fix.pcInCaliParas = nullptr;
        unsigned succ = 0, abn = 0;
        h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
    }
    ~Camera() { qotcorrRelease(&h, 0); }
    GLB_FIXVAR& vars() const { return *static_cast<GLB_BUFFERS*>(h)->pstGlbFixVars; }
    // Runs one frame; returns the abnormal word. The output record wants no image, so the
    // depth modes of these use cases report nothing but the missing depth output.
    unsigned Run() {
        unsigned succ = 0, abn = 0;
        qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, 0);
        EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER));
        return abn;
    }

    qo_test::FixedParas paras;
    qo_test::Burst burst;
    CORR_OUTDATAS out{};
    void* h = nullptr;
};

}  // namespace

TEST(FrameInit, EmbeddedGeometryChangesReArmTheMaps) {
    Camera cam(CORR_USECASE_ID_DF);
    ASSERT_NE(cam.h, nullptr);
    qo_test::EbdFields f = qo_test::SensorRecord(1);
    f.seq_mode_freq_sel = 1;  // 160 MHz
    cam.burst.SetAllRecords(f);

    EXPECT_TRUE(cam.Run() & CORR_ARITH_ABNORMAL_INVALID_COOR_MAP);  // first frame builds
    // The frequency table was rebuilt from the embedded maximum: 160 MHz has its unit of depth.
    EXPECT_FLOAT_EQ(cam.vars().fModFreqsRealMHZ[0], 160.0f);
    EXPECT_NEAR(cam.vars().fThisUnitOfDepthMM[0], 150000.0071246177 / 160 / 30000, 1e-6);

    EXPECT_FALSE(cam.Run() & CORR_ARITH_ABNORMAL_INVALID_COOR_MAP);  // nothing changed
    EXPECT_EQ(cam.vars().bThisWorkStatusChanged, 0);

    f.x_start = 2;
    cam.burst.SetAllRecords(f);
    EXPECT_TRUE(cam.Run() & CORR_ARITH_ABNORMAL_INVALID_COOR_MAP);
    EXPECT_EQ(cam.vars().bThisWorkStatusChanged, 1);
    EXPECT_EQ(cam.vars().bThisWorkStatusChangedOnlyRRXY, 1);

    f.v_mirror = 1;
    cam.burst.SetAllRecords(f);
    EXPECT_TRUE(cam.Run() & CORR_ARITH_ABNORMAL_INVALID_COOR_MAP);
    EXPECT_EQ(cam.vars().bThisWorkStatusChanged, 1);
    EXPECT_EQ(cam.vars().bThisWorkStatusChangedOnlyRRXY, 0);
    EXPECT_EQ(cam.vars().stWorkSensorStatus.ePixelMirrorMode, CORR_PIXEL_MIRROR_UD);

    EXPECT_FALSE(cam.Run() & CORR_ARITH_ABNORMAL_INVALID_COOR_MAP);
    EXPECT_EQ(cam.vars().uiArithFrmCnt, 5u);
}

TEST(FrameInit, GrayWithoutAMatchingBackgroundKeepsAValidIndex) {
    // Background 0 at 0, gray at 1, background 1 at 2, phases 3..6.
    Camera cam(CORR_USECASE_ID_BG_GRAY_BG_SF);
    ASSERT_NE(cam.h, nullptr);
    const auto times = [&](unsigned bg0, unsigned gray, unsigned bg1) {
        qo_test::EbdFields f = qo_test::SensorRecord();
        cam.burst.SetAllRecords(f);
        const unsigned duties[3] = {bg0, gray, bg1};
        for (int i = 0; i < 3; ++i) {
            f.seq_int_duty = static_cast<uint16_t>(duties[i] * 24);  // 24 counts per microsecond
            cam.burst.SetRecord(i, f);
        }
    };
    times(50, 100, 70);
    EXPECT_TRUE(cam.Run() & CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER);
    EXPECT_EQ(cam.vars().ucValidBgId, kNoValidBgId);  // never 255
    EXPECT_EQ(cam.out.usAEIntTimeUS[4], 100);

    times(50, 100, 100);
    EXPECT_FALSE(cam.Run() & CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER);
    EXPECT_EQ(cam.vars().ucValidBgId, 1);
}

TEST(FrameInit, GrayAndBackgroundTimesFollowTheirOwnBlocksClock) {
    // 24000 counts of 40 / M microseconds each: 1000 us at M = 960 MHz, 2000 us at 480 MHz.
    const struct {
        const char* name;
        CORR_USECASE_ID usecase;
        unsigned pllFbdiv;      // of every block: M = 24 x fbdiv x 2 MHz
        bool grayWithoutClock;  // the gray block names no maximum frequency
        uint16_t gray, bg;      // entries 4 and 5 of the frame's times
    } cases[] = {
        {"gray only", CORR_USECASE_ID_GRAY, 20, false, 1000, 0},
        {"gray only, slower clock", CORR_USECASE_ID_GRAY, 10, false, 2000, 0},
        {"gray only, no clock: the sensor's default", CORR_USECASE_ID_GRAY, 10, true, 1000, 0},
        {"gray and background only", CORR_USECASE_ID_GRAY_BG, 10, false, 2000, 2000},
        {"with phases, no gray clock: the phases'", CORR_USECASE_ID_SF_GRAY, 10, true, 2000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam(c.usecase);
        ASSERT_NE(cam.h, nullptr);
        qo_test::EbdFields f = qo_test::SensorRecord();
        f.SetPll(240, 0, c.pllFbdiv);
        cam.burst.SetAllRecords(f);
        if (c.grayWithoutClock) {
            f.SetPll(0, 0, 0);
            cam.burst.SetRecord(qotcorrGetUsecaseGrayIdx(c.usecase, 4), f);
        }
        unsigned succ = 0, abn = 0;
        qotcorrRunCorrection(cam.h, cam.burst.InDatas(), &cam.out, &succ, &abn, 0);
        EXPECT_EQ(cam.out.usAEIntTimeUS[4], c.gray);
        EXPECT_EQ(cam.out.usAEIntTimeUS[5], c.bg);
    }
}

TEST(FrameInit, TinyEmbeddedMaximumFrequencyClampsTheIntegrationTime) {
    Camera cam(CORR_USECASE_ID_SF);
    ASSERT_NE(cam.h, nullptr);
    qo_test::EbdFields f = qo_test::SensorRecord();
    f.SetPll(10, 0, 1);  // 10 / 10 * 1 * 2 = 2 MHz
    f.seq_int_duty = 4000;
    cam.burst.SetAllRecords(f);
    cam.Run();
    EXPECT_EQ(cam.vars().iMaxFreqFromEBD, 2);
    EXPECT_EQ(cam.out.usAEIntTimeUS[0], 65535);  // 80000 us does not fit 16 bits
}

TEST(FrameInit, DeAliasingSwitchSubtractsTheBackgroundPhasesOfTheFrame) {
    // One frequency with four phases (0..3), background phases (4..7) and gray (8).
    Camera cam(CORR_USECASE_ID_SF_BGPH_GRAY);
    ASSERT_NE(cam.h, nullptr);
    cam.burst.SetAllRecords(qo_test::SensorRecord());
    const auto fill = [&] {
        for (int i = 0; i < 9; ++i) cam.burst.FillImage(i, static_cast<uint16_t>(i < 4 ? 3000 : 1000));
    };
    fill();
    cam.Run();  // de-aliasing off by default: phases kept
    EXPECT_EQ(cam.burst.Image(0)[0], 3000);

    CORR_DYNPARA dyn{};
    dyn.ucEnableDeALI = 1;
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    unsigned succ = 0, abn = 0;
    qotcorrSetDynamicConfig(cam.h, &dyn, &succ, &abn, 0);
    ASSERT_EQ(succ, 0u);
    fill();
    cam.Run();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cam.burst.Image(i)[23], 2055 + 3000 - 1000) << i;
    for (int i = 4; i < 9; ++i) EXPECT_EQ(cam.burst.Image(i)[23], 1000) << i;
}

namespace {

// A dual-frequency frame with these records whose fourth sub-frame is missing: refused by its
// parse after the embedded data was read.
void RunRefusedFrame(Camera& cam, const qo_test::EbdFields& f) {
    qo_test::BurstShape perSubFrame = kShape;
    perSubFrame.oneBuffer = false;
    qo_test::Burst bad = qo_test::Burst::ForUsecase(CORR_USECASE_ID_DF, 4, perSubFrame);
    bad.SetAllRecords(f);
    bad.DropSubframe(3);
    unsigned succ = 0, abn = 0;
    qotcorrRunCorrection(cam.h, bad.InDatas(), &cam.out, &succ, &abn, 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES));
}

}  // namespace

TEST(FrameInit, FirstFrameRefusedByItsParseLeavesTheFirstFrameWorkToTheNext) {
    // A handle driven by embedded data builds its frequency table, maps and module tables on its
    // first frame. When that frame is refused (a sub-frame missing), the next good frame must do
    // that work, exactly as a handle whose first frame was good.
    const auto secondGoodFrame = [](bool firstRefused) {
        Camera cam(CORR_USECASE_ID_DF);
        EXPECT_NE(cam.h, nullptr);
        cam.burst.SetAllRecords(qo_test::SensorRecord(1));  // 240 MHz, snapped to 160
        if (firstRefused) {
            RunRefusedFrame(cam, qo_test::SensorRecord(1));
        } else {
            cam.Run();
        }
        const unsigned abn = cam.Run();
        return std::tuple(cam.vars().fModFreqsRealMHZ[0], cam.vars().fThisUnitOfDepthMM[0],
                          (abn & CORR_ARITH_ABNORMAL_INVALID_COOR_MAP) != 0);
    };
    const auto [freqGood, unitGood, mapsGood] = secondGoodFrame(false);
    EXPECT_FLOAT_EQ(freqGood, 160.0f);
    EXPECT_FALSE(mapsGood);  // built on the first frame, nothing changed since
    const auto [freq, unit, maps] = secondGoodFrame(true);
    EXPECT_FLOAT_EQ(freq, 160.0f);
    EXPECT_FLOAT_EQ(unit, unitGood);
    EXPECT_TRUE(maps);  // the first good frame built them
}

TEST(FrameInit, NewEmbeddedMaximumFrequencyOnARefusedFrameStillRebuildsTheTable) {
    // Frame 1 at 960 MHz; frame 2 brings 480 MHz, refused or not; frame 3 at 480 MHz. The slot
    // asks for 480 / 4 = 120 MHz, which the 480 MHz table snaps to 80 MHz and the 960 MHz table
    // keeps.
    const auto thirdFrame = [](bool secondRefused) {
        Camera cam(CORR_USECASE_ID_DF);
        EXPECT_NE(cam.h, nullptr);
        cam.burst.SetAllRecords(qo_test::SensorRecord(1));
        cam.Run();
        qo_test::EbdFields half = qo_test::SensorRecord(2);
        half.SetPll(240, 0, 10);
        if (secondRefused) {
            RunRefusedFrame(cam, half);
        } else {
            cam.burst.SetAllRecords(half);
            cam.Run();
        }
        cam.burst.SetAllRecords(half);
        cam.Run();
        return std::pair(cam.vars().fModFreqsRealMHZ[0], cam.vars().fThisUnitOfDepthMM[0]);
    };
    const auto [freqGood, unitGood] = thirdFrame(false);
    EXPECT_FLOAT_EQ(freqGood, 80.0f);
    const auto [freq, unit] = thirdFrame(true);
    EXPECT_FLOAT_EQ(freq, 80.0f);
    EXPECT_FLOAT_EQ(unit, unitGood);
}

TEST(FrameInit, GrayWithoutAMatchingBackgroundKeepsItsOwnPixels) {
    // Background 0 at 0, gray at 1, background 1 at 2, phases 3..6; gray 1000, backgrounds 300
    // and 500. Only the background of the gray's own integration time may be subtracted.
    const CORR_USECASE_ID usecase = CORR_USECASE_ID_BG_GRAY_BG_SF;
    qo_test::FixedParas paras;
    qo_test::FitToBurst(paras.fix, usecase, 4, kShape);
    paras.fix.pcInCaliParas = nullptr;
    unsigned succ = 0, abn = 0;
    void* h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
    ASSERT_NE(h, nullptr);
    CORR_DYNPARA dyn{};
    PRE_SetDefaultDynamicParas(&dyn);
    dyn.fFusionErrorExpandMinTsh = 0.3f;
    qotcorrSetDynamicConfig(h, &dyn, &succ, &abn, 0);
    CORR_OIMG img[8] = {};
    for (CORR_OIMG& i : img) i.eBufferType = OIMG_BUFFER_INNER;
    CORR_OUTDATAS out{};
    out.pstOutPointCloud = &img[0], out.pstOutDepth = &img[1], out.pstOutAmp = &img[2], out.pstOutGray = &img[3];
    out.pstOutBg[0] = &img[4], out.pstOutBg[1] = &img[5], out.pstOutConfidence = &img[6], out.pstOutFlag = &img[7];

    const auto grayAfterRun = [&](unsigned bg0, unsigned gray, unsigned bg1) {
        qo_test::Burst burst = qo_test::Burst::ForUsecase(usecase, 4, kShape);
        qo_test::EbdFields f = qo_test::SensorRecord();
        burst.SetAllRecords(f);
        const unsigned duties[3] = {bg0, gray, bg1};
        const uint16_t values[3] = {300, 1000, 500};
        for (int i = 0; i < 3; ++i) {
            f.seq_int_duty = static_cast<uint16_t>(duties[i] * 24);  // 24 counts per microsecond
            burst.SetRecord(i, f);
            burst.FillImage(i, values[i]);
        }
        qotcorrRunCorrection(h, burst.InDatas(), &out, &succ, &abn, 0);
        EXPECT_NE(img[3].pcBuffer, nullptr);
        return img[3].pcBuffer == nullptr ? 0 : reinterpret_cast<const uint16_t*>(img[3].pcBuffer)[5];
    };
    EXPECT_EQ(grayAfterRun(50, 100, 100), 1000 - 500);
    EXPECT_EQ(grayAfterRun(100, 100, 70), 1000 - 300);
    EXPECT_EQ(grayAfterRun(50, 100, 70), 1000);  // neither matches: no background subtracted
    EXPECT_TRUE(abn & CORR_ARITH_ABNORMAL_INVALID_OUT_BG_POINTER);
    qotcorrRelease(&h, 0);
}
