// Two-phase reference: each output pixel's own calibration value, their mean through the
// coordinate map in pixel mode 4, the 2048 fill without them and in place of values that cannot
// serve the output (reported), the layout for column-binned phase images, the kept table of a
// pass without a geometry change, and the module's own entry.
#include "calibration_corrections/phase_fppn.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "base/team_size.h"

namespace {

using namespace NAMESPACE_CORR;

struct Module {
    Module(int width, int height) : w(width), h(height) {
        grid.usCaliWidth = static_cast<uint16_t>(w);
        grid.usCaliHeight = static_cast<uint16_t>(h);
        b = PHASE_FPPN_AllocateFixGlbBuffers();
        PHASE_FPPN_InitGlbVars(b);
        PHASE_FPPN_AllocateDynGlbBuffers(b, w * h);
        in.pThisGlbBuffer = b;
        in.usWidth = static_cast<uint16_t>(w);
        in.usHeight = static_cast<uint16_t>(h);
        in.ucFreaPhaseNum = 2;
    }
    ~Module() {
        void* p = b;
        PHASE_FPPN_ReleaseGlbBuffers(&p);
    }
    PHASE_FPPN_GLBVAR& vars() { return *b->pstGlbVars; }
    // Calibration values 1000, 1001, ... as the reader leaves them, on `grid` (the output's size
    // unless changed), in pixel mode `mode`.
    void Values(int count, CALI_CORR_PIXEL_MODE mode = CALI_CORR_FULL_OFF) {
        ASSERT_EQ(PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(b), 1);
        ASSERT_EQ(PHASE_FPPN_AllocateDynGlbBuffers_CaliPara(b, count), 1);
        b->pstCaliParas->pstCaliSensorStatus = &grid;
        std::iota(b->pstCaliParas->usPhaseFPPNParas, b->pstCaliParas->usPhaseFPPNParas + count, uint16_t{1000});
        vars().bCaliParaLoadSucc = 1;
        vars().eCaliCorrPixelMode = mode;
    }
    // The handle's pass: the once step (whose loader bits do not stop it), then the build; the
    // build's bits.
    uint32_t Pass() {
        uint32_t loaded = 0, built = 0;
        PHASE_FPPN_InitOnce(&in, &loaded, nullptr);
        PHASE_FPPN_PreCalculate(&in, &built);
        return built;
    }
    std::vector<uint16_t> Table() const { return {b->usPhaseFPPN, b->usPhaseFPPN + w * h}; }

    int w, h;
    GLB_CALI_SENSOR_STATUS grid{};
    CorrectPHASE_FPPN_Global_Buffer_Pointer* b = nullptr;
    PHASE_FPPN_INPARAS in{};
};

std::vector<uint16_t> Ramp(int n) {
    std::vector<uint16_t> v(n);
    std::iota(v.begin(), v.end(), uint16_t{1000});
    return v;
}

TEST(PhaseFppn, EachOutputPixelTakesTheValueOfItsCalibrationPixel) {
    for (CALI_CORR_PIXEL_MODE mode : {CALI_CORR_RR_ONLY, CALI_CORR_BINNING_ONLY, CALI_CORR_FULL_OFF}) {
        // A 7 x 3 output at the start of a 10 x 5 grid: rows of 10 values.
        Module m(7, 3);
        m.grid.usCaliWidth = 10;
        m.grid.usCaliHeight = 5;
        m.Values(50, mode);
        ASSERT_EQ(m.Pass(), 0u);
        EXPECT_EQ(m.vars().bHasPhaseFPPNCreated, 1);
        EXPECT_EQ(m.vars().bRefFromCali, 1);
        std::vector<uint16_t> want;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x) want.push_back(static_cast<uint16_t>(1000 + 10 * y + x));
        EXPECT_EQ(m.Table(), want) << mode;
    }
}

TEST(PhaseFppn, ColumnBinnedPhaseImagesTakeEachLevelAtBothColumnsOfItsPixel) {
    // Output pixel p is read at element 2p of phase images twice as wide; an odd phase width
    // leaves elements no output pixel reaches, which take the middle level.
    for (const int phaseWidth : {6, 7}) {
        SCOPED_TRACE(phaseWidth);
        Module m(3, 2);
        PHASE_FPPN_AllocateDynGlbBuffers(m.b, phaseWidth * 2);
        m.in.usPhaseWidth = static_cast<uint16_t>(phaseWidth);
        for (const bool calibrated : {true, false}) {
            if (calibrated) m.Values(6);
            m.in.bThisWorkStatusChanged = 1;
            ASSERT_EQ(m.Pass(), 0u);
            std::vector<uint16_t> want(static_cast<std::size_t>(phaseWidth) * 2, 2048);
            for (int p = 0; p < 6; ++p) want[2 * p] = want[2 * p + 1] = calibrated ? 1000 + p : 2048;
            EXPECT_EQ(std::vector<uint16_t>(m.b->usPhaseFPPN, m.b->usPhaseFPPN + want.size()), want);
            if (calibrated) m.vars().bCaliParaLoadSucc = 0;  // the reader's values no longer count
        }
    }
}

TEST(PhaseFppn, WithoutValuesEveryPixelTakesTheMiddleOfTheSampleRange) {
    struct Case {
        const char* what;
        CALI_CORR_PIXEL_MODE mode;
    };
    // No calibration at all (mode 0), a record without values, and the map mode without values.
    for (const Case& c : {Case{"no record", CALI_CORR_DISMATCH}, Case{"record without values", CALI_CORR_FULL_OFF},
                          Case{"map mode", CALI_FULL_OFF_ONLY}}) {
        SCOPED_TRACE(c.what);
        for (int team : {1, 3}) {
            qo::SetTeamSizeForThisThread(team);
            Module m(97, 5);  // enough pixels for a parallel fill
            if (std::string(c.what) == "record without values") {
                ASSERT_EQ(PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(m.b), 1);
            }
            m.vars().eCaliCorrPixelMode = c.mode;
            ASSERT_EQ(m.Pass(), 0u);
            EXPECT_EQ(m.vars().bHasPhaseFPPNCreated, 1);
            EXPECT_EQ(m.Table(), std::vector<uint16_t>(97 * 5, 2048));
        }
    }
    qo::SetTeamSizeForThisThread(0);
}

TEST(PhaseFppn, MapModeTakesTheMeanOfTheCalibratedLevelsBehindEachPixel) {
    // A 10 x 5 calibration grid of values 1000 + index; the 3 x 2 output starts at column 2,
    // row 1 of it, with one sample per pixel or (binned) the mean of a 2 x 2 block.
    GLB_CALI_SENSOR_STATUS cali{};
    cali.usCaliWidth = 10;
    cali.usCaliHeight = 5;
    for (const int times : {1, 2}) {
        SCOPED_TRACE(times);
        Module m(3, 2);
        m.Values(50, CALI_FULL_OFF_ONLY);
        m.b->pstCaliParas->pstCaliSensorStatus = &cali;
        COOR_MAP map{};
        map.iRoiXMapTimes = map.iRoiYMapTimes = times;
        map.iRoiXMapUnitLen = 3;
        map.iRoiYMapUnitLen = 2;
        for (int t = 0; t < times; ++t) {
            for (int x = 0; x < 3; ++x) map.iRoiXMapLUT[t * 3 + x] = 2 + times * x + t;
            for (int y = 0; y < 2; ++y) map.iRoiYMapLUT[t * 2 + y] = 1 + times * y + t;
        }
        m.vars().pstCoorMap = &map;
        ASSERT_EQ(m.Pass(), 0u);
        EXPECT_EQ(m.vars().bRefFromCali, 1);
        std::vector<uint16_t> want;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                int sum = 0;
                for (int j = 0; j < times; ++j)
                    for (int i = 0; i < times; ++i) sum += 1000 + (1 + times * y + j) * 10 + 2 + times * x + i;
                const int n = times * times;
                want.push_back(static_cast<uint16_t>((sum + n / 2) / n));
            }
        }
        EXPECT_EQ(m.Table(), want);
    }
}

TEST(PhaseFppn, ValuesThatCannotServeTheOutputAreReportedAndGiveWayToTheMiddleLevel) {
    GLB_CALI_SENSOR_STATUS grid{};
    grid.usCaliWidth = 7;
    grid.usCaliHeight = 3;
    GLB_CALI_SENSOR_STATUS narrow{};  // as many values as the output, in rows of 3
    narrow.usCaliWidth = 3;
    narrow.usCaliHeight = 7;
    COOR_MAP outside{};  // names calibration column 7 of a 7-column grid
    outside.iRoiXMapTimes = outside.iRoiYMapTimes = 1;
    outside.iRoiXMapUnitLen = 7;
    outside.iRoiYMapUnitLen = 3;
    for (int x = 0; x < 7; ++x) outside.iRoiXMapLUT[x] = x + 1;
    for (int y = 0; y < 3; ++y) outside.iRoiYMapLUT[y] = y;
    struct Case {
        const char* what;
        int values;
        CALI_CORR_PIXEL_MODE mode;
        const GLB_CALI_SENSOR_STATUS* cali;
        const COOR_MAP* map;
        uint32_t bit;
    };
    const Case cases[] = {
        {"mismatched grids", 21, CALI_CORR_DISMATCH, &grid, nullptr, PHASE_FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE},
        {"fewer values than pixels", 20, CALI_CORR_FULL_OFF, &grid, nullptr, PHASE_FPPN_FAIL_INVALID_CALI_RESO},
        {"grid narrower than the output", 21, CALI_CORR_FULL_OFF, &narrow, nullptr, PHASE_FPPN_FAIL_INVALID_CALI_RESO},
        {"no calibration geometry", 21, CALI_CORR_FULL_OFF, nullptr, nullptr, PHASE_FPPN_FAIL_INVALID_CALI_RESO},
        {"map mode without a map", 21, CALI_FULL_OFF_ONLY, &grid, nullptr, PHASE_FPPN_FAIL_INVALID_CORR_MAP_POINTER},
        {"map mode, map outside the grid", 21, CALI_FULL_OFF_ONLY, &grid, &outside,
         PHASE_FPPN_FAIL_INVALID_CORR_MAP_POINTER},
        {"map mode, fewer values than the grid", 20, CALI_FULL_OFF_ONLY, &grid, &outside,
         PHASE_FPPN_FAIL_INVALID_CALI_RESO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module m(7, 3);
        m.Values(c.values, c.mode);
        m.b->pstCaliParas->pstCaliSensorStatus = const_cast<GLB_CALI_SENSOR_STATUS*>(c.cali);
        m.vars().pstCoorMap = const_cast<COOR_MAP*>(c.map);
        EXPECT_EQ(m.Pass(), c.bit);
        EXPECT_EQ(m.vars().bHasPhaseFPPNCreated, 1);
        EXPECT_EQ(m.vars().bRefFromCali, 0);
        EXPECT_EQ(m.Table(), std::vector<uint16_t>(21, 2048)) << "never the zeroed table";
    }
}

TEST(PhaseFppn, LoadFailuresGiveTheMiddleLevelAndAPassWithoutChangeKeepsTheTable) {
    Module failed(4, 2);
    failed.vars().uiCaliParaLoadSuccFlag = PHASE_FPPN_FAIL_INVALID_CALI_MODID;
    EXPECT_EQ(failed.Pass(), 0u) << "the loader's bits are no failure of the build";
    EXPECT_EQ(failed.Table(), std::vector<uint16_t>(8, 2048));
    EXPECT_EQ(failed.vars().bRefFromCali, 0);

    Module m(4, 2);
    m.Values(8);
    ASSERT_EQ(m.Pass(), 0u);
    m.b->pstCaliParas->usPhaseFPPNParas[0] = 7;  // a rebuild would copy this
    ASSERT_EQ(m.Pass(), 0u);
    EXPECT_EQ(m.Table()[0], 1000) << "no geometry change, no rebuild";
    m.in.bThisWorkStatusChanged = 1;
    ASSERT_EQ(m.Pass(), 0u);
    EXPECT_EQ(m.Table()[0], 7);
    EXPECT_EQ(m.vars().bHasPhaseFPPNCreated, 1);
    EXPECT_EQ(m.vars().bRefFromCali, 1);
}

TEST(PhaseFppn, EntryChecksBuildsAndKeepsTheRecord) {
    Module m(6, 2);
    PHASE_FPPN_DINFO info{};
    m.in.bEnableCalcCostTime = 1;
    EXPECT_EQ(PHASE_FPPN_Correct(&m.in, &info), static_cast<uint32_t>(PHASE_FPPN_FAIL_INVALID_CALIPARA_POINTER));
    m.Values(12);
    ASSERT_EQ(PHASE_FPPN_Correct(&m.in, &info), 0u);
    EXPECT_EQ(m.Table(), Ramp(12));
    EXPECT_EQ(m.vars().stInParasLastFrame.usWidth, 6);
    EXPECT_GE(info.fCostTimeMS_Total, 0.0f);

    m.in.usWidth = 641;
    m.in.usHeight = 480;
    EXPECT_EQ(PHASE_FPPN_Correct(&m.in, nullptr), static_cast<uint32_t>(PHASE_FPPN_FAIL_INVALID_INSIZE));
    EXPECT_EQ(PHASE_FPPN_Correct(nullptr, nullptr), static_cast<uint32_t>(PHASE_FPPN_FAIL_INVALID_INPARA));
}

}  // namespace
