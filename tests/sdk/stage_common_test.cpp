// How the settings of the algorithm record reach the two stages' library records: a value a
// library field cannot hold never arrives wrapped, and a stage that configures while streaming
// notices a change of every setting it hands to its library.
#include "stage_common.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cali_algo.h"
#include "fake_stage_libraries.h"
#include "log_capture.h"
#include "pp_algo.h"
#include "stage_setup.h"

using namespace QoSdk;
using qo_test::FakeCorr;
using qo_test::FakePp;

namespace {

constexpr uint16_t kW = 320, kH = 240;

class StageSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeCorr().Reset();
        FakePp().Reset();
    }

    // Both stages configured with `algo`, as the configuration loader does.
    void Configure(const AlgoCfgParams& algo) {
        ASSERT_EQ(cali.ConfigParams(qo_test::StageTofConfig(kW, kH), algo), STATUS_OK);
        ASSERT_EQ(pp.ConfigParams(qo_test::StageTofConfig(kW, kH), algo), STATUS_OK);
    }

    ImageBufferManager buffers;
    AlgoShare share;
    CaliAlgo cali{qo_test::kFakeCorrectionLibrary, buffers, share};
    PpAlgo pp{qo_test::kFakePostProcLibrary, buffers, share};
};

// Every setting whose library field is narrower than the record's 32 bits, the field as the
// stage handed it over, and the values the field holds.
struct Narrowing {
    const char* section;
    const char* key;
    int32_t AlgoCfgParams::* member;
    int (*handedOver)();
    int lo, hi;
};

#define QO_CORR(f) [] { return static_cast<int>(FakeCorr().lastDyn.f); }
#define QO_PP(f) [] { return static_cast<int>(FakePp().lastDyn.f); }
using A = AlgoCfgParams;
const Narrowing kNarrowing[] = {
    {"CorrParams", "CorrBP", &A::corrBP, QO_CORR(ucEnableCorrBP), 0, 255},
    {"CorrParams", "CorrLens", &A::corrLens, QO_CORR(ucEnableCorrLen), 0, 255},
    {"CorrParams", "CorrTemp", &A::corrTemp, QO_CORR(ucEnableCorrT), 0, 255},
    {"CorrParams", "CorrOffsetAuto", &A::corrOffsetAuto, QO_CORR(ucEnableCorrOFS), 0, 255},
    {"CorrParams", "CorrFPPN", &A::corrFPPN, QO_CORR(ucEnableCorrFPPN), 0, 255},
    {"CorrParams", "CorrWig", &A::corrWig, QO_CORR(ucEnableCorrWig), 0, 255},
    {"CorrParams", "CorrFPN", &A::corrFPN, QO_CORR(ucEnableCorrFPN), 0, 255},
    {"CorrParams", "CorrLUMA", &A::corrLUMA, QO_CORR(ucEnableCorrLUMA), 0, 255},
    {"CorrParams", "CorrMask", &A::corrMask, QO_CORR(ucEnableCorrMask), 0, 255},
    {"CorrParams", "DeMotionBlur", &A::deMotionBlur, QO_CORR(ucEnableDeMotionBlur), 0, 255},
    {"CorrParams", "FillInvalidPixels", &A::fillInvalidPixels, QO_CORR(ucEnableLenFillInvalidPixels), 0, 255},
    {"CorrParams", "CutInvalidPixels", &A::cutInvalidPixels, QO_CORR(ucEnableLenCutInalidPixels), 0, 255},
    {"CorrParams", "CorrOffsetManual", &A::corrOffsetManual, QO_CORR(ucEnableCorrOffset), 0, 255},
    {"CorrParams", "F1CorrOffset", &A::f1CorrOffset, QO_CORR(sOffsetCorretion[0]), -32768, 32767},
    {"CorrParams", "F2CorrOffset", &A::f2CorrOffset, QO_CORR(sOffsetCorretion[1]), -32768, 32767},
    {"CorrParams", "F3CorrOffset", &A::f3CorrOffset, QO_CORR(sOffsetCorretion[2]), -32768, 32767},
    {"CorrParams", "F4CorrOffset", &A::f4CorrOffset, QO_CORR(sOffsetCorretion[3]), -32768, 32767},
    {"FusionParams", "PresetMaxDist", &A::presetMaxDist, QO_CORR(usPresetMaxDist), 0, 65535},
    {"OthersParams", "AE", &A::ae, QO_CORR(ucEnableAE), 0, 255},
    {"OthersParams", "AntiAliCorr", &A::antiAliCorr, QO_CORR(ucEnableDeALI), 0, 255},
    {"OutPutParamsPP", "OutPointCloud", &A::ppOutPointCloud, QO_PP(ucEnableOutPointCloud), 0, 255},
    {"RepairParams", "DeFlyPixelStyle", &A::deFlyPixelStyle, QO_PP(ucEnableDeFlyPixelStyle), 0, 255},
    {"RepairParams", "DeHoles", &A::deHoles, QO_PP(ucEnableDeHoles), 0, 255},
    {"RepairParams", "ThRepairLowConfidence", &A::thRepairLowConfidence, QO_PP(ucThRepairLowConfidence), 0, 255},
    {"AntiInterferenceParams", "AntiALI", &A::antiALI, QO_PP(ucEnableAntiALI), 0, 255},
    {"AntiInterferenceParams", "AntiMCI", &A::antiMCI, QO_PP(ucEnableAntiMCI), 0, 255},
    {"ConfidenceParams", "ValidDistMin", &A::validDistMin, QO_PP(usValidDistMinMM), 0, 65535},
    {"ConfidenceParams", "ValidDistMax", &A::validDistMax, QO_PP(usValidDistMaxMM), 0, 65535},
};
#undef QO_CORR
#undef QO_PP

bool Listed(int32_t AlgoCfgParams::* member) {
    for (const Narrowing& n : kNarrowing) {
        if (n.member == member) return true;
    }
    return false;
}

}  // namespace

// F1CorrOffset=40000 once reached the library as -25536 and PresetMaxDist=70000 as 4464. A value
// just past what its field holds now arrives as the field's limit, with a warning naming the
// key (a limit past a library check is then replaced like any other value out of its range);
// the limit itself passes without a word.
TEST_F(StageSettingsTest, ValuesBeyondTheirLibraryFieldArriveAsItsLimitWithAWarning) {
    for (const Narrowing& n : kNarrowing) {
        for (const bool above : {true, false}) {
            const int value = above ? n.hi + 1 : n.lo - 1;
            const int limit = above ? n.hi : n.lo;
            const std::string said = std::string("warning setting [") + n.section + "] " + n.key + "=" +
                                     std::to_string(value) + " is outside " + std::to_string(n.lo) + ".." +
                                     std::to_string(n.hi);
            AlgoCfgParams algo = qo_test::StageAlgoConfig();
            algo.*n.member = value;
            {
                const qo_test::LogCapture log;
                Configure(algo);
                EXPECT_EQ(n.handedOver(), limit) << n.key << "=" << value;
                EXPECT_NE(log.Text().find(said), std::string::npos) << n.key << "=" << value << "\n" << log.Text();
            }
            algo.*n.member = limit;
            const qo_test::LogCapture log;
            Configure(algo);
            EXPECT_EQ(n.handedOver(), limit) << n.key << "=" << limit;
            EXPECT_EQ(log.Text().find("setting ["), std::string::npos) << n.key << "=" << limit << "\n"
                                                                             << log.Text();
        }
    }
    // Every other setting a library takes holds any 32-bit value: a setting whose field is
    // narrower belongs in the table above.
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        const bool corr = qo::ReachesCorrection(s);
        if ((!corr && !qo::ReachesPostProc(s)) || Listed(s.runtime) || (corr && s.corr.fill != nullptr)) continue;
        for (const int value : {INT_MAX, INT_MIN}) {
            AlgoCfgParams algo = qo_test::StageAlgoConfig();
            algo.*s.runtime = value;
            Configure(algo);
            EXPECT_EQ(corr ? s.corr.field.get(FakeCorr().lastDyn) : s.field.get(FakePp().lastDyn), value)
                << s.section << "/" << s.key << " is narrowed: add it to the table";
        }
    }
}

// What the correction library's record and the post-processing library's hold of every setting,
// read back field by field.
std::vector<float> HandedToCorrection() {
    std::vector<float> v{FakeCorr().lastDyn.fFusionErrorExpandMinTsh};
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        if (s.corr.field.get != nullptr) v.push_back(static_cast<float>(s.corr.field.get(FakeCorr().lastDyn)));
    }
    return v;
}
std::vector<int> HandedToPostProc() {
    std::vector<int> v;
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        if (s.field.get != nullptr) v.push_back(s.field.get(FakePp().lastDyn));
    }
    return v;
}

// While streaming a stage only compares a new configuration with the one it holds and applies a
// different one at its next step. Any setting that changes what a library receives counts, also
// one whose member lies at the end of the record.
TEST_F(StageSettingsTest, WhileStreamingAChangeOfEverySettingALibraryTakesIsNoticed) {
    const AlgoCfgParams base = qo_test::StageAlgoConfig();
    for (const qo::AlgoSetting& s : qo::kAlgoSettings) {
        if (s.runtime == nullptr) continue;
        AlgoCfgParams changed = base;
        changed.*s.runtime += 1;
        // Which library record the change reaches, applied at once.
        cali.SetStreamingStatus(false);
        pp.SetStreamingStatus(false);
        Configure(base);
        const std::vector<float> corrBefore = HandedToCorrection();
        const std::vector<int> ppBefore = HandedToPostProc();
        Configure(changed);
        const bool corrTakes = HandedToCorrection() != corrBefore;
        const bool ppTakes = HandedToPostProc() != ppBefore;

        cali.SetStreamingStatus(true);
        pp.SetStreamingStatus(true);
        Configure(base);
        const qo_test::LogCapture log;
        Configure(changed);
        if (corrTakes) EXPECT_TRUE(log.Has("info need to update CaliAlgo parameters")) << s.key << "\n" << log.Text();
        if (ppTakes) EXPECT_TRUE(log.Has("info need to update PpAlgo parameters")) << s.key << "\n" << log.Text();
        const qo_test::LogCapture again;
        Configure(changed);
        EXPECT_TRUE(again.Has("info No need to update CaliAlgo parameters")) << s.key << "\n" << again.Text();
        EXPECT_TRUE(again.Has("info No need to update PpAlgo parameters")) << s.key << "\n" << again.Text();
    }
}
