// Auto exposure: the block grid, the over-exposure test, both proposals, the limits, the 50 us
// grid, the moving average, the dead band, the input checks and the life cycle.
#include "depth/auto_exposure.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

using namespace NAMESPACE_CORR;

// With blocks of 40 pixels this size divides without remainder into 16 x 12 blocks, the grid most
// expectations below start from.
constexpr int kW = 640, kH = 480, kN = kW * kH;

// The raw resolution stays VGA whatever the arguments; step and binning say how far the image was
// reduced, and the block edge shrinks with them: 40 pixels at full resolution, 20 at step 2 or 2x2
// binning, 10 at 4x4.
GLB_WORK_SENSOR_STATUS Vga(unsigned char step = 1, CORR_PIXEL_BINNING_MODE binning = CORR_PIXEL_BINNING_OFF) {
    GLB_WORK_SENSOR_STATUS s{};
    s.usPixelRawResoWidth = kW;
    s.usPixelRawResoHeight = kH;
    s.ucPixelLowResoStepX = step;
    s.ucPixelLowResoStepY = step;
    s.ePixelBinningMode = binning;
    return s;
}

// One switched-on module with its own phase-mean image and VGA images: phases at the zero
// level 2048 (no spread, not over-exposed), amplitude 100, no flags.
struct Module {
    // The order matters: the variables must exist before AE_InitGlbVars fills them, and the switch
    // is set afterwards because the defaults leave correction off. The null argument makes the
    // block allocate its own phase-mean image.
    Module() : phase(4, std::vector<uint16_t>(kN, 2048)), amp(kN, 100), gray(kN, 100), flag(kN) {
        block = AE_AllocateFixGlbBuffers();
        AE_InitGlbVars(block);
        AE_AllocateDynGlbBuffers(block, kN, nullptr);
        block->pstGlbVars->bEnableCorrect = 1;
        block->pstGlbVars->usContrastThres = 100;  // as the dynamic configuration's default
    }
    ~Module() {
        // The release takes the address of a void pointer and clears it, so it is given a local
        // copy; block itself keeps the old value, which no longer matters in a destructor.
        void* p = block;
        AE_ReleaseGlbBuffers(&p);
    }
    AE_GLBVAR& vars() { return *block->pstGlbVars; }
    // The record borrows the vectors' storage. Tests may change pixel values between frames, but
    // resizing a vector would leave an earlier record with a stale pointer.
    AE_INPARAS_PHASE Phase(uint16_t t) {
        AE_INPARAS_PHASE in{};
        in.pThisGlbBuffer = block;
        for (int k = 0; k < 4; ++k) in.pusPhases[k] = phase[k].data();
        in.pusAmp = amp.data();
        in.pstFlag = flag.data();
        in.usWidth = kW;
        in.usHeight = kH;
        in.stSensorStatus = Vga();
        in.usCurrExposureTimeUS_Phase = t;
        return in;
    }
    // The flags are output as well as input here: the gray call marks abnormal pixels in the
    // module's own flag vector, where a test can read them afterwards.
    AE_INPARAS_GRAY Gray(uint16_t t) {
        AE_INPARAS_GRAY in{};
        in.pThisGlbBuffer = block;
        in.pusGray = gray.data();
        in.pusAmp = amp.data();
        in.pstFlag = flag.data();
        in.usWidth = kW;
        in.usHeight = kH;
        in.stSensorStatus = Vga();
        in.usCurrExposureTimeUS_Gray = t;
        return in;
    }
    // Sets every phase of the pixels of block (bx, by) of the 40-pixel grid whose column is
    // even to `value`, so half of the block sits there and the block has the largest spread.
    void SpreadBlock(int bx, int by, uint16_t value) {
        // SpreadBlock(5, 3, v) covers rows 120 to 159 and columns 200 to 239 and changes 800 of
        // the 1600 pixels. All four phases get the same value, so their mean at such a pixel is
        // that value too.
        for (int y = by * 40; y < by * 40 + 40; ++y)
            for (int x = bx * 40; x < bx * 40 + 40; x += 2)
                for (auto& p : phase) p[y * kW + x] = value;
    }

    AE_GLB_BUFFERS* block = nullptr;
    std::vector<std::vector<uint16_t>> phase;
    std::vector<uint16_t> amp, gray;
    std::vector<FLAG_PIXEL> flag;
};

struct Proposal {
    uint32_t status;
    BBOOL update;
    uint16_t next;
};

// The filter lives in the module, so a second call on the same module is averaged with the first.
// Tests that want an independent proposal use a fresh Module.
Proposal RunPhase(Module& m, uint16_t t) {
    AE_INPARAS_PHASE in = m.Phase(t);
    // 7 and 0xBEEF are results no test expects, so an output the call leaves unwritten is noticed.
    Proposal p{0, 7, 0xBEEF};
    p.status = AE_AutoExposureTimeOfPhase(&in, &p.update, &p.next);
    return p;
}

Proposal RunGray(Module& m, uint16_t t, CORR_PIXEL_GRAYBG_MODE mode = CORR_PIXEL_GRAYBG_MODE_NORMAL) {
    AE_INPARAS_GRAY in = m.Gray(t);
    in.eGrayValueMode = mode;
    Proposal p{0, 7, 0xBEEF};
    p.status = AE_AutoExposureTimeOfGray(&in, &p.update, &p.next);
    return p;
}

// Corners are inclusive and the remainder is split evenly. Columns 0 to 629 hold 15 blocks (600
// pixels), and half of the 30 left over puts the start at 15. Rows 100 to 479 hold 9 blocks (360
// of 380), so the start is 100 + 10 = 110.
TEST(AutoExposureGrid, BlocksCentredInTheRegion) {
    // abnormal is a notice, not a failure: a region without extent in one direction is replaced by
    // the whole image while the status stays 0. A region smaller than a block is accepted and
    // becomes one block of its own size.
    struct Case {
        const char* what;
        int w, h;
        GLB_WORK_SENSOR_STATUS s;
        RECT16S roi;
        int bw, bh, nx, ny, x0, y0;
        uint32_t abnormal;
    } cases[] = {
        {"default region: whole VGA image", kW, kH, Vga(), {0, 0, 0, 0}, 40, 40, 16, 12, 0, 0, AE_ABNORMAL_INVALID_ROI_INSIZE},
        {"whole image given", kW, kH, Vga(), {0, 0, 639, 479}, 40, 40, 16, 12, 0, 0, 0},
        {"630 wide from column 0", kW, kH, Vga(), {0, 0, 629, 479}, 40, 40, 15, 12, 15, 0, 0},
        {"corners swapped", kW, kH, Vga(), {629, 479, 0, 0}, 40, 40, 15, 12, 15, 0, 0},
        {"bounds beyond the image held inside", kW, kH, Vga(), {-5, 100, 900, 700}, 40, 40, 16, 9, 0, 110, 0},
        {"single column: whole image", kW, kH, Vga(), {10, 0, 10, 479}, 40, 40, 16, 12, 0, 0, AE_ABNORMAL_INVALID_ROI_INSIZE},
        {"2x2 binning: 20-pixel blocks", 320, 240, Vga(1, CORR_PIXEL_BINNING_2x2), {0, 0, 0, 0}, 20, 20, 16, 12, 0, 0,
         AE_ABNORMAL_INVALID_ROI_INSIZE},
        {"step 2: 20-pixel blocks", 320, 240, Vga(2), {0, 0, 319, 239}, 20, 20, 16, 12, 0, 0, 0},
        {"region smaller than a block", kW, kH, Vga(), {100, 100, 129, 109}, 30, 10, 1, 1, 100, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AE_GLBVAR v{};
        uint32_t st = 0, abnormal = 0;
        AE_SetBlock(c.w, c.h, c.s, c.roi, &v, &st, &abnormal);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(abnormal, c.abnormal);
        EXPECT_EQ(v.iBlockWidth, c.bw);
        EXPECT_EQ(v.iBlockHeight, c.bh);
        EXPECT_EQ(v.iBlockNumX, c.nx);
        EXPECT_EQ(v.iBlockNumY, c.ny);
        EXPECT_EQ(v.iBlockStartX, c.x0);
        EXPECT_EQ(v.iBlockStartY, c.y0);
    }
    RECT16S r{};
    // Blocks are numbered row by row: 17 = 1 x 15 + 2. The left edge is 15 + 2 x 40 = 95 and the
    // right one, inclusive, 95 + 39 = 134.
    AE_GetBlockRect(17, 0, 15, 40, 40, 15, &r);  // row 1, column 2
    EXPECT_EQ(r.sXL, 95);
    EXPECT_EQ(r.sYT, 40);
    EXPECT_EQ(r.sXR, 134);
    EXPECT_EQ(r.sYB, 79);
}

// Grids the statistic arrays cannot hold, or a step of 0, are refused instead of written past
// the arrays or divided by.
TEST(AutoExposureGrid, GridsBeyondTheStatisticsAreRefused) {
    AE_GLBVAR v{};
    uint32_t st = 0, abnormal = 0;
    // Binning 4x4 gives 10-pixel blocks, but the image passed is still 640 x 480, hence 3072
    // blocks instead of 192.
    AE_SetBlock(kW, kH, Vga(1, CORR_PIXEL_BINNING_4x4), RECT16S{}, &v, &st, &abnormal);  // 64 x 48 blocks
    EXPECT_EQ(st, static_cast<uint32_t>(AE_FAIL_INVALID_BLOCK_NUM));
    st = 0;
    AE_SetBlock(kW, kH, Vga(0), RECT16S{}, &v, &st, &abnormal);
    EXPECT_EQ(st, static_cast<uint32_t>(AE_FAIL_INVALID_BLOCK_SIZE));

    // The same refusal has to come out through the public call, which also clears the update flag
    // so that a caller does not apply a time from a failed frame.
    Module m;
    AE_INPARAS_PHASE in = m.Phase(1000);
    in.stSensorStatus = Vga(1, CORR_PIXEL_BINNING_4x4);
    BBOOL update = 7;
    uint16_t next = 0;
    EXPECT_EQ(AE_AutoExposureTimeOfPhase(&in, &update, &next), static_cast<uint32_t>(AE_FAIL_INVALID_BLOCK_NUM));
    EXPECT_EQ(update, 0);
}

TEST(AutoExposureGrid, RebuiltOnlyWhenArmedOrTheRegionChanges) {
    Module m;
    ASSERT_EQ(RunPhase(m, 1000).status, 0u);
    EXPECT_EQ(m.vars().bHasSetBlock, 1);
    EXPECT_EQ(m.vars().bEnableInitOnce, 0);
    EXPECT_EQ(m.vars().iBlockNumX, 16);
    // 3 is a planted value: a recomputation would bring back 16, so finding 3 after the next frame
    // proves the grid was kept.
    m.vars().iBlockNumX = 3;  // a kept grid is not recomputed
    ASSERT_EQ(RunPhase(m, 1000).status, 0u);
    EXPECT_EQ(m.vars().iBlockNumX, 3);
    // The region is compared with the one saved at the last setup, so writing a new one is enough
    // to trigger a rebuild; no flag has to be armed.
    m.vars().rsAERoiRect = RECT16S{0, 0, 629, 479};
    ASSERT_EQ(RunPhase(m, 1000).status, 0u);
    EXPECT_EQ(m.vars().iBlockNumX, 15);
    EXPECT_EQ(m.vars().rsAERoiRect_Pre.sXR, 629);
    // A grid that no longer fits a smaller image is set up again rather than read past it.
    AE_INPARAS_PHASE small = m.Phase(1000);
    // The region is unchanged, yet its 15 columns of blocks would reach past column 319. Held
    // inside 320 x 240 it gives 320 / 40 = 8 and 240 / 40 = 6 blocks.
    small.usWidth = 320;
    small.usHeight = 240;
    BBOOL update = 0;
    uint16_t next = 0;
    ASSERT_EQ(AE_AutoExposureTimeOfPhase(&small, &update, &next), 0u);
    EXPECT_EQ(m.vars().iBlockNumX, 8);
    EXPECT_EQ(m.vars().iBlockNumY, 6);
}

TEST(AutoExposure, OverExposureNeedsMoreThanOnePercentStrictlyBeyondTheThreshold) {
    std::vector<uint16_t> img(10 * 10, 2048);
    // Inclusive corners make this 100 pixels, so one pixel is exactly 1 %.
    const RECT16S block{0, 0, 9, 9};
    img[0] = 2048 + 241;
    EXPECT_EQ(AE_IsOverExpose(img.data(), 10, block, 2048, 240), 0) << "1 of 100 is not more than 1 %";
    img[1] = 2048 - 240;
    EXPECT_EQ(AE_IsOverExpose(img.data(), 10, block, 2048, 240), 0) << "a distance equal to the threshold";
    img[2] = 2048 - 241;
    EXPECT_EQ(AE_IsOverExpose(img.data(), 10, block, 2048, 240), 1);
    // Only the block's pixels count.
    EXPECT_EQ(AE_IsOverExpose(img.data(), 10, RECT16S{3, 0, 9, 9}, 2048, 240), 0);
}

// The proposal is t x 200 / amplitude, where the amplitude is the largest block mean. Each
// variation has its own module, since a 500 following the first 2000 in one filter would come out
// as 1250.
TEST(AutoExposure, PhaseProposalScalesTowardTheOptimalAmplitude) {
    Module m;
    // t = 1000, largest block amplitude 100, optimal 200: 2000, on the grid, first in the filter.
    Proposal p = RunPhase(m, 1000);
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.update, 1);
    EXPECT_EQ(p.next, 2000);
    // The largest block mean wins: one block at 400 halves the proposal (a new filter).
    Module bright;
    // Rows 0 to 39 and columns 600 to 639 are exactly the last block of the top row, so its mean
    // is a full 400 and the result 1000 x 200 / 400 = 500.
    for (int y = 0; y < 40; ++y)
        for (int x = 600; x < 640; ++x) bright.amp[y * kW + x] = 400;
    EXPECT_EQ(RunPhase(bright, 1000).next, 500);
    // Saturated pixels stay out of the block means.
    Module flagged;
    for (int y = 0; y < 40; ++y)
        for (int x = 600; x < 640; ++x) {
            flagged.amp[y * kW + x] = 400;
            flagged.flag[y * kW + x].ucIsSaturation = 1;
        }
    // With its 1600 pixels all flagged, the bright block has nothing to contribute and the 100 of
    // the others decides again.
    EXPECT_EQ(RunPhase(flagged, 1000).next, 2000);
    // A dark scene counts as amplitude 1 and ends at the upper limit.
    Module dark;
    // Amplitude 0 would be a division by zero. Counted as 1 it gives 1000 x 200 = 200000, which
    // the limit brings down to 2000.
    std::fill(dark.amp.begin(), dark.amp.end(), 0);
    EXPECT_EQ(RunPhase(dark, 1000).next, 2000);
}

// 300 is beyond the threshold of 240 in half of the block. The amplitude of 100 alone would have
// asked for 2000, so 600 shows that over-exposure takes precedence.
TEST(AutoExposure, OverExposedPhasesShortenToSixTenths) {
    Module m;
    m.SpreadBlock(5, 3, 2048 + 300);
    const Proposal p = RunPhase(m, 1000);
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.update, 1);
    EXPECT_EQ(p.next, 600);

    // 200 from the zero level is over-exposed only in 16-phase mode (240 halved to 120).
    for (CORR_PIXEL_PHASE_MODE mode : {CORR_PIXEL_PHASE_MODE_4, CORR_PIXEL_PHASE_MODE_16}) {
        Module n;
        n.SpreadBlock(2, 2, 2048 - 200);
        AE_INPARAS_PHASE in = n.Phase(1000);
        in.stSensorStatus.ePixelPhaseMode = mode;
        BBOOL update = 0;
        uint16_t next = 0;
        ASSERT_EQ(AE_AutoExposureTimeOfPhase(&in, &update, &next), 0u);
        EXPECT_EQ(next, mode == CORR_PIXEL_PHASE_MODE_16 ? 600 : 2000);
    }
}

// The proposal is t x 400 / level. In normal mode the level is the gray value itself, in the 2048
// modes its distance from 2048. For 4049 the ratio would give about 98, so the expected 600 can
// only come from the over-exposure branch.
TEST(AutoExposure, GrayProposalTargetsLevel400) {
    struct Case {
        const char* what;
        uint16_t gray;
        CORR_PIXEL_GRAYBG_MODE mode;
        uint16_t t;
        uint16_t next;
    } cases[] = {
        {"gray 800: half the time", 800, CORR_PIXEL_GRAYBG_MODE_NORMAL, 1000, 500},
        {"gray 200: double, held at 2000", 200, CORR_PIXEL_GRAYBG_MODE_NORMAL, 1000, 2000},
        {"around 2048: distance 400 keeps the time", 2048 - 400, CORR_PIXEL_GRAYBG_MODE_2048DOWN, 1000, 1000},
        {"2048 up, distance 800", 2048 + 800, CORR_PIXEL_GRAYBG_MODE_2048UP, 1000, 500},
        {"over-exposed: more than 2000 from the zero level", 2048 + 2001, CORR_PIXEL_GRAYBG_MODE_NORMAL, 1000, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Module m;
        std::fill(m.gray.begin(), m.gray.end(), c.gray);
        std::fill(m.amp.begin(), m.amp.end(), 1000);  // no pixel is abnormal
        const Proposal p = RunGray(m, c.t, c.mode);
        EXPECT_EQ(p.status, 0u);
        EXPECT_EQ(p.next, c.next);
        // A proposal equal to the current time is no update, as in the case with distance 400.
        EXPECT_EQ(p.update, c.next != c.t ? 1 : 0);
    }
}

TEST(AutoExposure, GrayAbnormalPixelsAreMarkedAndLeaveTheMeans) {
    Module m;
    m.vars().usContrastThres = 10;
    std::fill(m.gray.begin(), m.gray.end(), 200);
    std::fill(m.amp.begin(), m.amp.end(), 100);  // 100 x 10 = 1000 >= 200: not abnormal
    // One bright block whose amplitude is too low for its gray (5 x 10 < 800): abnormal.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // If this block were counted, its mean of 800 would win and give 500 instead of 2000.
            m.gray[y * kW + x] = 800;
            m.amp[y * kW + x] = 5;
        }
    m.flag[kN - 1].ucIsSaturation = 1;  // an earlier mark stays, last pixel included
    const Proposal p = RunGray(m, 1000);
    EXPECT_EQ(p.next, 2000) << "the bright block was left out: 1000 x 400 / 200";
    EXPECT_EQ(m.flag[0].ucIsSaturation, 1);
    // This is the first pixel of row 40, directly below the bright block, so the marking did not
    // spill over its edge.
    EXPECT_EQ(m.flag[40 * kW].ucIsSaturation, 0);
    EXPECT_EQ(m.flag[kN - 1].ucIsSaturation, 1);

    // Without an amplitude (gray-only frames) nothing is marked and every pixel counts.
    Module n;
    std::fill(n.gray.begin(), n.gray.end(), 800);
    // Unlike the phase call, which refuses a missing amplitude or missing flags, the gray call
    // accepts both as null. The level 800 then gives 1000 x 400 / 800 = 500.
    AE_INPARAS_GRAY in = n.Gray(1000);
    in.pusAmp = nullptr;
    in.pstFlag = nullptr;
    BBOOL update = 0;
    uint16_t next = 0;
    EXPECT_EQ(AE_AutoExposureTimeOfGray(&in, &update, &next), 0u);
    EXPECT_EQ(next, 500);
}

// With low set, only the limits 50 and 2000 apply; without it the value is first rounded to the
// nearest 50, ties upward (125 becomes 150). 3276850 is 65537 steps, which in 16 bits would wrap
// to 1 and give 50. INT32_MAX leaves no room in 32 bits for adding half a step.
TEST(AutoExposure, LimitsAndTheFiftyMicrosecondGrid) {
    struct Case {
        int32_t proposal;
        BBOOL low;
        uint16_t limited;
    } cases[] = {
        {137, 1, 137}, {137, 0, 150}, {124, 0, 100}, {125, 0, 150}, {30, 1, 50}, {30, 0, 50},
        {2100, 1, 2000}, {2020, 0, 2000}, {1999, 0, 2000},
        // Large proposals: the 16-bit step count must not wrap them to short times.
        {3'276'800 + 50, 0, 2000}, {3'300'000, 0, 2000}, {INT32_MAX, 0, 2000}, {INT32_MAX, 1, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposal);
        EXPECT_EQ(AE_LimitIntTime(c.proposal, c.low), c.limited);
    }
    // Low-exposure mode up to 125 us: a proposal of 187 stays 187; from 126 us on it is rounded.
    for (auto [t, next] : {std::pair<uint16_t, uint16_t>{100, 187}, {125, 187}, {126, 200}}) {
        // A new filter returns its first value unaveraged, so the output shows the rounding alone.
        // The current time t, not the proposal, selects the low-exposure mode.
        AE_INTFILTER f{};
        AE_InitFilterInfo(&f);
        BBOOL update = 0;
        uint16_t out = 0;
        AE_FinishProposal(&f, t, 187, &update, &out);
        EXPECT_EQ(out, next) << t;
    }
}

// The average covers the values held so far, up to five, and truncates: 3500 / 3 = 1166. The sixth
// value replaces the 1000: (2000 + 4 x 500) / 5 = 800.
TEST(AutoExposure, MovingAverageOfFiveAndResetAtFifty) {
    AE_INTFILTER f{};
    AE_InitFilterInfo(&f);
    EXPECT_EQ(f.iFilterIndex, -1);
    EXPECT_EQ(AE_FilterIntTime(&f, 1000), 1000);
    EXPECT_EQ(AE_FilterIntTime(&f, 2000), 1500);
    EXPECT_EQ(AE_FilterIntTime(&f, 500), 1166);
    EXPECT_EQ(AE_FilterIntTime(&f, 500), 1000);
    EXPECT_EQ(AE_FilterIntTime(&f, 500), 900);
    EXPECT_EQ(AE_FilterIntTime(&f, 500), 800) << "the oldest (1000) drops out";
    EXPECT_EQ(f.iFilterTotalFrms, 5);
    // 50 is the lower limit of the exposure time and empties the filter, so the older, longer
    // times no longer hold back later results.
    EXPECT_EQ(AE_FilterIntTime(&f, 50), 50);
    EXPECT_EQ(f.iFilterTotalFrms, 0);
    EXPECT_EQ(AE_FilterIntTime(&f, 700), 700) << "taken without averaging after a reset";

    // Through the module: a proposal that limits to 50 resets the phase filter.
    Module m;
    EXPECT_EQ(RunPhase(m, 1000).next, 2000);
    std::fill(m.amp.begin(), m.amp.end(), 200);
    EXPECT_EQ(RunPhase(m, 1000).next, 1500) << "(2000 + 1000) / 2";
    std::fill(m.amp.begin(), m.amp.end(), 4000);
    EXPECT_EQ(RunPhase(m, 100).next, 50) << "100 x 200 / 4000 limits to 50: reset";
    std::fill(m.amp.begin(), m.amp.end(), 100);
    // 300 x 200 / 100 = 600 comes out unaveraged. Had the filter kept 2000, 1000 and 50, the mean
    // would be 912.
    EXPECT_EQ(RunPhase(m, 300).next, 600);
}

// A difference of exactly 20 still counts as no change: 1030 and 1070 are kept, 1029 and 1071 are
// replaced. Without an update the time returned is the current one, not the proposal. 1050 is
// already on the 50 us grid, so rounding does not blur the edges.
TEST(AutoExposure, DeadBandOfTwentyMicroseconds) {
    for (auto [t, update] : {std::pair<uint16_t, BBOOL>{1030, 0}, {1070, 0}, {1029, 1}, {1071, 1}}) {
        AE_INTFILTER f{};
        AE_InitFilterInfo(&f);
        BBOOL u = 7;
        uint16_t next = 0;
        AE_FinishProposal(&f, t, 1050, &u, &next);
        EXPECT_EQ(u, update) << t;
        EXPECT_EQ(next, update == 1 ? 1050 : t) << t;
    }
}

TEST(AutoExposure, InputChecksAndTheSwitch) {
    Module m;
    struct Case {
        const char* what;
        // Each case starts from a valid record and breaks one field, so the status can be traced
        // to that field alone.
        void (*breakIt)(AE_INPARAS_PHASE&);
        uint32_t status;
    } cases[] = {
        {"width 641", [](AE_INPARAS_PHASE& in) { in.usWidth = 641; }, AE_FAIL_INVALID_INSIZE},
        {"height 0", [](AE_INPARAS_PHASE& in) { in.usHeight = 0; }, AE_FAIL_INVALID_INSIZE},
        {"no block", [](AE_INPARAS_PHASE& in) { in.pThisGlbBuffer = nullptr; }, AE_FAIL_INVALID_THIS_GLB_BUFFER},
        {"a phase missing", [](AE_INPARAS_PHASE& in) { in.pusPhases[2] = nullptr; }, AE_FAIL_INVALID_IN_PHASE_IMG},
        {"no amplitude", [](AE_INPARAS_PHASE& in) { in.pusAmp = nullptr; }, AE_FAIL_INVALID_IN_AMP_IMG},
        {"no flags", [](AE_INPARAS_PHASE& in) { in.pstFlag = nullptr; }, AE_FAIL_INVALID_INPUT_IMG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AE_INPARAS_PHASE in = m.Phase(1000);
        c.breakIt(in);
        BBOOL update = 7;
        uint16_t next = 0xBEEF;
        EXPECT_EQ(AE_AutoExposureTimeOfPhase(&in, &update, &next), c.status);
        // A refused call still writes the update flag; the time it leaves behind is not checked.
        EXPECT_EQ(update, 0);
    }
    BBOOL update = 7;
    uint16_t next = 0;
    EXPECT_EQ(AE_AutoExposureTimeOfPhase(nullptr, &update, &next), static_cast<uint32_t>(AE_FAIL_INVALID_INPARA));
    AE_INPARAS_GRAY gray = m.Gray(1000);
    gray.pusGray = nullptr;
    EXPECT_EQ(AE_AutoExposureTimeOfGray(&gray, &update, &next), static_cast<uint32_t>(AE_FAIL_INVALID_IN_GRAY_IMG));

    // Switched off: checked, the current time reported, no update and no statistics.
    m.vars().bEnableCorrect = 0;
    // None of the refused calls above got as far as the grid, so bHasSetBlock still being 0
    // afterwards also covers this frame.
    const Proposal off = RunPhase(m, 1000);
    EXPECT_EQ(off.status, 0u);
    EXPECT_EQ(off.update, 0);
    EXPECT_EQ(off.next, 1000);
    EXPECT_EQ(m.vars().bHasSetBlock, 0);
    // A block without variables.
    AE_GLBVAR* vars = m.block->pstGlbVars;
    // The pointer is only set aside and must be put back, because the module's destructor releases
    // the variables through the block.
    m.block->pstGlbVars = nullptr;
    EXPECT_EQ(RunPhase(m, 1000).status, static_cast<uint32_t>(AE_FAIL_INVALID_GLB_VARS_POINTER));
    m.block->pstGlbVars = vars;
}

TEST(AutoExposure, PhaseMeanImageMustHoldTheImage) {
    Module m;
    // This replaces the VGA-sized image from the constructor with one for 100 pixels, while the
    // frame needs 307200.
    AE_AllocateDynGlbBuffers(m.block, 100, nullptr);  // too small for VGA
    EXPECT_EQ(RunPhase(m, 1000).status, static_cast<uint32_t>(AE_FAIL_INVALID_ALLOCAT_BUFFER));
    AE_AllocateDynGlbBuffers(m.block, 0, nullptr);
    EXPECT_EQ(m.block->pusPhaseMeanImg, nullptr);
    EXPECT_EQ(RunPhase(m, 1000).status, static_cast<uint32_t>(AE_FAIL_INVALID_ALLOCAT_BUFFER));
}

// Uses a bare block instead of Module, because the defaults and byte counts have to be seen before
// a test setup changes them.
TEST(AutoExposureLifeCycle, LentOrOwnPhaseMeanAndTheByteCounts) {
    AE_GLB_BUFFERS* block = AE_AllocateFixGlbBuffers();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->uiFixBufferBytes, sizeof(AE_GLB_BUFFERS) + sizeof(AE_GLBVAR));
    AE_InitGlbVars(block);
    const AE_GLBVAR& v = *block->pstGlbVars;
    EXPECT_EQ(v.bEnableInitOnce, 1);
    EXPECT_EQ(v.bEnableCorrect, 0);
    EXPECT_EQ(v.usOverExposurePhaseThres, 240);
    EXPECT_EQ(v.usOverExposureGrayThres, 2000);
    EXPECT_EQ(v.usOptimalAmpl, 200);
    EXPECT_EQ(v.stIntTimeFilter_Phase.iFilterIndex, -1);
    EXPECT_EQ(v.stIntTimeFilter_Gray.iFilterIndex, -1);

    std::vector<uint16_t> lent(kN);
    // The vector owns this memory, so the block must not free it. bAllocate_PhaseMeanImg records
    // that, and the byte count covers only the statistics: 442 + 884 = 1326.
    AE_AllocateDynGlbBuffers(block, kN, lent.data());
    EXPECT_EQ(block->pusPhaseMeanImg, lent.data());
    EXPECT_EQ(block->bAllocate_PhaseMeanImg, 0);
    EXPECT_EQ(block->uiDynBufferBytes, 221u * 2 + 221u * 4);
    // Changing from lent to own memory adds 2 bytes per pixel, 614400, to the count; the release
    // below then has an image of its own to free.
    AE_AllocateDynGlbBuffers(block, kN, nullptr);
    EXPECT_EQ(block->bAllocate_PhaseMeanImg, 1);
    EXPECT_EQ(block->uiDynBufferBytes, 221u * 2 + 221u * 4 + 2u * kN);
    void* p = block;
    AE_ReleaseGlbBuffers(&p);
    EXPECT_EQ(p, nullptr);
    AE_ReleaseGlbBuffers(&p);  // nothing left

    // The fixed part consists of the block and its variables. Failing the first or the second
    // allocation must give null, not a half-built block.
    for (long fail = 0; fail < 2; ++fail) {
        GLB_FailAllocationAfter(fail);
        EXPECT_EQ(AE_AllocateFixGlbBuffers(), nullptr) << fail;
        // Disarms the failure hook, which would otherwise reach into allocations made after this
        // test.
        GLB_FailAllocationAfter(-1);
    }
}

}  // namespace
