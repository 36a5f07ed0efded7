// Two-phase reference: stored-order copy of the calibration values, the 2048 fill without them,
// the refusals (values that do not cover the output, a pixel mode they cannot be used in), the
// kept table of a pass without a geometry change, and the module's own entry.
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
    // Calibration values 1000, 1001, ... as the reader leaves them, in pixel mode `mode`.
    void Values(int count, CALI_CORR_PIXEL_MODE mode = CALI_CORR_FULL_OFF) {
        ASSERT_EQ(PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(b), 1);
        ASSERT_EQ(PHASE_FPPN_AllocateDynGlbBuffers_CaliPara(b, count), 1);
        std::iota(b->pstCaliParas->usPhaseFPPNParas, b->pstCaliParas->usPhaseFPPNParas + count, uint16_t{1000});
        vars().bCaliParaLoadSucc = 1;
        vars().eCaliCorrPixelMode = mode;
    }
    uint32_t Pass() {
        uint32_t succ = 0;
        PHASE_FPPN_InitOnce(&in, &succ, nullptr);
        if (succ == 0) PHASE_FPPN_PreCalculate(&in, &succ);
        return succ;
    }
    std::vector<uint16_t> Table() const { return {b->usPhaseFPPN, b->usPhaseFPPN + w * h}; }

    int w, h;
    CorrectPHASE_FPPN_Global_Buffer_Pointer* b = nullptr;
    PHASE_FPPN_INPARAS in{};
};

std::vector<uint16_t> Ramp(int n) {
    std::vector<uint16_t> v(n);
    std::iota(v.begin(), v.end(), uint16_t{1000});
    return v;
}

TEST(PhaseFppn, CalibrationValuesAreCopiedInStoredOrder) {
    for (CALI_CORR_PIXEL_MODE mode : {CALI_CORR_RR_ONLY, CALI_CORR_BINNING_ONLY, CALI_CORR_FULL_OFF}) {
        Module m(7, 3);
        m.Values(40, mode);  // more values than the output: the first 21
        ASSERT_EQ(m.Pass(), 0u);
        EXPECT_EQ(m.vars().bHasPhaseFPPNCreated, 1);
        EXPECT_EQ(m.Table(), Ramp(21)) << mode;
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

TEST(PhaseFppn, ValuesThatCannotServeTheOutputAreReportedAndLeaveTheTable) {
    struct Case {
        const char* what;
        int values;
        CALI_CORR_PIXEL_MODE mode;
        uint32_t bit;
    };
    const Case cases[] = {
        {"map mode", 21, CALI_FULL_OFF_ONLY, PHASE_FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE},
        {"mismatched grids", 21, CALI_CORR_DISMATCH, PHASE_FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE},
        {"fewer values than pixels", 20, CALI_CORR_FULL_OFF, PHASE_FPPN_FAIL_INVALID_CALI_RESO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module m(7, 3);
        m.Values(c.values, c.mode);
        EXPECT_EQ(m.Pass(), c.bit);
        EXPECT_EQ(m.vars().bHasPhaseFPPNCreated, 0);
        EXPECT_EQ(m.Table(), std::vector<uint16_t>(21, 0)) << "as allocated";
    }
}

TEST(PhaseFppn, LoadFailuresSkipTheBuildAndAPassWithoutChangeKeepsTheTable) {
    Module failed(4, 2);
    failed.vars().uiCaliParaLoadSuccFlag = PHASE_FPPN_FAIL_INVALID_CALI_MODID;
    EXPECT_EQ(failed.Pass(), static_cast<uint32_t>(PHASE_FPPN_FAIL_INVALID_CALI_MODID));
    EXPECT_EQ(failed.Table(), std::vector<uint16_t>(8, 0));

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
