#include "depth/single_freq_dealiasing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "temp_log.h"

namespace {

using namespace NAMESPACE_CORR;

constexpr int kL = 30000;
constexpr float kUnit = 0.0625f;  // 300 / u = 4800, 100 / u = 1600, 30 / u = 480 steps

// One module with its buffers, fed frame after frame.
struct Module {
    SDA_GLB_BUFFERS* blk = nullptr;
    int width, height;
    Module(int w, int h) : width(w), height(h) {
        blk = SDA_AllocateFixGlbBuffers();
        SDA_InitGlbVars(blk);
        blk->pstGlbVars->bEnableInitOnce = 1;
        SDA_AllocateDynGlbBuffers(blk, w);
    }
    ~Module() {
        void* p = blk;
        SDA_ReleaseGlbBuffers(&p);
    }
    SDA_GLBVAR& vars() const { return *blk->pstGlbVars; }
    void Run(std::vector<uint16_t>& depth, const std::vector<uint16_t>& amp, int L = kL, FILE* log = nullptr) {
        SDA_INPARAS in{blk, depth.data(), amp.data(), width, height, kUnit, L, 0};
        SDA_OUTPARAS out{};
        SDA_SFDepthDeAliasing(&in, &out, log);
    }
};

// A ramp of true distances across the columns, from nearMM to farMM; beyond one cycle the
// sensor sees the distance minus a cycle. Amplitude falls with the true distance, so wrapped
// far pixels are dim and near zero depth. 256 columns fill every 128-step bin they cross.
struct Ramp {
    int width = 256, height = 8;
    double nearSteps = 20000, farSteps = 40000;
    std::vector<uint16_t> trueDepth, depth, amp;
    Ramp& Build() {
        const int n = width * height;
        trueDepth.assign(n, 0);
        depth.assign(n, 0);
        amp.assign(n, 0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double d = nearSteps + (farSteps - nearSteps) * x / (width - 1);
                const int p = y * width + x;
                trueDepth[p] = static_cast<uint16_t>(d);
                depth[p] = static_cast<uint16_t>(static_cast<int>(d) % kL);
                amp[p] = static_cast<uint16_t>(std::lround(60000000.0 / d));  // 3000 .. 1500
            }
        }
        return *this;
    }
};

// A scene whose depths span less than 90 % of a cycle: never aliasing.
Ramp Clean() {
    Ramp r;
    r.nearSteps = 2000;
    r.farSteps = 12000;
    return r.Build();
}

TEST(SingleFreqDeAliasing, AliasedRampIsUnwrappedFromTheFirstFrame) {
    Ramp r;
    r.Build();
    Module m(r.width, r.height);
    std::vector<uint16_t> d = r.depth;
    m.Run(d, r.amp);
    EXPECT_EQ(m.vars().cDepthAliasingFrmCnt, 1);
    EXPECT_EQ(m.vars().iDepthAliasCorrFrmCnt, 1);
    const uint16_t th = m.vars().usThAliasDepthMax_PreFrm;
    // The gap between the wrapped far part (0 .. 10000) and the near part (20000 .. 30000).
    EXPECT_GT(th, 10000);
    EXPECT_LT(th, 20000);
    EXPECT_EQ(d, r.trueDepth);
}

TEST(SingleFreqDeAliasing, EvidenceRisesToTenAndCorrectionEndsWhenItDecaysToZero) {
    Ramp r;
    r.Build();
    Module m(r.width, r.height);
    for (int f = 1; f <= 12; ++f) {
        std::vector<uint16_t> d = r.depth;
        m.Run(d, r.amp);
        EXPECT_EQ(m.vars().cDepthAliasingFrmCnt, std::min(f, 10));
        EXPECT_EQ(m.vars().iDepthUnaliasContiFrmCnt, 0);
    }
    // A clean scene: the evidence falls by one per frame; while it is at least 1 after the frame,
    // pixels below this frame's threshold still gain a cycle.
    Ramp c = Clean();
    for (int f = 1; f <= 11; ++f) {
        std::vector<uint16_t> d = c.depth;
        m.Run(d, c.amp);
        EXPECT_EQ(m.vars().cDepthAliasingFrmCnt, std::max(10 - f, 0));
        EXPECT_EQ(m.vars().iDepthUnaliasContiFrmCnt, f);
        const uint16_t th = m.vars().usThAliasDepthMax_PreFrm;
        for (std::size_t p = 0; p < d.size(); ++p) {
            if (10 - f < 1) {
                ASSERT_EQ(d[p], c.depth[p]) << "frame " << f;
            } else if (c.depth[p] < th) {
                ASSERT_EQ(d[p], c.depth[p] + kL) << "frame " << f;
            }
        }
    }
}

// Two frames whose gap lies at different bins; the second threshold blends the learned one.
TEST(SingleFreqDeAliasing, ThresholdFollowsAFallingBinFastAndARisingOneSlowly) {
    const auto thresholdOf = [](double gapLowSteps) {
        // Near part gapLow+10000 .. 30000, wrapped far part 0 .. gapLow: gap from gapLow to gapLow + 10000.
        Ramp r;
        r.nearSteps = gapLowSteps + 10000;
        r.farSteps = 30000 + gapLowSteps;
        return r.Build();
    };
    for (const bool falling : {true, false}) {
        SCOPED_TRACE(falling ? "falling" : "rising");
        Ramp first = thresholdOf(falling ? 12000 : 4000);
        Ramp second = thresholdOf(falling ? 4000 : 12000);
        Module m(first.width, first.height);
        std::vector<uint16_t> d = first.depth;
        m.Run(d, first.amp);
        const float prevMM = m.vars().fThAliasDepthMaxMM_PreFrm;
        // A fresh module tells which bin the second scene alone would choose.
        Module alone(second.width, second.height);
        d = second.depth;
        alone.Run(d, second.amp);
        const float newMM = alone.vars().fThAliasDepthMaxMM_PreFrm;
        ASSERT_EQ(falling, newMM < prevMM);

        d = second.depth;
        m.Run(d, second.amp);
        const float wPrev = falling ? 0.3f : 0.93f;
        const float blended = prevMM * wPrev + newMM * (1.0f - wPrev);
        EXPECT_FLOAT_EQ(m.vars().fThAliasDepthMaxMM_PreFrm, blended);
        EXPECT_EQ(m.vars().usThAliasDepthMax_PreFrm, static_cast<uint16_t>(blended / kUnit));
    }
}

TEST(SingleFreqDeAliasing, ThousandCleanFramesRestartTheThreshold) {
    Ramp r;
    r.height = 2;
    r.Build();
    // Wrapped, but the near part fills too few bins above the gap to count as aliasing: a clean
    // frame that still learns a threshold.
    Ramp c;
    c.height = 2;
    c.nearSteps = 27000;
    c.farSteps = 40000;
    c.Build();
    Module m(r.width, r.height);
    std::vector<uint16_t> d;
    for (int f = 1; f <= 999; ++f) {
        d = c.depth;
        m.Run(d, c.amp);
    }
    EXPECT_EQ(m.vars().iDepthUnaliasContiFrmCnt, 999);
    EXPECT_EQ(m.vars().cDepthAliasingFrmCnt, 0);
    EXPECT_NE(m.vars().usThAliasDepthMax_PreFrm, 0);
    EXPECT_EQ(m.vars().iDepthAliasCorrFrmCnt, 999);
    d = c.depth;
    m.Run(d, c.amp);  // the 1000th clean frame
    EXPECT_EQ(m.vars().usThAliasDepthMax_PreFrm, 0);
    EXPECT_EQ(m.vars().fThAliasDepthMaxMM_PreFrm, 0.0f);
    EXPECT_EQ(m.vars().iDepthAliasCorrFrmCnt, 0);
    // The next frame is a first frame again: its threshold is its own bin, unblended.
    d = r.depth;
    m.Run(d, r.amp);
    EXPECT_EQ(m.vars().iDepthAliasCorrFrmCnt, 1);
    Module fresh(r.width, r.height);
    std::vector<uint16_t> e = r.depth;
    fresh.Run(e, r.amp);
    EXPECT_EQ(m.vars().usThAliasDepthMax_PreFrm, fresh.vars().usThAliasDepthMax_PreFrm);
    EXPECT_EQ(d, e);
}

TEST(SingleFreqDeAliasing, ReArmedOnceStepRestartsEvidenceButNotTheFrameCount) {
    Ramp r;
    r.Build();
    Module m(r.width, r.height);
    for (int f = 0; f < 3; ++f) {
        std::vector<uint16_t> d = r.depth;
        m.Run(d, r.amp);
    }
    const uint16_t learned = m.vars().usThAliasDepthMax_PreFrm;
    m.vars().bEnableInitOnce = 1;
    std::vector<uint16_t> d = r.depth;
    m.Run(d, r.amp);
    EXPECT_EQ(m.vars().bEnableInitOnce, 0);
    EXPECT_EQ(m.vars().cDepthAliasingFrmCnt, 1);  // evidence restarted
    EXPECT_EQ(m.vars().iDepthAliasCorrFrmCnt, 4);  // not a first frame: the threshold climbs from 0 by 7 %
    EXPECT_LT(m.vars().usThAliasDepthMax_PreFrm, learned / 10);
}

// Depths of 30080 or more fall past the last bin: left out of the histogram, never corrected.
TEST(SingleFreqDeAliasing, DepthsBeyondTheLastBinAreLeftOut) {
    Ramp r;
    r.Build();
    std::vector<uint16_t> d = r.depth;
    std::vector<uint16_t> want = r.trueDepth;
    for (int p = 0; p < static_cast<int>(d.size()); p += 7) {
        d[p] = static_cast<uint16_t>(30080 + p);
        want[p] = d[p];
    }
    d[1] = want[1] = 65535;
    Module m(r.width, r.height);
    m.Run(d, r.amp);
    EXPECT_EQ(d, want);
}

TEST(SingleFreqDeAliasing, RefusesCyclesTheBinsCannotHoldAndMissingPieces) {
    Ramp r;
    r.Build();
    Module m(r.width, r.height);
    std::vector<uint16_t> d = r.depth;
    m.Run(d, r.amp, kSdaMaxDistLSB + 1);
    EXPECT_EQ(d, r.depth);
    EXPECT_EQ(m.vars().iDepthAliasCorrFrmCnt, 0);

    SDA_INPARAS in{m.blk, d.data(), r.amp.data(), r.width, r.height, kUnit, kL, 0};
    for (const auto& spoil : std::vector<std::function<void(SDA_INPARAS&)>>{
             [](SDA_INPARAS& i) { i.pusDepth = nullptr; }, [](SDA_INPARAS& i) { i.pusAmp = nullptr; },
             [](SDA_INPARAS& i) { i.pThisGlbBuffer = nullptr; }, [](SDA_INPARAS& i) { i.iWidth = 0; }}) {
        SDA_INPARAS bad = in;
        spoil(bad);
        SDA_SFDepthDeAliasing(&bad, nullptr, nullptr);
        EXPECT_EQ(d, r.depth);
    }
    // Without its bins (module switched on but never given buffers) nothing happens either.
    void* p = m.blk;
    SDA_ReleaseDynBuffers(&p);
    EXPECT_EQ(m.blk->uiDynBufferBytes, 0u);
    SDA_SFDepthDeAliasing(&in, nullptr, nullptr);
    EXPECT_EQ(d, r.depth);
    EXPECT_EQ(m.vars().iDepthAliasCorrFrmCnt, 0);
}

TEST(SingleFreqDeAliasing, OnceStepLogsMissingVariables) {
    qo_test::TempLog log;
    SDA_GLB_BUFFERS blk{};
    SDA_INPARAS in{};
    in.pThisGlbBuffer = &blk;
    SDA_InitOnce(&in, log.File());
    EXPECT_EQ(log.Text(),
              "\n------ When processing single frequency deAliasing:\n"
              "       Error: 'SDA_GLBVAR* pstGlbVars' = NULL\n");
}

TEST(SingleFreqDeAliasing, DynamicBuffersAreAllocatedOnceAndCounted) {
    SDA_GLB_BUFFERS* blk = SDA_AllocateFixGlbBuffers();
    ASSERT_NE(blk, nullptr);
    EXPECT_EQ(blk->uiFixBufferBytes, sizeof(SDA_GLB_BUFFERS) + sizeof(SDA_GLBVAR));
    SDA_AllocateDynGlbBuffers(blk, 40);
    const uint32_t bytes = 2 * (235 * 2) + 3 * (235 * 4) + 40 * 2;
    EXPECT_EQ(blk->uiDynBufferBytes, bytes);
    SDA_AllocateDynGlbBuffers(blk, 80);  // nothing missing: nothing added
    EXPECT_EQ(blk->uiDynBufferBytes, bytes);
    EXPECT_EQ(blk->iSecCorretXSortLen, 40);
    void* p = blk;
    SDA_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);
}

// ---- Second pass ------------------------------------------------------------------------------

struct SecondPass {
    int w, h;
    std::vector<uint16_t> depth, amp;
    SDA_GLB_BUFFERS* blk;
    SecondPass(int width, int height, uint16_t fillDepth, uint16_t fillAmp)
        : w(width), h(height), depth(width * height, fillDepth), amp(width * height, fillAmp) {
        blk = SDA_AllocateFixGlbBuffers();
        SDA_AllocateDynGlbBuffers(blk, width);
    }
    ~SecondPass() {
        void* p = blk;
        SDA_ReleaseGlbBuffers(&p);
    }
    uint16_t& at(int x, int y) { return depth[y * w + x]; }
    int Run(uint16_t th, int meanAmp) {
        int n = 0;
        SDA_IterCorrectAliasingPixels(depth.data(), amp.data(), w, h, th, meanAmp, kUnit, kL, &n, blk);
        return n;
    }
};

constexpr uint16_t kTh = 1000;
constexpr uint16_t kBeyond = 20000;  // above th + 300 mm: neither candidate nor corrected
constexpr uint16_t kDone = 32000;    // already corrected (> L)

// One row: each row is worked from its centre outwards, left half first, so a corrected
// pixel spreads only away from the centre.
TEST(SingleFreqDeAliasingSecondPass, RowsRunFromTheCentreOutwards) {
    const struct {
        int corrected;
        std::vector<bool> want;
    } cases[] = {
        {0, {true, true, false, false, false}},  // centre visited first, finds nothing yet
        {4, {false, false, false, true, true}},
        {2, {true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corrected);
        SecondPass s(5, 1, 2000, 100);
        s.at(c.corrected, 0) = kDone;
        s.Run(kTh, 100);
        for (int x = 0; x < 5; ++x) EXPECT_EQ(s.at(x, 0) > kL, c.want[x]) << "column " << x;
    }
}

TEST(SingleFreqDeAliasingSecondPass, InnerPixelRules) {
    // 3 x 3: the centre is the one candidate (depth 2000, within th + 4800); its neighbours are
    // corrected (kDone, amplitude 100) or out of range (kBeyond). meanAmp 400: limit 600.
    const struct {
        const char* name;
        int corrected;    // corrected neighbours
        uint16_t amp;     // centre amplitude
        uint16_t dDone;   // depth of the corrected neighbours
        bool want;
    } cases[] = {
        {"six corrected: always", 6, 5000, 50000, true},
        {"five, close, dim, same amplitude", 5, 102, kDone, true},
        {"five, amplitude 3 off", 5, 103, kDone, true},  // m 5 >= (8 >> 1) - 1
        {"three, amplitude 9 off", 3, 109, kDone, true},
        {"two, amplitude 5 off", 2, 105, kDone, false},
        {"five, amplitude 10 off", 5, 110, kDone, false},
        {"five, too bright", 5, 600, kDone, false},
        {"five, depth 1600 steps away", 5, 100, 2000 + kL + 1600, false},
        {"five, depth 1599 steps away", 5, 100, 2000 + kL + 1599, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecondPass s(3, 3, kBeyond, 100);
        int k = 0;
        for (int p = 0; p < 9 && k < c.corrected; ++p) {
            if (p == 4) continue;
            s.depth[p] = c.dDone;
            ++k;
        }
        s.at(1, 1) = 2000;
        s.amp[4] = c.amp;
        const int n = s.Run(kTh, 400);
        EXPECT_EQ(s.at(1, 1) == 2000 + kL, c.want);
        EXPECT_EQ(n, c.want ? 1 : 0);
    }
}

TEST(SingleFreqDeAliasingSecondPass, CornerWithOneCorrectedNeighbourIsAlwaysCorrected) {
    SecondPass s(3, 3, kBeyond, 100);
    s.at(0, 0) = 2000;
    s.amp[0] = 4000;  // far brighter than anything
    s.at(1, 1) = 50000;
    EXPECT_EQ(s.Run(kTh, 400), 1);
    EXPECT_EQ(s.at(0, 0), 2000 + kL);
}

// A pixel at the threshold itself is the second pass's: candidates run from the threshold up.
TEST(SingleFreqDeAliasingSecondPass, PixelAtTheThresholdIsACandidate) {
    SecondPass s(3, 3, kDone, 100);
    s.at(1, 1) = kTh;
    EXPECT_EQ(s.Run(kTh, 400), 1);
    EXPECT_EQ(s.at(1, 1), kTh + kL);
    SecondPass above(3, 3, kDone, 100);
    above.at(1, 1) = kTh + 4801;  // beyond th + 300 mm
    EXPECT_EQ(above.Run(kTh, 400), 0);
}

TEST(SingleFreqDeAliasingSecondPass, OneColumnAndOneRowImages) {
    for (const auto& [w, h] : {std::pair{1, 5}, std::pair{5, 1}}) {
        SecondPass s(w, h, 2000, 100);
        s.depth[0] = kDone;
        EXPECT_EQ(s.Run(kTh, 100), w == 1 ? 4 : 1);  // a column runs top to bottom
    }
}

TEST(SingleFreqDeAliasingSecondPass, WiderThanItsColumnOrderIsRefused) {
    SecondPass s(5, 1, 2000, 100);
    s.at(2, 0) = kDone;
    SDA_GLB_BUFFERS* narrow = SDA_AllocateFixGlbBuffers();
    SDA_AllocateDynGlbBuffers(narrow, 3);
    int n = 0;
    SDA_IterCorrectAliasingPixels(s.depth.data(), s.amp.data(), 5, 1, kTh, 100, kUnit, kL, &n, narrow);
    EXPECT_EQ(n, 0);
    void* p = narrow;
    SDA_ReleaseGlbBuffers(&p);
}

}  // namespace
