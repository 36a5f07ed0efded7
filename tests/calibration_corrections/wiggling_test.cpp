#include "calibration_corrections/wiggling.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/allocator.h"
#include "base/team_size.h"

namespace qc = NAMESPACE_CORR;

namespace {

// A wiggling block as the framework leaves it after initialisation: defaults, one 1 mm table per
// frequency (and the fusion images with two or more), a loaded record in slot 0.
struct WigModule {
    qc::CorrectWIG_Global_Buffer_Pointer* block = nullptr;
    qc::WIG_INPARAS in{};

    explicit WigModule(int freqs = 1, int w = 4, int h = 2) {
        block = qc::WIG_AllocateFixGlbBuffers(freqs);
        qc::WIG_InitGlbVars(block);
        qc::WIG_AllocateDynGlbBuffers(block, freqs, w * h);
        EXPECT_EQ(qc::WIG_AllocateDynGlbBuffers_CaliParasPointer(block, 0), 1);
        block->pstGlbVars->bCaliParaLoadSucc[0] = 1;
        block->pstGlbVars->eCaliCorrPixelMode = static_cast<qc::CALI_CORR_PIXEL_MODE>(1);
        in.pThisGlbBuffer = block;
        in.usWidth = static_cast<uint16_t>(w);
        in.usHeight = static_cast<uint16_t>(h);
        in.fUnitOfDepth = 0.5f;
    }
    ~WigModule() {
        void* p = block;
        qc::WIG_ReleaseGlbBuffers(&p);
    }
    qc::CALIPARAS_WIG_V3& Rec() { return *block->pstCaliParas[0]; }
    // Calibration table of `errors` (precision 1 mm, zooms 1).
    void Table(int startMM, int step, const std::vector<int16_t>& errors) {
        qc::CALIPARAS_WIG_V3& c = Rec();
        c.ucCaliFileType = 1;
        c.fErrPrecisionMM = 1.0f;
        c.ucDistIntZoomMultiple = 1;
        c.ucErrIntZoomMultiple = 1;
        c.usLUT_StartDistMM = static_cast<uint16_t>(startMM);
        c.ucLUT_StepDistMM = static_cast<uint8_t>(step);
        c.usLUTLen = static_cast<uint16_t>(errors.size());
        ASSERT_EQ(qc::WIG_AllocateThisDynGlbBuffers_CaliLUTErrMM(block, 0), 1);
        for (std::size_t i = 0; i < errors.size(); ++i) c.psLUT_ErrMM[i] = errors[i];
    }
    uint32_t Build() {
        uint32_t succ = 0, abnormal = 0;
        qc::WIG_InitOnce(&in, &succ, &abnormal);
        if (succ == 0) qc::WIG_PreCalculate(&in, &succ);
        return succ;
    }
    const int32_t* T() const { return block->piLUTErrLSB[0]; }
};

TEST(WigglingTable, WorkedTableEntryForEntry) {
    // Unit 0.5 mm (cycle 15000 mm), scale 2, start 0 mm, step 10, errors 0, 10, 20.
    WigModule m;
    m.Table(0, 10, {0, 10, 20});
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_EQ(m.block->pstGlbVars->bHasLUTCreated[0], 1);
    const int32_t* T = m.T();
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(T[20000 + k], 2 * k) << k;
        EXPECT_EQ(T[20010 + k], 20 + 2 * k) << k;
    }
    EXPECT_EQ(T[20020], 40);
    EXPECT_EQ(T[20021], 0);  // copies entry 5022 before the back pass fills it
    EXPECT_EQ(T[35000], 0);
    EXPECT_EQ(T[35010], 20);
    EXPECT_EQ(T[35020], 40);
    EXPECT_EQ(T[5010], 20);
    EXPECT_EQ(T[19999], 0);
    EXPECT_EQ(T[19990], T[34990]);
}

TEST(WigglingTable, InterpolationRoundsHalfAwayFromZero) {
    // Scale 2 over errors -1 .. 0 with step 4: -2, -1.5, -1, -0.5 -> -2, -2, -1, -1.
    WigModule m;
    m.Table(100, 4, {-1, 0});
    ASSERT_EQ(m.Build(), 0u);
    const int32_t* T = m.T();
    EXPECT_EQ(T[20100], -2);
    EXPECT_EQ(T[20101], -2);
    EXPECT_EQ(T[20102], -1);
    EXPECT_EQ(T[20103], -1);
    EXPECT_EQ(T[20104], 0);
}

TEST(WigglingTable, OutOfLimitsBuildsNothing) {
    struct Case {
        const char* name;
        int startMM;
        float unit;
        int len;
        float precisionMM = 1.0f;
    };
    // A start above +20000 mm (65535 / zoom 1), a first point whose cycle runs past the table
    // end, and a last point less than one cycle above -20000 mm cannot happen with start >= 0;
    // a cycle longer than the table covers can. Errors whose distance steps do not fit an int
    // (1.4e10 steps here) are no table either.
    const Case cases[] = {
        {"start beyond the table", 30000, 0.5f, 3},
        {"first point plus a cycle beyond +20000 mm", 10000, 0.5f, 3},
        {"cycle longer than the table", 0, 1.5f, 3},
        {"errors beyond an int in distance steps", 0, 0.5f, 3, 1.0e9f},
    };
    for (const Case& c : cases) {
        WigModule m;
        m.in.fUnitOfDepth = c.unit;
        m.Table(c.startMM, 10, std::vector<int16_t>(c.len, 7));
        m.Rec().fErrPrecisionMM = c.precisionMM;
        EXPECT_EQ(m.Build(), qc::WIG_FAIL_INVALID_CALI_LUT_LEN) << c.name;
        EXPECT_EQ(m.block->pstGlbVars->bHasLUTCreated[0], 0) << c.name;
        for (int j = 0; j < qc::kWigStep1mmLen; j += 997) ASSERT_EQ(m.T()[j], 0) << c.name << " entry " << j;
    }
}

TEST(WigglingTable, PointsReachingTheEndStopThere) {
    // Unit 0.1 mm (cycle 3000 mm), scale 10: 14 points from 17000 mm in steps of 250 mm would
    // end at 20250 mm; the build stops at entry 40000 and still fills the part before the start.
    WigModule m;
    m.in.fUnitOfDepth = 0.1f;
    m.Table(17000, 250, std::vector<int16_t>(14, 1));
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_EQ(m.T()[40000], 10);
    EXPECT_EQ(m.T()[37000], 10);
    EXPECT_EQ(m.T()[0], 10);      // -20000 mm copies 19000 mm
    EXPECT_EQ(m.T()[20000], 10);  // 0 mm copies 18000 mm
}

TEST(WigglingTable, ErrorZoomZeroIsRefused) {
    WigModule m;
    m.Table(0, 10, {1, 2});
    m.Rec().ucErrIntZoomMultiple = 0;
    EXPECT_EQ(m.Build(), qc::WIG_FAIL_INVALID_CALI_LUT_ERRZOOM);
}

TEST(WigglingTable, FittedCurve) {
    struct Case {
        int index;
        float p1, p7;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 5.0f, 0.0f, 5}, {40000, 5.0f, 0.0f, 5}, {40000, 0.0f, 0.001f, 400000}, {21000, 0.0f, 0.001f, 1000},
        {19980, 0.0f, 0.001f, 0},
    };
    for (const Case& c : cases) {
        WigModule m;
        m.Rec().ucCaliFileType = 2;
        m.Rec().ucFitMode = 2;
        m.Rec().fWigFitParas[1] = c.p1;
        m.Rec().fWigFitParas[7] = c.p7;
        ASSERT_EQ(m.Build(), 0u);
        EXPECT_EQ(m.T()[c.index], c.expected) << c.index;
    }
    // Fit mode 1 builds nothing and is tried again at the next build.
    WigModule m;
    m.Rec().ucCaliFileType = 2;
    m.Rec().ucFitMode = 1;
    m.Rec().fWigFitParas[1] = 5.0f;
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_EQ(m.block->pstGlbVars->bHasLUTCreated[0], 0);
    EXPECT_EQ(m.T()[100], 0);
    m.Rec().ucFitMode = 2;
    uint32_t succ = 0;
    qc::WIG_PreCalculate(&m.in, &succ);
    EXPECT_EQ(m.T()[100], 5);
}

// The mark that spares the depth pass its scan of the table is set only while every entry is
// zero: after allocation and after a whole-table zeroing, never after a build (table or fit),
// nor after a zeroing that leaves entries of a build behind.
TEST(WigglingTable, ZeroMarkOnlyWhileEveryEntryIsZero) {
    WigModule m;
    const auto allZero = [&] {
        for (int j = 0; j < qc::kWigStep1mmLen; ++j)
            if (m.T()[j] != 0) return false;
        return true;
    };
    EXPECT_EQ(m.block->bLUTErrLSBZero[0], 1);
    EXPECT_TRUE(allZero());

    m.Table(0, 10, {0, 10, 20});
    ASSERT_EQ(m.Build(), 0u);
    EXPECT_FALSE(allZero());
    EXPECT_EQ(m.block->bLUTErrLSBZero[0], 0);

    qc::WIG_ZeroThisLUTErrLSB(m.block, 0, 20005);  // leaves the built entries past 20005
    EXPECT_FALSE(allZero());
    EXPECT_EQ(m.block->bLUTErrLSBZero[0], 0);

    m.block->pstGlbVars->bEnableInitOnce[0] = 1;  // the next build starts from a zeroed table
    uint32_t succ = 0, abnormal = 0;
    qc::WIG_InitOnce(&m.in, &succ, &abnormal);
    EXPECT_TRUE(allZero());
    EXPECT_EQ(m.block->bLUTErrLSBZero[0], 1);

    m.Rec().ucCaliFileType = 2;
    m.Rec().ucFitMode = 2;
    m.Rec().fWigFitParas[1] = 5.0f;
    qc::WIG_PreCalculate(&m.in, &succ);
    ASSERT_EQ(m.T()[100], 5);
    EXPECT_EQ(m.block->bLUTErrLSBZero[0], 0);
}

TEST(WigglingIndex, RoundsAndClamps) {
    EXPECT_EQ(qc::WIG_Step1mmIndex(2000, 0.5f, -20000, 40001), 21000);
    EXPECT_EQ(qc::WIG_Step1mmIndex(3, 0.5f, -20000, 40001), 20002);  // 1.5 + 0.5 truncated
    EXPECT_EQ(qc::WIG_Step1mmIndex(-100000, 0.5f, -20000, 40001), 0);
    EXPECT_EQ(qc::WIG_Step1mmIndex(100000, 0.5f, -20000, 40001), 40000);
    EXPECT_EQ(qc::WIG_Step1mmIndex(30, 0.5f, 0, 10), 9);  // the shared zero table
    EXPECT_EQ(qc::WIG_Step1mmIndex(INT64_C(1) << 40, 0.5f, -20000, 40001), 40000);
}

TEST(WigglingCorrect, SubtractsTheTableAndKeepsTheBaseFrequencyImages) {
    WigModule m(2);
    m.Rec().ucCaliFileType = 2;
    m.Rec().ucFitMode = 2;
    m.Rec().fWigFitParas[7] = 0.001f;  // error x^2 / 1000 steps at x mm
    std::vector<int32_t> depth = {2000, 4000, 6000, 0, 2000, 4000, 6000, 0};  // 1000, 2000, 3000, 0 mm
    const std::vector<int32_t> raw = depth;
    qc::WIG_DINFO info{};
    m.in.bEnableMonitorPnt = 1;
    m.in.iMonitorPnt = 1;
    ASSERT_EQ(qc::WIG_CorrectWigglingError(depth.data(), &m.in, &info), 0u);
    const int32_t err[] = {1000, 4000, 9000, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(depth[i], raw[i] - err[i % 4]) << i;
        EXPECT_EQ(m.block->piWigCorrErrImageLSB[0][i], err[i % 4]);
        EXPECT_EQ(m.block->piBaseFreqDepthLSBBeforeWigCorr[i], raw[i]);
    }
    EXPECT_EQ(info.iMonitor_WIG_Err, 4000);

    // Switched off: the whole correction does nothing.
    m.block->pstGlbVars->bEnableCorrect = 0;
    std::vector<int32_t> again = raw;
    EXPECT_EQ(qc::WIG_CorrectWigglingError(again.data(), &m.in, nullptr), 0u);
    EXPECT_EQ(again, raw);
}

TEST(WigglingCorrect, ChecksAndUnloadedCalibration) {
    WigModule m;
    std::vector<int32_t> depth(8, 100);
    EXPECT_EQ(qc::WIG_CorrectWigglingError(depth.data(), nullptr, nullptr), qc::WIG_FAIL_INVALID_INPARA);
    EXPECT_NE(qc::WIG_CorrectWigglingError(nullptr, &m.in, nullptr) & qc::WIG_FAIL_INVALID_INIMG, 0u);
    struct Case {
        int w, h;
        bool bad;
    };
    for (const Case c : {Case{0, 1, true}, Case{641, 480, true}, Case{640, 480, false}}) {
        qc::WIG_INPARAS in = m.in;
        in.usWidth = static_cast<uint16_t>(c.w);
        in.usHeight = static_cast<uint16_t>(c.h);
        uint32_t succ = 0;
        qc::WIG_CheckInParas(&in, &succ, nullptr);
        EXPECT_EQ((succ & qc::WIG_FAIL_INVALID_INSIZE) != 0, c.bad) << c.w << "x" << c.h;
    }
    qc::WIG_INPARAS in = m.in;
    in.fUnitOfDepth = 0.0f;
    in.ucFreqID = 4;
    uint32_t succ = 0;
    qc::WIG_CheckInParas(&in, &succ, nullptr);
    EXPECT_EQ(succ, qc::WIG_FAIL_INVALID_INPARA_UNITOFDEPTH | qc::WIG_FAIL_INVALID_INPARA_FREQID);

    // A slot whose calibration did not load fails every call with the loader's bits.
    m.block->pstGlbVars->bCaliParaLoadSucc[0] = 0;
    m.block->pstGlbVars->uiCaliParaLoadSuccFlag[0] = qc::WIG_FAIL_INVALID_INCALIPARA;
    EXPECT_EQ(qc::WIG_CorrectWigglingError(depth.data(), &m.in, nullptr), qc::WIG_FAIL_INVALID_INCALIPARA);
    EXPECT_EQ(qc::WIG_CorrectWigglingError(depth.data(), &m.in, nullptr), qc::WIG_FAIL_INVALID_INCALIPARA);
}

TEST(WigglingSecondCorrect, SwapsTheErrorForTheUnwrappedDistanceAndCaps) {
    WigModule m(2, 4, 1);
    m.Rec().ucCaliFileType = 2;
    m.Rec().ucFitMode = 2;
    m.Rec().fWigFitParas[6] = 0.01f;  // error x / 100 steps at x mm
    ASSERT_EQ(m.Build(), 0u);
    // Base frequency unit 0.05 mm (1500 mm per cycle), fused unit 0.1 mm.
    int32_t* raw = m.block->piBaseFreqDepthLSBBeforeWigCorr;
    int32_t* err = m.block->piWigCorrErrImageLSB[0];
    for (int i = 0; i < 4; ++i) {
        raw[i] = 10000;  // 500 mm
        err[i] = 5;
    }
    const int32_t cycles[] = {0, 1, 2, 1};
    int32_t depth[] = {1000, 20000, 35000, 65530};
    qc::WIG_SecondCorrect(depth, cycles, 4, 1, 0, 0, 0.1f, 0.05f, m.block);
    EXPECT_EQ(depth[0], 1000);  // no cycle added: unchanged
    // k = 1: 40000 steps = 2000 mm, error 20; (5 - 20) * 0.5 + 0.5 = -7 -> -7.
    EXPECT_EQ(depth[1], 20000 - 7);
    // k = 2: 3500 mm, error 35; (5 - 35) * 0.5 + 0.5 = -14.5 -> -14.
    EXPECT_EQ(depth[2], 35000 - 14);
    err[3] = 100;  // (100 - 20) * 0.5 + 0.5 = 40.5 -> 40 pushes past 65535
    depth[3] = 65530;
    qc::WIG_SecondCorrect(depth + 0, cycles, 4, 1, 0, 0, 0.1f, 0.05f, m.block);
    EXPECT_EQ(depth[3], 65535);
    // No cycle-count image: nothing happens.
    int32_t keep[] = {1, 2, 3, 4};
    qc::WIG_SecondCorrect(keep, nullptr, 4, 1, 0, 0, 0.1f, 0.05f, m.block);
    EXPECT_EQ(keep[1], 2);
}

// The vector blocks of the second correction against the one-lane rule, over cycle counts,
// raw phases, errors and depths at the edges of their ranges (beyond the blocks' exact range,
// indices off either end of the table, sums past the 32-bit range, NaN and infinite scales),
// on widths that leave a tail and on teams of 1, 2 and 4.
TEST(WigglingSecondCorrect, VectorBlocksGiveTheOneLaneRule) {
    constexpr int kW = 67, kH = 5, kN = kW * kH;
    WigModule m(2, kW, kH);
    int32_t* T = m.block->piLUTErrLSB[0];
    std::mt19937 rng(7);
    for (int j = 0; j < qc::kWigStep1mmLen; ++j) T[j] = static_cast<int32_t>(rng() % 2001) - 1000;
    T[0] = INT32_MIN;
    T[qc::kWigStep1mmLen - 1] = INT32_MAX;
    const int32_t cyclesAt[] = {INT32_MIN, -1, 0, 1, 2, 7, 32767, 32768, 70000, INT32_MAX};
    const int32_t rawAt[] = {0, 29999, -5, (1 << 30) - 1, 1 << 30, -(1 << 30), -(1 << 30) - 1, INT32_MIN, INT32_MAX};
    const int32_t valueAt[] = {0, -1, 65535, 65536, INT32_MAX, INT32_MIN, INT32_MAX - 3, INT32_MIN + 3};
    const auto pick = [&](const auto& edges, int32_t lo, int32_t hi) {
        const std::size_t n = std::size(edges);
        const std::size_t r = rng() % (2 * n);
        return r < n ? edges[r] : lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(hi - lo));
    };
    int32_t* raw = m.block->piBaseFreqDepthLSBBeforeWigCorr;
    int32_t* err = m.block->piWigCorrErrImageLSB[0];
    std::vector<int32_t> cycles(kN), depth(kN);
    const float inf = std::numeric_limits<float>::infinity();
    // {fused unit, base-frequency unit}: the road's, a scale whose products pass 2^31, infinite.
    const float units[][2] = {{0.1f, 0.05f}, {0.25f, 0.125f}, {1e-6f, 1e3f}, {0.1f, inf}};
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < kN; ++i) {
            // Mostly moved pixels in plausible ranges, with the edge values among them.
            cycles[i] = pick(cyclesAt, 0, 4);
            raw[i] = pick(rawAt, 0, 30000);
            err[i] = pick(valueAt, -1000, 1000);
            depth[i] = pick(valueAt, 0, 70000);
        }
        for (const auto& u : units)
            for (int width : {kW, 64, 9, 5, 1}) {
                const int height = width == kW ? kH : 1;
                std::vector<int32_t> want = depth;
                qc::WIG_SecondCorrectOnLanes(want.data(), cycles.data(), width, height, 0, 0, u[0], u[1], m.block,
                                             qo::lanes::LanePath::kScalarOnly);
                for (int team : {1, 2, 4}) {
                    qo::SetTeamSizeForThisThread(team);
                    std::vector<int32_t> got = depth;
                    qc::WIG_SecondCorrect(got.data(), cycles.data(), width, height, 0, 0, u[0], u[1], m.block);
                    qo::SetTeamSizeForThisThread(0);
                    ASSERT_EQ(got, want) << "round " << round << " width " << width << " team " << team
                                         << " unit " << u[1];
                }
            }
    }
}

TEST(WigglingBuffers, SingleFrequencyHasNoFusionImagesAndFailedAllocationsLeaveNulls) {
    WigModule one(1);
    EXPECT_NE(one.block->piLUTErrLSB[0], nullptr);
    EXPECT_EQ(one.block->iStep1mmLUTLen[0], qc::kWigStep1mmLen);
    EXPECT_EQ(one.block->iStep1mmLUTXStartMM[0], qc::kWigStep1mmStartMM);
    EXPECT_EQ(one.block->piWigCorrErrImageLSB[0], nullptr);
    EXPECT_EQ(one.block->piBaseFreqDepthLSBBeforeWigCorr, nullptr);

    for (long fail = 0; fail < 6; ++fail) {
        auto* b = qc::WIG_AllocateFixGlbBuffers(2);
        if (b == nullptr) continue;
        qc::GLB_FailAllocationAfter(fail);
        qc::WIG_AllocateDynGlbBuffers(b, 2, 8);
        qc::GLB_FailAllocationAfter(-1);
        void* p = b;
        qc::WIG_ReleaseGlbBuffers(&p);
        EXPECT_EQ(p, nullptr);
    }
}

}  // namespace
