// Spatial filters and the denoise dispatch: distance tables of even windows, marked pixels,
// non-local means against an exact reference (no 32-bit overflow), vector runs against their
// one-lane twins, reset rules, median windows and thresholds, and team sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "denoise_dispatch.h"
#include "denoise_handle.h"
#include "imgproc/median_filter.h"
#include "postproc/filters/spatial_denoise.h"

using namespace denoise_fixture;
using namespace qo_pp;

namespace {

// Runs the denoise dispatch on small synthetic depth and gray frames and checks the result against
// an exact reference, a direct filter call or a second run under other conditions. A handle is
// built for one image size and one setting, and the wrappers spread this frame's and the last
// frame's settings over the dispatch's argument lists. Filtering happens in place, so tests copy
// the source before a call when they need it afterwards. The last frame's settings decide whether
// temporal history restarts, and temporal comparisons therefore use a handle per side and feed
// both the same sequence.
DEN_CTRLPARA Ctrl() {
    DEN_CTRLPARA c{};
    DEN_SetDefalutCtrlParas(&c);
    return c;
}

// The depth dispatch with one temporal or spatial step, as the frame road calls it.
void Depth(DenoiseHandle& h, std::vector<uint16_t>& d, std::vector<FLAG_PIXEL>* flags, int w,
           int hh, const PP_DYNPARA& now, const PP_DYNPARA& last, float unit = 1.0f) {
    // Passing one object as both now and last says that nothing changed since the previous frame.
    // Flags are optional and go through as a null pointer when absent.
    DEN_DeNoise_Depth(h.glb, d.data(), nullptr, flags ? flags->data() : nullptr, w, hh, Whole(w, hh),
                      now.eTDenoiseLvl_Depth, now.eSDenoiseLvl_Depth, now.eTDenoiseMethod_Depth,
                      now.eSDenoiseMethod_Depth, last.eTDenoiseLvl_Depth, last.eSDenoiseLvl_Depth,
                      last.eTDenoiseMethod_Depth, last.eSDenoiseMethod_Depth, unit, Ctrl());
}

// Gray takes no flags and no depth unit, but accepts a depth plane, which may be null. Levels come
// before methods, temporal before spatial, first for this frame and then for the last one; keep
// that order when editing the call.
void Gray(DenoiseHandle& h, std::vector<uint16_t>& g, uint16_t* depth, int w, int hh,
          const PP_DYNPARA& now, const PP_DYNPARA& last) {
    DEN_DeNoise_Gray(h.glb, g.data(), depth, w, hh, now.eTDenoiseLvl_Gray, now.eSDenoiseLvl_Gray,
                     now.eTDenoiseMethod_Gray, now.eSDenoiseMethod_Gray, last.eTDenoiseLvl_Gray,
                     last.eSDenoiseLvl_Gray, last.eTDenoiseMethod_Gray, last.eSDenoiseMethod_Gray,
                     Ctrl());
}

// A constant frame has no spatial structure, so any change in it after a temporal filter comes
// from the history.
std::vector<uint16_t> Flat(int w, int h, uint16_t v) {
    return std::vector<uint16_t>(static_cast<std::size_t>(w) * h, v);
}

// Exact non-local means of one pixel: 64-bit sums, edge pixels repeated outward.
uint16_t NlmReference(const std::vector<uint16_t>& img, int w, int h, int x, int y, int R,
                      int sigma, int len) {
    auto at = [&](int xx, int yy) {
        xx = std::clamp(xx, 0, w - 1);
        yy = std::clamp(yy, 0, h - 1);
        return static_cast<int64_t>(img[static_cast<std::size_t>(yy) * w + xx]);
    };
    // D below is a sum over nine pixel differences, not a mean, and both bounds apply to that sum.
    // With sigma 6000 and length 6000 the limit is 6000, not 18000.
    const int limit = std::min(3 * sigma, len);
    // This is the Gaussian factor -1 / (2 sigma^2); the small term keeps the divisor above zero
    // even for sigma 0.
    const double p = -1.0 / (2.0 * sigma * sigma + static_cast<double>(1e-6f));
    int64_t S = 0, M = 0, V = 0;
    for (int dy = -R; dy <= R; ++dy) {
        for (int dx = -R; dx <= R; ++dx) {
            // Keeps the positions inside a circle instead of the full square: for R = 3 these are
            // the offsets with dx^2 + dy^2 <= 9, 29 of 49.
            if (static_cast<float>(dx * dx) / (R * R) + static_cast<float>(dy * dy) / (R * R) > 1.0f)
                continue;
            int64_t D = 0;
            for (int by = -1; by <= 1; ++by)
                for (int bx = -1; bx <= 1; ++bx)
                    D += std::llabs(at(x + bx, y + by) - at(x + dx + bx, y + dy + by));
            if (D >= limit) continue;
            // Weights are whole numbers on a scale of 4096. D = 0 gives 4096; with sigma 6000, D =
            // 3000 gives exp(-0.125) * 4096 = 3614.7, rounded to 3615.
            const int64_t wgt = static_cast<int64_t>(std::exp(p * D * D) * 4096 + 0.5);
            S += wgt;
            M = std::max(M, wgt);
            V += wgt * at(x + dx, y + dy);
        }
    }
    const int64_t c = at(x, y);
    // The centre compares with itself at D = 0, so with a positive limit it always contributes
    // 4096. The sum stays zero only when the limit admits nothing, and the pixel is then returned
    // unchanged.
    if (S == 0) return static_cast<uint16_t>(c);
    // The centre enters a second time with the largest weight found. If no other position passes,
    // the result is (4096 c + 4096 c) / 8192 = c, and otherwise the extra share holds the result
    // nearer to the pixel's own value.
    return static_cast<uint16_t>(std::floor(static_cast<double>(V + c * M) / static_cast<double>(S + M)));
}

}  // namespace

TEST(SpatialBilateral, EvenWindowsReachFurtherUpAndLeft) {
    DenoiseHandle h(16, 16, Params(0, 0, 3, PP_SDENOISE_METHOD_BF));
    auto& b = *static_cast<BF_GLB_BUFFERS*>(h.glb->pGlbBuffer_BF);
    // Level 3 is stored at index 2. Its window is 4 wide, so it cannot be centred: offsets run
    // from -2 to 1.
    EXPECT_EQ(b.pstGlbVars->ucFilterWinW[2], 4);
    EXPECT_EQ(b.pstGlbVars->fSigmaDistWeight[2], 4.0f);
    uint32_t table[16];
    BF_UpdateGaussianDistWeightTable(&b, table, 4, 4, 4.0f, 4096, 0);
    // Entries are stored row by row from the upper left corner. With sigma 4 the corner (-2, -2)
    // has squared distance 8 and weighs exp(-0.25) * 4096, rounded to 3190, while the opposite
    // corner (1, 1) weighs 3848.
    int m = 0;
    for (int dy = -2; dy <= 1; ++dy)
        for (int dx = -2; dx <= 1; ++dx, ++m)
            EXPECT_EQ(table[m], static_cast<uint32_t>(std::exp(-(dx * dx + dy * dy) / 32.000001) * 4096 + 0.5))
                << dx << "," << dy;
    // Two rows and two columns lie before the centre, which puts it at index 10 of 16.
    EXPECT_EQ(table[2 * 4 + 2], 4096u) << "centre";
    // A weight of 0 cannot come out of the formula here, so it works as a marker: a rebuild would
    // overwrite it.
    table[0] = 0;
    BF_UpdateGaussianDistWeightTable(&b, table, 4, 4, 4.0f, 4096, 0);
    EXPECT_EQ(table[0], 0u) << "same parameters: not rebuilt";
}

// A marked pixel keeps its value under every method; under the bilateral filter its value also
// reaches no neighbour: two frames that differ only there filter alike everywhere else.
TEST(SpatialDispatch, MarkedPixelsKeepTheirValueUnderEveryMethod) {
    constexpr int W = 21, H = 13;
    // Indices are row * width + column, so the marks sit at (9, 6) and (3, 2), both away from the
    // border.
    const int marked[] = {6 * W + 9, 2 * W + 3};
    std::vector<FLAG_PIXEL> flags(W * H);
    // The two marks carry different flag values, one of them with two bits set, so the rule is not
    // tested for a single value only.
    flags[marked[0]].ucFlagValue = 0x40;
    flags[marked[1]].ucFlagValue = 0x10 | 0x01;
    for (int method : {PP_SDENOISE_METHOD_MF, PP_SDENOISE_METHOD_BF, PP_SDENOISE_METHOD_NLM}) {
        for (int level = 1; level <= 5; ++level) {
            const PP_DYNPARA p = Params(0, 0, level, method);
            DenoiseHandle h(W, H, p);
            auto a = NoisyFrame(W, H, 1500, 20, 3);
            auto b = a;
            // Both frames start from the same noise. In the first the marked values fit the scene,
            // in the second they are far outside it, so a marked value leaking into a neighbour
            // has a chance to show.
            a[marked[0]] = 1510;
            a[marked[1]] = 1490;
            b[marked[0]] = 9000;
            b[marked[1]] = 100;
            Depth(h, a, &flags, W, H, p, p);
            Depth(h, b, &flags, W, H, p, p);
            EXPECT_EQ(a[marked[0]], 1510);
            EXPECT_EQ(b[marked[0]], 9000);
            EXPECT_EQ(b[marked[1]], 100);
            // The window median reads every pixel, and the non-local means compares blocks that
            // hold the marked pixel; only the bilateral weights leave it out entirely.
            if (method != PP_SDENOISE_METHOD_BF) continue;
            for (int i = 0; i < W * H; ++i) {
                if (i != marked[0] && i != marked[1]) {
                    ASSERT_EQ(a[i], b[i]) << method << " " << i;
                }
            }
        }
    }
}

// Fault: the weighted sum of a bright depth image passes 2^32 (29 positions x 4096 x 60000) and
// wrapped. The float sums stay within one count of the exact result.
TEST(SpatialNonLocalMeans, BrightImagesMatchTheExactSums) {
    constexpr int W = 19, H = 11;
    DenoiseHandle h(W, H, Params(0, 0, 5, PP_SDENOISE_METHOD_NLM));
    // The source is kept because the dispatch overwrites its input, and the reference has to read
    // unfiltered neighbours.
    const auto src = NoisyFrame(W, H, 60000, 800, 5);
    auto img = src;
    const PP_DYNPARA p = Params(0, 0, 5, PP_SDENOISE_METHOD_NLM);
    Depth(h, img, nullptr, W, H, p, p);
    auto& v = *static_cast<NLM_GLB_BUFFERS*>(h.glb->pGlbBuffer_NLM)->pstGlbVars;
    // Ties the radius used by level 5 to the 3 handed to the reference. The sigma and length of
    // 6000 are given there by hand and have to follow the level's settings if those change.
    EXPECT_EQ(v.ucSearchWinRadius[4], 3);
    int changed = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const int ref = NlmReference(src, W, H, x, y, 3, 6000, 6000);
            // The reference floors a quotient of exact sums, while the filter works with float
            // sums, so one count of difference is allowed.
            ASSERT_NEAR(img[y * W + x], ref, 1) << x << "," << y;
            changed += img[y * W + x] != src[y * W + x];
        }
    }
    // At least 105 of the 209 pixels must differ from the source, which shows that the filter
    // really ran.
    EXPECT_GT(changed, W * H / 2);
}

TEST(SpatialNonLocalMeans, VectorRunsEqualOneLaneAndAnyTeam) {
    LaneScope scope;
    // The widths vary so that rows end in leftovers of different lengths after the vector runs.
    for (int w : kTailWidths) {
        constexpr int H = 9;
        for (int level : {1, 5}) {
            const PP_DYNPARA p = Params(0, 0, level, PP_SDENOISE_METHOD_NLM);
            DenoiseHandle h(w, H, p);
            std::vector<FLAG_PIXEL> flags(w * H);
            // A step of 7 moves the marks to other columns from row to row unless the width is a
            // multiple of 7, so they meet different vector lanes.
            for (int i = 0; i < w * H; i += 7) flags[i].ucFlagValue = 0x40;
            const auto src = NoisyFrame(w, H, 3000, 900, 20 + w);
            // Run a uses vectors and a team of four, c vectors and one thread, b one lane and one
            // thread. Comparing a with c isolates the team, and c with b differs only in lanes.
            // One handle can serve all three because the temporal level is 0 and no history is
            // involved.
            auto a = src, b = src, c = src;
            DEN_SetOneLaneForThisThread(false);
            DEN_SetTeamSizeForThisThread(4);
            Depth(h, a, &flags, w, H, p, p);
            DEN_SetTeamSizeForThisThread(1);
            Depth(h, c, &flags, w, H, p, p);
            DEN_SetOneLaneForThisThread(true);
            Depth(h, b, &flags, w, H, p, p);
            ASSERT_EQ(a, b) << "lanes, width " << w << " level " << level;
            ASSERT_EQ(a, c) << "teams, width " << w << " level " << level;
        }
    }
}

TEST(SpatialDispatch, MedianWindowAndThresholdByLevelAndUnit) {
    constexpr int W = 23, H = 14;
    // In these rows the threshold is 50 * level / unit: level 2 gives 100 at unit 1 and 200 at
    // unit 0.5. A unit of 0 cannot be divided by and is expected to give 500 for level 1. Level 1
    // uses a window of 3, the other levels listed a window of 4.
    const struct {
        int level;
        float unit;
        int win, th;
    } cases[] = {{1, 1.0f, 3, 50}, {2, 1.0f, 4, 100}, {5, 1.0f, 4, 250}, {2, 0.5f, 4, 200},
                 {1, 0.0f, 3, 500}};
    for (const auto& c : cases) {
        const PP_DYNPARA p = Params(0, 0, c.level, PP_SDENOISE_METHOD_MF);
        DenoiseHandle h(W, H, p);
        std::vector<FLAG_PIXEL> flags(W * H);
        const auto src = NoisyFrame(W, H, 2000, 300, 9);
        auto got = src, want = src;
        Depth(h, got, &flags, W, H, p, p, c.unit);
        // The scratch belongs to the same handle and is borrowed only after the dispatch has
        // returned, so the two filters never use it at once.
        const IF_MEDIAN_SCRATCH scratch = GLB_MedianScratch(*h.glb->pstGlbDynBuffers);
        IF_ImageMedianFilter_SelectedNear(want.data(), flags.data(), &scratch, W, H,
                                          Whole(W, H), c.win, c.win, c.th);
        EXPECT_EQ(got, want) << "level " << c.level << " unit " << c.unit;
        // Without this, two calls that both left the image alone would also count as equal.
        EXPECT_NE(got, src);
    }
}

TEST(SpatialDispatch, TemporalResetRules) {
    constexpr int W = 12, H = 8;
    const auto fir = [](int level) { return Params(level, PP_TDENOISE_METHOD_FIR, 0, 0); };
    const struct {
        bool gray;
        PP_DYNPARA last, now;
        bool reset;
    } cases[] = {
        {false, fir(3), fir(4), true},   // depth: a level change restarts
        {true, fir(3), fir(4), false},   // gray keeps its history
        {false, fir(3), fir(3), false},
        {false, Params(3, PP_TDENOISE_METHOD_MF, 0, 0), fir(3), true},  // method change
        {true, Params(3, PP_TDENOISE_METHOD_MF, 0, 0), fir(3), true},
        {true, fir(0), fir(3), true},  // was off
    };
    for (const auto& c : cases) {
        // Both planes get the FIR method whatever the case, so the depth route and the gray route
        // each find their buffers in the handle.
        PP_DYNPARA both = c.now;
        both.eTDenoiseMethod_Depth = both.eTDenoiseMethod_Gray = PP_TDENOISE_METHOD_FIR;
        DenoiseHandle h(W, H, both);
        // Start the FIR history with a first frame at the level of "now".
        auto first = Flat(W, H, 1000);
        // A last level of 0 means the filter was off, so this call starts the history afresh and
        // stores 1000.
        if (c.gray)
            Gray(h, first, nullptr, W, H, c.now, fir(0));
        else
            Depth(h, first, nullptr, W, H, c.now, fir(0));
        // The step of 10 is small enough to be blended, so an unchanged 1010 can only mean that
        // the history was restarted. A kept history of 1000 pulls the result below it.
        auto next = Flat(W, H, 1010);
        if (c.gray)
            Gray(h, next, nullptr, W, H, c.now, c.last);
        else
            Depth(h, next, nullptr, W, H, c.now, c.last);
        if (c.reset)
            EXPECT_EQ(next, Flat(W, H, 1010)) << "restarted: the frame passes";
        else
            EXPECT_LT(next[0], 1010) << "history kept: blended";
    }
}

TEST(SpatialDispatch, HeaviestAndDefaultSettingsAgreeAcrossTeams) {
    LaneScope scope;
    constexpr int W = 37, H = 21;
    const PP_DYNPARA settings[] = {
        Params(5, PP_TDENOISE_METHOD_MF, 5, PP_SDENOISE_METHOD_NLM),
        Params(3, PP_TDENOISE_METHOD_MF, 3, PP_SDENOISE_METHOD_BF),
        Params(2, PP_TDENOISE_METHOD_FIR, 4, PP_SDENOISE_METHOD_MF),
    };
    for (const PP_DYNPARA& p : settings) {
        DEN_SetTeamSizeForThisThread(4);
        // Each side needs its own handle, because the temporal filters remember earlier frames and
        // one shared history would see every frame twice.
        DenoiseHandle many(W, H, p), one(W, H, p);
        std::vector<FLAG_PIXEL> flags(W * H);
        for (int i = 0; i < W * H; i += 11) flags[i].ucFlagValue = 0x10;
        // Empty settings have level 0, so the first frame starts the histories; from the second
        // frame on, last equals p and they continue.
        PP_DYNPARA last{};
        for (int k = 0; k < 4; ++k) {
            auto d1 = NoisyFrame(W, H, 2500, 120, 40 + k), g1 = NoisyFrame(W, H, 800, 90, 60 + k);
            auto d2 = d1, g2 = g1;
            DEN_SetTeamSizeForThisThread(4);
            PP_DYNPARA t = p, s = p;
            t.eSDenoiseLvl_Depth = PP_DENOISE_LEVEL_0;  // the road's two depth calls
            s.eTDenoiseLvl_Depth = PP_DENOISE_LEVEL_0;
            Depth(many, d1, &flags, W, H, t, last);
            // The spatial step works on the output of the temporal step, so these two calls cannot
            // change places.
            Depth(many, d1, &flags, W, H, s, last);
            // Gray receives the depth plane after filtering. A difference in depth could carry
            // over into gray, which is why depth is compared first.
            Gray(many, g1, d1.data(), W, H, p, last);
            DEN_SetTeamSizeForThisThread(1);
            Depth(one, d2, &flags, W, H, t, last);
            Depth(one, d2, &flags, W, H, s, last);
            Gray(one, g2, d2.data(), W, H, p, last);
            ASSERT_EQ(d1, d2) << "frame " << k;
            ASSERT_EQ(g1, g2) << "frame " << k;
            last = p;
        }
    }
}

TEST(SpatialDispatch, MissingModulesOrHandleChangeNothing) {
    constexpr int W = 10, H = 6;
    const PP_DYNPARA p = Params(3, PP_TDENOISE_METHOD_FIR, 3, PP_SDENOISE_METHOD_NLM);
    // Built with both levels at 0, the handle lacks what the FIR and non-local means requests
    // below need; those calls must return with the image as it was.
    DenoiseHandle h(W, H, Params(0, 0, 0, 0));  // no per-image module buffers held
    const auto src = NoisyFrame(W, H, 900, 300, 2);
    auto img = src;
    Depth(h, img, nullptr, W, H, p, PP_DYNPARA{});
    Gray(h, img, nullptr, W, H, p, PP_DYNPARA{});
    EXPECT_EQ(img, src);
    DEN_DeNoise_Depth(nullptr, img.data(), nullptr, nullptr, W, H, Whole(W, H), PP_DENOISE_LEVEL_3,
                      PP_DENOISE_LEVEL_3, PP_TDENOISE_METHOD_FIR, PP_SDENOISE_METHOD_BF,
                      PP_DENOISE_LEVEL_0, PP_DENOISE_LEVEL_0, PP_TDENOISE_METHOD_FIR,
                      PP_SDENOISE_METHOD_BF, 1.0f, Ctrl());
    EXPECT_EQ(img, src);
    // A frame larger than the handle's planes is refused rather than read past them.
    DenoiseHandle small(W, H, p);
    // Twice the width and height, 20 x 12 against planes made for 10 x 6, and the region passed
    // along covers the whole large frame.
    auto big = NoisyFrame(2 * W, 2 * H, 900, 300, 2);
    const auto bigSrc = big;
    Depth(small, big, nullptr, 2 * W, 2 * H, p, p);
    EXPECT_EQ(big, bigSrc);
}
