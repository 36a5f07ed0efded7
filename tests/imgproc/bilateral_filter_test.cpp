#include "imgproc/bilateral_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imgproc/filter_window.h"
#include "pixel_buffers.h"

namespace {

constexpr uint16_t kSentinel = 0xBEEF;
constexpr unsigned int kPoison = 0xFFFFFFFFu;

TEST(IntensityGaussianWeightTable, HoldsTheRoundedGaussian) {
    std::vector<unsigned int> t(40, kPoison);
    IF_CalcIntensityGaussianWeightTable(t.data(), 31, 10, 4096);
    EXPECT_EQ(t[0], 4096u);
    EXPECT_EQ(t[10], 2484u);  // exp(-0.5) x 4096 + 0.5 = 2484.9
    EXPECT_EQ(t[30], 46u);    // exp(-4.5) x 4096 + 0.5 = 46.0
    EXPECT_TRUE(std::is_sorted(t.begin(), t.begin() + 31, std::greater<>()));
    EXPECT_EQ(t[31], kPoison) << "nothing past the length";

    std::vector<unsigned int> u(4, kPoison);
    IF_CalcIntensityGaussianWeightTable(u.data(), 0, 10, 4096);
    IF_CalcIntensityGaussianWeightTable(u.data(), 4, 10, -1);
    IF_CalcIntensityGaussianWeightTable<unsigned int>(nullptr, 4, 10, 4096);
    EXPECT_EQ(u, std::vector<unsigned int>(4, kPoison));
}

struct Image {
    int w, h;
    std::vector<uint16_t> img;
    std::vector<FLAG_PIXEL> flag;
};

Image RandomImage(int w, int h, int lo, int hi, int flagPct, std::mt19937& rng) {
    Image im{w, h, std::vector<uint16_t>(static_cast<size_t>(w) * h),
             std::vector<FLAG_PIXEL>(static_cast<size_t>(w) * h)};
    std::uniform_int_distribution<int> value(lo, hi), pct(0, 99);
    for (size_t i = 0; i < im.img.size(); ++i) {
        im.img[i] = static_cast<uint16_t>(value(rng));
        uint8_t f = 0;
        for (int b = 0; b < 8; ++b)
            if (pct(rng) < flagPct) f |= static_cast<uint8_t>(1 << b);
        im.flag[i].ucFlagValue = f;
    }
    return im;
}

struct Tables {
    std::vector<unsigned int> dist;  // per window position
    std::vector<unsigned int> gwt;   // iIntensityWTLen real entries, then poison
    int len;
};

struct Outputs {
    std::vector<uint16_t> low, weight;
};

RECT16S ValidRegion(RECT16S r, int w, int h) {
    const bool valid = r.sXL >= 0 && r.sXR < w && r.sYT >= 0 && r.sYB < h &&
                       !(r.sXL == 0 && r.sXR == 0 && r.sYT == 0 && r.sYB == 0);
    return valid ? r : RECT16S{0, 0, int16_t(w - 1), int16_t(h - 1)};
}

bool IsWhole(RECT16S r, int w, int h) {
    return r.sXL == 0 && r.sYT == 0 && r.sXR == w - 1 && r.sYB == h - 1;
}

// The bilateral rule one pixel at a time, edges repeated by clamping coordinates.
Outputs ReferenceBilateral(const Image& im, RECT16S passed, int winW, int winH, const Tables& t, int shift) {
    IF_GetLimitedFilterWinSize(&winW, &winH, 441);
    const int rw = winW >> 1, rh = winH >> 1;
    const RECT16S roi = ValidRegion(passed, im.w, im.h);
    Outputs o{IsWhole(roi, im.w, im.h) ? std::vector<uint16_t>(im.img.size(), kSentinel) : im.img,
              std::vector<uint16_t>(im.img.size(), kSentinel)};
    const float lenInv = 1.0f / static_cast<float>(winW * winH);
    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        for (int x = roi.sXL; x <= roi.sXR; ++x) {
            const int i = y * im.w + x;
            const int c = im.img[i];
            uint64_t sum = 0;
            float fsum = 0.0f;
            int m = 0;
            for (int dy = -rh; dy < winH - rh; ++dy) {
                for (int dx = -rw; dx < winW - rw; ++dx, ++m) {
                    const int q = std::clamp(y + dy, 0, im.h - 1) * im.w + std::clamp(x + dx, 0, im.w - 1);
                    const int d = std::abs(im.img[q] - c);
                    if ((im.flag[q].ucFlagValue & 0x50) || d >= t.len) continue;
                    const uint32_t w = t.gwt[d] * t.dist[m];
                    sum += w;
                    fsum += static_cast<float>(w) * static_cast<float>(im.img[q]);
                }
            }
            if (im.flag[i].ucFlagValue & 0x50)
                o.low[i] = static_cast<uint16_t>(c);
            else
                o.low[i] = sum == 0 ? 0 : static_cast<uint16_t>(std::floor(fsum / static_cast<float>(sum)));
            const int64_t mean = static_cast<int64_t>(std::floor(static_cast<float>(sum) * lenInv)) >> shift;
            o.weight[i] = static_cast<uint16_t>(std::min<int64_t>(mean, 65535));
        }
    }
    return o;
}

// The filter with buffers of exactly the documented sizes.
Outputs RunBilateral(Image im, RECT16S roi, int winW, int winH, Tables t, int shift, int team,
                     qo::lanes::LanePath path = qo::lanes::LanePath::kVector, bool withWeight = true) {
    int lw = std::max(winW, 1), lh = std::max(winH, 1);
    IF_GetLimitedFilterWinSize(&lw, &lh, 441);
    std::vector<uint16_t> expImg(static_cast<size_t>(im.w + lw - 1) * (im.h + lh - 1));
    std::vector<FLAG_PIXEL> expFlag(expImg.size());
    std::vector<int> table(static_cast<size_t>(lw) * lh);
    Outputs o{std::vector<uint16_t>(im.img.size(), kSentinel),
              std::vector<uint16_t>(im.img.size(), kSentinel)};
    const Image before = im;
    IF_ImageBilteralFilter(im.img.data(), expImg.data(), im.flag.data(), expFlag.data(), im.w, im.h, roi,
                           winW, winH, table.data(), t.dist.data(), t.gwt.data(), t.len, shift, o.low.data(),
                           withWeight ? o.weight.data() : nullptr, team, path);
    EXPECT_EQ(im.img, before.img) << "the input is only read";
    return o;
}

// The same writing the low values over the input plane, which it returns as `low`.
Outputs RunBilateralInPlace(Image im, RECT16S roi, int winW, int winH, Tables t, int shift, int team,
                            qo::lanes::LanePath path, bool withWeight) {
    int lw = std::max(winW, 1), lh = std::max(winH, 1);
    IF_GetLimitedFilterWinSize(&lw, &lh, 441);
    std::vector<uint16_t> expImg(static_cast<size_t>(im.w + lw - 1) * (im.h + lh - 1));
    std::vector<FLAG_PIXEL> expFlag(expImg.size());
    std::vector<int> table(static_cast<size_t>(lw) * lh);
    Outputs o{{}, std::vector<uint16_t>(im.img.size(), kSentinel)};
    IF_ImageBilteralFilter(im.img.data(), expImg.data(), im.flag.data(), expFlag.data(), im.w, im.h, roi,
                           winW, winH, table.data(), t.dist.data(), t.gwt.data(), t.len, shift, im.img.data(),
                           withWeight ? o.weight.data() : nullptr, team, path);
    o.low = im.img;
    return o;
}

// Position weights up to maxDist and an intensity table of the given zoom: the library's own
// scale (4096 both) keeps every sum in 32 bits, 65535 x 65535 needs the 64-bit sums.
Tables RandomTables(int positions, int len, std::mt19937& rng, unsigned int maxDist = 4096, int zoom = 4096) {
    Tables t{std::vector<unsigned int>(positions), std::vector<unsigned int>(len + 64, kPoison), len};
    std::uniform_int_distribution<unsigned int> dist(1, maxDist);
    for (auto& d : t.dist) d = dist(rng);
    IF_CalcIntensityGaussianWeightTable(t.gwt.data(), len, 40, zoom);
    return t;
}

TEST(BilateralFilter, EqualsTheRuleInVectorBlocksAndTailsAtAnyTeamSize) {
    struct Win {
        int w, h;
    };
    const Win wins[] = {{3, 3}, {5, 5}, {4, 3}, {1, 3}, {2, 2}, {4, 4}};
    std::mt19937 rng(107);
    for (int width : qo_test::kTailWidths) {
        for (const Win& win : wins) {
            const int height = 7;
            const bool wide = width % 2 == 1;  // every other width runs the 64-bit sums
            const Image im = RandomImage(width, height, 1000, 1300, 8, rng);
            const Tables t = wide ? RandomTables(win.w * win.h, 150, rng, 65535, 65535)
                                  : RandomTables(win.w * win.h, 150, rng);
            // The whole image, a region past it (the whole image again, which may then be
            // narrower than the window), and an interior one.
            const RECT16S regions[] = {{0, 0, int16_t(width - 1), int16_t(height - 1)},
                                       {0, 0, int16_t(width + 3), int16_t(height + 3)},
                                       {1, 1, int16_t(width - 2), int16_t(height - 2)}};
            for (const RECT16S& roi : regions) {
                if (win.w > roi.sXR - roi.sXL + 1) continue;  // such a window leaves the planes alone
                const Outputs want = ReferenceBilateral(im, roi, win.w, win.h, t, 12);
                for (int team : {1, 3}) {
                    for (auto path : {qo::lanes::LanePath::kVector, qo::lanes::LanePath::kScalarOnly}) {
                        SCOPED_TRACE(testing::Message()
                                     << "width " << width << " window " << win.w << "x" << win.h << " region "
                                     << roi.sXL << "," << roi.sYT << "," << roi.sXR << "," << roi.sYB << " team "
                                     << team << (wide ? " wide" : "") << " path " << int(path));
                        const Outputs got = RunBilateral(im, roi, win.w, win.h, t, 12, team, path);
                        EXPECT_EQ(got.low, want.low);
                        EXPECT_EQ(got.weight, want.weight);
                    }
                }
                // Without a weight plane (pairs of neighbours weighed once) the low values stay
                // the same.
                for (int team : {1, 3}) {
                    const Outputs lowOnly = RunBilateral(im, roi, win.w, win.h, t, 12, team,
                                                         qo::lanes::LanePath::kVector, false);
                    EXPECT_EQ(lowOnly.low, want.low) << "team " << team;
                    EXPECT_EQ(lowOnly.weight, std::vector<uint16_t>(im.img.size(), kSentinel));
                }
                // Written over the input: the same plane (outside a region the reference keeps the input).
                for (int team : {1, 3}) {
                    for (auto path : {qo::lanes::LanePath::kVector, qo::lanes::LanePath::kScalarOnly}) {
                        for (bool withWeight : {false, true}) {
                            const Outputs got = RunBilateralInPlace(im, roi, win.w, win.h, t, 12, team, path, withWeight);
                            EXPECT_EQ(got.low, want.low) << "in place, team " << team << " path " << int(path)
                                                            << (withWeight ? " with weights" : "");
                            if (withWeight) {
                                EXPECT_EQ(got.weight, want.weight);
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(BilateralFilter, LowValuesAcrossColumnStripsAndRowBands) {
    // Images wider than a strip of columns and taller than a band, with flagged pixels and
    // interior regions whose windows reach past them: no weight plane, every team size.
    std::mt19937 rng(61);
    struct Case {
        int width, height, win;
        RECT16S roi;
    };
    const Case cases[] = {
        {1331, 23, 4, {0, 0, 1330, 22}}, {1331, 23, 5, {2, 3, 1320, 20}}, {300, 40, 3, {1, 1, 298, 38}},
        {270, 9, 2, {0, 0, 269, 8}},
    };
    for (const Case& c : cases) {
        const Image im = RandomImage(c.width, c.height, 900, 1400, 6, rng);
        const Tables t = RandomTables(c.win * c.win, 400, rng);
        const Outputs want = ReferenceBilateral(im, c.roi, c.win, c.win, t, 12);
        for (int team : {1, 2, 5}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " window " << c.win << " team " << team);
            const Outputs got = RunBilateral(im, c.roi, c.win, c.win, t, 12, team, qo::lanes::LanePath::kVector, false);
            EXPECT_EQ(got.low, want.low);
        }
    }
}

// Position weights of a window that depend only on |dx| and |dy|, as a Gaussian's do.
std::vector<unsigned int> SymmetricDist(int win, bool gaussian) {
    std::vector<unsigned int> d;
    for (int dy = -(win >> 1); dy < win - (win >> 1); ++dy)
        for (int dx = -(win >> 1); dx < win - (win >> 1); ++dx)
            d.push_back(gaussian ? static_cast<unsigned int>(std::exp(-(dx * dx + dy * dy) / 8.0) * 4096 + 0.5)
                                 : 4096u - 300u * std::abs(dx) - 37u * std::abs(dy));
    return d;
}

TEST(BilateralFilter, SymmetricPositionWeightsAtTheValueExtremes) {
    // Position weights equal for o and -o let the pair rows carry them; a Gaussian's few
    // distinct weights share tables, |dx|, |dy| weights (up to nine) and a weight changed at
    // one position do not. Values at 0, around 32768 and up to 65535, so that the means cross
    // the middle of the 16-bit range and reach its top.
    struct Case {
        int win;
        bool gaussian;
        int bent;  // a position whose weight is changed, -1 for none
    };
    const Case cases[] = {{4, true, -1}, {5, true, -1}, {3, true, -1}, {5, false, -1}, {4, true, 6}};
    const uint16_t values[] = {0, 1, 3, 32766, 32767, 32768, 32769, 65532, 65534, 65535};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, 9), band(0, 2);
    for (const Case& c : cases) {
        for (int width : {13, 29, 67}) {
            Image im = RandomImage(width, 11, 0, 0, 5, rng);
            for (auto& v : im.img) {
                const int b = band(rng);  // one of three clusters of values
                v = values[std::min(9, std::max(0, 3 * b + pick(rng) % 4))];
            }
            Tables t{SymmetricDist(c.win, c.gaussian), std::vector<unsigned int>(4096 + 64, kPoison), 4096};
            IF_CalcIntensityGaussianWeightTable(t.gwt.data(), t.len, 2, 4096);
            if (c.bent >= 0) t.dist[c.bent] -= 1;
            const RECT16S whole{0, 0, int16_t(width - 1), 10};
            const Outputs want = ReferenceBilateral(im, whole, c.win, c.win, t, 12);
            for (int team : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "window " << c.win << (c.gaussian ? " gaussian" : " by axis")
                                                << " bent " << c.bent << " width " << width << " team " << team);
                EXPECT_EQ(RunBilateral(im, whole, c.win, c.win, t, 12, team, qo::lanes::LanePath::kVector, false).low,
                          want.low);
            }
        }
    }
}

TEST(BilateralFilter, FewFlaggedRowsWithFlagsAtTheReachOfAStrip) {
    // Rows without a flagged pixel take no flag per pair; a single flag decides its row, also
    // where it lies just past a strip of columns (read by the strip's last windows) or in the
    // columns left to the one-lane tail. The centre weighs 0, so a flagged pixel, whose pairs
    // weigh 0, has an empty sum: only the flag keeps its value.
    const int width = 1331, height = 17;  // two strips of 640 columns and a one-lane tail
    std::mt19937 rng(8);
    Image im = RandomImage(width, height, 1000, 1060, 0, rng);
    const struct {
        int x, y;
        uint8_t f;
    } flags[] = {{0, 0, 0x40}, {641, 4, 0x10}, {642, 5, 0x40}, {638, 9, 0x50}, {2, 12, 0x10}, {1330, 16, 0x40}};
    for (const auto& f : flags) im.flag[f.y * width + f.x].ucFlagValue = f.f;
    im.flag[8 * width + 100].ucFlagValue = 0xAF;  // bits that do not skip
    for (int win : {3, 4, 5}) {
        Tables t{SymmetricDist(win, true), std::vector<unsigned int>(300 + 64, kPoison), 300};
        IF_CalcIntensityGaussianWeightTable(t.gwt.data(), t.len, 40, 4096);
        t.dist[(win >> 1) * win + (win >> 1)] = 0;  // the centre
        const RECT16S regions[] = {{0, 0, int16_t(width - 1), int16_t(height - 1)}, {3, 2, 1300, 14}};
        for (const RECT16S& roi : regions) {
            const Outputs want = ReferenceBilateral(im, roi, win, win, t, 12);
            for (int team : {1, 2}) {
                SCOPED_TRACE(testing::Message() << "window " << win << " region " << roi.sXL << " team " << team);
                EXPECT_EQ(RunBilateral(im, roi, win, win, t, 12, team, qo::lanes::LanePath::kVector, false).low,
                          want.low);
            }
        }
    }
}

TEST(BilateralFilter, WeightSumOfAFlat13x13WindowDoesNotWrapAt32Bits) {
    // 169 positions of weight 65535 x 65535 sum to about 2^39.4: a 32-bit sum wraps.
    const int n = 13;
    Image im{n, n, std::vector<uint16_t>(n * n, 1234), std::vector<FLAG_PIXEL>(n * n)};
    Tables t{std::vector<unsigned int>(n * n, 65535), {65535, kPoison}, 1};
    const Outputs got = RunBilateral(im, {0, 0, n - 1, n - 1}, n, n, t, 16, 2);
    const int mean = static_cast<int>((65535ull * 65535ull) >> 16);  // 65534
    for (int i = 0; i < n * n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got.low[i], 1234, 1);
        EXPECT_NEAR(got.weight[i], mean, 1);
    }
}

TEST(BilateralFilter, FlagsAndFarValuesTakeNoPart) {
    // A flat 9 x 3 image of 100 with one pixel of 1000 in the middle row; every weight 1.
    struct Case {
        uint8_t flag;
        int len;
        uint16_t neighbourLow, selfLow;
    };
    const Case cases[] = {
        {0x40, 2000, 100, 1000},  // fly pixel: keeps its value, gives no weight
        {0x10, 2000, 100, 1000},  // fusion-expanded, tested by value
        {0x80, 2000, 200, 200},   // depth-abnormal alone counts normally: (8 x 100 + 1000) / 9
        {0x08, 2000, 200, 200},  {0x21, 2000, 200, 200},
        {0x00, 900, 100, 1000},  // a difference of the table length or more weighs 0
        {0x00, 901, 200, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << int(c.flag) << " len " << c.len);
        Image im{9, 3, std::vector<uint16_t>(27, 100), std::vector<FLAG_PIXEL>(27)};
        im.img[13] = 1000;
        im.flag[13].ucFlagValue = c.flag;
        Tables t{std::vector<unsigned int>(9, 1), std::vector<unsigned int>(c.len, 1), c.len};
        const Outputs got = RunBilateral(im, {0, 0, 8, 2}, 3, 3, t, 0, 1);
        EXPECT_EQ(got.low[12], c.neighbourLow);
        EXPECT_EQ(got.low[14], c.neighbourLow);
        EXPECT_EQ(got.low[13], c.selfLow);
        EXPECT_EQ(got.low[0], 100);
    }
}

TEST(BilateralFilter, BadArgumentsWriteNothing) {
    std::mt19937 rng(3);
    const Image im = RandomImage(10, 6, 0, 500, 5, rng);
    const Tables t = RandomTables(25, 100, rng);
    const std::vector<uint16_t> untouched(im.img.size(), kSentinel);
    struct Case {
        const char* what;
        RECT16S roi;
        int w, h, shift;
    };
    const Case cases[] = {
        {"window of one pixel", {0, 0, 9, 5}, 1, 1, 12},
        {"window wider than the region", {0, 0, 3, 5}, 5, 3, 12},
        {"window higher than the region", {0, 0, 9, 1}, 3, 3, 12},
        {"all-zero region is narrower than any window", {0, 0, 0, 0}, 3, 3, 12},
        {"negative sizes", {0, 0, 9, 5}, -1, -3, 12},
        {"negative shift", {0, 0, 9, 5}, 3, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outputs got = RunBilateral(im, c.roi, c.w, c.h, t, c.shift, 1);
        EXPECT_EQ(got.low, untouched);
        EXPECT_EQ(got.weight, untouched);
    }
    Image copy = im;
    std::vector<uint16_t> low(untouched), expImg(14 * 10);
    std::vector<FLAG_PIXEL> expFlag(expImg.size());
    std::vector<int> table(25);
    unsigned int* dist = const_cast<unsigned int*>(t.dist.data());
    unsigned int* gwt = const_cast<unsigned int*>(t.gwt.data());
    IF_ImageBilteralFilter(copy.img.data(), expImg.data(), nullptr, expFlag.data(), 10, 6, {0, 0, 9, 5}, 3, 3,
                           table.data(), dist, gwt, 100, 12, low.data(), nullptr);
    IF_ImageBilteralFilter(copy.img.data(), expImg.data(), copy.flag.data(), nullptr, 10, 6, {0, 0, 9, 5}, 3,
                           3, table.data(), dist, gwt, 100, 12, low.data(), nullptr);
    IF_ImageBilteralFilter(copy.img.data(), expImg.data(), copy.flag.data(), expFlag.data(), 10, 6,
                           {0, 0, 9, 5}, 3, 3, nullptr, dist, gwt, 100, 12, low.data(), nullptr);
    EXPECT_EQ(low, untouched);
}

// The joint rule with every window cut to the region.
Outputs ReferenceUnilateral(const std::vector<uint16_t>& img, const std::vector<uint16_t>& guide, int w,
                            int h, RECT16S passed, int winW, int winH, const Tables& t) {
    IF_GetLimitedFilterWinSize(&winW, &winH, 441);
    const int rw = winW >> 1, rh = winH >> 1;
    const RECT16S roi = ValidRegion(passed, w, h);
    Outputs o{IsWhole(roi, w, h) ? std::vector<uint16_t>(img.size(), kSentinel) : img,
              std::vector<uint16_t>(img.size(), kSentinel)};
    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        for (int x = roi.sXL; x <= roi.sXR; ++x) {
            const int p = y * w + x;
            uint64_t sum = 0, wsum = 0, count = 0;
            for (int yy = std::max<int>(y - rh, roi.sYT); yy <= std::min<int>(y - rh + winH - 1, roi.sYB);
                 ++yy) {
                for (int xx = std::max<int>(x - rw, roi.sXL); xx <= std::min<int>(x - rw + winW - 1, roi.sXR);
                     ++xx) {
                    const int q = yy * w + xx;
                    ++count;
                    const int d = std::abs(guide[q] - guide[p]);
                    if (d >= t.len) continue;
                    sum += t.gwt[d];
                    wsum += static_cast<uint64_t>(t.gwt[d]) * img[q];
                }
            }
            o.low[p] = sum == 0 ? 0 : static_cast<uint16_t>(wsum / sum);
            o.weight[p] = static_cast<uint16_t>(std::min<uint64_t>(sum / count, 65535));
        }
    }
    return o;
}

Outputs RunUnilateral(std::vector<uint16_t> img, uint16_t* joint, int w, int h, RECT16S roi, int winW,
                      int winH, Tables t, qo::lanes::LanePath path = qo::lanes::LanePath::kVector) {
    std::vector<int> table(static_cast<size_t>(std::max(winW * winH, 1)));
    Outputs o{std::vector<uint16_t>(img.size(), kSentinel), std::vector<uint16_t>(img.size(), kSentinel)};
    const std::vector<uint16_t> before = img;
    IF_ImageUnilateralFilter(img.data(), joint, nullptr, w, h, roi, winW, winH, table.data(), t.gwt.data(),
                             t.len, o.low.data(), o.weight.data(), path);
    EXPECT_EQ(img, before);
    return o;
}

TEST(UnilateralFilter, EqualsTheRuleWithAndWithoutGuide) {
    std::mt19937 rng(11);
    struct Case {
        int w, h;
        RECT16S roi;
        int winW, winH;
    };
    const Case cases[] = {
        {17, 9, {0, 0, 16, 8}, 3, 3},   {17, 9, {0, 0, 0, 0}, 5, 5},  // all-zero region: the whole image
        {20, 12, {3, 2, 15, 10}, 4, 3},                               // interior region, even window
        {20, 12, {5, 5, 6, 6}, 5, 5},    // region smaller than the window: cut windows only
        {12, 8, {2, 1, 11, 7}, 25, 25},  // limited to 25 x 17, larger than the region
    };
    for (const Case& c : cases) {
        const Image im = RandomImage(c.w, c.h, 2000, 2060, 0, rng);
        Image guide = RandomImage(c.w, c.h, 500, 540, 0, rng);
        // A short table inside a poisoned buffer: differences past it must weigh 0.
        Tables t{{}, std::vector<unsigned int>(40, kPoison), 25};
        IF_CalcIntensityGaussianWeightTable(t.gwt.data(), t.len, 12, 4096);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " window " << c.winW << "x" << c.winH);
        const Outputs self = RunUnilateral(im.img, nullptr, c.w, c.h, c.roi, c.winW, c.winH, t);
        const Outputs selfWant = ReferenceUnilateral(im.img, im.img, c.w, c.h, c.roi, c.winW, c.winH, t);
        EXPECT_EQ(self.low, selfWant.low);
        EXPECT_EQ(self.weight, selfWant.weight);
        const Outputs joint = RunUnilateral(im.img, guide.img.data(), c.w, c.h, c.roi, c.winW, c.winH, t);
        const Outputs jointWant = ReferenceUnilateral(im.img, guide.img, c.w, c.h, c.roi, c.winW, c.winH, t);
        EXPECT_EQ(joint.low, jointWant.low);
        EXPECT_EQ(joint.weight, jointWant.weight);
    }
}

// Vector blocks of the centre rows and their scalar tails against the rule, at widths around the
// block size: bright pixels whose products pass 2^31, a dark guide, a table of the library's
// scale (3 x 3) and a smaller one that keeps 5 x 5 windows in the 32-bit lanes too.
TEST(UnilateralFilter, VectorBlocksAndTailsEqualTheRule) {
    std::mt19937 rng(29);
    for (int width : qo_test::TailWidthsAnd({300, 531})) {  // the last two: centre rows in several strips
        for (int win : {3, 5}) {
            const int height = 6;
            const Image im = RandomImage(width, height, 60000, 65535, 0, rng);
            const Image guide = RandomImage(width, height, 0, 30, 0, rng);
            Tables t{{}, std::vector<unsigned int>(20 + 64, kPoison), 20};
            IF_CalcIntensityGaussianWeightTable(t.gwt.data(), t.len, 9, win == 3 ? 4096 : 1000);
            const RECT16S whole{0, 0, int16_t(width - 1), int16_t(height - 1)};
            const Outputs want = ReferenceUnilateral(im.img, guide.img, width, height, whole, win, win, t);
            for (auto path : {qo::lanes::LanePath::kVector, qo::lanes::LanePath::kScalarOnly}) {
                SCOPED_TRACE(testing::Message() << "width " << width << " window " << win << " path " << int(path));
                std::vector<uint16_t> g = guide.img;
                const Outputs got = RunUnilateral(im.img, g.data(), width, height, whole, win, win, t, path);
                EXPECT_EQ(got.low, want.low);
                EXPECT_EQ(got.weight, want.weight);
            }
        }
    }
}

// 3 x 3 windows at the vector lanes' limits: every weight 7281 (the largest they take), pixels
// at the top of 15 bits and, in some rows, one pixel just above (32768 or 65535), so that rows
// of a strip go either way; windows whose sums of products reach 2^31 must still equal the rule.
TEST(UnilateralFilter, PixelsAtAndJustPastFifteenBitsEqualTheRule) {
    std::mt19937 rng(43);
    for (int width : qo_test::TailWidthsAnd({300, 531})) {
        const int height = 9;
        Image im = RandomImage(width, height, 32700, 32767, 0, rng);
        for (int y : {2, 6}) im.img[y * width + static_cast<int>(rng() % width)] = y == 2 ? 32768 : 65535;
        const Image guide = RandomImage(width, height, 0, 6, 0, rng);
        Tables t{{}, std::vector<unsigned int>(8, kPoison), 5};
        std::fill_n(t.gwt.begin(), t.len, 7281u);  // differences of 5 and 6 weigh 0
        const RECT16S whole{0, 0, int16_t(width - 1), int16_t(height - 1)};
        const Outputs want = ReferenceUnilateral(im.img, guide.img, width, height, whole, 3, 3, t);
        SCOPED_TRACE(testing::Message() << "width " << width);
        std::vector<uint16_t> g = guide.img;
        const Outputs got = RunUnilateral(im.img, g.data(), width, height, whole, 3, 3, t);
        EXPECT_EQ(got.low, want.low);
        EXPECT_EQ(got.weight, want.weight);
    }
}

TEST(UnilateralFilter, AnEmptyTableWeighsEveryPixelZero) {
    // No entry at all: every sum is 0, so every low value and weight is 0, in vector blocks too.
    std::mt19937 rng(41);
    for (int width : {8, 9, 17, 33}) {
        const Image im = RandomImage(width, 5, 100, 65535, 0, rng);
        Tables t{{}, std::vector<unsigned int>(8, kPoison), 0};
        const RECT16S whole{0, 0, int16_t(width - 1), 4};
        for (auto path : {qo::lanes::LanePath::kVector, qo::lanes::LanePath::kScalarOnly}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " path " << int(path));
            const Outputs got = RunUnilateral(im.img, nullptr, width, 5, whole, 3, 3, t, path);
            EXPECT_EQ(got.low, std::vector<uint16_t>(im.img.size(), 0));
            EXPECT_EQ(got.weight, std::vector<uint16_t>(im.img.size(), 0));
        }
    }
}

TEST(UnilateralFilter, KeepsTheGuideEdges) {
    // A noisy step of 100 | 300 guided by the clean step: nothing blends across it.
    const int w = 16, h = 8;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-3, 3);
    std::vector<uint16_t> img(w * h), guide(w * h);
    for (int i = 0; i < w * h; ++i) {
        const bool right = i % w >= w / 2;
        guide[i] = right ? 300 : 100;
        img[i] = static_cast<uint16_t>(guide[i] + noise(rng));
    }
    Tables t{{}, std::vector<unsigned int>(10), 10};
    IF_CalcIntensityGaussianWeightTable(t.gwt.data(), t.len, 5, 4096);
    const Outputs got = RunUnilateral(img, guide.data(), w, h, {0, 0, w - 1, h - 1}, 5, 5, t);
    for (int i = 0; i < w * h; ++i) {
        if (i % w >= w / 2)
            EXPECT_NEAR(got.low[i], 300, 3) << i;
        else
            EXPECT_NEAR(got.low[i], 100, 3) << i;
    }
}

TEST(UnilateralFilter, BadArgumentsWriteNothing) {
    std::vector<uint16_t> img(6 * 4, 10), low(img.size(), kSentinel), weight(img.size(), kSentinel);
    std::vector<int> table(9);
    std::vector<unsigned int> gwt(4, 1);
    const RECT16S roi{0, 0, 5, 3};
    IF_ImageUnilateralFilter(img.data(), nullptr, nullptr, 6, 4, roi, 1, 1, table.data(), gwt.data(), 4,
                             low.data(), weight.data());
    IF_ImageUnilateralFilter(img.data(), nullptr, nullptr, 6, 4, roi, 3, 3, nullptr, gwt.data(), 4,
                             low.data(), weight.data());
    IF_ImageUnilateralFilter(img.data(), nullptr, nullptr, 6, 4, roi, 3, 3, table.data(), gwt.data(), 4,
                             low.data(), nullptr);
    IF_ImageUnilateralFilter(img.data(), nullptr, nullptr, 0, 4, roi, 3, 3, table.data(), gwt.data(), 4,
                             low.data(), weight.data());
    EXPECT_EQ(low, std::vector<uint16_t>(img.size(), kSentinel));
    EXPECT_EQ(weight, std::vector<uint16_t>(img.size(), kSentinel));
}

}  // namespace
