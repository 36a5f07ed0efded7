// Fixed phase pattern noise and the two-phase reference through the exported calls: generated
// calibrations whose per-pixel errors shift synthetic depth, removed by the correction together
// with the column offsets folded into the same table; tables that stay put over repeated passes;
// two-phase frames formed around the calibrated reference, column-binned ones included; windows
// smaller than the calibration grid, each of whose pixels takes its own calibrated value from
// every per-pixel table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calibrated_road.h"
#include "cali_block_builder.h"
#include "correction/correction_driver.h"
#include "correction/modules/module_steps.h"
#include "correction/correction_handle.h"
#include "correction/parameter_checks.h"
#include "calibration_corrections/fppn.h"
#include "calibration_corrections/phase_fppn.h"
#include "temp_workdir.h"

using namespace NAMESPACE_CORR;
using qo_test::CaliBlockBuilder;
using qo_test::CaliLayout;

namespace {

constexpr qo_test::BurstShape kShape{.width = 16, .height = 8, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr int kPixels = 16 * 8;
constexpr float kPrecisionMM = 0.1f;

double TrueMM(int x, int y) { return 900.0 + 20.0 * x + 5.0 * y; }
// Column offsets of the calibration: 2 mm on the left half, 3 mm on the right.
double OffsetMM(int x) { return x < kShape.width / 2 ? 2.0 : 3.0; }

// One calibrated error and the payload that stores it.
struct Form {
    const char* name;
    unsigned fileType;
    qo_test::FPPNFit fit;
    unsigned zoom = 1;
    unsigned elementType = 0;
    std::vector<uint8_t> image;         // stored residual or error image
    std::function<double(int, int)> mm;  // the error it stands for
};

template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

double SurfaceMM(const qo_test::FPPNFit& f, double X, double Y) {
    const float* p = f.paras;
    double s = p[0] + p[1] * X + p[2] * Y + p[3] * X * X + p[4] * X * Y + p[5] * Y * Y;
    if (f.mode == 3) s += p[6] * X * X * X + p[7] * X * X * Y + p[8] * X * Y * Y + p[9] * Y * Y * Y;
    return s * kPrecisionMM;
}

std::vector<Form> Forms() {
    std::vector<Form> forms;
    {
        // An int16 image at a zoom of 10: stored units of 0.01 mm.
        Form f{.name = "error image", .fileType = 1, .fit = {}, .zoom = 10, .elementType = 1, .image = {}, .mm = {}};
        std::vector<int16_t> img(kPixels);
        for (int y = 0; y < kShape.height; ++y)
            for (int x = 0; x < kShape.width; ++x)
                img[y * kShape.width + x] = static_cast<int16_t>(300 + 40 * x - 30 * y + 70 * ((x * y) % 4));
        f.image = Bytes(img);
        f.mm = [img](int x, int y) { return img[y * kShape.width + x] / 100.0; };
        forms.push_back(f);
    }
    {
        Form f{.name = "surface of order 2",
               .fileType = 2,
               .fit = {.mode = 2, .paras = {30, 4, -3, 0.1f, -0.05f, 0.2f}},
               .zoom = 1,
               .elementType = 0,
               .image = {},
               .mm = {}};
        f.mm = [fit = f.fit](int x, int y) { return SurfaceMM(fit, x + 1, y + 1); };
        forms.push_back(f);
    }
    {
        Form f{.name = "surface of order 3 and residual",
               .fileType = 3,
               .fit = {.mode = 3, .paras = {10, 1, 2, 0, 0, 0, 0.01f, 0, 0, -0.02f}},
               .zoom = 2,
               .elementType = 0,
               .image = {},
               .mm = {}};
        std::vector<int8_t> r(kPixels);
        for (int y = 0; y < kShape.height; ++y)
            for (int x = 0; x < kShape.width; ++x) r[y * kShape.width + x] = static_cast<int8_t>((x * 3 + y * 5) % 9 - 4);
        f.image = Bytes(r);
        f.mm = [fit = f.fit, r](int x, int y) {
            return SurfaceMM(fit, x + 1, y + 1) + r[y * kShape.width + x] / 2.0 * kPrecisionMM;
        };
        forms.push_back(f);
    }
    return forms;
}

CaliBlockBuilder Builder(CaliLayout layout, const std::vector<uint16_t>& freqs) {
    CaliBlockBuilder b(layout, freqs);
    b.caliWidth = b.rawWidth = kShape.width;
    b.caliHeight = b.rawHeight = kShape.height;
    b.maxFreqMHz = 960.0f;
    b.errPrecisionMM = kPrecisionMM;
    return b;
}

std::vector<uint8_t> FppnCalibration(const Form& form, const std::vector<uint16_t>& freqs) {
    CaliBlockBuilder b = Builder(CaliLayout::V3_1, freqs);
    for (int j = 0; j < b.F(); ++j) b.Payload(b.OFS(j), qo_test::OFSPayload(false, 2.0f, {0.0f, 1.0f}));
    const std::vector<qo_test::FPPNFit> fits(freqs.size(), form.fit);
    b.Payload(b.FPPN(), qo_test::FPPNPayload(false, form.fileType, 0, 0.0f, fits, form.zoom, form.elementType, form.image));
    return b.Build();
}

qo_test::TofScene Scene(const std::vector<double>& freqs, const std::function<double(int, int)>& measured) {
    qo_test::TofScene scene;
    scene.freqsMHz = freqs;
    scene.distanceMM = measured;
    return scene;
}

void ExpectDepth(const qo_test::CalibratedRoad& r, const std::function<double(int, int)>& expected, double tolMM) {
    for (int i = 0; i < kPixels; ++i)
        ASSERT_NEAR(r.DepthMM(i), expected(i % kShape.width, i / kShape.width), tolMM) << "pixel " << i;
}

const CorrectFPPN_Global_Buffer_Pointer& FppnOf(void* h) {
    return *static_cast<const CorrectFPPN_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(h)->pGlbBuffer_FPPN);
}

TEST(FppnRoad, GeneratedErrorShiftsDepthPerPixelAndTheCorrectionRemovesIt) {
    for (const Form& form : Forms()) {
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::string(form.name) + (on ? ", on" : ", switched off"));
            qo_test::CalibratedRoad r(FppnCalibration(form, {80}), CORR_USECASE_ID_SF, 4, kShape, {80},
                                      [on](CORR_DYNPARA& d) { d.ucEnableCorrFPPN = on ? 1 : 0; });
            ASSERT_NE(r.h, nullptr);
            const auto measured = [&](int x, int y) { return TrueMM(x, y) + form.mm(x, y) + OffsetMM(x); };
            r.Run(Scene({80}, measured));
            ASSERT_EQ(r.succ, 0u);
            EXPECT_EQ(FppnOf(r.h).pstGlbVars->bHasErrImgCreated[0], 1);
            EXPECT_EQ(FppnOf(r.h).pstGlbVars->bEnableCorrect, on ? 1 : 0);
            // Switched off, the pipeline subtracts zeros: the FPPN error and the offsets stay.
            ExpectDepth(r, on ? std::function<double(int, int)>(TrueMM) : measured, 0.6);
        }
    }
}

TEST(FppnRoad, EachFrequencyOfAFusedFrameUsesItsOwnSlot) {
    const Form form = Forms()[1];
    qo_test::CalibratedRoad r(FppnCalibration(form, {120, 80}), CORR_USECASE_ID_DF, 4, kShape, {120, 80});
    ASSERT_NE(r.h, nullptr);
    r.Run(Scene({120, 80}, [&](int x, int y) { return 2.0 * TrueMM(x, y) + form.mm(x, y) + OffsetMM(x); }));
    ASSERT_EQ(r.succ, 0u);
    ExpectDepth(r, [](int x, int y) { return 2.0 * TrueMM(x, y); }, 0.8);
    const GLB_FIXVAR& v = *static_cast<GLB_BUFFERS*>(r.h)->pstGlbFixVars;
    // One error in millimetres, two tables in each frequency's own steps.
    const CorrectFPPN_Global_Buffer_Pointer& fppn = FppnOf(r.h);
    for (int f = 0; f < 2; ++f) {
        const int s = v.ucEBD2CaliFreqID[f];
        ASSERT_EQ(fppn.pstGlbVars->bHasErrImgCreated[s], 1) << f;
        EXPECT_NEAR(fppn.piErrImageLSB32I[s][0] * v.fThisUnitOfDepthMM[f], form.mm(0, 0) + OffsetMM(0),
                    v.fThisUnitOfDepthMM[f]);
    }
}

TEST(FppnRoad, PerFrequencyDriverStepTakesTheOffsetsWithTheTable) {
    const Form form = Forms()[0];
    // Only the offset and FPPN steps: this calibration has no wiggling or drift.
    qo_test::CalibratedRoad r(FppnCalibration(form, {80}), CORR_USECASE_ID_SF, 4, kShape, {80}, [](CORR_DYNPARA& d) {
        d.ucEnableCorrWig = 0;
        d.ucEnableCorrT = 0;
    });
    ASSERT_NE(r.h, nullptr);
    r.Run(Scene({80}, TrueMM));  // frequencies and units come with the first frame
    auto& h = *static_cast<GLB_BUFFERS*>(r.h);
    const double u = h.pstGlbFixVars->fThisUnitOfDepthMM[0];
    std::vector<int32_t> depth(kPixels, 20000);
    unsigned abnormal = 0;
    CRR_CorrectDepthThisFreq(&h, depth.data(), 0, &abnormal, 0);
    EXPECT_EQ(abnormal, 0u);
    for (int i = 0; i < kPixels; ++i) {
        const int x = i % kShape.width, y = i / kShape.width;
        ASSERT_NEAR((20000 - depth[i]) * u, form.mm(x, y) + OffsetMM(x), u) << "offsets once, pixel " << i;
    }
    // With the FPPN step off the offsets come from their own step.
    static_cast<CorrectFPPN_Global_Buffer_Pointer*>(h.pGlbBuffer_FPPN)->pstGlbVars->bEnableCorrect = 0;
    std::vector<int32_t> offsetsOnly(kPixels, 20000);
    CRR_CorrectDepthThisFreq(&h, offsetsOnly.data(), 0, &abnormal, 0);
    EXPECT_EQ(abnormal, 0u);
    for (int i = 0; i < kPixels; ++i) ASSERT_NEAR((20000 - offsetsOnly[i]) * u, OffsetMM(i % kShape.width), u) << i;
}

TEST(FppnRoad, RepeatedPassesLeaveTheTablesAsBuilt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> cali;
        BBOOL built;
    };
    // The older layout keeps no smoothed residual: its fit-plus-residual builds fail every pass
    // and the table holds the column offsets alone, counted once.
    CaliBlockBuilder old = Builder(CaliLayout::V3, {80});
    old.Payload(old.OFS(0), qo_test::OFSPayload(true, 2.0f, std::vector<float>(16, 0.0f)));
    old.Payload(old.FPPN(),
                qo_test::FPPNPayload(true, 3, 0, kPrecisionMM, {qo_test::FPPNFit{}}, 1, 0, std::vector<uint8_t>(kPixels, 7)));
    const Case cases[] = {
        {"built", FppnCalibration(Forms()[2], {80}), 1},
        {"failing", old.Build(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qo_test::CalibratedRoad r(c.cali, CORR_USECASE_ID_SF, 4, kShape, {80});
        ASSERT_NE(r.h, nullptr);
        r.Run(Scene({80}, TrueMM));  // the older layout names no maximum frequency: a frame does
        auto& h = *static_cast<GLB_BUFFERS*>(r.h);
        const CorrectFPPN_Global_Buffer_Pointer& fppn = FppnOf(r.h);
        const std::vector<int32_t> first(fppn.piErrImageLSB32I[0], fppn.piErrImageLSB32I[0] + kPixels);
        if (c.built == 0) {
            const auto steps = static_cast<int32_t>(2.0f / h.pstGlbFixVars->fThisUnitOfDepthMM[0] + 0.5f);
            EXPECT_EQ(first, std::vector<int32_t>(kPixels, steps));
        }
        for (int pass = 0; pass < 3; ++pass) {
            h.pstGlbFixVars->bThisWorkStatusChanged = 1;
            EXPECT_EQ(PRE_InitOnceAndPreCalcOfEachModule(&h, 960, nullptr), c.built);
            EXPECT_EQ(fppn.pstGlbVars->bHasErrImgCreated[0], c.built);
            ASSERT_EQ(std::vector<int32_t>(fppn.piErrImageLSB32I[0], fppn.piErrImageLSB32I[0] + kPixels), first)
                << "pass " << pass;
        }
    }
}

// A version-3 block of the generator with every module, at two frequencies: the library builds
// each table from it, so every frame is corrected with every module and reports nothing.
TEST(FppnRoad, GeneratedVersion3BlockCorrectsEveryFrame) {
    CaliBlockBuilder b = Builder(CaliLayout::V3, {120, 20});
    b.WithAllModules();
    qo_test::CalibratedRoad r(b.Build(), CORR_USECASE_ID_DF, 4, kShape, {120, 20});
    ASSERT_NE(r.h, nullptr);
    ASSERT_EQ(r.initSucc, 0u);
    constexpr unsigned kTableBits =
        CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL | CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL | CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL;
    for (int frame = 0; frame < 3; ++frame) {
        r.Run(Scene({120, 20}, TrueMM));
        EXPECT_EQ(r.succ, 0u) << "frame " << frame;
        EXPECT_EQ(r.abn & kTableBits, 0u) << "frame " << frame;
    }
    const GLB_FIXVAR& v = *static_cast<GLB_BUFFERS*>(r.h)->pstGlbFixVars;
    for (int f = 0; f < 2; ++f) EXPECT_EQ(FppnOf(r.h).pstGlbVars->bHasErrImgCreated[v.ucEBD2CaliFreqID[f]], 1) << f;
}

// A calibration the library accepts but cannot build a table from (here a version-3 fit with a
// residual image, whose smoothed copy that layout does not have): the first frame's pass fails
// and its log names the module, the frequency and the module's bits; that frame and every later
// one, which go without the FPPN correction, carry the FPPN abnormal bit and its line.
TEST(FppnRoad, ATableThatCannotBeBuiltIsReportedOnEveryFrame) {
    CaliBlockBuilder old = Builder(CaliLayout::V3, {80});
    old.Payload(old.OFS(0), qo_test::OFSPayload(true, 2.0f, std::vector<float>(16, 0.0f)));
    old.Payload(old.FPPN(),
                qo_test::FPPNPayload(true, 3, 0, kPrecisionMM, {qo_test::FPPNFit{}}, 1, 0, std::vector<uint8_t>(kPixels, 7)));
    qo_test::TempWorkDir dir;
    qo_test::CalibratedRoad r(old.Build(), CORR_USECASE_ID_SF, 4, kShape, {80});
    ASSERT_NE(r.h, nullptr);
    qo_test::Burst burst = Scene({80}, TrueMM).Build(CORR_USECASE_ID_SF, kShape);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        unsigned succ = 0, abn = 0;
        qotcorrRunCorrection(r.h, burst.InDatas(), &r.out, &succ, &abn, 1);
        EXPECT_EQ(succ, frame == 0 ? unsigned{CORR_ARITH_FAIL_MODULE_INIT_PRECALC} : 0u);
        EXPECT_EQ(abn & (CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL | CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL |
                         CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL),
                  unsigned{CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL});
        const std::string log = dir.Read("vedazi_vuduzezuzezur_run_log.txt");
        EXPECT_NE(log.find("\n    CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL: FPPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc\n"),
                  std::string::npos);
        const bool named = log.find("\n    FPPN table of frequency 0 not built: FPPN bits 0x100000\n") != std::string::npos;
        EXPECT_EQ(named, frame == 0) << log;
    }
    EXPECT_EQ(FppnOf(r.h).pstGlbVars->bHasErrImgCreated[0], 0);
}

TEST(FppnRoad, CalibrationSmallerThanTheOutputIsRefusedWithoutReadingPastIt) {
    // An 8 x 4 calibration for 16 x 8 frames: neither table may be taken from it.
    CaliBlockBuilder b(CaliLayout::V3_1, {80});
    b.caliWidth = b.rawWidth = 8;
    b.caliHeight = b.rawHeight = 4;
    b.maxFreqMHz = 960.0f;
    b.Payload(b.BP(), qo_test::BPPayload({}));  // puts the optional header fields before the payloads
    b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 1, 0, 0.0f, {qo_test::FPPNFit{}}, 1, 1,
                                             Bytes(std::vector<int16_t>(32, 500))));
    b.Payload(b.PhaseFPPN(), qo_test::PhaseFPPNPayload(std::vector<uint16_t>(32, 2000)));
    for (unsigned char phases : {4, 2}) {
        SCOPED_TRACE(static_cast<int>(phases));
        qo_test::CalibratedRoad r(b.Build(), CORR_USECASE_ID_SF, phases, kShape, {80});
        ASSERT_NE(r.h, nullptr);
        EXPECT_NE(r.initAbn & CORR_INIT_FAIL_MODULE_INIT_PRECALC, 0u) << "the pass of table builds says so";
        qo_test::TofScene scene = Scene({80}, TrueMM);
        scene.phases = phases;
        r.Run(scene);
        r.Run(scene);
        EXPECT_EQ(r.succ, 0u) << "later frames run";
        const CorrectFPPN_Global_Buffer_Pointer& fppn = FppnOf(r.h);
        EXPECT_EQ(fppn.pstGlbVars->bHasErrImgCreated[0], 0);
        EXPECT_EQ(std::vector<int32_t>(fppn.piErrImageLSB32I[0], fppn.piErrImageLSB32I[0] + kPixels),
                  std::vector<int32_t>(kPixels, 0));
        if (phases == 2) {
            // The two-phase reference falls back to the middle level, and the frames say so.
            const auto* ref = static_cast<const CorrectPHASE_FPPN_Global_Buffer_Pointer*>(
                static_cast<GLB_BUFFERS*>(r.h)->pGlbBuffer_PhaseFPPN);
            EXPECT_EQ(ref->pstGlbVars->bRefFromCali, 0);
            EXPECT_EQ(std::vector<uint16_t>(ref->usPhaseFPPN, ref->usPhaseFPPN + kPixels),
                      std::vector<uint16_t>(kPixels, 2048));
            EXPECT_NE(r.abn & CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL, 0u);
        }
    }
}

// Per-pixel level of the sensor's two-phase samples, as calibrated.
double LevelOf(int x, int y) { return 1980 + (7 * x + 3 * y) % 90; }

TEST(FppnRoad, TwoPhaseFramesAreFormedAroundTheirReference) {
    CaliBlockBuilder b = Builder(CaliLayout::V3_1, {80});
    b.is2PhaseMode = 1;
    std::vector<uint16_t> levels(kPixels);
    for (int i = 0; i < kPixels; ++i) levels[i] = static_cast<uint16_t>(LevelOf(i % kShape.width, i / kShape.width));
    b.Payload(b.PhaseFPPN(), qo_test::PhaseFPPNPayload(levels));
    const std::vector<uint8_t> calibrated = b.Build();

    struct Case {
        const char* what;
        std::vector<uint8_t> cali;
        bool sceneAtLevels;  // else every sample swings around 2048
        std::vector<uint16_t> reference;
    };
    const Case cases[] = {
        {"calibrated reference", calibrated, true, levels},
        {"no calibration", {}, false, std::vector<uint16_t>(kPixels, 2048)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qo_test::CalibratedRoad r(c.cali, CORR_USECASE_ID_SF, 2, kShape, {80});
        ASSERT_NE(r.h, nullptr);
        const auto* ref = static_cast<const CorrectPHASE_FPPN_Global_Buffer_Pointer*>(
            static_cast<GLB_BUFFERS*>(r.h)->pGlbBuffer_PhaseFPPN);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(std::vector<uint16_t>(ref->usPhaseFPPN, ref->usPhaseFPPN + kPixels), c.reference);
        qo_test::TofScene scene = Scene({80}, TrueMM);
        scene.phases = 2;
        if (c.sceneAtLevels) scene.level = LevelOf;
        r.Run(scene);
        ASSERT_EQ(r.succ, 0u);
        ExpectDepth(r, TrueMM, 1.0);
    }

    // The same levels without their calibration: the 2048 reference misreads them.
    qo_test::CalibratedRoad r({}, CORR_USECASE_ID_SF, 2, kShape, {80});
    qo_test::TofScene scene = Scene({80}, TrueMM);
    scene.phases = 2;
    scene.level = LevelOf;
    r.Run(scene);
    ASSERT_EQ(r.succ, 0u);
    double worst = 0.0;
    for (int i = 0; i < kPixels; ++i)
        worst = std::max(worst, std::fabs(r.DepthMM(i) - TrueMM(i % kShape.width, i / kShape.width)));
    EXPECT_GT(worst, 10.0);
}

// A calibration of a w x h grid whose two-phase reference holds LevelOf at every pixel.
std::vector<uint8_t> LevelsCalibration(uint16_t w, uint16_t h) {
    CaliBlockBuilder b(CaliLayout::V3_1, {80});
    b.caliWidth = b.rawWidth = w;
    b.caliHeight = b.rawHeight = h;
    b.maxFreqMHz = 960.0f;
    std::vector<uint16_t> levels(std::size_t{w} * h);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<uint16_t>(LevelOf(i % w, i / w));
    b.Payload(b.PhaseFPPN(), qo_test::PhaseFPPNPayload(levels));
    return b.Build();
}

const CorrectPHASE_FPPN_Global_Buffer_Pointer& ReferenceOf(void* h) {
    return *static_cast<const CorrectPHASE_FPPN_Global_Buffer_Pointer*>(static_cast<GLB_BUFFERS*>(h)->pGlbBuffer_PhaseFPPN);
}

// Two-phase frames of a version-3.1 calibration whose reference cannot be taken as stored: with
// no payload at all, only other modules' payloads, or a payload cut short, the frames run around
// the middle level 2048 (never a reference of 0) and every one says so; a work grid that is a
// region of the calibration's full grid (pixel mode 4) takes the calibrated levels behind each
// pixel. The scenes swing around the reference the case should end with.
TEST(FppnRoad, TwoPhaseFramesWithoutTheStoredReferenceUseTheMiddleLevelOrTheMappedOne) {
    const CaliBlockBuilder bare = Builder(CaliLayout::V3_1, {80});  // no module has a payload
    CaliBlockBuilder others = Builder(CaliLayout::V3_1, {80});
    others.Payload(others.BP(), qo_test::BPPayload({}));
    others.Payload(others.OFS(0), qo_test::OFSPayload(false, 0.0f, {0.0f, 0.0f}));
    CaliBlockBuilder cut = Builder(CaliLayout::V3_1, {80});
    cut.Payload(cut.PhaseFPPN(), qo_test::PhaseFPPNPayload(std::vector<uint16_t>(kPixels - 1, 2000)));
    // A full 32 x 16 grid with its levels, worked on as the 16 x 8 region from column 8, row 4.
    const auto inRegion = [](int x, int y) { return LevelOf(x + 8, y + 4); };

    struct Case {
        const char* what;
        std::vector<uint8_t> cali;
        std::vector<uint16_t> frameFreqs;  // empty: the layout of each frame's embedded data
        uint16_t startX, startY;          // the region the embedded data names
        std::function<double(int, int)> level;
        bool reported;
    };
    const auto middle = [](int, int) { return 2048.0; };
    const Case cases[] = {
        {"no payload at all", bare.Build(), {80}, 0, 0, middle, true},
        {"only other modules' payloads", others.Build(), {80}, 0, 0, middle, true},
        {"payload cut short", cut.Build(), {80}, 0, 0, middle, true},
        {"region of the full calibration grid", LevelsCalibration(32, 16), {}, 8, 4, inRegion, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qo_test::CalibratedRoad r(c.cali, CORR_USECASE_ID_SF, 2, kShape, c.frameFreqs);
        ASSERT_NE(r.h, nullptr);
        qo_test::TofScene scene = Scene({80}, TrueMM);
        scene.phases = 2;
        scene.level = c.level;
        scene.editRecord = [&c](qo_test::EbdFields& f) {
            f.x_start = c.startX;
            f.y_start = c.startY;
        };
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            r.Run(scene);
            EXPECT_EQ(r.succ, 0u);
            EXPECT_EQ((r.abn & CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL) != 0, c.reported);
            ExpectDepth(r, TrueMM, 1.0);
        }
        std::vector<uint16_t> want(kPixels);
        for (int i = 0; i < kPixels; ++i)
            want[i] = static_cast<uint16_t>(c.level(i % kShape.width, i / kShape.width));
        const CorrectPHASE_FPPN_Global_Buffer_Pointer& ref = ReferenceOf(r.h);
        EXPECT_EQ(std::vector<uint16_t>(ref.usPhaseFPPN, ref.usPhaseFPPN + kPixels), want);
    }
}


// A mirrored sensor reads its pixels out flipped, while the reference is calibrated on the
// unmirrored grid: sensor pixel (x, y) swings around the calibrated level of the pixel the
// read-out put there. Each handle runs a sequence of frames, most changing only the mirror, one
// changing only the region under a mirror, for a stored reference and for one mapped from
// regions of a full calibration grid; every frame must come out at the scene's depth.
TEST(FppnRoad, TwoPhaseFramesOfAMirroredSensorUseTheReferenceOfTheirOwnPixels) {
    struct Frame {
        CORR_PIXEL_MIRROR_MODE mirror;
        uint16_t startX, startY;  // the region the embedded data names
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> cali;
        std::vector<Frame> frames;
    };
    const Case cases[] = {
        {"stored reference",
         LevelsCalibration(kShape.width, kShape.height),
         {{CORR_PIXEL_MIRROR_LR, 0, 0},
          {CORR_PIXEL_MIRROR_LR, 0, 0},
          {CORR_PIXEL_MIRROR_UD, 0, 0},
          {CORR_PIXEL_MIRROR_UDLR, 0, 0},
          {CORR_PIXEL_MIRROR_OFF, 0, 0},
          {CORR_PIXEL_MIRROR_UD, 0, 0}}},
        {"regions of the full calibration grid",
         LevelsCalibration(32, 16),
         {{CORR_PIXEL_MIRROR_LR, 8, 4},
          {CORR_PIXEL_MIRROR_UD, 8, 4},
          {CORR_PIXEL_MIRROR_UD, 4, 2},
          {CORR_PIXEL_MIRROR_UDLR, 4, 2},
          {CORR_PIXEL_MIRROR_OFF, 4, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qo_test::CalibratedRoad r(c.cali, CORR_USECASE_ID_SF, 2, kShape, {});
        ASSERT_NE(r.h, nullptr);
        for (std::size_t k = 0; k < c.frames.size(); ++k) {
            const Frame f = c.frames[k];
            SCOPED_TRACE(::testing::Message() << "frame " << k << ", mirror " << f.mirror);
            const bool ud = MirrorFlipsRows(f.mirror), lr = MirrorFlipsCols(f.mirror);
            qo_test::TofScene scene = Scene({80}, TrueMM);
            scene.phases = 2;
            scene.level = [&](int x, int y) {
                const int cx = lr ? kShape.width - 1 - x : x, cy = ud ? kShape.height - 1 - y : y;
                return LevelOf(cx + f.startX, cy + f.startY);
            };
            scene.editRecord = [&](qo_test::EbdFields& e) {
                e.x_start = f.startX;
                e.y_start = f.startY;
                e.v_mirror = ud ? 1 : 0;
                e.h_mirror = lr ? 1 : 0;
            };
            r.Run(scene);
            ASSERT_EQ(r.succ, 0u);
            EXPECT_EQ(r.abn & CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL, 0u);
            ExpectDepth(r, TrueMM, 1.0);
        }
    }
}

// Column binning: the sensor delivers each output pixel at the even column of a pair, with a
// column to be skipped beside it, and the phase differences run over both. Two-phase frames must
// come out as the binned frame reads, around each output pixel's reference: 2048 without
// calibration, the stored level of a calibration on the binned grid, the mean of the two levels
// binned into the pixel of a calibration on the full grid; a sensor mirrored left-right reads the
// binned pixels out in turn. The skipped columns carry another scene, which must not show.
TEST(FppnRoad, TwoPhaseFramesOfColumnBinningComeOutAsTheBinnedFrameReads) {
    constexpr qo_test::BurstShape kBinned{
        .width = 2 * kShape.width, .height = kShape.height, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
    const auto fullLevel = [](int x, int y) { return 1990 + (11 * x + 5 * y) % 70; };
    // A calibration of a w x 8 grid on the 32 x 8 sensor with these two-phase levels.
    const auto calibration = [](uint16_t w, const std::function<int(int, int)>& level) {
        CaliBlockBuilder b(CaliLayout::V3_1, {80});
        b.caliWidth = w;
        b.caliHeight = b.rawHeight = kShape.height;
        b.rawWidth = 2 * kShape.width;
        b.binningType = w < b.rawWidth ? CORR_PIXEL_BINNING_1x2 : CORR_PIXEL_BINNING_OFF;
        b.maxFreqMHz = 960.0f;
        b.is2PhaseMode = 1;
        std::vector<uint16_t> levels(std::size_t{w} * kShape.height);
        for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<uint16_t>(level(i % w, i / w));
        b.Payload(b.PhaseFPPN(), qo_test::PhaseFPPNPayload(levels));
        return b.Build();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> cali;
        std::function<int(int, int)> level;  // of output pixel (x, y)
        CALI_CORR_PIXEL_MODE mode;
        bool mirrored = false;
    };
    const auto binnedLevel = [](int x, int y) { return static_cast<int>(LevelOf(x, y)); };
    const std::vector<uint8_t> binnedGrid = calibration(kShape.width, binnedLevel);
    const Case cases[] = {
        {"no calibration", {}, [](int, int) { return 2048; }, CALI_CORR_DISMATCH},
        {"calibrated on the binned grid", binnedGrid, binnedLevel, CALI_CORR_BINNING_ONLY},
        {"calibrated on the full grid", calibration(2 * kShape.width, fullLevel),
         [&](int x, int y) { return (fullLevel(2 * x, y) + fullLevel(2 * x + 1, y) + 1) / 2; }, CALI_FULL_OFF_ONLY},
        {"calibrated on the binned grid, mirrored", binnedGrid, binnedLevel, CALI_CORR_BINNING_ONLY, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qo_test::CalibratedRoad r(c.cali, CORR_USECASE_ID_SF, 2, kBinned, {}, {}, [](CORR_FIXPARA& fix) {
            fix.ePixelBinningMode = CORR_PIXEL_BINNING_1x2;
            fix.usOutImgWidth = kShape.width;
        });
        ASSERT_NE(r.h, nullptr);
        qo_test::TofScene scene =
            Scene({80}, [](int x, int y) { return x % 2 == 0 ? TrueMM(x / 2, y) : 5000.0 - 90 * x; });
        scene.phases = 2;
        // Binned pixel b of the read-out is the one calibrated at b, or at its mirror image.
        scene.level = [&c](int x, int y) {
            const int b = x / 2;
            return x % 2 == 0 ? c.level(c.mirrored ? kShape.width - 1 - b : b, y) : 2048.0 + 40 * (x % 5);
        };
        scene.editRecord = [&c](qo_test::EbdFields& f) { f.h_mirror = c.mirrored ? 1 : 0; };
        scene.amplitude = [](int x, int) { return x % 2 == 0 ? 1500.0 : 300.0; };
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            r.Run(scene);
            ASSERT_EQ(r.succ, 0u);
            EXPECT_EQ(r.abn & CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL, 0u);
            EXPECT_EQ(static_cast<GLB_BUFFERS*>(r.h)->pstGlbFixVars->eCaliCorrPixelMode, c.mode);
            ExpectDepth(r, TrueMM, 1.0);
        }
    }
}

// Frames of a window that starts where the calibration grid starts but is smaller than it (a
// window at (0, 0) of a full-sensor calibration, or a region calibrated with its own start): each
// output pixel must take its own calibrated value, so such a frame comes out byte for byte as
// under a calibration cut exactly to the window. Every per-pixel table of those pixel modes is
// covered: the FPPN error image and residual, the two-phase reference, the gray FPN image and the
// valid-area mask image.
// Values of every calibration-grid pixel (x, y) of a w x h grid, row by row.
template <class T>
std::vector<T> Grid(int w, int h, const std::function<int(int, int)>& value) {
    std::vector<T> v(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) v[static_cast<std::size_t>(y) * w + x] = static_cast<T>(value(x, y));
    return v;
}

// One per-pixel table: its payload on a w x h grid and the phases of the frames it serves.
struct Table {
    const char* name;
    unsigned char phases;
    std::function<void(CaliBlockBuilder&, int w, int h)> payload;
    unsigned failBit;  // the frame's abnormal bit when the table is missing (0: none)
};

std::vector<Table> Tables() {
    const auto fppnImage = [](CaliBlockBuilder& b, int w, int h) {
        const auto img = Grid<int16_t>(w, h, [](int x, int y) { return 300 + 40 * x - 30 * y + 70 * ((x * y) % 4); });
        b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 1, 0, 0.0f, {qo_test::FPPNFit{}}, 10, 1, Bytes(img)));
    };
    const auto fppnResidual = [](CaliBlockBuilder& b, int w, int h) {
        const qo_test::FPPNFit fit{.mode = 3, .paras = {10, 1, 2, 0, 0, 0, 0.01f, 0, 0, -0.02f}};
        const auto r = Grid<int8_t>(w, h, [](int x, int y) { return (7 * x + 13 * y) % 41 - 20; });
        b.Payload(b.FPPN(), qo_test::FPPNPayload(false, 3, 0, 0.0f, {fit}, 2, 0, Bytes(r)));
    };
    const auto reference = [](CaliBlockBuilder& b, int w, int h) {
        b.is2PhaseMode = 1;
        b.Payload(b.PhaseFPPN(), qo_test::PhaseFPPNPayload(Grid<uint16_t>(w, h, [](int x, int y) {
                      return static_cast<int>(LevelOf(x, y));
                  })));
    };
    const auto grayFpn = [](CaliBlockBuilder& b, int w, int h) {
        b.Payload(b.FPN(), qo_test::FPNPayload(false, 2, Grid<int16_t>(w, h, [](int x, int y) {
                      return 5 * x - 3 * y + 11 * ((x * y) % 7);
                  })));
    };
    const auto maskImage = [](CaliBlockBuilder& b, int w, int h) {
        // One bit per pixel, lowest first: set inside the valid area.
        std::vector<uint8_t> bits(static_cast<std::size_t>(w) * h / 8, 0);
        for (int i = 0; i < w * h; ++i)
            if ((3 * (i % w) + 5 * (i / w)) % 7 != 0) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        b.Payload(b.MASK(), qo_test::MaskImagePayload(bits));
    };
    return {
        {"valid-area mask image", 4, maskImage, 0},
        {"FPPN error image", 4, fppnImage, CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL},
        {"FPPN surface and residual image", 4, fppnResidual, CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL},
        {"two-phase reference", 2, reference, CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL},
        {"gray FPN image", 4, grayFpn, CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL},
    };
}

// Where a calibration grid lies on the sensor: its size, its raw frame and its start.
struct GridPlace {
    uint16_t w, h, rawW, rawH, startX, startY;
};

// The grid with the table's payload, or (payload false) with none.
std::vector<uint8_t> Calibration(const Table& t, const GridPlace& g, bool payload) {
    CaliBlockBuilder b(CaliLayout::V3_1, {80});
    b.caliWidth = g.w;
    b.caliHeight = g.h;
    b.rawWidth = g.rawW;
    b.rawHeight = g.rawH;
    b.startX = g.startX;
    b.startY = g.startY;
    b.maxFreqMHz = 960.0f;
    b.errPrecisionMM = 0.1f;
    if (payload) t.payload(b, g.w, g.h);
    return b.Build();
}

// One frame of the window through a handle of this calibration: its depth, gray and flag images.
struct Outputs {
    std::vector<uint16_t> depth, gray;
    std::vector<uint8_t> flag;
    CALI_CORR_PIXEL_MODE mode;
};

Outputs RunWindow(const Table& t, const GridPlace& g, bool payload = true) {
    qo_test::CalibratedRoad r(Calibration(t, g, payload), CORR_USECASE_ID_SF_GRAY, t.phases, kShape, {});
    EXPECT_NE(r.h, nullptr);
    if (r.h == nullptr) return {};
    CORR_OIMG gray{}, flag{};
    gray.eBufferType = flag.eBufferType = OIMG_BUFFER_INNER;
    r.out.pstOutGray = &gray;
    r.out.pstOutFlag = &flag;
    qo_test::TofScene scene = Scene({80}, TrueMM);
    scene.phases = t.phases;
    if (t.phases == 2) scene.level = LevelOf;
    scene.editRecord = [&g](qo_test::EbdFields& f) {
        f.x_start = g.startX;
        f.y_start = g.startY;
    };
    r.Run(scene);
    EXPECT_EQ(r.succ, 0u);
    if (payload) {
        EXPECT_EQ(r.abn & t.failBit, 0u) << "the table is built and used";
    }
    const auto* d = reinterpret_cast<const uint16_t*>(r.depth.pcBuffer);
    const auto* gr = reinterpret_cast<const uint16_t*>(gray.pcBuffer);
    const auto* fl = reinterpret_cast<const uint8_t*>(flag.pcBuffer);
    if (d == nullptr || gr == nullptr || fl == nullptr) {
        ADD_FAILURE() << "no output";
        return {};
    }
    return {{d, d + kPixels}, {gr, gr + kPixels}, {fl, fl + kPixels},
            static_cast<GLB_BUFFERS*>(r.h)->pstGlbFixVars->eCaliCorrPixelMode};
}

TEST(FppnRoad, AWindowAtTheCalibrationStartTakesEachPixelsOwnValues) {
    struct Case {
        const char* what;
        CALI_CORR_PIXEL_MODE mode;
        GridPlace bigger, exact;  // a grid larger than the 16 x 8 window, and one cut to it
    };
    const Case cases[] = {
        {"full-sensor calibration, window at (0, 0)", CALI_CORR_FULL_OFF, {32, 16, 32, 16, 0, 0},
         {16, 8, 16, 8, 0, 0}},
        {"region calibrated from (8, 4), window from there", CALI_CORR_RR_ONLY, {32, 16, 48, 24, 8, 4},
         {16, 8, 48, 24, 8, 4}},
    };
    for (const Table& t : Tables()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + ", " + c.what);
            const Outputs bigger = RunWindow(t, c.bigger);
            const Outputs exact = RunWindow(t, c.exact);
            ASSERT_EQ(bigger.mode, c.mode);
            ASSERT_EQ(exact.mode, c.mode);
            ASSERT_EQ(bigger.depth.size(), static_cast<std::size_t>(kPixels));
            ASSERT_EQ(exact.depth.size(), static_cast<std::size_t>(kPixels));
            EXPECT_EQ(bigger.depth, exact.depth);
            EXPECT_EQ(bigger.gray, exact.gray);
            EXPECT_EQ(bigger.flag, exact.flag);
            const Outputs without = RunWindow(t, c.exact, false);
            EXPECT_FALSE(without.depth == exact.depth && without.gray == exact.gray && without.flag == exact.flag)
                << "the table shows in the outputs";
        }
    }
}

}  // namespace
