#include "median_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "filter_window.h"
#include "pixel_buffers.h"

namespace {

struct Offset {
    int dx, dy;
};

// Elliptic window positions (the table itself is checked in filter_window_test).
std::vector<Offset> EllipsePositions(int winW, int winH) {
    constexpr int kRow = 1000;
    std::vector<int> t(winW * winH);
    int n = 0;
    IF_CalcCoorShiftInFilterWin_Ellipse(t.data(), &n, kRow, winW >> 1, winH >> 1, winW, winH);
    std::vector<Offset> out;
    for (int i = 0; i < n; ++i) {
        const int dy = (t[i] + kRow / 2 + 100 * kRow) / kRow - 100;
        out.push_back({t[i] - dy * kRow, dy});
    }
    return out;
}

template <class T>
T At(const std::vector<T>& img, int w, int h, int x, int y) {  // edge pixels repeated outward
    return img[std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1)];
}

// What the kernel pair yields for the values in table order: the lower middle value for pixels
// filtered in blocks (N = 2, 4), the first table position left out for N = 6, 8, 10.
template <class T>
T MedianRule(std::vector<T> v, bool inBlock) {
    const int n = static_cast<int>(v.size());
    if (n == 6 || n == 8 || n == 10) v.erase(v.begin());
    std::sort(v.begin(), v.end());
    if ((n == 2 || n == 4) && inBlock) return v[n / 2 - 1];
    if (n == 6 || n == 8 || n == 10) return v[(n - 1) / 2];
    return v[n / 2];
}

// Brute-force reference of the 16-bit medians for the region as passed.
std::vector<uint16_t> ReferenceMedian(const std::vector<uint16_t>& img, int w, int h, RECT16S r,
                                      int winW, int winH, int th = 1 << 30) {
    std::vector<uint16_t> out = img;
    if (winW > r.sXR - r.sXL + 1 || winH > r.sYB - r.sYT + 1) return out;
    const bool valid =
        r.sXL >= 0 && r.sXR < w && r.sYT >= 0 && r.sYB < h && (r.sXL | r.sXR | r.sYT | r.sYB) != 0;
    if (!valid) r = RECT16S{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    const auto pos = EllipsePositions(winW, winH);
    const int blockCols = (r.sXR - r.sXL + 1) / 8 * 8;
    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            std::vector<uint16_t> v;
            for (const Offset& o : pos) v.push_back(At(img, w, h, x + o.dx, y + o.dy));
            const uint16_t m = MedianRule(v, x - r.sXL < blockCols);
            const uint16_t p = img[y * w + x];
            if (std::abs(m - p) <= th) out[y * w + x] = m;
        }
    }
    return out;
}

std::vector<uint16_t> RandomImage(int w, int h, unsigned seed, int maxValue = 65535) {
    return qo_test::RandomPixels<uint16_t>(static_cast<std::size_t>(w) * h, seed, 0, maxValue);
}

// Regions touching each border of the image, the whole image and an interior one.
std::vector<RECT16S> RegionsAtEveryBorder(int w, int h) {
    const auto s = [](int v) { return static_cast<int16_t>(v); };
    return {{0, 0, s(w - 1), s(h - 1)},        {0, 2, s(w - 3), s(h - 3)},
            {2, 0, s(w - 1), s(h - 4)},        {3, 3, s(w - 1), s(h - 1)},
            {1, s(h - 8), s(w - 2), s(h - 1)}, {4, 4, s(w - 5), s(h - 5)}};
}

// Scratch planes of the sizes the post-processing handle allocates for a w x h frame (a copy
// plane with a 10-pixel border, a confidence plane of w x h bytes, a point-cloud plane of 16 bytes
// per pixel, a 16-bit temporary plane), each between guard bytes. The _PP filter borrows the copy,
// confidence and point-cloud planes; _SelectedNear the copy and the temporary plane.
class GuardedScratch {
public:
    GuardedScratch(int w, int h) {
        const std::size_t n = static_cast<std::size_t>(w) * h;
        const std::size_t expanded = static_cast<std::size_t>(w + 20) * (h + 20);
        planes_.reserve(4);  // the planes stay where they are
        auto* copy = reinterpret_cast<uint16_t*>(Plane(4 * expanded));
        uint8_t* table = Plane(n);
        uint8_t* windows = Plane(16 * n);
        uint8_t* nearTable = Plane(2 * n);
        pp_ = {copy, 4 * expanded, table, n, windows, 16 * n};
        near_ = {copy, 4 * expanded, nearTable, 2 * n, nullptr, 0};
    }
    IF_MEDIAN_SCRATCH& pp() { return pp_; }
    IF_MEDIAN_SCRATCH& near() { return near_; }
    bool GuardsIntact() const {
        return std::all_of(planes_.begin(), planes_.end(), [](const auto& p) { return p.GuardsIntact(); });
    }

private:
    static constexpr std::size_t kGuard = 64;  // keeps the plane 16-byte aligned
    static constexpr uint8_t kSentinel = 0xA5;
    uint8_t* Plane(std::size_t bytes) { return planes_.emplace_back(bytes, kSentinel, kGuard).data(); }
    std::vector<qo_test::Guarded<uint8_t>> planes_;
    IF_MEDIAN_SCRATCH pp_{};
    IF_MEDIAN_SCRATCH near_{};
};

}  // namespace

// Every window size 2x2 .. 7x7 and 7x3, regions at every border, widths congruent 0..7 mod 8,
// 1 and 3 threads: the filter equals the brute-force reference, including the block/tail split.
TEST(MedianFilter, EqualsBruteForceEllipticReference) {
    std::vector<std::pair<int, int>> windows{{7, 3}};
    for (int ww = 2; ww <= 7; ++ww) {
        for (int wh = 2; wh <= 7; ++wh) windows.emplace_back(ww, wh);
    }
    const int h = 13;
    for (int rem = 0; rem < 8; ++rem) {
        const int w = 16 + rem;
        const auto img = RandomImage(w, h, 100 + rem, rem % 2 ? 65535 : 20);
        for (const RECT16S& r : RegionsAtEveryBorder(w, h)) {
            for (const auto& [ww, wh] : windows) {
                const auto expect = ReferenceMedian(img, w, h, r, ww, wh);
                for (int team : {1, 3}) {
                    auto got = img;
                    IF_ImageMedianFilter(got.data(), w, h, r, ww, wh, team);
                    ASSERT_EQ(got, expect)
                        << "w=" << w << " win " << ww << "x" << wh << " region " << r.sXL << ","
                        << r.sYT << "," << r.sXR << "," << r.sYB << " team " << team;
                }
            }
        }
    }
}

// A region at the right edge of an image 32767 pixels wide: the region grown by the radii passes
// the 16-bit bound, and its windows must still take the replicated edge, not read past the image.
TEST(MedianFilter, RegionAtTheEdgeOfTheWidestImage) {
    const int w = 32767, h = 3;
    const auto img = RandomImage(w, h, 21);
    for (const auto& [ww, wh] : {std::pair{5, 1}, std::pair{5, 3}}) {
        const RECT16S r{32700, 0, 32766, static_cast<int16_t>(wh - 1)};
        auto got = img;
        IF_ImageMedianFilter(got.data(), w, h, r, ww, wh, 2);
        EXPECT_EQ(got, ReferenceMedian(img, w, h, r, ww, wh)) << ww << "x" << wh;
    }
}

TEST(MedianFilter, KernelQuirksOfBlockAndTailPixels) {
    // A 2x2 window takes the pixel, the one above and the one left: the median of three.
    // Table of 4 values 1, 2, 3, 4 (a 1x4 column window): blocks take 2, the tail 3.
    const int w = 11, h = 4;
    std::vector<uint16_t> img(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) img[y * w + x] = static_cast<uint16_t>(y + 1);
    }
    auto got = img;
    IF_ImageMedianFilter(got.data(), w, h, RECT16S{0, 0, 10, 3}, 1, 4);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(got[2 * w + x], 2) << x;
    for (int x = 8; x < w; ++x) EXPECT_EQ(got[2 * w + x], 3) << x;
}

TEST(MedianFilter, LeavesImageUnchangedOnBadArguments) {
    const int w = 12, h = 9;
    const auto img = RandomImage(w, h, 7);
    struct Case {
        RECT16S r;
        int ww, wh;
    };
    const Case cases[] = {{{0, 0, 0, 0}, 3, 3},   // the zero region is too small, not "whole"
                          {{2, 2, 5, 8}, 5, 5},   // region 4 wide, window 5
                          {{0, 0, 11, 8}, 1, 1},  // window of one pixel
                          {{0, 0, 11, 8}, -3, 3}};
    for (const Case& c : cases) {
        auto got = img;
        IF_ImageMedianFilter(got.data(), w, h, c.r, c.ww, c.wh);
        EXPECT_EQ(got, img) << c.ww << "x" << c.wh;
    }
    IF_ImageMedianFilter(nullptr, w, h, RECT16S{0, 0, 11, 8}, 3, 3);
}

// 1 x N and N x 1 images: a region reaching past the image stands for the whole image, whose
// windows then read the repeated edge pixels only (ASan checks nothing else is touched).
TEST(MedianFilter, SinglePixelWideImages) {
    const RECT16S past{0, 0, 300, 300};
    for (const auto& [w, h] : {std::pair{1, 200}, std::pair{200, 1}, std::pair{1, 1}}) {
        const auto img = RandomImage(w, h, 11);
        for (const auto& [ww, wh] : {std::pair{3, 3}, std::pair{5, 5}, std::pair{2, 2}}) {
            auto got = img;
            IF_ImageMedianFilter(got.data(), w, h, past, ww, wh, 3);
            EXPECT_EQ(got, ReferenceMedian(img, w, h, past, ww, wh)) << w << "x" << h;
            // Five points of a one-pixel-wide image hold the pixel three times: no change.
            const std::vector<int32_t> i32(img.begin(), img.end());
            auto got32 = i32;
            IF_ImageMedianFilter_INT3X3(got32.data(), w, h, past, 3);
            EXPECT_EQ(got32, i32);
            if (w * h == 1) continue;  // no scratch plane of a one-pixel frame holds a window
            GuardedScratch scratch(w, h);
            auto near = img;
            FLAG_PIXEL flag{};
            IF_ImageMedianFilter_SelectedNear(near.data(), &flag, &scratch.near(), w, h, past, ww,
                                              wh, 65535, 3);
            EXPECT_EQ(near, got);
            EXPECT_TRUE(scratch.GuardsIntact());
        }
    }
}

TEST(MedianFilterPP, EqualsPlainFilterAndStaysInsideScratch) {
    const int h = 10;
    for (int w : {9, 16, 21}) {
        const auto img = RandomImage(w, h, 3 + w);
        for (const RECT16S& r : RegionsAtEveryBorder(w, h)) {
            for (const auto& [ww, wh] : {std::pair{3, 3}, std::pair{5, 5}, std::pair{4, 2}}) {
                auto expect = img;
                IF_ImageMedianFilter(expect.data(), w, h, r, ww, wh, 1);
                for (int team : {1, 3}) {
                    GuardedScratch scratch(w, h);
                    auto got = img;
                    IF_ImageMedianFilter_PP(got.data(), &scratch.pp(), w, h, r, ww, wh, team);
                    EXPECT_EQ(got, expect) << w << " " << ww << "x" << wh << " team " << team;
                    EXPECT_TRUE(scratch.GuardsIntact());
                }
            }
        }
    }
}

TEST(MedianFilterPP, RefusesWhatTheScratchCannotHold) {
    const int w = 8, h = 8;
    const auto img = RandomImage(w, h, 5);
    const RECT16S whole{0, 0, 7, 7};
    // 7x7: 29 offsets of 4 bytes do not fit the 64-byte confidence plane of an 8x8 frame.
    {
        GuardedScratch scratch(w, h);
        auto got = img;
        IF_ImageMedianFilter_PP(got.data(), &scratch.pp(), w, h, whole, 7, 7);
        EXPECT_EQ(got, img);
        EXPECT_TRUE(scratch.GuardsIntact());
        FLAG_PIXEL flag{};
        IF_ImageMedianFilter_SelectedNear(got.data(), &flag, &scratch.near(), w, h, whole, 7, 7, 9);
        EXPECT_EQ(got, img);  // 29 offsets and 261 window values do not fit pusTemp's 128 bytes
        EXPECT_TRUE(scratch.GuardsIntact());
    }
    // Missing planes: the table and window planes are needed always, the copy plane only for
    // replicated borders (an interior region then gets a copy of the filter's own).
    const RECT16S inner{2, 2, 5, 5};
    auto expectInner = img;
    IF_ImageMedianFilter(expectInner.data(), w, h, inner, 3, 3);
    struct Case {
        int missing;
        RECT16S r;
        bool filters;
    };
    const Case cases[] = {
        {0, whole, false}, {0, inner, true}, {1, inner, false}, {2, inner, false}};
    for (const Case& c : cases) {
        GuardedScratch scratch(w, h);
        auto& b = scratch.pp();
        if (c.missing == 0) b.pusCopy = nullptr;
        if (c.missing == 1) b.pTable = nullptr;
        if (c.missing == 2) b.pWindows = nullptr;
        auto got = img;
        IF_ImageMedianFilter_PP(got.data(), &b, w, h, c.r, 3, 3);
        EXPECT_EQ(got, c.filters ? expectInner : img) << c.missing;
    }
    auto got = img;
    IF_ImageMedianFilter_PP(got.data(), nullptr, w, h, whole, 3, 3);
    EXPECT_EQ(got, img);
}

TEST(MedianFilterSelectedNear, KeepsPixelsFarFromTheirMedian) {
    const int h = 11;
    for (int w : {13, 16, 19}) {
        const auto img = RandomImage(w, h, 40 + w, 300);
        for (const RECT16S& r : RegionsAtEveryBorder(w, h)) {
            for (int th : {1, 10, 150}) {
                const auto expect = ReferenceMedian(img, w, h, r, 3, 3, th);
                for (int team : {1, 3}) {
                    GuardedScratch scratch(w, h);
                    FLAG_PIXEL flag{};
                    auto got = img;
                    IF_ImageMedianFilter_SelectedNear(got.data(), &flag, &scratch.near(), w, h, r,
                                                      3, 3, th, team);
                    EXPECT_EQ(got, expect) << w << " th " << th << " team " << team;
                    EXPECT_TRUE(scratch.GuardsIntact());
                }
            }
        }
    }
    // A flat 100 with one pixel 50 above and one 5 above; threshold 10.
    const int w = 12;
    std::vector<uint16_t> img(w * h, 100);
    img[3 * w + 3] = 150;
    img[7 * w + 9] = 105;
    GuardedScratch scratch(w, h);
    FLAG_PIXEL flag{};
    auto got = img;
    IF_ImageMedianFilter_SelectedNear(got.data(), &flag, &scratch.near(), w, h,
                                      RECT16S{0, 0, 11, 10}, 3, 3, 10);
    EXPECT_EQ(got[3 * w + 3], 150);
    EXPECT_EQ(got[7 * w + 9], 100);
    // Threshold 0, a null flag plane: nothing changes. Above 65535: every pixel takes its median.
    got = img;
    IF_ImageMedianFilter_SelectedNear(got.data(), &flag, &scratch.near(), w, h,
                                      RECT16S{0, 0, 11, 10}, 3, 3, 0);
    IF_ImageMedianFilter_SelectedNear(got.data(), nullptr, &scratch.near(), w, h,
                                      RECT16S{0, 0, 11, 10}, 3, 3, 10);
    EXPECT_EQ(got, img);
    const auto wide = RandomImage(w, h, 9);
    got = wide;
    IF_ImageMedianFilter_SelectedNear(got.data(), &flag, &scratch.near(), w, h,
                                      RECT16S{0, 0, 11, 10}, 3, 3, 1 << 20);
    EXPECT_EQ(got, ReferenceMedian(wide, w, h, RECT16S{0, 0, 11, 10}, 3, 3));
}

TEST(MedianFilterInt3x3, EqualsFivePointReference) {
    const int h = 9;
    std::mt19937 rng(17);
    // Values beyond 16 bits everywhere; the whole signed 16-bit range, where rows may take a
    // narrower path; and that range with a plus of one value just outside it, which is then the
    // median at the plus's centre and must come out whole.
    struct Values {
        int32_t lo, hi;
        int plusRow;
        int32_t plus;
    };
    const Values values[] = {{-200000, 200000, -1, 0}, {-32768, 32767, -1, 0}, {-32768, 32767, 4, 32768},
                             {-32768, 32767, 0, -32769}, {-32768, 32767, 8, 40000}};
    // Narrow widths for the tails; 2048 and 2050 columns on either side of the widest row ring
    // a thread keeps on its stack.
    for (const Values& val : values)
    for (int w : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 25, 2048, 2050}) {
        std::uniform_int_distribution<int32_t> d(val.lo, val.hi);
        std::vector<int32_t> img(w * h);
        for (auto& p : img) p = d(rng);
        if (val.plusRow >= 0) {
            const int cx = w / 2, cy = val.plusRow;
            for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}})
                if (cx + dx >= 0 && cx + dx < w && cy + dy >= 0 && cy + dy < h) img[(cy + dy) * w + cx + dx] = val.plus;
        }
        const auto s = [](int v) { return static_cast<int16_t>(v); };
        for (const RECT16S& r : {RECT16S{0, 0, s(w - 1), s(h - 1)}, RECT16S{1, 1, s(w - 1), 5},
                                 RECT16S{0, 3, 2, s(h - 1)}}) {
            auto expect = img;
            const bool tooSmall = r.sXR - r.sXL < 2 || r.sYB - r.sYT < 2;
            for (int y = r.sYT; y <= r.sYB && !tooSmall; ++y) {
                for (int x = r.sXL; x <= r.sXR; ++x) {
                    std::vector<int32_t> v{At(img, w, h, x, y - 1), At(img, w, h, x - 1, y),
                                           At(img, w, h, x, y), At(img, w, h, x + 1, y),
                                           At(img, w, h, x, y + 1)};
                    std::sort(v.begin(), v.end());
                    expect[y * w + x] = v[2];
                }
            }
            for (int team : {1, 3}) {
                auto got = img;
                IF_ImageMedianFilter_INT3X3(got.data(), w, h, r, team);
                EXPECT_EQ(got, expect) << "w=" << w << " team " << team << " values " << val.lo << ".." << val.hi;
            }
        }
        auto got = img;
        IF_ImageMedianFilter_INT3X3(got.data(), w, h, RECT16S{0, 0, 1, s(h - 1)});
        EXPECT_EQ(got, img);  // region 2 wide
    }
}
