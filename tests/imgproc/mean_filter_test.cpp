/*
 * Compares box, selected and running 3 x 3 mean filters, all working in place, with slow
 * references that read an untouched copy of the image. The random inputs are seeded, and guarded
 * buffers show writes outside the image. The families treat borders differently: the box and
 * selected means cut the window at the region, while the running mean reads past the region and
 * repeats pixels only at the image edge. The last tests call the running mean's helper steps
 * directly, in the order of row cache, column sums, then moving on by one row.
 */
#include "mean_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "pixel_buffers.h"

namespace {

using qo_test::Guarded;

// A region that reaches outside the image, or whose bounds are all zero, is replaced by the whole
// image. Inverted bounds inside the image pass through unchanged and give loops that never run.
RECT16S Working(RECT16S r, int w, int h) {
    // The OR is reached only when no bound is negative, so it is zero exactly when all four are
    // zero.
    const bool valid =
        r.sXL >= 0 && r.sXR < w && r.sYT >= 0 && r.sYB < h && (r.sXL | r.sXR | r.sYT | r.sYB) != 0;
    return valid ? r : RECT16S{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
}

// Caps the window at 441 pixels by keeping the width where possible and reducing the height. 25 x
// 25 becomes 25 x 17, since 441 / 25 = 17, and 500 x 1 becomes 441 x 1. Width is limited first, so
// the height never drops to 0.
void LimitWindow(int& ww, int& wh) {
    if (ww * wh <= 441) return;
    ww = std::min(ww, 441);
    wh = 441 / ww;
}

// Calls f(x, y, xl, yt, xr, yb) for every region pixel with its window cut to the region.
template <class F>
void ForEachCutWindow(RECT16S r, int ww, int wh, F f) {
    // An even window reaches one pixel further left and up than right and down: width 4 covers x -
    // 2 to x + 1, while width 3 covers x - 1 to x + 1.
    const int rW = ww >> 1, rH = wh >> 1;
    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            f(x, y, std::max<int>(x - rW, r.sXL), std::max<int>(y - rH, r.sYT),
              std::min<int>(x - rW + ww - 1, r.sXR), std::min<int>(y - rH + wh - 1, r.sYB));
        }
    }
}

// Box mean reference. Sums run along each row as the filter's running row sums do (for float
// images each step is truncated to an integer), so a window's sum is the difference of two
// running sums per row.
template <class T>
std::vector<T> ReferenceBoxMean(const std::vector<T>& img, int w, int h, RECT16S roi, int ww,
                                int wh) {
    // Each row has w + 1 entries and starts with 0, so a window beginning at column 0 needs no
    // special case.
    std::vector<int64_t> run(static_cast<std::size_t>(w + 1) * h, 0);
    for (int y = 0; y < h; ++y) {
        int64_t s = 0;
        for (int x = 0; x < w; ++x) {
            const T v = img[y * w + x];
            if constexpr (std::is_same_v<T, float>) {
                // The truncation happens at every pixel and not once per row, so fractions are
                // lost one at a time. Pixels of 0.5 leave the sum at 0 however many there are.
                s = static_cast<int64_t>(std::trunc(static_cast<float>(s) + v));
            } else if constexpr (std::is_same_v<T, char>) {
                s += static_cast<signed char>(v);  // char pixels count as signed everywhere
            } else {
                s += v;
            }
            run[y * (w + 1) + x + 1] = s;
        }
    }
    // Starts as a copy, so pixels outside the region keep their value.
    std::vector<T> out = img;
    LimitWindow(ww, wh);
    ForEachCutWindow(Working(roi, w, h), ww, wh, [&](int x, int y, int xl, int yt, int xr, int yb) {
        int64_t s = 0;
        for (int v = yt; v <= yb; ++v) s += run[v * (w + 1) + xr + 1] - run[v * (w + 1) + xl];
        const int area = (xr - xl + 1) * (yb - yt + 1);
        // 16-bit images use integer division. The other types multiply by the float reciprocal of
        // the area, which can round differently from a division, so the reference has to repeat
        // that step. Integer types then drop the fraction toward zero, and float images keep it.
        if constexpr (std::is_same_v<T, uint16_t>) {
            out[y * w + x] = static_cast<T>(s / area);
        } else {
            const float m = static_cast<float>(s) * (1.0f / static_cast<float>(area));
            out[y * w + x] = std::is_same_v<T, float> ? m : static_cast<T>(std::trunc(m));
        }
    });
    return out;
}

// Values lie in [lo, hi), so callers pass one more than the largest integer wanted, such as 65536
// for 16 bits. Rounding down, not toward zero, keeps negative integers as likely as the others.
template <class T>
std::vector<T> RandomImage(int w, int h, unsigned seed, double lo, double hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    std::vector<T> img(w * h);
    for (auto& p : img) p = static_cast<T>(std::is_same_v<T, float> ? d(rng) : std::floor(d(rng)));
    return img;
}

// The region is given as passed to the filter and may be invalid; the reference applies the same
// fallback and window limit before averaging.
struct BoxCase {
    int w, h;
    RECT16S roi;
    int ww, wh;
};

// Regions inside, at the borders, invalid (whole image), smaller than the window, 1 x N, N x 1.
const BoxCase kBoxCases[] = {
    {17, 11, {0, 0, 16, 10}, 3, 3}, {17, 11, {0, 0, 0, 0}, 5, 3},
    {17, 11, {2, 1, 14, 9}, 4, 4},  {17, 11, {5, 0, 16, 7}, 7, 5},
    {17, 11, {0, 0, 17, 11}, 3, 3}, {17, 11, {3, 3, 4, 8}, 5, 5},
    {17, 11, {6, 6, 6, 6}, 3, 3},   {5, 5, {0, 0, 4, 4}, 3, 3},
    {1, 9, {0, 0, 0, 8}, 3, 3},     {9, 1, {0, 0, 8, 0}, 3, 3},
    {1, 1, {0, 0, 0, 0}, 3, 3},     {30, 30, {0, 0, 29, 29}, 25, 25},
    {40, 3, {0, 0, 39, 2}, 500, 1}, {12, 12, {1, 1, 10, 10}, 2, 1},
};

template <class T>
void ExpectBoxMeanMatches(double lo, double hi, T sentinel) {
    unsigned seed = 1;
    for (const BoxCase& c : kBoxCases) {
        const auto img = RandomImage<T>(c.w, c.h, seed++, lo, hi);
        Guarded<T> g(img, sentinel);
        // Only uint16_t has a function of its own; the other pixel types go through the shared
        // one.
        if constexpr (std::is_same_v<T, uint16_t>) {
            IF_ImageMeanFilter16US(g.data(), c.w, c.h, c.roi, c.ww, c.wh);
        } else {
            IF_ImageMeanFilterINT(g.data(), c.w, c.h, c.roi, c.ww, c.wh);
        }
        // The reference gets the untouched copy, because the filter has already overwritten the
        // guarded one.
        EXPECT_EQ(g.content(), ReferenceBoxMean(img, c.w, c.h, c.roi, c.ww, c.wh))
            << c.w << "x" << c.h << " win " << c.ww << "x" << c.wh;
        EXPECT_TRUE(g.GuardsIntact());
    }
}

}  // namespace

// char and signed char are distinct types in C++, so each needs its own run. Both must give signed
// results, even on platforms where plain char is unsigned.
TEST(BoxMean, MatchesCutWindowReferenceForEveryType) {
    ExpectBoxMeanMatches<uint16_t>(0, 65536, 0xBEEF);
    ExpectBoxMeanMatches<short>(-32768, 32768, 0x5A5A);
    ExpectBoxMeanMatches<signed char>(-128, 128, 0x5A);
    ExpectBoxMeanMatches<char>(-128, 128, 0x5A);
    ExpectBoxMeanMatches<float>(-1000, 1000, 1e30f);
}

// Adding 0.5 to a running sum of 0 and truncating gives 0 again, so the whole image becomes 0.
// Whole numbers such as 2.0 lose nothing and come back unchanged.
TEST(BoxMean, FloatImagesAverageThroughTruncatedIntegerRowSums) {
    const int w = 6, h = 5;
    std::vector<float> half(w * h, 0.5f), two(w * h, 2.0f);
    IF_ImageMeanFilterINT(half.data(), w, h, RECT16S{0, 0, 0, 0}, 3, 3);
    IF_ImageMeanFilterINT(two.data(), w, h, RECT16S{0, 0, 0, 0}, 3, 3);
    EXPECT_EQ(half, std::vector<float>(w * h, 0.0f));
    EXPECT_EQ(two, std::vector<float>(w * h, 2.0f));
}

TEST(BoxMean, LeavesImageUnchangedOnBadArguments) {
    const auto img = RandomImage<uint16_t>(8, 6, 3, 0, 65536);
    struct Bad {
        int w, h, ww, wh;
    };
    // The cases are a window of a single pixel, one with zero width, one with two negative sides
    // whose product is still positive, and an image without columns. Each must return before any
    // pixel is written.
    for (const Bad& b : {Bad{8, 6, 1, 1}, Bad{8, 6, 0, 9}, Bad{8, 6, -3, -3}, Bad{0, 6, 3, 3}}) {
        auto got = img;
        IF_ImageMeanFilter16US(got.data(), b.w, b.h, RECT16S{0, 0, 7, 5}, b.ww, b.wh);
        IF_ImageMeanFilter16US_Selected(got.data(), b.w, b.h, RECT16S{0, 0, 7, 5}, b.ww, b.wh, 0,
                                        65536, 1);
        EXPECT_EQ(got, img);
    }
    IF_ImageMeanFilter16US(nullptr, 8, 6, RECT16S{0, 0, 7, 5}, 3, 3);
}

namespace {

// Two separate tests are at work. The type decides which pixels are replaced, and the open
// interval from low to high decides which neighbours enter the mean. Type 1 replaces values above
// low or below high, which is every value when low is less than high. Type 2 replaces only values
// outside the interval, and other types replace all of them.
template <class T>
std::vector<T> ReferenceSelected(const std::vector<T>& img, int w, int h, RECT16S roi, int ww,
                                 int wh, int low, int high, int type) {
    std::vector<T> out = img;
    LimitWindow(ww, wh);
    const RECT16S r = Working(roi, w, h);
    ForEachCutWindow(r, ww, wh, [&](int x, int y, int xl, int yt, int xr, int yb) {
        const int v = img[y * w + x];
        const bool process = type == 1   ? (v > low || v < high)
                             : type == 2 ? (v <= low || v >= high)
                                         : true;
        if (!process) return;
        int64_t s = 0, n = 0;
        for (int j = yt; j <= yb; ++j) {
            for (int i = xl; i <= xr; ++i) {
                const int p = img[j * w + i];
                if (low < p && p < high) {
                    s += p;
                    ++n;
                }
            }
        }
        // A window without a single accepted neighbour leaves the pixel as it was. With low 200
        // and high 60 no value qualifies, so the whole image stays unchanged for each type.
        if (n > 0) out[y * w + x] = static_cast<T>(s / n);
    });
    return out;
}

}  // namespace

TEST(SelectedMean, MatchesReferenceForEveryFilterType) {
    unsigned seed = 50;
    for (const BoxCase& c : kBoxCases) {
        for (int type : {0, 1, 2}) {
            for (const auto& [low, high] :
                 {std::pair{0, 256}, std::pair{60, 200}, std::pair{200, 60}}) {
                auto img8 = RandomImage<uint8_t>(c.w, c.h, seed, 0, 256);
                // Zeroes every third pixel, so that windows mix accepted values with holes that
                // low = 0 shuts out.
                for (std::size_t i = 0; i < img8.size(); i += 3) img8[i] = 0;  // holes
                Guarded<uint8_t> g8(img8, 0xC3);
                IF_ImageMeanFilter8UC_Selected(g8.data(), c.w, c.h, c.roi, c.ww, c.wh, low, high,
                                               type);
                EXPECT_EQ(g8.content(),
                          ReferenceSelected(img8, c.w, c.h, c.roi, c.ww, c.wh, low, high, type))
                    << c.w << "x" << c.h << " type " << type << " th " << low << "," << high;
                EXPECT_TRUE(g8.GuardsIntact());

                // The same values widened to 16 bits, so both functions face identical data and
                // thresholds.
                const std::vector<uint16_t> img16(img8.begin(), img8.end());
                Guarded<uint16_t> g16(img16, 0xBEEF);
                IF_ImageMeanFilter16US_Selected(g16.data(), c.w, c.h, c.roi, c.ww, c.wh, low, high,
                                                type);
                EXPECT_EQ(g16.content(),
                          ReferenceSelected(img16, c.w, c.h, c.roi, c.ww, c.wh, low, high, type));
                EXPECT_TRUE(g16.GuardsIntact());
                ++seed;
            }
        }
    }
}

TEST(SelectedMean, ConfidenceHolesTakeTheMeanOfTheirNonZeroNeighbours) {
    const int w = 7, h = 7;
    std::vector<uint8_t> img(w * h, 100);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) img[y * w + x] = 0;  // a block of holes in the corner
    }
    img[4 * w + 4] = 0;
    auto type1 = img, type2 = img;
    type1[3 * w + 5] = 40;
    type2[3 * w + 5] = 40;
    IF_ImageMeanFilter8UC_Selected(type1.data(), w, h, RECT16S{0, 0, 0, 0}, 3, 3, 0, 256, 1);
    IF_ImageMeanFilter8UC_Selected(type2.data(), w, h, RECT16S{0, 0, 0, 0}, 3, 3, 0, 256, 2);
    // The window around the hole holds seven pixels of 100 and the 40, so the mean is 740 / 8 =
    // 92. The hole itself is not counted, otherwise the divisor would be 9.
    EXPECT_EQ(type1[4 * w + 4], (100 * 7 + 40) / 8);
    EXPECT_EQ(type1[0], 0);  // its window holds no non-zero value
    EXPECT_EQ(type2[4 * w + 4], (100 * 7 + 40) / 8);
    EXPECT_EQ(type2[3 * w + 5], 40);  // valid pixels keep their value under type 2
    // Under type 1 valid pixels are averaged too. This one has the hole in its window and also
    // becomes 740 / 8 = 92.
    EXPECT_NE(type1[3 * w + 5], 40);
}

namespace {

// 3 x 3 mean with the image's edge pixels repeated outward, truncated product with 1/9.
std::vector<uint16_t> ReferenceRunningMean(const std::vector<uint16_t>& img, int w, int h,
                                           RECT16S r) {
    std::vector<uint16_t> out = img;
    // Regions under 3 pixels in either direction are left alone, and so are inverted ones, whose
    // difference is negative.
    if (r.sXR - r.sXL < 2 || r.sYB - r.sYT < 2) return out;
    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            uint32_t s = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Coordinates are clamped to the image and not to the region, so a region
                    // inside the image draws on pixels just outside itself.
                    s += img[std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1)];
                }
            }
            out[y * w + x] = static_cast<uint16_t>(static_cast<float>(s) * 0.11111111f);
        }
    }
    return out;
}

// Work buffers that the caller must supply: an image copy with a one-pixel border on each side,
// one sum for each column of that wider copy, and three row pointers. The two arrays are filled
// with nonzero values, so the filter can't rely on them being cleared.
struct RunningBuffers {
    explicit RunningBuffers(int w, int h)
        : expand(static_cast<std::size_t>((w + 2) * (h + 2)), 0x1234), colSum(static_cast<std::size_t>(w + 2), 0xDEADBEEF) {}
    uint16_t* Expand() { return expand.data(); }
    unsigned* ColSum() { return colSum.data(); }
    bool GuardsIntact() const { return expand.GuardsIntact() && colSum.GuardsIntact(); }
    Guarded<uint16_t> expand;
    Guarded<unsigned> colSum;
    uint16_t* rows[3] = {};
};

}  // namespace

TEST(RunningMean, MatchesReplicatedEdgeReference) {
    const int h = 10;
    for (int w = 3; w <= 13; ++w) {  // every width modulo the 4- and 8-column blocks
        const auto img = RandomImage<uint16_t>(w, h, 70 + w, 0, 65536);
        const auto s = [](int v) { return static_cast<int16_t>(v); };
        // At widths 3 and 4 the second region is only 1 or 2 columns wide, so the expected result
        // there is the unchanged image. From width 5 on it is filtered.
        for (const RECT16S& r : {RECT16S{0, 0, s(w - 1), s(h - 1)}, RECT16S{1, 1, s(w - 2), 8},
                                 RECT16S{0, 4, 2, 9}, RECT16S{s(w - 3), 0, s(w - 1), 2}}) {
            // New buffers for every region, so no result can depend on rows or sums left by the
            // one before.
            RunningBuffers b(w, h);
            Guarded<uint16_t> g(img, 0xBEEF);
            IF_SubImgMeanFilter(g.data(), b.Expand(), b.rows, b.ColSum(), w, h, r, nullptr);
            EXPECT_EQ(g.content(), ReferenceRunningMean(img, w, h, r))
                << "w=" << w << " region " << r.sXL << "," << r.sYT << "," << r.sXR << "," << r.sYB;
            EXPECT_TRUE(g.GuardsIntact());
            EXPECT_TRUE(b.GuardsIntact());
        }
    }
}

TEST(RunningMean, LeavesImageUnchangedForSmallOrOutsideRegions) {
    const int w = 8, h = 6;
    const auto img = RandomImage<uint16_t>(w, h, 9, 0, 65536);
    // Four zero bounds mean a single pixel here, too small to filter, and a region outside the
    // image is not replaced by the whole image. Both differ from the box mean.
    for (const RECT16S& r : {RECT16S{0, 0, 1, 5}, RECT16S{0, 0, 7, 1}, RECT16S{0, 0, 0, 0},
                             RECT16S{0, 0, 8, 5}, RECT16S{-1, 0, 7, 5}, RECT16S{4, 0, 2, 5}}) {
        RunningBuffers b(w, h);
        auto got = img;
        IF_SubImgMeanFilter(got.data(), b.Expand(), b.rows, b.ColSum(), w, h, r, nullptr);
        EXPECT_EQ(got, img) << r.sXL << "," << r.sYT << "," << r.sXR << "," << r.sYB;
        EXPECT_TRUE(b.GuardsIntact());
    }
    RunningBuffers b(w, h);
    auto got = img;
    IF_SubImgMeanFilter(got.data(), b.Expand(), nullptr, b.ColSum(), w, h, RECT16S{0, 0, 7, 5},
                        nullptr);
    EXPECT_EQ(got, img);
    // One-pixel-wide images have no region 3 pixels wide.
    for (const auto& [iw, ih] : {std::pair{1, 9}, std::pair{9, 1}}) {
        const auto thin = RandomImage<uint16_t>(iw, ih, 4, 0, 65536);
        RunningBuffers tb(iw, ih);
        Guarded<uint16_t> g(thin, 0xBEEF);
        IF_SubImgMeanFilter(
            g.data(), tb.Expand(), tb.rows, tb.ColSum(), iw, ih,
            RECT16S{0, 0, static_cast<int16_t>(iw - 1), static_cast<int16_t>(ih - 1)}, nullptr);
        EXPECT_EQ(g.content(), thin);
        EXPECT_TRUE(g.GuardsIntact() && tb.GuardsIntact());
    }
}

// Blocks of 4 columns and single columns round and saturate alike, also past 65535.
TEST(RunningMean, RowMeanBlocksAndTailAgree) {
    for (const float inv : {0.11111111f, 1.0f, 0.37f}) {
        std::vector<uint32_t> col(11);
        // Three neighbouring sums add up to 90000 x + 21. With 1/9 that gives 60002 at column 6
        // and 70002 at column 7, so saturation begins within the row. With 0.37 it begins at
        // column 2, and with 1.0 every column saturates.
        for (int i = 0; i < 11; ++i) col[i] = 30000u * i + 7u;
        std::vector<uint16_t> line(11, 0);
        IF_UpdataRowMean(col.data(), line.data(), inv, RECT16S{1, 0, 9, 0}, 11, 1);
        for (int x = 1; x <= 9; ++x) {
            const float m = static_cast<float>(col[x - 1] + col[x] + col[x + 1]) * inv;
            // The result for column x lands at line[x - 1], because the sums carry one border
            // column on the left. The limit is tested before the cast, since converting a float
            // too large for 16 bits is undefined in C++.
            EXPECT_EQ(line[x - 1], m >= 65535.0f ? 65535 : static_cast<uint16_t>(m)) << x;
        }
    }
}

TEST(RunningMean, RowCacheRepeatsEdgePixels) {
    const std::vector<uint16_t> img{1, 2, 3, 4, 5, 6};  // 3 x 2
    std::vector<uint16_t> cache(4 * 6, 0);
    uint16_t* rows[4] = {};
    IF_InitRowCache(cache.data(), rows, const_cast<uint16_t*>(img.data()), 1, 3, 1, 3, 3, 6);
    const std::vector<uint16_t> expect{1, 1, 2, 3, 3, 0,  // cache row 0 repeats row 1
                                       1, 1, 2, 3, 3, 0,  //
                                       4, 4, 5, 6, 6, 0,  //
                                       0, 0, 0, 0, 0, 0};
    EXPECT_EQ(cache, expect);
    // Cache rows are 6 entries apart although only 3 + 2 = 5 are filled, so row 2 starts at entry
    // 12 and the last column stays 0.
    EXPECT_EQ(rows[2], cache.data() + 12);
    // Column sums of the three cached rows, then one row moved through.
    std::vector<uint32_t> sums(6, 99);
    IF_InitColSum(rows, sums.data(), 6, 3);
    // The first sum is 1 + 1 + 4 = 6 over the three cached rows. The last column shows that the
    // old 99 is replaced and not added to.
    EXPECT_EQ(sums, (std::vector<uint32_t>{6, 6, 9, 12, 12, 0}));
    IF_UpdataColSum(sums.data(), rows[2], rows[0], 6, 3);
    // Moving on by a row adds the entering row and subtracts the leaving one: 6 + 4 - 1 = 9 in the
    // first column and 9 + 5 - 2 = 12 in the third. The sums must therefore be initialised before
    // the first move.
    EXPECT_EQ(sums, (std::vector<uint32_t>{9, 9, 12, 15, 15, 0}));
}
