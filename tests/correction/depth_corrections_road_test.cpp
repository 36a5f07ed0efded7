// Wiggling, temperature drift and offset calibrations through the exported calls: a generated
// calibration with a known wiggling curve and a known drift, applied to a synthetic burst whose
// phases carry exactly those errors, gives back the true distance; switching a module off leaves
// its error in.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "burst_builder.h"
#include "cali_block_builder.h"
#include "calibrated_road.h"
#include "correction/correction_driver.h"
#include "correction/modules/module_steps.h"
#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"
#include "correction_parameters.h"
#include "calibration_corrections/offset.h"
#include "calibration_corrections/temperature.h"
#include "calibration_corrections/wiggling.h"
#include "tof_scene.h"

using namespace NAMESPACE_CORR;
using qo_test::BurstShape;

namespace {

constexpr BurstShape kShape{.width = 16, .height = 8, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};

// The calibrated errors in millimetres, the same for every frequency: wiggling
// err(x) = 4 + 0.004 x + 2 sin(2 pi x / 700) at the raw distance x, and a sensor drift of
// 10 x 0.1 mm per degree above the 35 degrees of calibration.
constexpr double kWigC = 4.0, kWigSlope = 0.004, kWigAmp = 2.0, kWigPeriod = 700.0;
constexpr float kCaliDegrees = 35.0f, kDriftUnitsPerDegree = 10.0f, kPrecisionMM = 0.1f;
constexpr int kFrameDegrees = 45;

double WigMM(double x) { return kWigC + kWigSlope * x + kWigAmp * std::sin(2.0 * std::numbers::pi * x / kWigPeriod); }
double DriftMM() { return (kFrameDegrees - kCaliDegrees) * kDriftUnitsPerDegree * kPrecisionMM; }

// Raw distance m that the sensor reports for a true distance d: m = d + drift + err(m), solved
// by iteration (the error's slope is far below 1).
double MeasuredMM(double d, bool wiggling, bool drift) {
    double m = d;
    for (int i = 0; i < 50; ++i) m = d + (drift ? DriftMM() : 0.0) + (wiggling ? WigMM(m) : 0.0);
    return m;
}

// The fit coefficients giving err in distance steps of a frequency (the curve is evaluated in
// steps directly): a = p0 x, E = p1 + p3 sin a + p6 x.
std::vector<float> WigFit(double freqMHz) {
    const double u = qo_test::UnitOfDepthMM(freqMHz);
    std::vector<float> p(8, 0.0f);
    p[0] = static_cast<float>(2.0 * std::numbers::pi / kWigPeriod);
    p[1] = static_cast<float>(kWigC / u);
    p[3] = static_cast<float>(kWigAmp / u);
    p[6] = static_cast<float>(kWigSlope / u);
    return p;
}

std::vector<uint8_t> Calibration(const std::vector<uint16_t>& freqs, int width, int height, float offsetMM) {
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, freqs);
    b.caliWidth = b.rawWidth = static_cast<uint16_t>(width);
    b.caliHeight = b.rawHeight = static_cast<uint16_t>(height);
    b.maxFreqMHz = 960.0f;
    b.errPrecisionMM = kPrecisionMM;
    for (int j = 0; j < b.F(); ++j) {
        const std::vector<float> fit = WigFit(freqs[j]);
        b.Payload(b.WIG(j), qo_test::WIGFitPayload(false, 0.0f, 2, static_cast<unsigned>(fit.size()), fit));
        b.Payload(b.T(j), qo_test::TPayload(false, 1, 0, kCaliDegrees, 0.0f, 0.0f, 1, {kDriftUnitsPerDegree, 0.0f}));
        // Two column blocks: the right half one millimetre further than the left.
        b.Payload(b.OFS(j), qo_test::OFSPayload(false, offsetMM, {0.0f, 1.0f}));
    }
    return b.Build();
}

// The handle of these tests: the calibration above for the calibration's own frequencies, frames
// of the shape above at a sensor temperature of 45 degrees.
struct CalibratedRoad : qo_test::CalibratedRoad {
    CalibratedRoad(CORR_USECASE_ID usecase, const std::vector<uint16_t>& caliFreqs,
                   const std::function<void(CORR_DYNPARA&)>& tweak = {})
        : qo_test::CalibratedRoad(Calibration(caliFreqs, kShape.width, kShape.height, 2.0f), usecase, 4, kShape,
                                  caliFreqs, tweak) {
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(initSucc, 0u);
    }

    void Run(const std::vector<double>& freqs, const std::function<double(int, int)>& measuredMM) {
        qo_test::TofScene scene;
        scene.freqsMHz = freqs;
        scene.distanceMM = measuredMM;
        scene.editRecord = [](qo_test::EbdFields& f) { f.tsensor_data = kFrameDegrees; };
        qo_test::CalibratedRoad::Run(scene);
    }
    GLB_BUFFERS& handle() const { return *static_cast<GLB_BUFFERS*>(h); }
};

// Left half one true distance, right half another.
struct Walls {
    double leftMM, rightMM;
    double At(int x) const { return x < kShape.width / 2 ? leftMM : rightMM; }
};

struct Switches {
    const char* name;
    bool wiggling, temperature;
};

void ExpectDepth(const CalibratedRoad& r, const Walls& walls, const std::function<double(double)>& expected,
                 double tolMM) {
    for (int i = 0; i < kShape.width * kShape.height; ++i) {
        const double want = expected(walls.At(i % kShape.width));
        ASSERT_NEAR(r.DepthMM(i), want, tolMM) << "pixel " << i;
    }
}

TEST(DepthCorrectionsRoad, CalibrationIsLoadedAndTablesBuiltAtInit) {
    CalibratedRoad r(CORR_USECASE_ID_DF, {120, 80});
    GLB_BUFFERS& h = r.handle();
    ASSERT_EQ(h.pstGlbFixVars->bLoadCaliParasSuccFlag, 1);
    r.Run({120, 80}, [](int, int) { return 1000.0; });
    ASSERT_EQ(r.succ, 0u);
    const auto* wig = static_cast<CorrectWIG_Global_Buffer_Pointer*>(h.pGlbBuffer_WIG);
    const auto* ofs = static_cast<CorrectOffset_Global_Buffer_Pointer*>(h.pGlbBuffer_OFS);
    for (int f = 0; f < 2; ++f) {
        const int c = h.pstGlbFixVars->ucEBD2CaliFreqID[f];
        ASSERT_LT(c, 2);
        EXPECT_EQ(wig->pstGlbVars->bHasLUTCreated[c], 1) << f;
        EXPECT_EQ(ofs->pstGlbVars->bHasOffsetErrCreated[c], 1) << f;
        // The table entry at 1000 mm is the curve there, in this frequency's steps.
        const double u = h.pstGlbFixVars->fThisUnitOfDepthMM[f];
        EXPECT_NEAR(wig->piLUTErrLSB[c][21000] * u, WigMM(1000.0), 2 * u) << f;
        // Per output column: 2 mm on the left half, 3 mm on the right.
        EXPECT_EQ(ofs->piOffsetErrLSB[c][0], static_cast<int32_t>(2.0f / static_cast<float>(u) + 0.5f)) << f;
        EXPECT_EQ(ofs->piOffsetErrLSB[c][kShape.width - 1], static_cast<int32_t>(3.0f / static_cast<float>(u) + 0.5f))
            << f;
    }
}

TEST(DepthCorrectionsRoad, SingleFrequencyGivesBackTheTrueDistance) {
    const Walls walls{600.0, 1300.0};  // inside one 80 MHz cycle
    const Switches cases[] = {{"all on", true, true}, {"wiggling off", false, true}, {"temperature off", true, false}};
    for (const Switches& c : cases) {
        SCOPED_TRACE(c.name);
        CalibratedRoad r(CORR_USECASE_ID_SF, {80}, [&](CORR_DYNPARA& d) {
            d.ucEnableCorrWig = c.wiggling ? 1 : 0;
            d.ucEnableCorrT = c.temperature ? 1 : 0;
        });
        r.Run({80}, [&](int x, int) { return MeasuredMM(walls.At(x), true, true); });
        ASSERT_EQ(r.succ, 0u);
        // What a switched-off module leaves in: the wiggling error at the raw distance, or the drift.
        ExpectDepth(r, walls, [&](double d) {
            const double m = MeasuredMM(d, true, true);
            return d + (c.wiggling ? 0.0 : WigMM(m)) + (c.temperature ? 0.0 : DriftMM());
        }, 0.6);
        if (!c.wiggling || !c.temperature) {
            EXPECT_GT(std::fabs(r.DepthMM(0) - walls.leftMM), 3.0);
        }
    }
}

TEST(DepthCorrectionsRoad, DualFrequencyUnwrapsAndSwapsTheWigglingErrorAfterFusion) {
    // 3000 mm lies beyond one 120 MHz cycle (1250 mm): the base frequency's pipeline subtracts
    // the error at its wrapped distance, the second pass the one at the true distance.
    const Walls walls{1000.0, 3000.0};
    const Switches cases[] = {{"all on", true, true}, {"wiggling off", false, true}, {"temperature off", true, false}};
    for (const Switches& c : cases) {
        SCOPED_TRACE(c.name);
        CalibratedRoad r(CORR_USECASE_ID_DF, {120, 80}, [&](CORR_DYNPARA& d) {
            d.ucEnableCorrWig = c.wiggling ? 1 : 0;
            d.ucEnableCorrT = c.temperature ? 1 : 0;
        });
        r.Run({120, 80}, [&](int x, int) { return MeasuredMM(walls.At(x), true, true); });
        ASSERT_EQ(r.succ, 0u);
        ExpectDepth(r, walls, [&](double d) {
            const double m = MeasuredMM(d, true, true);
            return d + (c.wiggling ? 0.0 : WigMM(m)) + (c.temperature ? 0.0 : DriftMM());
        }, 0.8);
    }
}

TEST(DepthCorrectionsRoad, PerFrequencyDriverStepsSubtractEachModule) {
    // The driver's own per-frequency steps on a depth image of this frequency's steps: wiggling at
    // each pixel's distance, the column offsets, and the drift. This calibration has no FPPN
    // record, so the FPPN step is off and the offsets come from their own step.
    CalibratedRoad r(CORR_USECASE_ID_SF, {80}, [](CORR_DYNPARA& d) { d.ucEnableCorrFPPN = 0; });
    r.Run({80}, [](int, int) { return 1000.0; });
    ASSERT_EQ(r.succ, 0u);
    GLB_BUFFERS& h = r.handle();
    const double u = h.pstGlbFixVars->fThisUnitOfDepthMM[0];
    const int n = kShape.width * kShape.height;
    const int32_t raw = static_cast<int32_t>(1000.0 / u);
    std::vector<int32_t> depth(n, raw);
    unsigned abnormal = 0;
    CRR_CorrectDepthThisFreq(&h, depth.data(), 0, &abnormal, 0);
    EXPECT_EQ(abnormal, 0u);
    for (int i = 0; i < n; ++i) {
        const double ofs = i % kShape.width < kShape.width / 2 ? 2.0 : 3.0;
        ASSERT_NEAR(depth[i] * u, raw * u - WigMM(raw * u) - ofs - DriftMM(), 3 * u) << i;
    }
    // The offset switched off through the dynamic record leaves its part in.
    CORR_DYNPARA dyn{};
    PRE_SetDefaultDynamicParas(&dyn);
    dyn.ucEnableCorrOFS = 0;
    dyn.ucEnableCorrFPPN = 0;
    qotcorrSetDynamicConfig(r.h, &dyn, &r.succ, &r.abn, 0);
    ASSERT_EQ(static_cast<CorrectOffset_Global_Buffer_Pointer*>(h.pGlbBuffer_OFS)->pstGlbVars->bEnableCorrect, 0);
    std::vector<int32_t> noOffset(n, raw);
    CRR_CorrectDepthThisFreq(&h, noOffset.data(), 0, &abnormal, 0);
    EXPECT_EQ(noOffset[0] - depth[0], static_cast<int32_t>(2.0f / static_cast<float>(u) + 0.5f));
}

TEST(DepthCorrectionsRoad, FailingModuleStepSetsItsAbnormalBit) {
    CalibratedRoad r(CORR_USECASE_ID_SF, {80}, [](CORR_DYNPARA& d) { d.ucEnableCorrFPPN = 0; });
    r.Run({80}, [](int, int) { return 1000.0; });
    GLB_BUFFERS& h = r.handle();
    auto* t = static_cast<TCorrect_Global_Buffer_Pointer*>(h.pGlbBuffer_T);
    t->pstGlbVars->bCaliParaLoadSucc[0] = 0;
    t->pstGlbVars->uiCaliParaLoadSuccFlag[0] = T_FAIL_INVALID_INCALIPARA;
    std::vector<int32_t> depth(kShape.width * kShape.height, 1000);
    unsigned abnormal = 0;
    CRR_CorrectDepthThisFreq(&h, depth.data(), 0, &abnormal, 0);
    EXPECT_EQ(abnormal, static_cast<unsigned>(CORR_ARITH_ABNORMAL_CORRECT_T_FAIL));
}

TEST(DepthCorrectionsRoad, CalibrationOutsideTheTableIsReportedByTheOncePass) {
    // A wiggling table whose first point lies at 30000 mm cannot be placed: the pass of module
    // tables reports it (the frame that builds them fails with the pass's bit), the slot keeps a
    // zero table and later frames run.
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, {80});
    b.caliWidth = b.rawWidth = kShape.width;
    b.caliHeight = b.rawHeight = kShape.height;
    b.maxFreqMHz = 960.0f;
    b.Payload(b.WIG(0), qo_test::WIGTablePayload(false, 0.0f, 3, 1, 1, 30000, 10, {1, 2, 3}));
    qo_test::CalibratedRoad r(b.Build(), CORR_USECASE_ID_SF, 4, kShape, {80});
    ASSERT_NE(r.h, nullptr);
    qo_test::TofScene scene;
    scene.freqsMHz = {80};
    scene.distanceMM = [](int, int) { return 1000.0; };
    r.Run(scene);
    EXPECT_EQ(r.succ, static_cast<unsigned>(CORR_ARITH_FAIL_MODULE_INIT_PRECALC));
    r.Run(scene);
    EXPECT_EQ(r.succ, 0u);
    const auto* wig = static_cast<CorrectWIG_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(r.h)->pGlbBuffer_WIG);
    EXPECT_EQ(wig->pstGlbVars->bHasLUTCreated[0], 0);
}

// A table that cannot be built fails the frame that tried it, and only that frame: with the
// layout from each frame's embedded data the later frames run without the table and carry the
// module's bit, wherever the sensor's region lies, until the region moves and the build is tried
// (and fails) once more.
TEST(DepthCorrectionsRoad, ATableThatCannotBeBuiltFailsOnlyTheFramesThatTryIt) {
    qo_test::CaliBlockBuilder wig(qo_test::CaliLayout::V3_1, {80});
    wig.Payload(wig.WIG(0), qo_test::WIGTablePayload(false, 0.0f, 3, 1, 1, 30000, 10, {1, 2, 3}));
    // A version-3 fit with a residual image, whose smoothed copy that layout does not have.
    qo_test::CaliBlockBuilder fppn(qo_test::CaliLayout::V3, {80});
    fppn.Payload(fppn.OFS(0), qo_test::OFSPayload(true, 2.0f, std::vector<float>(16, 0.0f)));
    fppn.Payload(fppn.FPPN(), qo_test::FPPNPayload(true, 3, 0, kPrecisionMM, {qo_test::FPPNFit{}}, 1, 0,
                                                   std::vector<uint8_t>(32 * 16, 7)));
    struct Case {
        const char* what;
        qo_test::CaliBlockBuilder* cali;
        uint16_t startX, startY;
        unsigned bit;
    };
    const Case cases[] = {
        {"wiggling, region at the origin", &wig, 0, 0, CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL},
        {"wiggling, region inside the sensor", &wig, 8, 4, CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL},
        {"FPPN, region inside the sensor", &fppn, 8, 4, CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qo_test::CaliBlockBuilder& b = *c.cali;
        b.caliWidth = b.rawWidth = 32;  // the whole sensor; frames read a 16 x 8 region of it
        b.caliHeight = b.rawHeight = 16;
        b.maxFreqMHz = 960.0f;
        qo_test::CalibratedRoad r(b.Build(), CORR_USECASE_ID_SF, 4, kShape, {});
        ASSERT_NE(r.h, nullptr);
        uint16_t startX = c.startX;
        qo_test::TofScene scene;
        scene.freqsMHz = {80};
        scene.distanceMM = [](int, int) { return 1000.0; };
        scene.editRecord = [&](qo_test::EbdFields& f) {
            f.x_start = startX;
            f.y_start = c.startY;
        };
        for (int frame = 0; frame < 8; ++frame) {
            SCOPED_TRACE(frame);
            if (frame == 5) startX = static_cast<uint16_t>(startX + 2);  // the region moves
            r.Run(scene);
            const bool tries = frame == 0 || frame == 5;
            EXPECT_EQ(r.succ, tries ? unsigned{CORR_ARITH_FAIL_MODULE_INIT_PRECALC} : 0u);
            EXPECT_NE(r.abn & c.bit, 0u);
        }
    }
}

// A frame stopped by its failed table pass must not hide its geometry change from the steps that
// rebuild their tables on a change in the next frame that runs (here the gray fixed-pattern
// table): after the region moves, the gray image is the one a handle started there gives.
TEST(DepthCorrectionsRoad, AFrameStoppedByItsTablePassLeavesItsGeometryChangeToTheNextFrame) {
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, {80});
    b.caliWidth = b.rawWidth = 32;
    b.caliHeight = b.rawHeight = 16;
    b.maxFreqMHz = 960.0f;
    b.Payload(b.WIG(0), qo_test::WIGTablePayload(false, 0.0f, 3, 1, 1, 30000, 10, {1, 2, 3}));
    std::vector<int16_t> fpn(32 * 16);
    for (int i = 0; i < 32 * 16; ++i) fpn[i] = static_cast<int16_t>((i % 32) * 5 + (i / 32) * 3);
    b.Payload(b.FPN(), qo_test::FPNPayload(false, 2, fpn));
    const std::vector<uint8_t> cali = b.Build();
    // The gray image of the last of the frames, whose regions start at the given columns.
    const auto lastGray = [&](const std::vector<uint16_t>& startXs) {
        qo_test::CalibratedRoad r(cali, CORR_USECASE_ID_SF_GRAY, 4, kShape, {});
        CORR_OIMG gray{};
        gray.eBufferType = OIMG_BUFFER_INNER;
        r.out.pstOutGray = &gray;
        qo_test::TofScene scene;
        scene.freqsMHz = {80};
        scene.distanceMM = [](int, int) { return 1000.0; };
        for (const uint16_t x : startXs) {
            scene.editRecord = [x](qo_test::EbdFields& f) { f.x_start = x; };
            r.Run(scene);
        }
        EXPECT_EQ(r.succ, 0u);
        const auto* px = reinterpret_cast<const uint16_t*>(gray.pcBuffer);
        return px != nullptr ? std::vector<uint16_t>(px, px + kShape.width * kShape.height) : std::vector<uint16_t>{};
    };
    // Each first frame at a region fails its pass; the second runs.
    const std::vector<uint16_t> moved = lastGray({8, 8, 10, 10});
    const std::vector<uint16_t> started = lastGray({10, 10});
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(moved, started);
    EXPECT_NE(lastGray({8, 8}), started) << "the region matters to the gray image";
}

}  // namespace
