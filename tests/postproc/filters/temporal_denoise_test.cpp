// Temporal filters: the blend's weight table and rule, the cached-frame median with its counts,
// thresholds and kernel quirks, vector runs against their one-lane twins, and team sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "denoise_handle.h"
#include "postproc/filters/temporal_denoise.h"

using namespace denoise_fixture;
using namespace qo_pp;

namespace {

// Exercises the two temporal filters on small frames: the FIR blend, which mixes a frame with its
// history by a weight table, and the median over a ring of cached frames. Thin helpers fetch a
// filter's state from the handle and call it on a frame in place. Because a result depends on the
// frames a handle saw before, tests build a fresh handle per case and feed frames in a fixed
// order, the first one only filling the history. Expected values come from hand calculation, short
// references written in the tests, or a twin handle run with one lane or another team size.
FIR_GLB_BUFFERS& Fir(DenoiseHandle& h) {
    return *static_cast<FIR_GLB_BUFFERS*>(h.glb->pGlbBuffer_FIR);
}
// The reference points into memory of the handle, so it is valid only while that handle lives.
// Tests use it both to read counters and to call the inner median step directly.
MF_GLB_BUFFERS& Mf(DenoiseHandle& h) {
    return *static_cast<MF_GLB_BUFFERS*>(h.glb->pGlbBuffer_MF);
}

// The image is filtered in place and the history stays in the handle, so a repeated call is the
// next frame, not a retry. A skip of -1 means no skip value; no 16-bit pixel can equal it.
void RunFir(DenoiseHandle& h, std::vector<uint16_t>& img, int w, int hh, RECT16S r, int kind,
            int level, int skip = -1) {
    FIR_INPARAS in{h.glb->pGlbBuffer_FIR, h.glb->pstGlbDynBuffers};
    FIR_ImageFiniteImpulseReponseFilter_Gauss(img.data(), &in, w, hh, r, kind, level, skip);
}

// The unit travels in the input struct because the motion threshold depends on it. The skip value
// is always off here.
void RunMf(DenoiseHandle& h, std::vector<uint16_t>& img, int w, int hh, RECT16S r, int kind,
           int level, float unit) {
    MF_INPARAS in{h.glb->pGlbBuffer_MF, h.glb->pstGlbDynBuffers, unit};
    MF_ImageMedianFilter(img.data(), &in, w, hh, r, kind, level, -1);
}

// In constant frames the 3 x 3 mean difference equals the plain difference at every pixel, border
// included, so expected blends can be worked out by hand.
std::vector<uint16_t> Flat(int w, int h, uint16_t v) {
    return std::vector<uint16_t>(static_cast<std::size_t>(w) * h, v);
}

}  // namespace

TEST(TemporalBlend, DepthLevelOneWeightTable) {
    DenoiseHandle h(16, 8, Params(1, PP_TDENOISE_METHOD_FIR, 0, 0));
    ASSERT_NE(h.glb, nullptr);
    std::vector<uint16_t> table(800);
    FIR_CalcGaussianWeightTable(&Fir(h), table.data(), 800, 200, 4096, 1);
    // Weights are the history's share out of 4096. They are capped at 2048, so up to a difference
    // of 250 history and current frame count at most equally; beyond that the share falls, to 977
    // at 400 and 3 at the last entry, 799.
    const struct {
        int d, w;
    } cases[] = {{0, 2048}, {250, 2048}, {300, 2008}, {400, 977}, {500, 345}, {600, 90}, {799, 3}};
    for (const auto& c : cases) EXPECT_EQ(table[c.d], c.w) << "d = " << c.d;
    // Read backwards the table must ascend, so a larger difference never gives the history more
    // weight. Equal neighbours are allowed, which the capped part needs.
    EXPECT_TRUE(std::is_sorted(table.rbegin(), table.rend()));
}

TEST(TemporalBlend, FirstFrameStaticSceneAndBlendByDifference) {
    constexpr int W = 13, H = 6;
    const RECT16S r = Whole(W, H);
    // The shift by 12 divides by 4096 and drops the fraction: 1000 to 1400 gives 5343600 / 4096 =
    // 1304, and 1400 to 1000 gives 4486800 / 4096 = 1095. A difference of 800 has no entry in a
    // table of 800, so the current frame passes.
    const struct {
        uint16_t prev, cur, expected;
    } cases[] = {
        {1000, 1000, 1000},                                        // static scene
        {1000, 1400, (1000 * 977 + 1400 * (4096 - 977)) >> 12},   // D = 400: 977/4096 history
        {1000, 1800, 1800},                                        // D = 800: the table's length
        {1400, 1000, (1400 * 977 + 1000 * (4096 - 977)) >> 12},
    };
    for (const auto& c : cases) {
        // A new handle for each case keeps the history of one case out of the next.
        DenoiseHandle h(W, H, Params(1, PP_TDENOISE_METHOD_FIR, 0, 0));
        auto first = Flat(W, H, c.prev);
        RunFir(h, first, W, H, r, 0, 1);
        EXPECT_EQ(first, Flat(W, H, c.prev)) << "the first frame after a reset passes unchanged";
        auto next = Flat(W, H, c.cur);
        RunFir(h, next, W, H, r, 0, 1);
        EXPECT_EQ(next, Flat(W, H, c.expected)) << c.prev << " -> " << c.cur;
    }
}

TEST(TemporalBlend, TooSmallRegionOrBadArgumentsChangeNothing) {
    constexpr int W = 12, H = 8;
    DenoiseHandle h(W, H, Params(1, PP_TDENOISE_METHOD_FIR, 0, 0));
    auto f = Flat(W, H, 1000);
    RunFir(h, f, W, H, Whole(W, H), 0, 1);  // history: 1000
    // Corners are inclusive, so this region is 2 x 2 pixels, smaller than the 3 x 3 block the
    // blend averages over.
    const RECT16S small{2, 2, 3, 3};
    // Three refusals: the small region, a kind outside 0 to 2, and level 0, which means off.
    for (auto [r, kind, level] : {std::tuple{small, 0, 1}, std::tuple{Whole(W, H), 3, 1},
                                  std::tuple{Whole(W, H), 0, 0}}) {
        auto g = Flat(W, H, 1400);
        RunFir(h, g, W, H, r, kind, level);
        EXPECT_EQ(g, Flat(W, H, 1400));
    }
    auto g = Flat(W, H, 1400);
    RunFir(h, g, W, H, Whole(W, H), 0, 1);
    // A refused call that still stored its frame would have made the history 1400, and this result
    // would be 1400 instead of 1304.
    EXPECT_EQ(g[0], (1000 * 977 + 1400 * (4096 - 977)) >> 12) << "history left as it was";
}

TEST(TemporalBlend, VectorRunsEqualOneLaneAndAnyTeam) {
    LaneScope scope;
    DEN_SetTeamSizeForThisThread(4);
    for (int w : kTailWidths) {
        constexpr int H = 7;
        // The second region starts at column 1, which shifts the start of the vector runs, and
        // leaves out the first and last row. The cast is needed because braces do not accept a
        // narrowing from a variable int.
        const RECT16S regions[] = {Whole(w, H), {1, 1, static_cast<int16_t>(w - 1), H - 2}};
        for (const RECT16S& r : regions) {
            // Without a skip value, and with one that leaves about half the pixels alone.
            for (int skip : {-1, 3000}) {
                // One handle per side, so that each builds its history from its own outputs and
                // inputs only.
                DenoiseHandle vec(w, H, Params(3, PP_TDENOISE_METHOD_FIR, 0, 0));
                DenoiseHandle one(w, H, Params(3, PP_TDENOISE_METHOD_FIR, 0, 0));
                // The first frame passes unchanged and only fills the history, so it takes the
                // later frames to compare real blends.
                for (unsigned k = 0; k < 4; ++k) {
                    auto a = NoisyFrame(w, H, 3000, 700, 10 + k);
                    auto b = a;
                    // Lane and team settings stay in force until changed, so both are set again
                    // before each of the two runs.
                    DEN_SetOneLaneForThisThread(false);
                    DEN_SetTeamSizeForThisThread(4);
                    RunFir(vec, a, w, H, r, 0, 3, skip);
                    DEN_SetOneLaneForThisThread(true);
                    DEN_SetTeamSizeForThisThread(1);
                    RunFir(one, b, w, H, r, 0, 3, skip);
                    ASSERT_EQ(a, b) << "width " << w << " frame " << k << " skip " << skip;
                }
            }
        }
    }
}

// The blend against a short reference of its rule (3 x 3 mean of |current - history| with the
// border replicated, taken below the table's length) on frames where some differences are far
// above the table and others sit around it, for a short table and a long one, whole image and an
// inner region, vector runs and one lane; values near the top of the range with weights up to
// the whole 4096 check the products' carries.
TEST(TemporalBlend, LargeDifferencesBlendAsTheirFullMeanSays) {
    LaneScope scope;
    constexpr int W = 21, H = 7, kLevel = 1;
    // The inner region spans columns 2 to 17 and rows 1 to 5, leaving pixels on all four sides
    // that must come out untouched.
    const RECT16S regions[] = {Whole(W, H), {2, 1, W - 4, H - 2}};
    const struct {
        int len, base;
        float historyWeight;
    } cases[] = {{800, 20000, 0.5f}, {1500, 20000, 0.5f}, {800, 56000, 1.0f}, {1500, 56000, 1.0f},
                 {250, 56000, 0.5f}};  // the last table is all at the history's cap
    for (const auto& c : cases) {
        const int len = c.len;
        for (const RECT16S& r : regions) {
            for (bool oneLane : {false, true}) {
                DenoiseHandle h(W, H, Params(kLevel, PP_TDENOISE_METHOD_FIR, 0, 0));
                // Length and history weight are set before the first run, so both runs of the case
                // work with them.
                Fir(h).pstGlbVars->usIntensityGWTLen[DEN_LevelIndex(kLevel, 0)] = static_cast<uint16_t>(len);
                Fir(h).pstGlbVars->fFIRWeightHistory = c.historyWeight;
                DEN_SetOneLaneForThisThread(oneLane);
                const auto hist = NoisyFrame(W, H, c.base, 300, 5);
                // The filter writes in place, so it gets a copy. As the first frame passes
                // unchanged, the stored history is exactly hist, which the reference below relies
                // on.
                auto first = hist;
                RunFir(h, first, W, H, r, 0, kLevel);
                std::mt19937 rng(11);
                // On average seven pixels in ten move by at most 400 and the rest by 7000 or more.
                // One such pixel adds between 777 and 1000 to the mean of its block, so a single
                // one can fall on either side of a table of 800.
                std::uniform_int_distribution<int> pick(0, 9), small(-400, 400), big(7000, 9000);
                std::vector<uint16_t> cur(hist.size());
                for (std::size_t i = 0; i < cur.size(); ++i) {
                    const int k = pick(rng);
                    const int off = k == 0 ? big(rng) : k == 1 ? -big(rng) : k == 2 ? 7281 : small(rng);
                    // Keeps the sum within 16 bits; without the clamp a value past either end
                    // would wrap in the cast and turn into a quite different difference.
                    cur[i] = static_cast<uint16_t>(std::clamp(hist[i] + off, 0, 65535));
                }
                auto out = cur;
                RunFir(h, out, W, H, r, 0, kLevel);
                const uint16_t* table = Fir(h).pusIntensityGWT;
                if (len == 250) {
                    // Makes sure that this case really covers equal weights throughout: 250
                    // entries, all 2048.
                    ASSERT_EQ(std::count(table, table + len, 2048), len) << "not the capped table";
                }
                for (int y = 0; y < H; ++y) {
                    for (int x = 0; x < W; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * W + x;
                        // The current value stands in three cases: outside the region, for a mean
                        // of 0, and for a mean at or beyond the table's length.
                        int want = cur[i];
                        if (x >= r.sXL && x <= r.sXR && y >= r.sYT && y <= r.sYB) {
                            int sum = 0;
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx) {
                                    // Neighbours are clamped to the image, not to the region, so a
                                    // pixel on the region's edge still reads values outside it.
                                    const std::size_t j = static_cast<std::size_t>(std::clamp(y + dy, 0, H - 1)) * W +
                                                          std::clamp(x + dx, 0, W - 1);
                                    sum += std::abs(cur[j] - hist[j]);
                                }
                            // Whole-number division: a sum of 7199 gives 799 and is blended with a
                            // table of 800, a sum of 7200 gives 800 and is not.
                            const int d = sum / 9;
                            // A mean of 0 also covers sums from 1 to 8, where the current value
                            // passes without blending. The blended products add up to at most
                            // 65535 * 4096, which fits a 32-bit int.
                            if (d != 0 && d < len)
                                want = (hist[i] * table[d] + cur[i] * (4096 - table[d])) >> 12;
                        }
                        ASSERT_EQ(out[i], want) << "len " << len << " base " << c.base << " lane " << oneLane
                                                << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(TemporalMedian, ThresholdsByUnit) {
    DenoiseHandle h(8, 8, Params(3, PP_TDENOISE_METHOD_MF, 0, 0));
    const MF_GLBVAR& v = *Mf(h).pstGlbVars;
    // For kind 0 the threshold is divided by the unit: level 5 gives 10000 at unit 1, 40000 at
    // 0.25, and at 0.1 the quotient of 100000 is held at 65535. Level 7 is treated like level 5,
    // and a unit of 0 gives the maximum instead of a division by zero.
    const struct {
        int level, kind;
        float unit;
        int th;
    } cases[] = {{3, 0, 0.25f, 400}, {5, 0, 0.25f, 40000}, {5, 0, 0.1f, 65535},
                 {1, 0, 1.0f, 20},   {4, 2, 0.25f, 48},    {5, 1, 0.1f, 8},
                 {7, 0, 1.0f, 10000}, {3, 0, 0.0f, 65535}};
    for (const auto& c : cases)
        EXPECT_EQ(MF_MotionThreshold(v, c.level, c.kind, c.unit), c.th)
            << c.level << "/" << c.kind << "/" << c.unit;
    // Cached frames for levels 1 to 5, the same for the three kinds. Only level 5 has an even
    // count, which the median tests below treat separately.
    const int frames[] = {3, 5, 7, 9, 10};
    for (int level = 1; level <= 5; ++level)
        for (int kind = 0; kind < 3; ++kind)
            EXPECT_EQ(v.ucSetCacheImgFrms[DEN_LevelIndex(level, kind)], frames[level - 1]);
}

TEST(TemporalMedian, FirstFramePassesThenSpikesAreRejectedAndMotionKept) {
    constexpr int W = 11, H = 9;
    DenoiseHandle h(W, H, Params(1, PP_TDENOISE_METHOD_MF, 0, 0));
    const RECT16S r = Whole(W, H);
    auto first = NoisyFrame(W, H, 1000, 300, 1);
    auto kept = first;
    RunMf(h, first, W, H, r, 0, 1, 1.0f);
    EXPECT_EQ(first, kept) << "one cached frame: unchanged";
    // Two constant frames follow the noise, so the ring of three holds the value 1000 twice once
    // the next frame arrives, and one outlier cannot move the median.
    auto second = Flat(W, H, 1000);
    RunMf(h, second, W, H, r, 0, 1, 1.0f);
    auto third = Flat(W, H, 1000);
    RunMf(h, third, W, H, r, 0, 1, 1.0f);

    // A one-pixel spike of 60 mm: its 3 x 3 mean difference is 6, within the 20 mm of level 1.
    auto spike = Flat(W, H, 1000);
    spike[4 * W + 5] = 1060;
    // A moving 5 x 5 patch 1000 mm nearer: far beyond the threshold, kept.
    for (int y = 2; y < 7; ++y)
        for (int x = 0; x < 3; ++x) spike[y * W + x] = 2000;
    auto out = spike;
    // At the spike the three newest values are 1000, 1000 and 1060. The median is 1000, and since
    // the mean difference is below the threshold, it replaces the pixel.
    RunMf(h, out, W, H, r, 0, 1, 1.0f);
    EXPECT_EQ(out[4 * W + 5], 1000);
    // Only pixels whose whole 3 x 3 block lies in the patch are checked, with the left border
    // repeated outward. Their mean difference is the full 1000, far above 20, so the current value
    // wins over the median.
    for (int y = 3; y < 6; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(out[y * W + x], 2000) << x << "," << y;
}

// Fault: with ten cached frames the kernel took slots 1 .. 9 of a scratch the gather had filled
// around the slot due next, so one place held no value of the pixel. Now the median is the one
// of the nine newest frames, in vector runs and single pixels alike.
TEST(TemporalMedian, TenCachedFramesGiveTheMedianOfTheNineNewest) {
    constexpr int W = 11, H = 3;  // one run of 8 and three single pixels per row
    DenoiseHandle h2(W, H, Params(5, PP_TDENOISE_METHOD_MF, 0, 0));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 60000);
    MF_GLB_BUFFERS& b2 = Mf(h2);
    // The inner median step is called directly, without the motion threshold that follows it in
    // the full filter, so the raw median can be read from the median image.
    MF_INPARAS in2{&b2, h2.glb->pstGlbDynBuffers, 1.0f};
    // Starts the ring of kind 0 with ten slots; this has to happen before the first frame is
    // added.
    MF_InitOnce(&b2, W * H, 0, 10);
    std::vector<std::vector<uint16_t>> frames;
    for (int k = 0; k < 23; ++k) {
        std::vector<uint16_t> frame(W * H);
        for (auto& p : frame) p = static_cast<uint16_t>(value(rng));
        // The saved copy is taken before the call, so the expected values do not depend on whether
        // the filter writes to its input.
        frames.push_back(frame);
        unsigned int status = 0;
        MF_TemporalFilterByMedian(frame.data(), b2.pusMedianImage, &in2, W, H, Whole(W, H), 0, 10,
                                  &status);
        // Ten frames are cached for the first time at k = 9. From there to k = 22 the ring wraps
        // twice, so the slot due next takes each of the ten positions.
        if (k < 9) continue;
        for (int p = 0; p < W * H; ++p) {
            std::vector<uint16_t> nine;
            for (int j = k - 8; j <= k; ++j) nine.push_back(frames[j][p]);
            // Of nine values the one at index 4 has four on either side, which makes it the
            // median; full sorting is not needed.
            std::nth_element(nine.begin(), nine.begin() + 4, nine.end());
            ASSERT_EQ(b2.pusMedianImage[p], nine[4]) << "frame " << k << " pixel " << p;
        }
    }
}

TEST(TemporalMedian, EvenCountsTakeLowerMiddleInRunsAndUpperInSinglePixels) {
    constexpr int W = 11, H = 3;
    // The level sets the ring length, but n is the number of frames cached so far: two values in a
    // ring of three give n = 2. In the last row 40 has been overwritten and 10 is the oldest left,
    // so the nine newest are 5, 20, 30, 50, 60, 70, 80, 90 and 99, with 60 in the middle.
    const struct {
        int level;
        std::vector<uint16_t> values;
        uint16_t run, single;
    } cases[] = {
        {1, {300, 100}, 100, 300},                 // n = 2
        {2, {100, 400, 200, 300}, 200, 300},       // n = 4
        {5, {40, 10, 20, 30, 50, 60, 70, 80, 90, 99, 5}, 60, 60},  // n = 10: nine newest
    };
    for (const auto& c : cases) {
        DenoiseHandle h(W, H, Params(c.level, PP_TDENOISE_METHOD_MF, 0, 0));
        MF_GLB_BUFFERS& b = Mf(h);
        MF_INPARAS in{&b, h.glb->pstGlbDynBuffers, 1.0f};
        // The ring length is read from the settings and given to both the start and the filter,
        // because the two must agree on when the ring wraps.
        const uint8_t n = b.pstGlbVars->ucSetCacheImgFrms[DEN_LevelIndex(c.level, 0)];
        MF_InitOnce(&b, W * H, 0, n);
        unsigned int status = 0;
        for (uint16_t v : c.values) {
            // Cleared before each frame, so the check after the loop speaks for the last frame
            // only.
            status = 0;
            auto f = Flat(W, H, v);
            MF_TemporalFilterByMedian(f.data(), b.pusMedianImage, &in, W, H, Whole(W, H), 0, n,
                                      &status);
        }
        ASSERT_EQ(status, 0u);
        // Columns 0 to 7 form the vector run and columns 8 to 10 are done singly, which is where
        // the two expected values separate.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                EXPECT_EQ(b.pusMedianImage[y * W + x], x < 8 ? c.run : c.single)
                    << "level " << c.level << " x " << x;
    }
}

TEST(TemporalMedian, VectorRunsEqualOneLaneForOddCountsAndTeamsAgree) {
    LaneScope scope;
    for (int w : kTailWidths) {
        constexpr int H = 6;
        for (int level : {1, 3, 5}) {
            DEN_SetTeamSizeForThisThread(4);
            // The cached frames live in the handle, so each of the three ways of running needs a
            // handle that has seen every frame exactly once.
            DenoiseHandle vec(w, H, Params(level, PP_TDENOISE_METHOD_MF, 0, 0));
            DenoiseHandle one(w, H, Params(level, PP_TDENOISE_METHOD_MF, 0, 0));
            DenoiseHandle solo(w, H, Params(level, PP_TDENOISE_METHOD_MF, 0, 0));
            // Twelve frames are more than the largest ring of ten, so the wrap is covered at every
            // level tested.
            for (int k = 0; k < 12; ++k) {
                auto a = NoisyFrame(w, H, 2000, 60, 100 + k);
                auto b = a, c = a;
                DEN_SetTeamSizeForThisThread(4);
                DEN_SetOneLaneForThisThread(false);
                RunMf(vec, a, w, H, Whole(w, H), 0, level, 0.5f);
                DEN_SetTeamSizeForThisThread(1);
                RunMf(solo, c, w, H, Whole(w, H), 0, level, 0.5f);
                DEN_SetOneLaneForThisThread(true);
                RunMf(one, b, w, H, Whole(w, H), 0, level, 0.5f);
                // Both sides use vector runs and differ only in team size, so they must agree for
                // even counts too.
                ASSERT_EQ(a, c) << "team sizes, width " << w << " level " << level;
                // The ring fills by one frame at a time up to the level's count: at level 5, k = 5
                // gives n = 6, and from k = 9 on n stays 10.
                const int n = std::min(k + 1, static_cast<int>(
                                                  Mf(vec).pstGlbVars->ucSetCacheImgFrms[DEN_LevelIndex(level, 0)]));
                // With other even counts a vector run takes the lower middle value and a single
                // pixel the upper one, so one lane may differ there. Ten is included because it
                // uses the nine newest frames and has one middle.
                if (n % 2 == 1 || n == 10) {
                    ASSERT_EQ(a, b) << "lanes, width " << w << " n " << n;
                }
            }
        }
    }
}

TEST(TemporalMedian, LevelChangeWithoutResetContinuesTheRing) {
    constexpr int W = 9, H = 4;
    // Built for level 5, so the buffers hold ten frames and the later change to level 1 needs
    // fewer than are there.
    DenoiseHandle h(W, H, Params(5, PP_TDENOISE_METHOD_MF, 0, 0));
    MF_GLB_BUFFERS& b = Mf(h);
    for (int k = 0; k < 7; ++k) {
        auto f = Flat(W, H, static_cast<uint16_t>(100 + k));
        RunMf(h, f, W, H, Whole(W, H), 2, 5, 1.0f);
    }
    // Seven frames filled slots 0 to 6, so the next one due is slot 7.
    EXPECT_EQ(b.pstGlbVars->ucCurrCacheFrmIndex[2], 7);
    auto f = Flat(W, H, 50);
    RunMf(h, f, W, H, Whole(W, H), 2, 1, 1.0f);  // N = 3 from index 7
    // The index advances first and is then reduced by the new length: 8 % 3 = 2. From here on it
    // moves within the three slots of level 1.
    EXPECT_EQ(b.pstGlbVars->ucCurrCacheFrmIndex[2], (7 + 1) % 3);
    // The count simply goes on from 7 to 8 and is now larger than the ring in use, so it must not
    // be read as the number of frames the median works on.
    EXPECT_EQ(b.pstGlbVars->iHasCachedFrms[2], 8);
}
