#include "correction/modules/module_setters.h"
#include "correction/sf_frame_step.h"
#include "depth/sf_pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "burst_builder.h"
#include "calibration_corrections/phase_fppn.h"
#include "correction/coordinate_maps.h"
#include "correction/correction_driver.h"
#include "correction/input_burst.h"
#include "depth/calc_depth.h"
#include "depth/confidence.h"
#include "correction_parameters.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;

namespace {

constexpr qo_test::BurstShape kShape{.width = 9, .height = 5, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr int kN = 9 * 5;

// A dual-frequency handle without calibration, and output-size images for the drivers.
struct Driven {
    explicit Driven(const std::function<void(CORR_FIXPARA&)>& tweak = {}) {
        qo_test::FitToBurst(paras.fix, CORR_USECASE_ID_DF, 4, kShape);
        paras.fix.pcInCaliParas = nullptr;
        if (tweak) tweak(paras.fix);
        unsigned succ = 0, abn = 0;
        h = static_cast<GLB_BUFFERS*>(qotcorrInit(&paras.fix, &succ, &abn, 0, 0));
        // What the first frame's embedded data would give: 120 and 80 MHz.
        v().fUnitOfOutDepth = 0.5f;
        v().fModFreqsRealMHZ[0] = 120.0f;
        v().fModFreqsRealMHZ[1] = 80.0f;
        v().fThisUnitOfDepthMM[0] = 150000.0071246177f / 120.0f / 30000.0f;
        v().fThisUnitOfDepthMM[1] = 150000.0071246177f / 80.0f / 30000.0f;
    }
    ~Driven() {
        void* p = h;
        qotcorrRelease(&p, 0);
    }
    GLB_FIXVAR& v() { return *h->pstGlbFixVars; }

    qo_test::FixedParas paras;
    GLB_BUFFERS* h = nullptr;
    std::vector<uint16_t> depth = std::vector<uint16_t>(kN, 2000), amp = std::vector<uint16_t>(kN, 800);
    std::vector<FLAG_PIXEL> flag = std::vector<FLAG_PIXEL>(kN);
    std::vector<uint8_t> conf = std::vector<uint8_t>(kN, 9);
};

TEST(ModuleDrivers, ConfidenceSetUpFailures) {
    Driven d;
    unsigned succ = 0;
    EXPECT_EQ(MAIC_RunCalculateConfidence(d.h, nullptr, d.depth.data(), d.amp.data(), d.flag.data(), 0, 0, &succ, 0), 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_OUT_CONFIDENCE_POINTER | CORR_ARITH_FAIL_CALC_CONFIDENCE));

    // A missing flag image: the given confidence image is filled with full confidence.
    succ = 0;
    EXPECT_EQ(MAIC_RunCalculateConfidence(d.h, d.conf.data(), d.depth.data(), d.amp.data(), nullptr, 0, 0, &succ, 0), 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_CALC_CONFIDENCE));
    EXPECT_EQ(d.conf, std::vector<uint8_t>(kN, 255));

    // A frame that already failed computes nothing.
    std::fill(d.conf.begin(), d.conf.end(), 9);
    succ = CORR_ARITH_FAIL_CALC_DEPTH;
    EXPECT_EQ(MAIC_RunCalculateConfidence(d.h, d.conf.data(), d.depth.data(), d.amp.data(), d.flag.data(), 0, 0, &succ, 0), 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_CALC_DEPTH));
    EXPECT_EQ(d.conf, std::vector<uint8_t>(kN, 9));

    succ = 0;
    EXPECT_EQ(MAIC_RunCalculateConfidence(d.h, d.conf.data(), d.depth.data(), d.amp.data(), d.flag.data(), 1, 0, &succ, 0), 1);
    EXPECT_EQ(succ, 0u);

    // The module itself refuses (its block lost its variables): a failure, with the image
    // filled as after a failed set-up, not the old pixels called computed.
    std::fill(d.conf.begin(), d.conf.end(), 9);
    auto* cc = static_cast<CC_GLB_BUFFERS*>(d.h->pGlbBuffer_CC);
    ASSERT_NE(cc, nullptr);
    CC_GLBVAR* vars = std::exchange(cc->pstGlbVars, nullptr);
    succ = 0;
    EXPECT_EQ(MAIC_RunCalculateConfidence(d.h, d.conf.data(), d.depth.data(), d.amp.data(), d.flag.data(), 1, 0, &succ, 0), 0);
    cc->pstGlbVars = vars;
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_CALC_CONFIDENCE));
    EXPECT_EQ(d.conf, std::vector<uint8_t>(kN, 255));
}

TEST(ModuleDrivers, PointCloudWithoutLensCalibration) {
    Driven d;
    std::vector<float> cloud(3 * kN, -1.0f);
    unsigned succ = 0, abn = 0;
    // Not wanted: nothing at all.
    EXPECT_EQ(MAINC_RunCalculatePointCloud(d.h, reinterpret_cast<char*>(cloud.data()), d.depth.data(), d.conf.data(), 0,
                                           &succ, &abn, 0),
              0);
    EXPECT_EQ(succ | abn, 0u);
    EXPECT_EQ(cloud[0], -1.0f);

    // The calculation needs the confidence for both point formats; without it no point is
    // written, and the driver does not report that as a point cloud.
    ASSERT_EQ(d.v().eOutPointCloudType, PC_TYPE_PC32F);
    EXPECT_EQ(MAINC_RunCalculatePointCloud(d.h, reinterpret_cast<char*>(cloud.data()), d.depth.data(), nullptr, 1, &succ,
                                           &abn, 0),
              0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_CALC_POINTCLOUD));
    EXPECT_EQ(cloud[0], -1.0f);

    succ = abn = 0;
    EXPECT_EQ(MAINC_RunCalculatePointCloud(d.h, reinterpret_cast<char*>(cloud.data()), d.depth.data(), d.conf.data(), 1,
                                           &succ, &abn, 0),
              1);
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(abn, static_cast<unsigned>(CORR_ARITH_ABNORMAL_CALC_POINTCLOUD));
    // The centre pixel (4, 2) lies half a pixel off the axis through (4.5, 2.5) at focal length 528.
    const float* centre = &cloud[3 * (2 * 9 + 4)];
    const double mm = 2000 * 0.5;
    const double ray = std::sqrt(1 + 0.5 / (528.0 * 528.0));
    EXPECT_NEAR(centre[2], mm / ray, 0.01);
    EXPECT_NEAR(centre[0], -0.5 * mm / 528.0, 0.01);
    EXPECT_NEAR(centre[1], -0.5 * mm / 528.0, 0.01);
}

TEST(ModuleDrivers, FallbackLensIsReportedInTheRunLog) {
    qo_test::TempWorkDir dir;
    Driven d;
    std::vector<float> cloud(3 * kN);
    unsigned succ = 0, abn = 0;
    ASSERT_EQ(MAINC_RunCalculatePointCloud(d.h, reinterpret_cast<char*>(cloud.data()), d.depth.data(), d.conf.data(), 1,
                                           &succ, &abn, 1),
              1);
    // Focal length, centre of the 9 x 5 output and zoom, then the calibration geometry (none).
    const std::string expected =
        "       ------ fx:                       528.00\n"
        "              fy:                       528.00\n"
        "              cx:                       4.50\n"
        "              cy:                       2.50\n"
        "              fZoomCoef:                1.00\n"
        "              CaliPixelBinningMode:     0\n"
        "              usCaliPixelRoiStartX:     0\n"
        "              usCaliPixelRoiStartY:     0\n"
        "              ucCaliPixelLowResoStepX:  0\n"
        "              ucCaliPixelLowResoStepY:  0\n";
    EXPECT_NE(dir.Read(kRunLogFile).find(expected), std::string::npos) << dir.Read(kRunLogFile);
}

TEST(ModuleDrivers, PointCloudSetUpFailures) {
    Driven d([](CORR_FIXPARA& f) { f.eOutPointCloudType = PC_TYPE_DEPTH_POINT_CLOUD; });
    std::vector<float> cloud(4 * kN);
    const struct {
        bool depth, conf, buffer;
        unsigned short roiStartX;
    } cases[] = {{true, false, true, 0}, {false, true, true, 0}, {true, true, false, 0}, {true, true, true, 640}};
    for (const auto& c : cases) {
        d.v().stWorkSensorStatus.usPixelRoiStartX = c.roiStartX;
        unsigned succ = 0, abn = 0;
        EXPECT_EQ(MAINC_RunCalculatePointCloud(d.h, c.buffer ? reinterpret_cast<char*>(cloud.data()) : nullptr,
                                               c.depth ? d.depth.data() : nullptr, c.conf ? d.conf.data() : nullptr, 1,
                                               &succ, &abn, 0),
                  0);
        EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_CALC_POINTCLOUD)) << c.depth << c.conf << c.buffer;
    }
}

TEST(ModuleDrivers, PipelineOutputChecks) {
    Driven d;
    std::vector<int32_t> depth32(kN);
    const struct {
        bool depth, amp, flag;
        unsigned bits;
    } cases[] = {
        {true, true, true, 0},
        {false, true, true, CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER | CORR_ARITH_FAIL_CALC_DEPTH},
        {true, false, true, CORR_ARITH_FAIL_INVALID_OUT_AMP_POINTER | CORR_ARITH_FAIL_CALC_DEPTH},
        {true, true, false, CORR_ARITH_FAIL_INVALID_OUT_FLAG_POINTER | CORR_ARITH_FAIL_CALC_DEPTH},
    };
    for (const auto& c : cases) {
        SP_INPARAS in{};
        SP_OUTPARAS out{};
        unsigned succ = 0;
        MAINC_SetInOutParasSP(&in, &out, d.h, c.depth ? depth32.data() : nullptr, c.amp ? d.amp.data() : nullptr,
                              c.flag ? d.flag.data() : nullptr, 1, &succ, 0);
        EXPECT_EQ(succ, c.bits);
        // The record is complete either way.
        EXPECT_EQ(in.psPhaseDiff[0], d.h->psPhaseDiff[2]);
        EXPECT_EQ(in.psPhaseDiff[1], d.h->psPhaseDiff[3]);
        EXPECT_FLOAT_EQ(in.fUnitOfDepth, d.v().fThisUnitOfDepthMM[1]);
        EXPECT_EQ(in.ucFreqID, 1);
    }
    // Without a record nothing is set.
    unsigned succ = 0;
    MAINC_SetInOutParasSP(nullptr, nullptr, d.h, nullptr, nullptr, nullptr, 0, &succ, 0);
    EXPECT_EQ(succ, 0u);
}

TEST(ModuleDrivers, MissingPhasesOfAFrequency) {
    Driven d;
    uint16_t stray = 0;
    for (uint16_t*& img : d.v().pusInImgs) img = &stray;  // every sub-frame present
    d.v().cIn1stPhaseId[1] = -1;
    DMB_INOUTPARAS dmb{};
    unsigned succ = 0;
    MAINC_SetInOutParasDMB(&dmb, d.h, 1, &succ, 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_PHASE_POINTER | CORR_ARITH_FAIL_INVALID_PHASE_DIFF));
    // A missing first phase never reaches into another frequency's sub-frames.
    for (uint16_t* p : dmb.pusPhases) EXPECT_EQ(p, nullptr);

    d.v().cIn1stPhaseId[1] = 4;
    succ = 0;
    PDP_INOUTPARAS pdp{};
    MAINC_SetInOutParasPDP(&pdp, d.h, 1, &succ, 0);
    EXPECT_EQ(succ, 0u);
    for (uint16_t* p : pdp.pusPhases) EXPECT_EQ(p, &stray);
    int16_t* const kept = d.h->psPhaseDiff[3];
    d.h->psPhaseDiff[3] = nullptr;
    MAINC_SetInOutParasPDP(&pdp, d.h, 1, &succ, 0);
    d.h->psPhaseDiff[3] = kept;  // handed back for the release
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_INVALID_PHASE_DIFF));
}

// The two-phase differences take the reference only once it is built: the zeroed table of a
// handle whose first frame has not built it yet would pass for real levels.
TEST(ModuleDrivers, TwoPhaseDifferencesTakeOnlyABuiltReference) {
    Driven d([](CORR_FIXPARA& f) { f.ucDepthPhaseNum = 2; });
    const auto* ref = static_cast<const CorrectPHASE_FPPN_Global_Buffer_Pointer*>(d.h->pGlbBuffer_PhaseFPPN);
    ASSERT_NE(ref, nullptr);
    uint16_t stray = 0;
    for (uint16_t*& img : d.v().pusInImgs) img = &stray;
    PDP_INOUTPARAS pdp{};
    unsigned succ = 0;
    MAINC_SetInOutParasPDP(&pdp, d.h, 0, &succ, 0);
    EXPECT_EQ(pdp.pusPhaseFPPN, nullptr);
    EXPECT_EQ(pdp.iPhaseFPPNLen, 0);

    PHASE_FPPN_INPARAS in{};
    CRR_SetCorrectInParasPhaseFPPN(d.h, &in, 0);
    uint32_t loaded = 0, built = 0;
    PHASE_FPPN_InitOnce(&in, &loaded, nullptr);
    PHASE_FPPN_PreCalculate(&in, &built);
    ASSERT_EQ(built, 0u);
    MAINC_SetInOutParasPDP(&pdp, d.h, 0, &succ, 0);
    ASSERT_EQ(pdp.pusPhaseFPPN, ref->usPhaseFPPN);
    EXPECT_EQ(pdp.iPhaseFPPNLen, kN);
    EXPECT_EQ(pdp.pusPhaseFPPN[kN - 1], 2048);
}

// A frame read in pixel order leaves its phase differences to the pipeline, which forms them from
// the phases, and their planes are not written; a mirrored frame (whose map may name any element)
// still gets the planes, and its depth is the other frame's depth mirrored.
TEST(ModuleDrivers, PipelineFormsDifferencesOnlyInPixelOrder) {
    constexpr int16_t kUnwritten = 0x5A5A;
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> level(0, 4095);
    std::vector<std::vector<uint16_t>> phases(kMaxSubFrames, std::vector<uint16_t>(kN));
    for (auto& img : phases)
        for (auto& p : img) p = static_cast<uint16_t>(level(rng));
    std::vector<int32_t> depth[2];
    for (const int mirror : {0, 1}) {
        Driven d;
        std::vector<std::vector<uint16_t>> images = phases;  // earlier steps may work in place
        for (int k = 0; k < kMaxSubFrames; ++k) d.v().pusInImgs[k] = images[k].data();
        auto* cd = static_cast<CD_GLB_BUFFERS*>(d.h->pGlbBuffer_CD);  // built by the first frame
        uint32_t built = 0;
        cd->pstGlbVars->bEnableInitOnce = 1;
        CD_InitOnce(cd, &built, nullptr);
        if (mirror) {
            d.v().stWorkSensorStatus.ePixelMirrorMode = CORR_PIXEL_MIRROR_LR;
            ASSERT_EQ(GLB_CalcOut2PhaseCoorMap(d.h, &d.v()), 1);
        }
        std::fill(d.h->psPhaseDiff[0], d.h->psPhaseDiff[0] + kN, kUnwritten);
        depth[mirror].assign(kN, 0);
        unsigned succ = 0, abn = 0;
        MAINC_RunSFPipeline(d.h, depth[mirror].data(), d.amp.data(), d.flag.data(), 0, &succ, &abn, 0);
        ASSERT_EQ(succ, 0u) << mirror;
        const uint16_t* p0 = d.v().pusInImgs[d.v().cIn1stPhaseId[0]];
        const uint16_t* p2 = d.v().pusInImgs[d.v().cIn1stPhaseId[0] + 2];
        for (int p = 0; p < kN; ++p)
            ASSERT_EQ(d.h->psPhaseDiff[0][p], mirror ? static_cast<int16_t>(p0[p] - p2[p]) : kUnwritten) << p;
    }
    // The unmirrored frame's vector blocks may differ from the one-lane rule by a table step.
    for (int r = 0; r < kShape.height; ++r)
        for (int c = 0; c < kShape.width; ++c)
            EXPECT_NEAR(depth[1][r * kShape.width + c], depth[0][r * kShape.width + kShape.width - 1 - c], 2)
                << r << " " << c;
}

TEST(ModuleDrivers, FusionSetUpNeedsFrequenciesAndFusedImages) {
    Driven d;
    std::vector<int32_t> fused(kN);
    MFF_INPARAS in{};
    MFF_OUTPARAS out{};
    unsigned succ = 0;
    MAINC_SetInOutParasMFF(&in, &out, d.h, nullptr, nullptr, nullptr, fused.data(), d.amp.data(), d.flag.data(), 2,
                           &succ, 0);
    EXPECT_EQ(succ, 0u);
    EXPECT_EQ(in.ucWorkFreqsNum, 2);
    EXPECT_EQ(in.pfSortedModFreqsRealMHz, d.v().fSortedModFreqsRealMHz);
    // Without embedded data the calibration's maximum frequency serves; without either, none.
    d.v().iMaxFreqFromEBD = 0;
    d.v().bMaxFreqLoadFromCaliParas = 1;
    d.v().iMaxFreqFromCali = 100;
    MAINC_SetInOutParasMFF(&in, &out, d.h, nullptr, nullptr, nullptr, fused.data(), d.amp.data(), d.flag.data(), 2,
                           &succ, 0);
    EXPECT_EQ(in.iMaxFreqMHz, 100);
    d.v().iMaxFreqFromEBD = 120;
    MAINC_SetInOutParasMFF(&in, &out, d.h, nullptr, nullptr, nullptr, fused.data(), d.amp.data(), d.flag.data(), 2,
                           &succ, 0);
    EXPECT_EQ(in.iMaxFreqMHz, 120);
    d.v().iMaxFreqFromEBD = 0;
    d.v().bMaxFreqLoadFromCaliParas = 0;
    MAINC_SetInOutParasMFF(&in, &out, d.h, nullptr, nullptr, nullptr, fused.data(), d.amp.data(), d.flag.data(), 2,
                           &succ, 0);
    EXPECT_EQ(in.iMaxFreqMHz, 0);
    d.v().fThisUnitOfDepthMM[1] = 0.0f;
    MAINC_SetInOutParasMFF(&in, &out, d.h, nullptr, nullptr, nullptr, fused.data(), d.amp.data(), d.flag.data(), 2,
                           &succ, 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_MULTI_FREQ_FUSION));
    succ = 0;
    d.v().fThisUnitOfDepthMM[1] = 1.0f;
    MAINC_SetInOutParasMFF(&in, &out, d.h, nullptr, nullptr, nullptr, fused.data(), nullptr, d.flag.data(), 2, &succ, 0);
    EXPECT_EQ(succ, static_cast<unsigned>(CORR_ARITH_FAIL_MULTI_FREQ_FUSION));
}

}  // namespace
