#include <gtest/gtest.h>

#include "correction/input_burst.h"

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
         [](GLB_FIXVAR& v) { v.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_UD; }, 1, 0, 0, 1, 0, 0},
        {"binning only", true, true, false, 960, 960, 960,
         [](GLB_FIXVAR& v) { v.stWorkSensorStatus.ePixelBinningMode = CORR_PIXEL_BINNING_2x2; }, 1, 0, 0, 1, 0, 0},
        {"step and mirror", true, true, false, 960, 960, 960,
         [](GLB_FIXVAR& v) {
             v.stWorkSensorStatus.ucPixelLowResoStepY = 2;
             v.stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
         },
         1, 0, 0, 1, 0, 0},
        {"output size", true, true, false, 960, 960, 960, [](GLB_FIXVAR& v) { v.usOutWidthLastFrame = 640; }, 1, 0, 0, 1,
         0, 0},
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
