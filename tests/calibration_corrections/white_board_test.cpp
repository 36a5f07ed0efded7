/*
 * Checks the white board correction: a temporal median over cached frames, detection of the
 * board's rectangle, and repair of abnormal pixels inside it. WB_CorrectWBAbnormalPnts is the
 * entry to these stages, and most tests call one stage directly to isolate it. The stages share
 * state in the global block: the frame ring, the centre mean that the region test and the repair
 * compare against, and the history of detected regions. Detection returns success only after five
 * regions are recorded and a further one agrees with them.
 */
#include "calibration_corrections/white_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using namespace NAMESPACE_CORR;

// One module with buffers for W x H and a cache of N frames, detection and repair on.
struct Module {
    WB_GLB_BUFFERS* blk;
    WB_INPARAS in;
    // The global variables are initialised before the buffers are allocated, and the switches are
    // set last. Passing 0 frames keeps the temporal median out of the detection and repair tests.
    Module(int w, int h, int frames, bool repair = true) {
        blk = WB_AllocateFixGlbBuffers();
        WB_InitGlbVars(blk);
        WB_AllocateDynGlbBuffers(blk, w, h, frames);
        vars().bEnableCorrect = 1;
        vars().bEnableFixAbormalPnts = repair ? 1 : 0;
        vars().ucCacheFrms = static_cast<uint8_t>(frames);
        in = WB_INPARAS{blk, static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
    }
    ~Module() {
        void* p = blk;
        WB_ReleaseGlbBuffers(&p);
    }
    WB_GLBVAR& vars() const { return *blk->pstGlbVars; }
    // Only the data pointer is passed on, so the image must hold as many pixels as the width and
    // height given to the constructor.
    uint32_t Run(std::vector<uint16_t>& img, WB_OUTPARAS* out) { return WB_CorrectWBAbnormalPnts(img.data(), &in, out); }
};

// Builds a row-major image, pixel (x, y) at index y * w + x, the layout the tests index by hand.
std::vector<uint16_t> Image(int w, int h, const std::function<uint16_t(int, int)>& f) {
    std::vector<uint16_t> img(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[y * w + x] = f(x, y);
    return img;
}

bool Same(RECT16S a, RECT16S b) { return a.sXL == b.sXL && a.sYT == b.sYT && a.sXR == b.sXR && a.sYB == b.sYB; }

TEST(WhiteBoardTemporalMedian, MedianOfTheLastNFrames) {
    const struct {
        int n;
        std::vector<uint16_t> values;  // pixel 0 of each frame
        uint16_t want;                 // output of the last frame
    } cases[] = {
        {3, {500, 100, 300}, 300},
        {3, {500, 100, 300, 200}, 200},  // the ring forgot 500
        {4, {10, 40, 20, 30}, 30},       // even N: the upper middle value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        Module m(3, 2, c.n);
        for (std::size_t f = 0; f < c.values.size(); ++f) {
            std::vector<uint16_t> img(6, c.values[f]);
            uint32_t succ = 0;
            WB_TemporalFilterByMedian(img.data(), &m.in, &succ);
            // The first n - 1 frames only fill the ring: they come back unchanged with the
            // not-enough-frames code, and the n-th is the first to be filtered.
            const bool filling = static_cast<int>(f) + 1 < c.n;
            EXPECT_EQ(succ, filling ? WB_FAIL_NOT_ENOUGH_CACHE_FRMS : 0u);
            if (filling) {
                EXPECT_EQ(img, std::vector<uint16_t>(6, c.values[f]));
            }
            if (f + 1 == c.values.size()) {
                EXPECT_EQ(img, std::vector<uint16_t>(6, c.want));
            }
        }
    }
}

TEST(WhiteBoardTemporalMedian, OneFrameOrNoneIsANoOp) {
    for (int n : {0, 1}) {
        Module m(3, 2, n);
        std::vector<uint16_t> img{1, 2, 3, 4, 5, 6};
        uint32_t succ = 0;
        WB_TemporalFilterByMedian(img.data(), &m.in, &succ);
        EXPECT_EQ(succ, 0u);
        EXPECT_EQ(img, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    }
}

// A count raised behind the cache's back never runs past the frames it holds.
TEST(WhiteBoardTemporalMedian, RaisedCountWithoutReallocationStaysInsideTheCache) {
    Module m(4, 4, 3);
    // The cache was allocated for three frames, so the larger count must be limited to what it
    // holds.
    m.vars().ucCacheFrms = kWbCacheFrmsMax;
    for (uint16_t f = 0; f < 20; ++f) {
        std::vector<uint16_t> img(16, f);
        uint32_t succ = 0;
        WB_TemporalFilterByMedian(img.data(), &m.in, &succ);
        if (f >= 2) {
            // Frame f is filled with the value f, so at f = 2 the ring holds 0, 1 and 2, and the
            // median is 1.
            EXPECT_EQ(img[0], f - 1);  // median of the last three
        }
    }
    // Reallocating for the new count restarts the cache.
    WB_AllocateDynGlbBuffers(m.blk, 4, 4, 5);
    EXPECT_EQ(m.blk->iCacheFrmsAllocated, 5);
    EXPECT_EQ(m.vars().bEnableInitOnce, 1);
}

TEST(WhiteBoardStatistics, DeviationNeverNegativeNorNaN) {
    Module m(64, 64, 0);
    // Large equal values: single-precision sums would cancel into a negative variance.
    std::vector<uint16_t> img(64 * 64, 65521);
    float mean = -1, stdev = -1;
    WB_CalcRegionStd(img.data(), &m.in, RECT16S{0, 0, 63, 63}, &mean, &stdev);
    EXPECT_EQ(mean, 65521.0f);
    EXPECT_EQ(stdev, 0.0f);
    // One pixel lower by 1 gives a true deviation of about 0.016, small enough for rounding to
    // push a careless variance below zero.
    img[5] = 65520;
    WB_CalcRegionStd(img.data(), &m.in, RECT16S{0, 0, 63, 63}, &mean, &stdev);
    EXPECT_GE(stdev, 0.0f);
    EXPECT_FALSE(std::isnan(stdev));
    // Outside the image: untouched; empty: zeros.
    mean = stdev = 7;
    // Rectangle edges are inclusive, so a right edge of 64 lies one column outside the 64-wide
    // image, while left 5 with right 4 below is an empty region.
    WB_CalcRegionStd(img.data(), &m.in, RECT16S{0, 0, 64, 3}, &mean, &stdev);
    EXPECT_EQ(mean, 7.0f);
    WB_CalcRegionStd(img.data(), &m.in, RECT16S{5, 0, 4, 3}, &mean, &stdev);
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(stdev, 0.0f);
}

// Large enough for regions of more than 100 columns and rows, the least that the region test
// accepts.
constexpr int kW = 140, kH = 120;

TEST(WhiteBoardDetection, FlatImageCoversTheWholeImage) {
    Module m(kW, kH, 0);
    std::vector<uint16_t> img(kW * kH, 3000);
    WB_OUTPARAS out{};
    uint32_t succ = 0;
    WB_DetectWBRegion(img.data(), &m.in, &out, &succ);
    // A single detection already delivers its region and the centre mean; the code only says that
    // the history is still too short.
    EXPECT_EQ(succ, WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS);
    EXPECT_TRUE(Same(out.rsWBRegion, RECT16S{0, 0, kW - 1, kH - 1}));
    EXPECT_EQ(m.vars().fCenterMean, 3000.0f);
}

// A board at 3000 on a far wall; the board's edges are the first failing columns and rows.
std::vector<uint16_t> Board(int xl, int yt, int xr, int yb, uint16_t board = 3000, uint16_t wall = 9000) {
    // The comparisons are strict, so the wall begins at the given edges: Board(10, 5, 130, 115)
    // fills columns 11 to 129 and rows 6 to 114.
    return Image(kW, kH, [=](int x, int y) { return x > xl && x < xr && y > yt && y < yb ? board : wall; });
}

TEST(WhiteBoardDetection, FindsTheBoardEdges) {
    Module m(kW, kH, 0);
    std::vector<uint16_t> img = Board(10, 5, 130, 115);
    WB_OUTPARAS out{};
    uint32_t succ = 0;
    WB_DetectWBRegion(img.data(), &m.in, &out, &succ);
    EXPECT_TRUE(Same(out.rsWBRegion, RECT16S{10, 5, 130, 115}));
}

TEST(WhiteBoardDetection, FiveRegionHistoryThenAgreementThenSmoothing) {
    // Repair is off, so the return codes reflect the region history alone.
    Module m(kW, kH, 0, false);
    const int shifts[] = {0, 1, 2, 1, 0, 2, 1, 0, 1};
    std::vector<uint32_t> results;
    WB_OUTPARAS out{};
    for (int s : shifts) {
        std::vector<uint16_t> img = Board(10 + s, 5, 130 - s, 115);
        results.push_back(m.Run(img, &out));
    }
    // The first five calls only record their regions and return 8; the sixth is the first one
    // compared with a full history.
    EXPECT_EQ(results, (std::vector<uint32_t>{8, 8, 8, 8, 8, 0, 0, 0, 0}));
    // From the third agreeing detection on the region is the mean of the five stored ones.
    float sum = 0;
    for (const RECT16S& r : m.vars().rsWBRegionRecord) sum += r.sXL;
    // The cast drops the fraction, so a mean of 10.8 gives 10.
    EXPECT_EQ(out.rsWBRegion.sXL, static_cast<int16_t>(sum / 5));
    EXPECT_EQ(m.vars().iContiDetectSuccFrms, 4);

    // Two coordinates far off: history reset, bit 16, then five more records.
    std::vector<uint16_t> far = Board(40, 5, 100, 115);
    EXPECT_EQ(m.Run(far, &out), static_cast<uint32_t>(WB_FAIL_DETECT_RECT_FAIL));
    EXPECT_EQ(m.vars().iHasRecordedRectFrms, 0);
    std::vector<uint16_t> img = Board(10, 5, 130, 115);
    // The rejected frame is not recorded itself, so five full calls are needed before the sixth
    // succeeds.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(m.Run(img, &out), static_cast<uint32_t>(WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS));
    EXPECT_EQ(m.Run(img, &out), 0u);
}

TEST(WhiteBoardDetection, ScatteredHistoryIsReset) {
    Module m(kW, kH, 0, false);
    WB_OUTPARAS out{};
    // The left edges become 10, 40, 10, 40, 10, with mean 22 and a deviation of about 14.7. The
    // sixth frame matches three of them, yet the history is refused as a whole.
    for (int s : {0, 30, 0, 30, 0}) {
        std::vector<uint16_t> img = Board(10 + s, 5, 130, 115);
        m.Run(img, &out);
    }
    std::vector<uint16_t> img = Board(10, 5, 130, 115);
    EXPECT_EQ(m.Run(img, &out), static_cast<uint32_t>(WB_FAIL_DETECT_RECT_FAIL));  // deviation above 10
    EXPECT_EQ(m.vars().iHasRecordedRectFrms, 0);
}

TEST(WhiteBoardDetection, RegionTestNeedsMoreThanHundredColumnsAndFlatCorners) {
    Module m(kW, kH, 0);
    std::vector<uint16_t> img(kW * kH, 3000);
    // Detection does not run here, so the centre mean that the corner patches are compared with is
    // set by hand.
    m.vars().fCenterMean = 3000;
    const struct {
        RECT16S r;
        // The result is 1 for a region that is refused and 0 for one that passes. Edges are
        // inclusive, so 0 to 99 is 100 columns and one too few.
        BBOOL want;
    } cases[] = {
        {{0, 0, 99, 110}, 1},   // 100 columns
        {{0, 0, 100, 110}, 0},  // 101 columns
        {{0, 0, 120, 99}, 1},
    };
    for (const auto& c : cases) {
        WB_OUTPARAS out{0, c.r};
        EXPECT_EQ(WB_IsValidWBRegion(img.data(), &m.in, &out), c.want);
    }
    // A corner patch 1001 away from the centre fails (tolerance 1000).
    for (int y = 10; y <= 30; ++y)
        for (int x = 10; x <= 30; ++x) img[y * kW + x] = 4001;
    // The region is large enough to pass on size, so the refusal comes from the patch: 4001 - 3000
    // = 1001.
    WB_OUTPARAS out{0, RECT16S{0, 0, 120, 110}};
    EXPECT_EQ(WB_IsValidWBRegion(img.data(), &m.in, &out), 1);
}

TEST(WhiteBoardRepair, SpikeBecomesTheTruncatedMeanOfItsNeighbours) {
    Module m(kW, kH, 0);
    std::vector<uint16_t> img = Image(kW, kH, [](int x, int y) { return static_cast<uint16_t>(3000 + (x + 2 * y) % 5); });
    const int sx = 50, sy = 40;
    img[sy * kW + sx] = 3500;
    int sum = 0;
    // The 24 neighbours in the 5 x 5 window sum to 72050, and 72050 / 24 = 3002.08 is stored as
    // 3002.
    for (int y = sy - 2; y <= sy + 2; ++y)
        for (int x = sx - 2; x <= sx + 2; ++x)
            if (x != sx || y != sy) sum += img[y * kW + x];
    std::vector<uint16_t> want = img;
    want[sy * kW + sx] = static_cast<uint16_t>(sum / 24);
    m.vars().fCenterMean = 3000;
    WB_OUTPARAS out{0, RECT16S{0, 0, kW - 1, kH - 1}};
    uint32_t succ = 0;
    WB_FixAbnormalPnts(img.data(), &m.in, &out, &succ);
    // Comparing the whole image also proves that the ordinary pixels, which vary from 3000 to
    // 3004, are left alone.
    EXPECT_EQ(img, want);
    // A repaired pixel loses its flag; one that cannot be repaired keeps it.
    EXPECT_EQ(m.blk->pucAbnormalPntFlagImg[sy * kW + sx], 0);
}

TEST(WhiteBoardRepair, FlaggedPixelWithoutEnoughNormalNeighboursKeepsItsValue) {
    Module m(kW, kH, 0);
    // A 10 x 10 block far from the board's mean at the region's top-left corner: its corner
    // pixel sees only flagged pixels in its 7 x 7 window limited to the region.
    std::vector<uint16_t> img = Image(kW, kH, [](int x, int y) { return x >= 20 && x < 30 && y >= 20 && y < 30 ? 6000 : 3000; });
    m.vars().fCenterMean = 3000;
    WB_OUTPARAS out{0, RECT16S{20, 20, 120, 110}};
    uint32_t succ = 0;
    WB_FixAbnormalPnts(img.data(), &m.in, &out, &succ);
    EXPECT_EQ(img[20 * kW + 20], 6000);
    EXPECT_EQ(m.blk->pucAbnormalPntFlagImg[20 * kW + 20], 1);
    // Exactly 3000 shows that only normal neighbours are averaged, since a single 6000 would raise
    // the mean.
    EXPECT_EQ(img[29 * kW + 29], 3000);  // reached by the repair from below and right
}

TEST(WhiteBoardEntry, OffDetectionAndMissingPiecesLeaveTheImage) {
    Module m(kW, kH, 3);
    std::vector<uint16_t> img(kW * kH, 3000);
    WB_OUTPARAS out{};
    EXPECT_EQ(WB_CorrectWBAbnormalPnts(img.data(), nullptr, &out), static_cast<uint32_t>(WB_FAIL_INVALID_INPARA));
    EXPECT_EQ(WB_CorrectWBAbnormalPnts(nullptr, &m.in, &out), static_cast<uint32_t>(WB_FAIL_INVALID_INIMG));
    m.vars().bEnableCorrect = 0;
    EXPECT_EQ(m.Run(img, &out), 0u);
    // The switch is tested before the temporal stage, so a disabled call adds nothing to the ring
    // although three frames are configured.
    EXPECT_EQ(m.vars().iHasCachedFrms, 0);
    // A record of another size than the buffers: no detection, said so.
    m.vars().bEnableCorrect = 1;
    // With the temporal median off, the code returned below can only come from detection.
    m.vars().ucCacheFrms = 0;
    WB_INPARAS other{m.blk, kW - 1, kH};
    std::vector<uint16_t> small((kW - 1) * kH, 3000);
    EXPECT_EQ(WB_CorrectWBAbnormalPnts(small.data(), &other, &out), static_cast<uint32_t>(WB_FAIL_DETECT_RECT_FAIL));
    EXPECT_EQ(small, std::vector<uint16_t>((kW - 1) * kH, 3000));
}

TEST(WhiteBoardLifeCycle, BuffersAreCountedAndReleased) {
    WB_GLB_BUFFERS* b = WB_AllocateFixGlbBuffers();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->uiFixBufferBytes, sizeof(WB_GLB_BUFFERS) + sizeof(WB_GLBVAR));
    WB_AllocateDynGlbBuffers(b, 10, 4, 3);
    // The sum is 240 + 40 + 80 + 120 + 48 = 528 bytes, of which 240 are the three cached 16-bit
    // frames. The match is exact, so a new dynamic buffer changes this number.
    EXPECT_EQ(b->uiDynBufferBytes, 40u * 2 * 3 + 40 + 40 * 2 + 3 * 10 * 4 + 3 * 4 * 4);
    // Releasing the dynamic buffers keeps the fixed block alive, so it can still be read here, and
    // the full release afterwards must cope with buffers already gone.
    WB_ReleaseDynBuffers(b);
    EXPECT_EQ(b->uiDynBufferBytes, 0u);
    EXPECT_EQ(b->pusCacheDepthImgs, nullptr);
    void* p = b;
    WB_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);
}

}  // namespace
