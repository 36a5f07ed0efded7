/*
 * Tests the stage that turns two phase differences per pixel into a phase step, 30000 to a full
 * turn, and an amplitude. The helpers build the arctangent table and push four pixels through the
 * vector lane, so scalar and vector results can be held against each other and against std::atan2.
 * The block tests follow the order a caller needs: allocate, arm bEnableInitOnce, let the table be
 * built, calculate, release.
 */
#include "depth/calc_depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "depth/depth_lanes.h"
#include "pixel_buffers.h"

namespace {

using namespace NAMESPACE_CORR;

std::vector<int32_t> Table() {
    // The -1 fill exposes entries the builder leaves unwritten: entry 0 must be 0 and the table
    // must not fall, so a leftover -1 breaks one of those checks.
    std::vector<int32_t> t(kAtan2LutLen, -1);
    CD_CalcAtan2LUT_DistLSB(t.data());
    return t;
}

// Four pixels through the vector lane.
void VectorPhaseAmp(const int32_t* x, const int32_t* y, const int32_t* lut, int32_t* phase, uint16_t* amp) {
    const cv::v_int32x4 vx = cv::v_load(x), vy = cv::v_load(y);
    cv::v_store(phase, CD_CalcDistByPhaseDiff_SIMD(vx, vy, lut));
    depth_lanes::VectorLane::StoreAmp(amp, vx, vy);
}

double ExactSteps(int x, int y) {
    double a = std::atan2(static_cast<double>(y), static_cast<double>(x));
    // atan2 gives -pi to pi while steps start at 0, so the negative half moves up one turn: (0,
    // -1) goes from -pi/2 to 3pi/2, which is 22500.
    if (a < 0) a += 2 * M_PI;
    return a * 30000.0 / (2 * M_PI);
}

TEST(CalcDepthTable, KnownEntriesAndMonotone) {
    const auto t = Table();
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 1);
    EXPECT_EQ(t[2048], 2214);
    EXPECT_EQ(t[4094], 3749);
    // The last entry is an eighth of a turn, 30000 / 8 = 3750; the other octants have to be
    // derived from these same entries.
    EXPECT_EQ(t[4095], 3750);
    for (int i = 1; i < kAtan2LutLen; ++i) ASSERT_GE(t[i], t[i - 1]) << i;
    CD_CalcAtan2LUT_DistLSB(nullptr);  // does nothing
}

TEST(CalcDepthPhase, AxesAndOctantsScalarAndVector) {
    const auto t = Table();
    struct Case {
        int x, y, phase;
    };
    // Scaled pairs such as (1, 0) and (100, 0) must agree, (0, 0) is defined as step 0, and -32768
    // is included because its magnitude does not fit in 16 signed bits.
    const Case cases[] = {{1, 0, 0},       {1, 1, 3750},     {0, 1, 7500},     {-1, 1, 11250},
                          {-1, 0, 15000},  {-1, -1, 18750},  {0, -1, 22500},   {1, -1, 26250},
                          {0, 0, 0},       {-5, 0, 15000},   {100, 0, 0},      {0, -300, 22500},
                          {-32768, 0, 15000}, {0, -32768, 22500}, {32767, 32767, 3750}, {-32768, -32768, 18750}};
    for (const Case& c : cases) {
        EXPECT_EQ(CD_CalcDistByPhaseDiff(c.x, c.y, t.data()), c.phase) << c.x << "," << c.y;
        const int32_t x[4] = {c.x, c.x, c.x, c.x}, y[4] = {c.y, c.y, c.y, c.y};
        int32_t ph[4];
        uint16_t amp[4];
        VectorPhaseAmp(x, y, t.data(), ph, amp);
        for (int32_t v : ph) EXPECT_EQ(v, c.phase) << c.x << "," << c.y;
    }
}

TEST(CalcDepthPhase, WithinTwoStepsOfAtan2AndVectorWithinOneTableStep) {
    const auto t = Table();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> full(-32768, 32767), small(-40, 40);
    for (int i = 0; i < 20000; ++i) {
        int32_t x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            auto& d = (i % 3 == 0) ? small : full;
            x[k] = d(rng);
            y[k] = d(rng);
        }
        int32_t ph[4];
        uint16_t amp[4];
        VectorPhaseAmp(x, y, t.data(), ph, amp);
        for (int k = 0; k < 4; ++k) {
            const int32_t s = CD_CalcDistByPhaseDiff(x[k], y[k], t.data());
            ASSERT_GE(s, 0);
            ASSERT_LT(s, 30000);
            if (x[k] != 0 || y[k] != 0) {
                double diff = std::fabs(s - ExactSteps(x[k], y[k]));
                // Distance is taken around the circle: step 29999 against an exact 0.4 differs by
                // 29998.6, which becomes 1.4. The scalar-to-vector check below has no such wrap,
                // so both must fall on the same side of step 0.
                diff = std::min(diff, 30000 - diff);
                ASSERT_LE(diff, 2.0) << x[k] << "," << y[k];
            }
            // Adjacent table entries differ by at most 2 steps.
            ASSERT_LE(std::abs(ph[k] - s), 2) << x[k] << "," << y[k];
            ASSERT_LE(std::abs(amp[k] - CD_CalcAmplitude(x[k], y[k])), 1) << x[k] << "," << y[k];
        }
    }
}

// Adding 1.5 before the halving rounds halves up: (-3, 4) has length 5, trunc(6.5) = 6, halved 3,
// while length 0 gives 1, halved 0. For (-32768, -32768) the sum of squares is 2^31, one more than
// int32_t can hold.
TEST(CalcDepthAmplitude, KnownValues) {
    struct Case {
        int x, y;
        uint16_t amp;
    };
    // (trunc(sqrt(x^2 + y^2) + 1.5) >> 1
    const Case cases[] = {{600, 800, 500}, {0, 0, 0}, {1, 0, 1}, {-3, 4, 3}, {-32768, -32768, 23171}, {32767, 0, 16384}};
    const auto t = Table();
    for (const Case& c : cases) {
        EXPECT_EQ(CD_CalcAmplitude(c.x, c.y), c.amp) << c.x << "," << c.y;
        const int32_t x[4] = {c.x, c.x, c.x, c.x}, y[4] = {c.y, c.y, c.y, c.y};
        int32_t ph[4];
        uint16_t amp[4];
        VectorPhaseAmp(x, y, t.data(), ph, amp);
        EXPECT_EQ(amp[0], c.amp) << c.x << "," << c.y;
    }
}

std::string ReadAll(std::FILE* f) {
    // A stream opened for update needs repositioning between writing and reading, which rewind
    // provides.
    std::rewind(f);
    std::string s;
    // c stays an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
    return s;
}

TEST(CalcDepthLifeCycle, AllocateInitOnceRelease) {
    CD_GLB_BUFFERS* block = CD_AllocateFixGlbBuffers();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->uiFixBufferBytes, sizeof(CD_GLB_BUFFERS) + sizeof(CD_GLBVAR) + 4096 * sizeof(int32_t));

    uint32_t status = 0;
    CD_InitOnce(block, &status, nullptr);  // not armed: nothing
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(block->pstGlbVars->bHasAtan2LutCreated, 0);

    block->pstGlbVars->bEnableInitOnce = 1;
    // 77 is a marker: the armed init has to replace it with the default 10.
    block->pstGlbVars->ucThPhSubLow31 = 77;
    CD_InitOnce(block, &status, nullptr);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(block->pstGlbVars->bHasAtan2LutCreated, 1);
    EXPECT_EQ(block->pstGlbVars->bEnableInitOnce, 0);
    EXPECT_EQ(block->pstGlbVars->ucThPhSubLow31, 10);
    EXPECT_EQ(block->piAtan2LUT_DistLSB[2048], 2214);

    // Without its table the block stays unusable for the pipeline.
    std::free(block->piAtan2LUT_DistLSB);
    // Nulled so that the init finds no table; a stale pointer would have it write into freed
    // memory. The created flag, still 1 from the first run, must then drop to 0.
    block->piAtan2LUT_DistLSB = nullptr;
    block->pstGlbVars->bEnableInitOnce = 1;
    CD_InitOnce(block, &status, nullptr);
    EXPECT_EQ(block->pstGlbVars->bHasAtan2LutCreated, 0);

    // Release nulls the slot it is given; block itself keeps its old value and must not be used
    // afterwards.
    void* handleSlot = block;
    CD_ReleaseGlbBuffers(&handleSlot);
    EXPECT_EQ(handleSlot, nullptr);
    CD_ReleaseGlbBuffers(&handleSlot);  // already null: nothing
}

TEST(CalcDepthLifeCycle, MissingVariablesSetBitAndLog) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    uint32_t status = 0;
    CD_InitOnce(nullptr, &status, log);
    EXPECT_EQ(status, static_cast<uint32_t>(CD_FAIL_INVALID_GLB_VARS_POINTER));
    EXPECT_EQ(ReadAll(log),
              "\n------ CD_FAIL_INVALID_GLB_VARS_POINTER: "
              "\xCE\xDE\xD0\xA7\xB5\xC4\xC8\xAB\xBE\xD6\xB1\xE4\xC1\xBF\xBD\xE1\xB9\xB9\xCC\xE5\xD6\xB8\xD5\xEB\n"
              "       Error: 'CD_GLBVAR* pstGlbVars' = NULL\n");
    std::fclose(log);

    // Value-initialisation leaves pstGlbVars null, which must report the same bit as a null block,
    // here without a log.
    CD_GLB_BUFFERS block{};
    status = 0;
    CD_InitOnce(&block, &status, nullptr);
    EXPECT_EQ(status, static_cast<uint32_t>(CD_FAIL_INVALID_GLB_VARS_POINTER));
}

// The stand-alone road writes every output pixel (vector prefix and scalar rest) and no flag.
TEST(CalcDepthRoad, EveryPixelWrittenPlainAndBinning) {
    CD_GLB_BUFFERS* block = CD_AllocateFixGlbBuffers();
    ASSERT_NE(block, nullptr);
    // Arming is enough: the first calculation builds the table and the later widths reuse it.
    block->pstGlbVars->bEnableInitOnce = 1;
    const auto t = Table();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-3000, 3000);
    for (int binning = 0; binning <= 1; ++binning) {
        for (int w : qo_test::kTailWidths) {
            const int h = 2, n = w * h, inW = binning ? 2 * w : w;
            std::vector<int16_t> x(inW * h), y(inW * h);
            for (auto& v : x) v = static_cast<int16_t>(d(rng));
            for (auto& v : y) v = static_cast<int16_t>(d(rng));
            // A sentinel left in place cannot pass: valid steps start at 0, so -7 is more than 2
            // away, and inputs within 3000 keep amplitudes far below 0xBEEF.
            std::vector<int32_t> depth(n, -7);
            std::vector<uint16_t> amp(n, 0xBEEF);
            std::vector<FLAG_PIXEL> flag(n, FLAG_PIXEL{.ucFlagValue = 0x5A});
            CD_INPARAS in{};
            in.pThisGlbBuffer = block;
            in.psPhaseDiff[0] = x.data();
            in.psPhaseDiff[1] = y.data();
            in.usInWidth = static_cast<uint16_t>(inW);
            in.usInHeight = static_cast<uint16_t>(h);
            in.usOutWidth = static_cast<uint16_t>(w);
            in.usOutHeight = static_cast<uint16_t>(h);
            in.bSkipInvalidDigitalBinningCols = static_cast<BBOOL>(binning);
            in.bEnableMonitorPnt = 1;
            in.iMonitorPnt = n - 1;
            CD_OUTPARAS out{};
            out.fThisMaxDistMM = 9.0f;
            out.piOutDepth = depth.data();
            out.pusOutAmp = amp.data();
            out.pcOutFlag = flag.data();
            ASSERT_EQ(CD_CalculateDepth_4Phase(&in, &out, nullptr), 0u);
            EXPECT_EQ(out.fThisMaxDistMM, 0.0f);
            for (int p = 0; p < n; ++p) {
                // The input row is exactly 2 * w wide, so doubling the flat index also holds
                // across rows: with w = 3, output 4 is row 1, column 1, and input 8 is row 1,
                // column 2.
                const int e = binning ? 2 * p : p;
                ASSERT_LE(std::abs(depth[p] - CD_CalcDistByPhaseDiff(x[e], y[e], t.data())), 2) << w << " " << p;
                ASSERT_LE(std::abs(amp[p] - CD_CalcAmplitude(x[e], y[e])), 1) << w << " " << p;
                ASSERT_EQ(flag[p].ucFlagValue, 0x5A);
            }
            EXPECT_EQ(out.iMonitor_DepthLSB_Raw, depth[n - 1]);
            EXPECT_EQ(out.usMonitor_Amp_Raw, amp[n - 1]);
        }
    }
    // Phase differences shorter than the output reads: refused, nothing written.
    {
        std::vector<int16_t> x(7), y(7);
        std::vector<int32_t> depth(4, -7);
        std::vector<uint16_t> amp(4);
        CD_INPARAS in{};
        in.pThisGlbBuffer = block;
        in.psPhaseDiff[0] = x.data();
        in.psPhaseDiff[1] = y.data();
        // Four binned outputs need 2 * 4 = 8 input columns, so 7 is one short. The table exists by
        // now, which leaves the size as the reason for the refusal.
        in.usInWidth = 7;
        in.usInHeight = in.usOutHeight = 1;
        in.usOutWidth = 4;
        in.bSkipInvalidDigitalBinningCols = 1;
        CD_OUTPARAS out{};
        out.piOutDepth = depth.data();
        out.pusOutAmp = amp.data();
        EXPECT_EQ(CD_CalculateDepth_4Phase(&in, &out, nullptr), static_cast<uint32_t>(CD_FAIL_INVALID_IN_IMG));
        EXPECT_EQ(depth, std::vector<int32_t>(4, -7));
    }
    // Without the table: bit 2, nothing written.
    block->pstGlbVars->bHasAtan2LutCreated = 0;
    int16_t x = 5, y = 5;
    int32_t depth = -7;
    uint16_t amp = 1;
    CD_INPARAS in{};
    in.pThisGlbBuffer = block;
    in.psPhaseDiff[0] = &x;
    in.psPhaseDiff[1] = &y;
    in.usInWidth = in.usInHeight = in.usOutWidth = in.usOutHeight = 1;
    CD_OUTPARAS out{};
    out.piOutDepth = &depth;
    out.pusOutAmp = &amp;
    std::FILE* log = std::tmpfile();
    EXPECT_EQ(CD_CalculateDepth_4Phase(&in, &out, log), static_cast<uint32_t>(CD_FAIL_NO_CREATE_ATAN_LUT));
    EXPECT_EQ(ReadAll(log), "\n    CD_FAIL_NO_CREATE_ATAN_LUT: \xB2\xE9\xD5\xD2\xB1\xED\xCE\xB4\xC9\xFA\xB3\xC9\n");
    std::fclose(log);
    EXPECT_EQ(depth, -7);
    void* handleSlot = block;
    CD_ReleaseGlbBuffers(&handleSlot);
}

}  // namespace
