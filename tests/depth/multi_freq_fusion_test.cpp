#include "depth/multi_freq_fusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "depth/multi_freq_fusion_detail.h"
#include "temp_log.h"
#include "pixel_buffers.h"

namespace {

using namespace NAMESPACE_CORR;
using mff_detail::LanePath;

constexpr double kRange = 150000.0071246177;  // mm x MHz
constexpr int kSentinel = 0x5A5A5A5A;

// One fusion module with its planes. Frequencies are given in frame order; the sorted arrays
// are derived as the framework derives them.
struct Scene {
    std::vector<float> freqs;
    int width = 0, height = 1;
    std::vector<std::vector<int32_t>> depth;
    std::vector<std::vector<uint16_t>> amp;
    std::vector<std::vector<FLAG_PIXEL>> flag;
    // Outputs carry a sentinel tail that must survive.
    std::vector<int32_t> outDepth;
    std::vector<uint16_t> outAmp;
    std::vector<FLAG_PIXEL> outFlag;
    float sorted[4] = {};
    int32_t ids[4] = {};
    MFF_GLB_BUFFERS* blk = nullptr;
    MFF_INPARAS in{};
    MFF_OUTPARAS out{};

    Scene(std::vector<float> frameFreqs, int maxFreq, int w, int h = 1, uint16_t preset = 4000)
        : freqs(std::move(frameFreqs)), width(w), height(h) {
        const int f = static_cast<int>(freqs.size());
        const size_t n = static_cast<size_t>(w) * h;
        depth.assign(f, std::vector<int32_t>(n, 0));
        amp.assign(f, std::vector<uint16_t>(n, 100));
        flag.assign(f, std::vector<FLAG_PIXEL>(n, FLAG_PIXEL{}));
        outDepth.assign(n + 4, kSentinel);
        outAmp.assign(n + 8, 0xBEEF);
        outFlag.assign(n + 8, FLAG_PIXEL{});
        for (size_t i = n; i < outFlag.size(); ++i) outFlag[i].ucFlagValue = 0xA5;
        std::vector<int> order(f);
        for (int j = 0; j < f; ++j) order[j] = j;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return freqs[a] < freqs[b]; });
        for (int j = 0; j < f; ++j) {
            ids[j] = order[j];
            sorted[j] = freqs[order[j]];
        }
        blk = MFF_AllocateFixGlbBuffers();
        MFF_InitGlbVars(blk);
        MFF_AllocateDynGlbBuffers(blk, static_cast<int>(n));
        MFF_SetPresetMaxDist(blk, preset);
        in.pThisGlbBuffer = blk;
        for (int j = 0; j < f && j < 4; ++j) in.fFreqsMHZ[j] = freqs[j];
        in.ucWorkFreqsNum = static_cast<uint8_t>(f);
        in.iMaxFreqMHz = maxFreq;
        in.iWidth = w;
        in.iHeight = h;
        in.pfSortedModFreqsRealMHz = sorted;
        in.piSortedModFreqsIDArray = ids;
        in.ucFusionBaseFreqID = static_cast<uint8_t>(ids[f - 1]);
        Link();
    }
    ~Scene() {
        void* p = blk;
        MFF_ReleaseGlbBuffers(&p);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void Link() {
        for (size_t j = 0; j < depth.size() && j < 4; ++j) {
            in.piDepth[j] = depth[j].data();
            in.pusAmp[j] = amp[j].data();
            in.pucFlag[j] = flag[j].data();
        }
        out.piDepth = outDepth.data();
        out.pusAmp = outAmp.data();
        out.pucFlag = outFlag.data();
    }
    int N() const { return width * height; }

    // Ideal measurement of a target at `mm` millimetres in every frequency.
    void Place(int i, double mm) {
        for (size_t j = 0; j < freqs.size(); ++j) {
            const double cycles = mm / (kRange / freqs[j]);
            int d = static_cast<int>(std::lround((cycles - std::floor(cycles)) * 30000.0));
            depth[j][i] = d % 30000;
        }
    }

    void Run(int team = 3, LanePath path = LanePath::kVector) {
        mff_detail::MultiFreqsFusion_AmpFlag(&in, &out, width, height, team, path);
        out.bIsDepthValid = mff_detail::FastMultiFreqsFusion_Depth(&in, out.piDepth, out.pucFlag, out.pusAmp,
                                                                   &out.fFusionDepthUnitMM,
                                                                   &out.bIsMultiDepthFusionSucc, team, path);
    }
    bool Fail(int i) const { return outFlag[i].ucIsFusionFail; }
    int32_t Cycles(int i) const { return blk->piBaseFreqExpandTimesImg[i]; }
    void ExpectSentinels() const {
        for (size_t i = N(); i < outDepth.size(); ++i) EXPECT_EQ(outDepth[i], kSentinel);
        for (size_t i = N(); i < outAmp.size(); ++i) EXPECT_EQ(outAmp[i], 0xBEEF);
        for (size_t i = N(); i < outFlag.size(); ++i) EXPECT_EQ(outFlag[i].ucFlagValue, 0xA5);
    }
};

TEST(MffFrequencies, FusedFrequencyAndGcd) {
    struct Case {
        float l, h;
        int m;
        float fused;
    } cases[] = {
        {60, 100, 300, 20},        // dividers 5 and 3
        {75, 100, 300, 25},        // dividers 4 and 3
        {60, 100, 600, 20},        // dividers 10 and 6, gcd 2
        {40, 60, 120, 20},         // dividers 3 and 2
        {60, 60.0000005f, 300, 60},  // equal within 1e-6
        {20, 150, 300, 10},        // dividers 15 and 2
        {700, 100, 300, 0},        // divider of 700 rounds to 0: refused, no division by zero
        {60, 100, 0, 0},           // no maximum frequency
        {-60, 100, 300, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(MFF_CalcDualFusionModFreqMHz(c.l, c.h, c.m), c.fused) << c.l << "/" << c.h << " M=" << c.m;

    struct Gcd {
        int a, b, g;
    } gcds[] = {{5, 3, 1}, {10, 6, 2}, {6, 3, 3}, {3, 6, 3}, {12, 18, 6}, {0, 4, 4}, {4, 0, 4}, {0, 0, 0}};
    for (const Gcd& g : gcds) EXPECT_EQ(MFF_CalcGcdOf2Int(g.a, g.b), g.g) << g.a << "," << g.b;
}

TEST(MffFrequencies, UnambiguousDistanceOfTheCombination) {
    struct Case {
        std::vector<float> f;
        int m;
        double mm;
    } cases[] = {
        {{60, 100}, 300, 7500.0004},
        {{100, 75}, 300, 6000.0003},
        {{75, 100, 150}, 300, 6000.0003},
        {{60, 100, 150}, 300, 15000.0007},
    };
    for (const Case& c : cases) {
        Scene s(c.f, c.m, 4);
        EXPECT_NEAR(MFF_CalcFusionDistMaxMM(&s.in), c.mm, 1e-3);
    }
}

TEST(MffOnceStep, BuildsOnceAndAgainWhenFrequenciesMove) {
    Scene s({60, 100}, 300, 4);
    MFF_InitOnce_Depth(&s.in);
    const MFF_GLBVAR& v = *s.blk->pstGlbVars;
    EXPECT_EQ(v.bEnableInitOnce, 0);
    EXPECT_EQ(v.bHasLutCreated, 1);
    EXPECT_NEAR(v.fFusionMaxDistMM, 7500.0004, 1e-3);
    for (int i : {0, 1, 17, 29999, 30000, 59999})
        EXPECT_EQ(s.blk->pfDepthNormLUT[i], static_cast<float>(i) * 3.3333334e-5f) << i;

    s.blk->pfDepthNormLUT[100] = -1.0f;  // marks whether the table is rebuilt
    MFF_InitOnce_Depth(&s.in);
    EXPECT_EQ(s.blk->pfDepthNormLUT[100], -1.0f);
    s.in.fFreqsMHZ[1] = 100.0000005f;  // within 1e-6: no change
    MFF_InitOnce_Depth(&s.in);
    EXPECT_EQ(s.blk->pfDepthNormLUT[100], -1.0f);

    s.in.fFreqsMHZ[1] = 75.0f;  // moved: rebuilt for the new combination
    s.sorted[1] = 75.0f;
    MFF_InitOnce_Depth(&s.in);
    EXPECT_NE(s.blk->pfDepthNormLUT[100], -1.0f);
    EXPECT_NEAR(v.fFusionMaxDistMM, 10000.0005, 1e-3);  // 60 and 75 MHz fuse to 15 MHz
    EXPECT_EQ(v.freqsMHZ_PreFrm[1], 75.0f);
}

TEST(MffOnceStep, RefusesFrequenciesWithoutAWholeDivider) {
    for (int maxFreq : {300, 0}) {
        Scene s({100, 700}, maxFreq, 5);  // 300 / 700 rounds to divider 0
        qo_test::TempLog log;
        s.Place(0, 1000.0);
        MFF_MultiFreqsFusion(&s.in, &s.out, log.File());
        const MFF_GLBVAR& v = *s.blk->pstGlbVars;
        EXPECT_EQ(v.bHasLutCreated, 0);
        EXPECT_EQ(v.bEnableInitOnce, 1);  // stays armed for the next frame
        EXPECT_EQ(s.out.bIsDepthValid, 0);
        EXPECT_EQ(s.out.bIsMultiDepthFusionSucc, 0);
        EXPECT_EQ(s.outDepth[0], kSentinel);  // depth not written
        EXPECT_EQ(log.Text(), "\n    MultiFreqsFusion failure: hasn't created LUT!\n");

        // Usable frequencies on a later frame fuse again.
        s.in.fFreqsMHZ[1] = 60.0f;
        s.freqs[1] = 60.0f;
        s.sorted[0] = 60.0f;
        s.sorted[1] = 100.0f;
        std::swap(s.ids[0], s.ids[1]);
        s.in.iMaxFreqMHz = 300;
        s.Place(0, 1000.0);
        s.Run();
        EXPECT_TRUE(s.out.bIsDepthValid);
    }
}

TEST(MffDepth, ExpansionAndUnitOfTheFusedDepth) {
    struct Case {
        std::vector<float> f;
        int m;
        uint16_t preset;
        int expand;
    } cases[] = {
        {{75, 100}, 300, 4000, 3},        // Dmax 4000, R0 2000.0001: q = 2.2
        {{60, 100}, 300, 4000, 2},        // q = 1.76
        {{60, 100}, 300, 100, 1},         // q = 0.044
        {{60, 100}, 300, 65535, 4},       // Dmax = the combination's 7500: q = 3.3
        {{60, 70.5f}, 420, 15000, 6},     // q = 6.6, held to 6 ranges
    };
    for (const Case& c : cases) {
        Scene s(c.f, c.m, 3);
        MFF_SetPresetMaxDist(s.blk, c.preset);
        s.Run();
        ASSERT_TRUE(s.out.bIsDepthValid);
        EXPECT_FLOAT_EQ(s.out.fFusionDepthUnitMM, static_cast<float>(kRange / (c.f[0] / c.expand) / 65535.0))
            << c.f[0] << "/" << c.f[1] << " preset " << c.preset;
    }
}

// Ideal scenes over the whole unambiguous range: inside the search range (1.1 x Dmax) the
// fused depth is distance / unit within one step and the cycle count is that of the frequency
// the chain ends with; beyond it every pixel is flagged.
TEST(MffDepth, IdealScenesSweepTheUnambiguousRange) {
    struct Case {
        std::vector<float> f;  // frame order
        double range, dMax;
    } cases[] = {
        {{100, 60}, 7500.0004, 4000},
        {{75, 100}, 6000.0003, 4000},
        {{100, 150, 75}, 6000.0003, 4000},
    };
    for (const Case& c : cases) {
        const int n = 4099;
        Scene s(c.f, 300, n);
        const float last = *std::max_element(c.f.begin(), c.f.end());
        const double lastRange = kRange / last;
        const double reach = 1.1 * c.dMax;
        std::vector<double> mm(n);
        for (int i = 0; i < n; ++i) {
            mm[i] = c.range * i / n;
            s.Place(i, mm[i]);
            if (i % 5 == 0) s.flag[s.ids[1]][i].ucFlagValue = 2 << 3;  // wrapped twice from below zero
        }
        s.Run();
        ASSERT_TRUE(s.out.bIsDepthValid);
        const double unit = s.out.fFusionDepthUnitMM;
        int inside = 0, beyond = 0;
        for (int i = 0; i < n; ++i) {
            if (std::fabs(mm[i] - reach) < 1.0) continue;
            if (mm[i] < reach) {
                ++inside;
                EXPECT_NEAR(s.outDepth[i], mm[i] / unit, 1.0) << "at " << mm[i] << " mm";
                EXPECT_FALSE(s.Fail(i)) << "at " << mm[i] << " mm";
                const double cyc = mm[i] / lastRange;
                if (std::fabs(cyc - std::round(cyc)) > 1e-3) {
                    EXPECT_EQ(s.Cycles(i), static_cast<int>(std::floor(cyc)) + (i % 5 == 0 ? 2 : 0))
                        << "at " << mm[i] << " mm";
                }
            } else {
                ++beyond;
                EXPECT_TRUE(s.Fail(i)) << "at " << mm[i] << " mm";
            }
        }
        EXPECT_GT(inside, n / 2);
        EXPECT_GT(beyond, n / 5);
        s.ExpectSentinels();
    }
}

TEST(MffDepth, SmallestCycleCountWinsATie) {
    // 40 and 60 MHz: a target at 0 and one 7500 mm further (k = 0 and k = 2) match exactly.
    Scene s({40, 60}, 120, 1, 1, 7000);
    s.Run();
    ASSERT_TRUE(s.out.bIsDepthValid);
    EXPECT_EQ(s.outDepth[0], 0);
    EXPECT_EQ(s.Cycles(0), 0);
    EXPECT_FALSE(s.Fail(0));
}

TEST(MffDepth, DarkPixelsNeverTryOneCycleBelow) {
    // Lowest frequency almost a full cycle, the other at zero: a target just short of zero,
    // found only with k = -1.
    Scene s({60, 100}, 300, 2);
    for (int i = 0; i < 2; ++i) {
        s.depth[0][i] = 29970;
        s.depth[1][i] = 0;
    }
    for (auto& a : s.amp) {
        a[0] = 11;
        a[1] = 10;
    }
    s.Run();
    ASSERT_TRUE(s.out.bIsDepthValid);
    EXPECT_EQ(s.outDepth[0], 0);
    EXPECT_FALSE(s.Fail(0));
    EXPECT_GT(s.outDepth[1], 30000);  // k = 0 lands two cycles of 100 MHz out, a poor match
    EXPECT_TRUE(s.Fail(1));
}

TEST(MffDepth, ResultsOutsideTheFusedRangeAreClampedAndFlagged) {
    {
        // 60 / 70.5 MHz, q = 6.6 but only 6 ranges: k = 6 gives a depth past 65535.
        Scene s({60, 70.5f}, 420, 2, 1, 15000);
        s.depth[0] = {15000, 15000};
        s.depth[1] = {19125, 0};
        s.Run();
        ASSERT_TRUE(s.out.bIsDepthValid);
        EXPECT_EQ(s.outDepth[0], 65535);
        EXPECT_TRUE(s.Fail(0));
        EXPECT_EQ(s.Cycles(0), 7);
    }
    {
        // Three frequencies: the last step rounds the chain below zero.
        Scene s({75, 100, 150}, 300, 2);
        s.depth[2][0] = 27000;
        s.flag[0][1].ucFlagValue = 0x20;  // a fail bit from elsewhere is rewritten
        s.Run();
        ASSERT_TRUE(s.out.bIsDepthValid);
        EXPECT_EQ(s.outDepth[0], 0);
        EXPECT_TRUE(s.Fail(0));
        EXPECT_EQ(s.outDepth[1], 0);  // all zero: a true zero, cleared
        EXPECT_FALSE(s.Fail(1));
    }
}

// Fused values at both ends of the range, where the vector run tests "rounds below zero" and
// "rounds past 65535" each by one comparison with a constant. Low end: depths of the higher
// frequency a little below zero. High end: the lowest frequency at three and four cycles (a
// manual offset can push it there, where the fused value is near 65535 for these pairs) against
// every phase of the other, which moves the fused value across the end in steps of a third to
// a half of a unit. Depths and fail bits match the one-lane rule for pairs of different scales.
TEST(MffDepth, FusedValuesAtTheEndsOfTheRangeAreFlaggedAsOnOneLane) {
    const std::vector<std::vector<float>> pairs = {{120, 80}, {100, 60}, {60, 70.5f}};
    const int maxFreq[] = {240, 300, 420};
    constexpr int kW = 30000;
    constexpr std::array<int32_t, 3> kLowRows = {0, 1, 29999};
    constexpr std::array<int32_t, 8> kHighRows = {90000, 90011, 90023, 90037, 120000, 120011, 120023, 120037};
    constexpr int kRows = static_cast<int>(kLowRows.size() + kHighRows.size());
    for (size_t c = 0; c < pairs.size(); ++c) {
        Scene a(pairs[c], maxFreq[c], kW, kRows), b(pairs[c], maxFreq[c], kW, kRows);
        const int lo = a.ids[0], hi = a.ids[1];
        for (int i = 0; i < a.N(); ++i) {
            const int x = i % kW, row = i / kW;
            const bool lowRow = row < static_cast<int>(kLowRows.size());
            a.depth[lo][i] = b.depth[lo][i] = lowRow ? kLowRows[row] : kHighRows[row - kLowRows.size()];
            a.depth[hi][i] = b.depth[hi][i] = lowRow ? std::min(x - 120, 8) : x;
        }
        a.Run(1, LanePath::kVector);
        b.Run(1, LanePath::kScalarOnly);
        ASSERT_TRUE(a.out.bIsDepthValid);
        int low = 0, high = 0, inside = 0;
        for (int i = 0; i < a.N(); ++i) {
            ASSERT_EQ(a.outDepth[i], b.outDepth[i]) << "pair " << c << " pixel " << i;
            ASSERT_EQ(a.Fail(i), b.Fail(i)) << "pair " << c << " pixel " << i;
            low += a.Fail(i) && a.outDepth[i] == 0;
            high += a.Fail(i) && a.outDepth[i] == 65535;
            inside += !a.Fail(i);
        }
        // Each sweep reaches past its end of the range, and not everywhere.
        EXPECT_GT(low, 0) << "pair " << c;
        EXPECT_GT(high, 0) << "pair " << c;
        EXPECT_GT(inside, 0) << "pair " << c;
    }
}

TEST(MffDepth, DepthsPastTheCycleTableAreFusedFromTheirCycles) {
    // A manual offset pushed the 60 MHz depth to 2.5 cycles (75000 steps). As cycles that is
    // 6250 mm, beyond the 5000 mm of the fused unit: clamped and flagged, with no read past the
    // 60000-entry table.
    Scene s({60, 100}, 300, 1);
    s.depth[0][0] = 75000;
    s.depth[1][0] = 5000;
    s.Run();
    ASSERT_TRUE(s.out.bIsDepthValid);
    EXPECT_EQ(s.outDepth[0], 65535);
    EXPECT_TRUE(s.Fail(0));
}

TEST(MffDepth, VectorPathAndTeamSizeGiveTheOneLaneResult) {
    std::mt19937 rng(7);
    const std::vector<std::vector<float>> sets = {{60, 100}, {100, 75}, {75, 150, 100}, {60, 100, 150, 75}};
    for (const auto& f : sets) {
        for (int w : qo_test::kTailWidths) {
            Scene a(f, 300, w, 3), b(f, 300, w, 3);
            MFF_SetPresetMaxDist(a.blk, 6000);
            MFF_SetPresetMaxDist(b.blk, 6000);
            for (size_t j = 0; j < f.size(); ++j)
                for (int i = 0; i < a.N(); ++i) {
                    const int32_t d = std::uniform_int_distribution<int32_t>(-2000, 70000)(rng);
                    const uint16_t am = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(rng) >> (i % 13));
                    const uint8_t fl = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
                    a.depth[j][i] = b.depth[j][i] = d;
                    a.amp[j][i] = b.amp[j][i] = am;
                    a.flag[j][i].ucFlagValue = b.flag[j][i].ucFlagValue = fl;
                }
            a.Run(3, LanePath::kVector);
            b.Run(1, LanePath::kScalarOnly);
            ASSERT_TRUE(a.out.bIsDepthValid);
            for (int i = 0; i < a.N(); ++i) {
                ASSERT_EQ(a.outDepth[i], b.outDepth[i]) << "width " << w << " pixel " << i;
                ASSERT_EQ(a.outAmp[i], b.outAmp[i]) << "width " << w << " pixel " << i;
                ASSERT_EQ(a.outFlag[i].ucFlagValue, b.outFlag[i].ucFlagValue) << "width " << w << " pixel " << i;
                ASSERT_EQ(a.Cycles(i), b.Cycles(i)) << "width " << w << " pixel " << i;
            }
            a.ExpectSentinels();
        }
    }
}

// Every phase of the lowest frequency (and one beyond each end of the cycle) against phases
// of the other spread over the whole cycle, bright and dark, for frequency pairs whose searches
// span 1, 2 and 5 ranges: the vector path gives the one-lane result on all of them. The
// candidates' mismatches tie up to rounding whenever their wrap counts differ by a period of the
// pair, so which one wins rests on the last bit of each one's float arithmetic.
TEST(MffDepth, VectorPathMatchesOneLaneOverThePhasePlane) {
    struct Case {
        std::vector<float> f;
        int m;
        uint16_t preset;
    } cases[] = {
        {{100, 60}, 300, 4000},
        {{120, 80}, 240, 4000},
        {{60, 70.5f}, 420, 10000},
    };
    constexpr int kPhase0 = 30002, kStride = 1009, kPhase1 = 30000 / kStride + 1;
    for (const Case& c : cases) {
        Scene a(c.f, c.m, kPhase1, kPhase0, c.preset), b(c.f, c.m, kPhase1, kPhase0, c.preset);
        const int lo = a.ids[0], hi = a.ids[1];
        for (int i = 0; i < a.N(); ++i) {
            const int32_t p0 = i / kPhase1 - 1;
            const int32_t p1 = ((i % kPhase1) * kStride + p0 * 13) % 30000;
            a.depth[lo][i] = b.depth[lo][i] = p0;
            a.depth[hi][i] = b.depth[hi][i] = p1;
            const uint16_t am = static_cast<uint16_t>(i % 3 == 0 ? 10 : 11);
            for (int j : {lo, hi}) a.amp[j][i] = b.amp[j][i] = am;
        }
        a.Run(3, LanePath::kVector);
        b.Run(1, LanePath::kScalarOnly);
        ASSERT_TRUE(a.out.bIsDepthValid);
        for (int i = 0; i < a.N(); ++i) {
            ASSERT_EQ(a.outDepth[i], b.outDepth[i]) << c.f[0] << "/" << c.f[1] << " pixel " << i;
            ASSERT_EQ(a.outFlag[i].ucFlagValue, b.outFlag[i].ucFlagValue) << c.f[0] << "/" << c.f[1] << " pixel " << i;
            ASSERT_EQ(a.Cycles(i), b.Cycles(i)) << c.f[0] << "/" << c.f[1] << " pixel " << i;
        }
    }
}

// The same over every phase pair, dark and bright: 1.8e9 pixels per pair, minutes of work, so
// it runs on request only (--gtest_also_run_disabled_tests --gtest_filter='*EveryPhasePair*').
TEST(MffDepth, DISABLED_VectorPathMatchesOneLaneOnEveryPhasePair) {
    struct Case {
        std::vector<float> f;
        int m;
        uint16_t preset;
    } cases[] = {
        {{120, 80}, 240, 4000},
        {{100, 60}, 300, 4000},
    };
    constexpr int kCycle = 30000, kRows = 500;  // each phase of the lowest on two rows: dark, bright
    for (const Case& c : cases) {
        Scene a(c.f, c.m, kCycle, kRows, c.preset), b(c.f, c.m, kCycle, kRows, c.preset);
        const int lo = a.ids[0], hi = a.ids[1];
        for (int from = -1; from <= kCycle; from += kRows / 2) {
            for (int i = 0; i < a.N(); ++i) {
                a.depth[lo][i] = b.depth[lo][i] = from + i / (2 * kCycle);
                a.depth[hi][i] = b.depth[hi][i] = i % kCycle;
                const uint16_t am = static_cast<uint16_t>((i / kCycle) % 2 == 0 ? 10 : 11);
                for (int j : {lo, hi}) a.amp[j][i] = b.amp[j][i] = am;
            }
            a.Run(4, LanePath::kVector);
            b.Run(4, LanePath::kScalarOnly);
            ASSERT_TRUE(a.out.bIsDepthValid);
            for (int i = 0; i < a.N(); ++i) {
                ASSERT_EQ(a.outDepth[i], b.outDepth[i]) << c.f[0] << "/" << c.f[1] << " pixel " << i << " from " << from;
                ASSERT_EQ(a.outFlag[i].ucFlagValue, b.outFlag[i].ucFlagValue) << " pixel " << i << " from " << from;
                ASSERT_EQ(a.Cycles(i), b.Cycles(i)) << " pixel " << i << " from " << from;
            }
        }
    }
}

TEST(MffDepth, FourLaneKernelCoversWholeBlocksOnly) {
    // Called on its own with the parameters the module derives (60 / 100 MHz, Dmax 4000: q =
    // 1.76, two ranges of 60 MHz), the kernel writes the whole blocks as the module does. The
    // kernel walks each block's own candidate range, the module one span fixed for the frame:
    // an ideal wall and random depths and amplitudes (dark ones among them) must agree.
    std::mt19937 rng(11);
    for (const bool random : {false, true}) {
        const int n = random ? 259 : 11;
        Scene s({60, 100}, 300, n);
        for (int i = 0; i < n; ++i) {
            if (!random) {
                s.Place(i, 350.0 * i);
                continue;
            }
            for (int j = 0; j < 2; ++j) {
                s.depth[j][i] = std::uniform_int_distribution<int32_t>(-2000, 70000)(rng);
                s.amp[j][i] = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 40)(rng));
            }
        }
        s.Run();
        ASSERT_TRUE(s.out.bIsDepthValid);
        std::vector<int32_t> depth(n, kSentinel), cycles(n, kSentinel);
        std::vector<FLAG_PIXEL> flags(s.outFlag.begin(), s.outFlag.begin() + n);
        const int32_t* planes[4] = {s.depth[0].data(), s.depth[1].data(), nullptr, nullptr};
        const float ratio[1] = {100.0f / 60.0f};
        const float scale = (60.0f / 100.0f) / 2.0f * 65535.0f;
        int blockLen = -1;
        MFF_FastMultiFreqsFusion_Depth_SIMD(depth.data(), flags.data(), planes, s.outAmp.data(), s.flag[1].data(),
                                            cycles.data(), s.blk->pfDepthNormLUT, s.ids, ratio, n,
                                            1.1f * 4000.0f / (150000.0071246177f / 60.0f), 3.3333334e-5f, 2, 0.3f,
                                            scale, &blockLen);
        EXPECT_EQ(blockLen, n / 4 * 4);
        for (int i = 0; i < blockLen; ++i) {
            EXPECT_EQ(depth[i], s.outDepth[i]) << i;
            EXPECT_EQ(cycles[i], s.Cycles(i)) << i;
            EXPECT_EQ(flags[i].ucFlagValue, s.outFlag[i].ucFlagValue) << i;
        }
        for (int i = blockLen; i < n; ++i) {
            EXPECT_EQ(depth[i], kSentinel);
            EXPECT_EQ(cycles[i], kSentinel);
        }
    }
}

// Fused depth, flags and cycle counts of a few synthetic frames pinned by hash (FNV-1a, 64
// bits): every frequency count, candidate spans of 0 to 6 ranges, depths inside and beyond the
// first cycle and below zero, dark and bright amplitudes. A rework of the depth kernel must keep
// every byte; a change here is a change of behaviour.
TEST(MffDepth, OutputsPinnedByHash) {
    struct Case {
        std::vector<float> f;
        int m;
        uint16_t preset;
        uint64_t want;
    } cases[] = {
        {{100, 60}, 300, 4000, 0x8b96a31911c78173ULL},
        {{120, 80}, 240, 4000, 0x98acce2ee95e4ceaULL},
        {{60, 100}, 300, 100, 0x1be877fa1659912eULL},
        {{60, 100}, 300, 65535, 0xd1a5519c8938b1edULL},
        {{60, 70.5f}, 420, 15000, 0x13d9e3b2383523d6ULL},
        {{100, 150, 75}, 300, 4000, 0x8f0c0c96be83105aULL},
        {{60, 100, 150, 75}, 300, 6000, 0x47b822b707be08a1ULL},
    };
    for (const Case& c : cases) {
        Scene s(c.f, c.m, 643, 5, c.preset);
        uint32_t x = 12345;  // own generator: the same inputs on every standard library
        const auto next = [&x] { return x = x * 1664525u + 1013904223u; };
        for (size_t j = 0; j < c.f.size(); ++j)
            for (int i = 0; i < s.N(); ++i) {
                const uint32_t r = next();
                const int32_t v = static_cast<int32_t>(r >> 8);
                s.depth[j][i] = r % 8 == 0 ? v % 80000 - 5000 : v % 30000;
                s.amp[j][i] = static_cast<uint16_t>((next() >> 16) % 40);
                s.flag[j][i].ucFlagValue = static_cast<uint8_t>(next() >> 24);
            }
        for (int i = 0; i < s.N(); i += 3) s.Place(i, 7.3 * i);
        s.Run();
        ASSERT_TRUE(s.out.bIsDepthValid);
        uint64_t h = 0xcbf29ce484222325ULL;
        const auto mix = [&h](const void* p, size_t bytes) {
            for (size_t i = 0; i < bytes; ++i) {
                h ^= static_cast<const unsigned char*>(p)[i];
                h *= 0x100000001b3ULL;
            }
        };
        mix(s.outDepth.data(), sizeof(int32_t) * s.N());
        mix(s.outFlag.data(), sizeof(FLAG_PIXEL) * s.N());
        mix(s.blk->piBaseFreqExpandTimesImg, sizeof(int32_t) * s.N());
        EXPECT_EQ(h, c.want) << std::hex << "0x" << h << std::dec << " for " << c.f[0] << "/" << c.f[1] << " preset "
                             << c.preset;
    }
}

TEST(MffAmpFlag, RunningMeanInFrameOrderAndOrOfFlags) {
    // Amplitudes above 32767 included: the mean never saturates.
    Scene s({75, 100, 150}, 300, 11);
    for (int i = 0; i < s.N(); ++i) {
        s.amp[0][i] = static_cast<uint16_t>(40000 + i);
        s.amp[1][i] = 50001;
        s.amp[2][i] = static_cast<uint16_t>(60000 - 3 * i);
        s.flag[0][i].ucFlagValue = 0x01;
        s.flag[1][i].ucFlagValue = static_cast<uint8_t>(i & 0x40);
        s.flag[2][i].ucFlagValue = 0x80;
    }
    s.Run();
    EXPECT_EQ(s.out.bIsAmpValid, 1);
    EXPECT_EQ(s.out.bIsFlagValid, 1);
    for (int i = 0; i < s.N(); ++i) {
        const unsigned first = (40000u + i + 50001u) / 2;
        EXPECT_EQ(s.outAmp[i], (first + 60000u - 3u * i) / 2) << i;
        EXPECT_EQ(s.outFlag[i].ucFlagValue & 0xDF, 0x81 | (i & 0x40)) << i;
    }
    s.ExpectSentinels();
}

// Two frequencies over an image of several work chunks whose size is not a multiple of eight:
// every team size and both paths give the floor mean and the OR, pixel for pixel, and nothing
// past the image is written.
TEST(MffAmpFlag, TwoFrequenciesOverManyChunksOnEveryTeam) {
    Scene s({100, 60}, 300, 131, 257);
    std::mt19937 rng(5);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < s.N(); ++i) {
            s.amp[j][i] = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(rng));
            s.flag[j][i].ucFlagValue = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
        }
    for (int team : {1, 2, 4})
        for (LanePath path : {LanePath::kVector, LanePath::kScalarOnly}) {
            std::fill(s.outAmp.begin(), s.outAmp.begin() + s.N(), 0);
            mff_detail::MultiFreqsFusion_AmpFlag(&s.in, &s.out, s.width, s.height, team, path);
            ASSERT_EQ(s.out.bIsAmpValid, 1);
            for (int i = 0; i < s.N(); ++i) {
                ASSERT_EQ(s.outAmp[i], (s.amp[0][i] + s.amp[1][i]) / 2) << "team " << team << " pixel " << i;
                ASSERT_EQ(s.outFlag[i].ucFlagValue, s.flag[0][i].ucFlagValue | s.flag[1][i].ucFlagValue)
                    << "team " << team << " pixel " << i;
            }
            s.ExpectSentinels();
        }
}

TEST(MffAmpFlag, OneFrequencyIsCopiedAndMissingPlanesAreRefused) {
    Scene one({60}, 300, 9);
    for (int i = 0; i < 9; ++i) {
        one.amp[0][i] = static_cast<uint16_t>(7 * i);
        one.flag[0][i].ucFlagValue = static_cast<uint8_t>(i);
    }
    one.Run();
    EXPECT_EQ(one.out.bIsAmpValid, 0);
    EXPECT_EQ(one.out.bIsFlagValid, 0);
    EXPECT_EQ(one.out.bIsDepthValid, 0);
    EXPECT_EQ(one.out.bIsMultiDepthFusionSucc, 0);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(one.outAmp[i], 7 * i);
        EXPECT_EQ(one.outFlag[i].ucFlagValue, i);
        EXPECT_EQ(one.outDepth[i], kSentinel);
    }

    Scene two({60, 100}, 300, 9);
    two.in.pucFlag[1] = nullptr;
    two.Run();
    EXPECT_EQ(two.out.bIsFlagValid, 0);
    EXPECT_EQ(two.out.bIsDepthValid, 0);
    EXPECT_EQ(two.outDepth[0], kSentinel);

    Scene five({60, 100}, 300, 9);
    five.in.ucWorkFreqsNum = 5;
    five.Run();
    EXPECT_EQ(five.out.bIsDepthValid, 0);
    EXPECT_EQ(five.out.bIsAmpValid, 0);
}

TEST(MffDepth, RefusesRecordsItCannotFuse) {
    struct Case {
        const char* what;
        void (*spoil)(Scene&);
    } cases[] = {
        {"sorted index out of range", [](Scene& s) { s.ids[1] = 4; }},
        {"base frequency 4", [](Scene& s) { s.in.ucFusionBaseFreqID = 4; }},
        {"no sorted frequencies", [](Scene& s) { s.in.pfSortedModFreqsRealMHz = nullptr; }},
        {"negative height", [](Scene& s) { s.in.iHeight = -1; }},
        {"image larger than the cycle-count image", [](Scene& s) { s.in.iHeight = 2; }},
        {"no amplitude of a frequency", [](Scene& s) { s.in.pusAmp[1] = nullptr; }},
    };
    for (const Case& c : cases) {
        Scene s({60, 100}, 300, 6);
        c.spoil(s);
        int32_t out[12];
        std::fill(std::begin(out), std::end(out), kSentinel);
        float unit = -1;
        BBOOL succ = 1;
        EXPECT_FALSE(MFF_FastMultiFreqsFusion_Depth(&s.in, out, s.outFlag.data(), s.outAmp.data(), &unit, &succ))
            << c.what;
        EXPECT_EQ(succ, 0) << c.what;
        EXPECT_EQ(out[0], kSentinel) << c.what;
    }
}

TEST(MffLifeCycle, DefaultsBytesSettersAndRelease) {
    MFF_GLB_BUFFERS* blk = MFF_AllocateFixGlbBuffers();
    ASSERT_NE(blk, nullptr);
    ASSERT_NE(blk->pstGlbVars, nullptr);
    ASSERT_NE(blk->pfDepthNormLUT, nullptr);
    EXPECT_EQ(blk->uiFixBufferBytes, sizeof(MFF_GLB_BUFFERS) + sizeof(MFF_GLBVAR) + 60000 * sizeof(float));
    MFF_InitGlbVars(blk);
    EXPECT_EQ(blk->pstGlbVars->bEnableInitOnce, 1);
    EXPECT_EQ(blk->pstGlbVars->usPresetMaxDist, 4000);
    EXPECT_EQ(blk->pstGlbVars->bHasLutCreated, 0);
    EXPECT_FLOAT_EQ(blk->pstGlbVars->fFusionErrorExpandMinTsh, 0.3f);
    MFF_AllocateDynGlbBuffers(blk, 0);
    EXPECT_EQ(blk->piBaseFreqExpandTimesImg, nullptr);
    MFF_AllocateDynGlbBuffers(blk, 640 * 480);
    MFF_AllocateDynGlbBuffers(blk, 320 * 240);  // replaces, never adds up
    EXPECT_EQ(blk->uiDynBufferBytes, 320u * 240u * 4u);
    MFF_SetFusionErrorExpandMinTsh(blk, 0.25f);
    MFF_SetPresetMaxDist(blk, 6000);
    EXPECT_FLOAT_EQ(blk->pstGlbVars->fFusionErrorExpandMinTsh, 0.25f);
    EXPECT_EQ(blk->pstGlbVars->usPresetMaxDist, 6000);
    MFF_SetPresetMaxDist(nullptr, 1);
    MFF_InitGlbVars(nullptr);
    void* p = blk;
    MFF_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);
    MFF_ReleaseGlbBuffers(&p);
}

TEST(MffSinglePurpose, MaximumAmplitudeAndOrOfFlags) {
    Scene s({60, 100}, 300, 3);
    s.amp[0] = {5, 50, 500};
    s.amp[1] = {6, 40, 600};
    s.flag[0][0].ucFlagValue = 1;
    s.flag[1][0].ucFlagValue = 4;
    uint16_t a[3];
    FLAG_PIXEL f[3];
    EXPECT_EQ(MFF_MultiFreqsFusion_Amp(&s.in, a, 3, 1), 1);
    EXPECT_EQ(a[0], 6);
    EXPECT_EQ(a[1], 50);
    EXPECT_EQ(a[2], 600);
    EXPECT_TRUE(MFF_MultiFreqsFusion_Flag(&s.in, f, 3, 1));
    EXPECT_EQ(f[0].ucFlagValue, 5);
    s.in.ucWorkFreqsNum = 1;
    EXPECT_EQ(MFF_MultiFreqsFusion_Amp(&s.in, a, 3, 1), 0);
    EXPECT_EQ(a[2], 500);
    EXPECT_FALSE(MFF_MultiFreqsFusion_Flag(&s.in, f, 3, 1));
    EXPECT_EQ(f[0].ucFlagValue, 1);
}

}  // namespace
