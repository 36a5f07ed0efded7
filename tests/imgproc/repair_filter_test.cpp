/*
 * Checks the fly-pixel and low-confidence repairs, which rewrite marked pixels of a 16-bit image
 * from the extremes of their valid neighbours. Flat, Random and Centre build the image, flag and
 * confidence planes, RunRepair allocates the work buffers and repairs those planes in place, and
 * ExpectSame compares the result with Reference or with a copy kept from before. Reference and
 * RunRepair both take their window from LimitedWindow, so the rule and the buffer sizes follow the
 * same limit. The hand-worked tests use 3 x 3 images where only the centre result matters.
 */
#include "imgproc/repair_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imgproc/filter_window.h"

namespace {

struct Planes {
    std::vector<uint16_t> img;
    std::vector<FLAG_PIXEL> flag;
    std::vector<uint8_t> conf;
};

// Unpacks the flags to plain bytes, so two planes can be compared and printed by value.
std::vector<uint8_t> Bytes(const std::vector<FLAG_PIXEL>& f) {
    std::vector<uint8_t> out;
    for (const FLAG_PIXEL& x : f) out.push_back(x.ucFlagValue);
    return out;
}

Planes Flat(int w, int h, uint16_t value, uint8_t flag) {
    Planes p;
    p.img.assign(static_cast<size_t>(w) * h, value);
    p.flag.assign(p.img.size(), FLAG_PIXEL{});
    for (auto& f : p.flag) f.ucFlagValue = flag;
    // 7 is the confidence a test finds where no repair wrote one; the low-confidence tests pass
    // other values such as 42 or 51.
    p.conf.assign(p.img.size(), 7);
    return p;
}

// Values with zeros among them and every flag bit set now and then.
Planes Random(int w, int h, std::mt19937& rng) {
    Planes p = Flat(w, h, 0, 0);
    std::uniform_int_distribution<int> value(0, 3000), pct(0, 99), conf(0, 255);
    for (size_t i = 0; i < p.img.size(); ++i) {
        p.img[i] = pct(rng) < 10 ? 0 : static_cast<uint16_t>(value(rng));
        // Bits are drawn independently at 22 percent, so about 47 percent of neighbours pass the
        // three-bit fly mask and 61 percent the two-bit low-confidence mask. Windows thus mix
        // valid and invalid pixels.
        uint8_t f = 0;
        for (int b = 0; b < 8; ++b)
            if (pct(rng) < 22) f |= static_cast<uint8_t>(1 << b);
        p.flag[i].ucFlagValue = f;
        p.conf[i] = static_cast<uint8_t>(conf(rng));
    }
    return p;
}

struct Window {
    int w, h, rw, rh;
};

Window LimitedWindow(int rW, int rH) {
    Window win{2 * rW + 1, 2 * rH + 1, 0, 0};
    // The call may shrink the window, so the radii are taken from its result and not from rW and
    // rH. Radii 11, 11 ask for 23 x 23 = 529 positions; limited to 23 x 19 = 437, the vertical
    // radius becomes 9.
    IF_GetLimitedFilterWinSize(&win.w, &win.h, 441);
    win.rw = win.w >> 1;
    win.rh = win.h >> 1;
    return win;
}

// Straight from the rules, with edge pixels repeated outward by clamping coordinates and every
// read taken from the planes as they were before the call.
Planes Reference(bool fly, const Planes& in, int W, int H, RECT16S roi, int rW, int rH, uint8_t th) {
    Planes out = in;
    const Window win = LimitedWindow(rW, rH);
    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        for (int x = roi.sXL; x <= roi.sXR; ++x) {
            const int i = y * W + x;
            const uint8_t own = in.flag[i].ucFlagValue;
            // Pixels without the mark of this repair keep their value, flag and confidence.
            if ((own & (fly ? 0x10 : 0x01)) == 0) continue;
            // The start values lie at the opposite ends of the range, so the first valid neighbour
            // replaces both; count tells an empty window from one holding only zeros.
            int count = 0, mx = 0, mn = 65535;
            for (int dy = -win.rh; dy < win.h - win.rh; ++dy) {
                for (int dx = -win.rw; dx < win.w - win.rw; ++dx) {
                    // This skips the centre by offset only. At a border, clamping can lead back to
                    // the same pixel, but its own mark is part of the mask below, so it is
                    // rejected there.
                    if (dx == 0 && dy == 0) continue;
                    const int q = std::clamp(y + dy, 0, H - 1) * W + std::clamp(x + dx, 0, W - 1);
                    // A neighbour is invalid for the fly repair with 0x40, 0x10 or 0x08 set, for
                    // the other with 0x40 or 0x01. Flags come from the input, so a 0x40 added
                    // during this pass does not affect later pixels.
                    if (in.flag[q].ucFlagValue & (fly ? 0x58 : 0x41)) continue;
                    mx = std::max<int>(mx, in.img[q]);
                    mn = std::min<int>(mn, in.img[q]);
                    ++count;
                }
            }
            if (fly) {
                // With no valid neighbour the value stays and 0x40 is added. Otherwise the nearer
                // extreme wins, and the strict comparison gives a tie to the minimum.
                if (count == 0)
                    out.flag[i].ucFlagValue |= 0x40;
                else
                    out.img[i] = std::abs(in.img[i] - mx) < std::abs(in.img[i] - mn) ? mx : mn;
            } else if (mx > 0) {
                // The largest valid neighbour replaces the value whatever the distance, and the
                // confidence becomes th; the flag is left as it was.
                out.img[i] = static_cast<uint16_t>(mx);
                out.conf[i] = th;
            }
        }
    }
    return out;
}

// Runs one repair with buffers of exactly the documented sizes, so that a sanitizer sees any
// access past them.
void RunRepair(bool fly, Planes& p, int W, int H, RECT16S roi, int rW, int rH, uint8_t th, int team) {
    const Window win = (rW >= 1 && rH >= 1) ? LimitedWindow(rW, rH) : Window{1, 1, 0, 0};
    // The expanded planes add a border of one radius on each side: a 13 x 9 image with a 3 x 3
    // window needs 15 x 11 elements.
    std::vector<uint16_t> expImg(static_cast<size_t>(W + win.w - 1) * (H + win.h - 1));
    std::vector<FLAG_PIXEL> expFlag(expImg.size());
    // One entry per window position except the centre, 8 for 3 x 3; the lower bound of 1 keeps the
    // table from being empty.
    std::vector<int> table(std::max(win.w * win.h - 1, 1));
    if (fly)
        IF_ImageMaxFilter16US_RepairFlyPoint(p.img.data(), expImg.data(), p.flag.data(), expFlag.data(),
                                             table.data(), W, H, roi, rW, rH, team);
    else
        IF_ImageMaxFilter16US_RepairLowConfi(p.img.data(), expImg.data(), p.flag.data(), expFlag.data(),
                                             p.conf.data(), table.data(), W, H, roi, rW, rH, th, team);
}

// All three planes are compared, so a stray write to a flag or confidence fails the test even when
// the image is right.
void ExpectSame(const Planes& a, const Planes& b) {
    EXPECT_EQ(a.img, b.img);
    EXPECT_EQ(Bytes(a.flag), Bytes(b.flag));
    EXPECT_EQ(a.conf, b.conf);
}

TEST(RepairFilter, BothRepairsEqualTheRuleOnRandomFlagsAtAnyTeamSize) {
    struct Case {
        int w, h;
        RECT16S roi;  // as passed
        int rw, rh;
    };
    const Case cases[] = {
        {13, 9, {0, 0, 12, 8}, 1, 1},    // whole image: every border replicated
        {31, 17, {4, 3, 25, 12}, 2, 2},  // interior, windows stay in the image
        {31, 17, {0, 5, 9, 16}, 2, 1},   // touching the left and bottom edges
        {9, 21, {2, 1, 8, 20}, 1, 3},
        {30, 20, {0, 0, 40, 40}, 11, 11},  // past the image: whole image, window 23 x 19 limited
        {3, 3, {0, 0, 9, 9}, 3, 3},        // window larger than the whole image
    };
    std::mt19937 rng(4);
    for (const Case& c : cases) {
        for (bool fly : {true, false}) {
            const Planes in = Random(c.w, c.h, rng);
            RECT16S whole = c.roi;
            // Reference uses the region literally, so one reaching past the image is replaced by
            // the whole image first. In the last case the passed region is 10 wide and holds the 7
            // x 7 window, though the image is only 3 wide.
            if (whole.sXR >= c.w || whole.sYB >= c.h) whole = {0, 0, int16_t(c.w - 1), int16_t(c.h - 1)};
            const Planes want = Reference(fly, in, c.w, c.h, whole, c.rw, c.rh, 99);
            for (int team : {1, 3}) {
                SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.rw << "," << c.rh
                                                << (fly ? " fly" : " low-confidence") << " team " << team);
                Planes got = in;
                RunRepair(fly, got, c.w, c.h, c.roi, c.rw, c.rh, 99, team);
                ExpectSame(got, want);
            }
        }
    }
}

// A 3 x 3 image whose centre is the only marked pixel.
Planes Centre(uint16_t centre, uint8_t centreFlag, std::vector<uint16_t> around, uint8_t aroundFlag) {
    Planes p = Flat(3, 3, 0, aroundFlag);
    // The neighbours are filled in row order around index 4, so around[3] is left of the centre
    // and around[4] right of it.
    for (int i = 0, k = 0; i < 9; ++i)
        if (i != 4) p.img[i] = around[k++];
    p.img[4] = centre;
    p.flag[4].ucFlagValue = centreFlag;
    return p;
}

TEST(RepairFilter, FlyPixelTakesTheNearerExtremeWithTiesToTheSmaller) {
    const std::vector<uint16_t> around = {1000, 1010, 1000, 1010, 1010, 1000, 1010, 1000};
    // The extremes are 1000 and 1010. 1008 is 2 from the upper and 8 from the lower; 1005 is 5
    // from both and takes 1000; 2000 lies outside the range and still takes 1010.
    for (auto [v, want] : {std::pair{1008, 1010}, {1005, 1000}, {1002, 1000}, {2000, 1010}}) {
        Planes p = Centre(static_cast<uint16_t>(v), 0x10, around, 0);
        RunRepair(true, p, 3, 3, {0, 0, 2, 2}, 1, 1, 0, 1);
        EXPECT_EQ(p.img[4], want) << v;
        EXPECT_EQ(p.flag[4].ucFlagValue, 0x10) << "a repaired pixel keeps its flag";
    }
}

TEST(RepairFilter, NeighbourFlagsAreTestedByValue) {
    // For each single neighbour bit: does it make the neighbour invalid for the fly repair, for
    // the low-confidence repair?
    struct Case {
        // Set on all eight neighbours at once, so they are either all valid or all invalid.
        uint8_t bit;
        bool flyInvalid, lowConfiInvalid;
    };
    const Case cases[] = {{0x01, false, true}, {0x02, false, false}, {0x04, false, false},
                          {0x08, true, false}, {0x10, true, false},  {0x20, false, false},
                          {0x40, true, true},  {0x80, false, false}};
    const std::vector<uint16_t> around(8, 900);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bit));
        Planes fly = Centre(500, 0x10, around, c.bit);
        RunRepair(true, fly, 3, 3, {0, 0, 2, 2}, 1, 1, 0, 1);
        EXPECT_EQ(fly.img[4], c.flyInvalid ? 500 : 900);
        // 0x50 is the centre's own 0x10 plus the 0x40 that reports an empty window.
        EXPECT_EQ(fly.flag[4].ucFlagValue, c.flyInvalid ? 0x50 : 0x10);

        // A neighbour that is itself marked 0x01 gets repaired too; only the centre matters here.
        Planes low = Centre(500, 0x01, around, c.bit);
        RunRepair(false, low, 3, 3, {0, 0, 2, 2}, 1, 1, 42, 1);
        EXPECT_EQ(low.img[4], c.lowConfiInvalid ? 500 : 900);
        EXPECT_EQ(low.conf[4], c.lowConfiInvalid ? 7 : 42);
        // Unlike the fly repair, this one adds no flag when it finds no valid neighbour.
        EXPECT_EQ(low.flag[4].ucFlagValue, 0x01);
    }
}

TEST(RepairFilter, LowConfidenceNeedsAValidNeighbourAboveZero) {
    Planes p = Centre(500, 0x01, {0, 0, 0, 0, 900, 0, 0, 0}, 0);
    RunRepair(false, p, 3, 3, {0, 0, 2, 2}, 1, 1, 51, 1);
    EXPECT_EQ(p.img[4], 900);
    EXPECT_EQ(p.conf[4], 51);

    // Zero neighbours are valid but leave the maximum at 0, so the centre keeps 500 and its
    // confidence stays 7 instead of 51.
    Planes zeros = Centre(500, 0x01, std::vector<uint16_t>(8, 0), 0);
    const Planes before = zeros;
    RunRepair(false, zeros, 3, 3, {0, 0, 2, 2}, 1, 1, 51, 1);
    ExpectSame(zeros, before);
}

TEST(RepairFilter, BadArgumentsLeaveEveryPlaneUnchanged) {
    std::mt19937 rng(9);
    Planes in = Random(8, 6, rng);
    for (auto& f : in.flag) f.ucFlagValue |= 0x11;  // every pixel would be repaired
    struct Case {
        const char* what;
        RECT16S roi;
        int rw, rh;
    };
    // Windows are 2r + 1 wide: radius 2 needs 5 columns where the region 0..3 has 4, and radius 1
    // needs 3 rows where 0..1 has 2.
    const Case cases[] = {
        {"radii 0", {0, 0, 7, 5}, 0, 0},
        {"one radius 0", {0, 0, 7, 5}, 2, 0},
        {"two negative radii", {0, 0, 7, 5}, -1, -1},
        {"window wider than the region", {0, 0, 3, 5}, 2, 1},
        {"window higher than the region", {0, 0, 7, 1}, 1, 1},
        {"the all-zero region is one pixel wide", {0, 0, 0, 0}, 1, 1},
        {"inverted region", {7, 0, 0, 5}, 1, 1},
    };
    for (const Case& c : cases) {
        for (bool fly : {true, false}) {
            SCOPED_TRACE(c.what);
            Planes got = in;
            RunRepair(fly, got, 8, 6, c.roi, c.rw, c.rh, 1, 2);
            ExpectSame(got, in);
        }
    }
    // Null planes and sizes.
    Planes got = in;
    // Sizes for an 8 x 6 image and a 3 x 3 window: (8 + 2) x (6 + 2) expanded pixels and 8
    // offsets. The filters are called directly because RunRepair cannot pass a null plane.
    std::vector<uint16_t> expImg(10 * 8);
    std::vector<FLAG_PIXEL> expFlag(expImg.size());
    std::vector<int> table(8);
    const RECT16S roi{0, 0, 7, 5};
    IF_ImageMaxFilter16US_RepairFlyPoint(got.img.data(), nullptr, got.flag.data(), expFlag.data(),
                                         table.data(), 8, 6, roi, 1, 1);
    IF_ImageMaxFilter16US_RepairFlyPoint(got.img.data(), expImg.data(), got.flag.data(), expFlag.data(),
                                         nullptr, 8, 6, roi, 1, 1);
    // The product of the two negative sizes is still 48, so a test of the product alone would not
    // notice them.
    IF_ImageMaxFilter16US_RepairFlyPoint(got.img.data(), expImg.data(), got.flag.data(), expFlag.data(),
                                         table.data(), -8, -6, roi, 1, 1);
    IF_ImageMaxFilter16US_RepairLowConfi(got.img.data(), expImg.data(), got.flag.data(), expFlag.data(),
                                         nullptr, table.data(), 8, 6, roi, 1, 1, 9);
    IF_ImageMaxFilter16US_RepairLowConfi(got.img.data(), expImg.data(), nullptr, expFlag.data(),
                                         got.conf.data(), table.data(), 8, 6, roi, 1, 1, 9);
    ExpectSame(got, in);
}

}  // namespace
