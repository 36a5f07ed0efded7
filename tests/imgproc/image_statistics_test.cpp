/*
 * Checks the mean, deviation, minimum, maximum and histogram functions for 16-bit images against
 * plain scalar scans and hand-worked numbers. The region tests build a seeded random image, scan
 * it pixel by pixel, and turn the collected sums into a mean and a deviation through chosen float
 * and double steps, because those results are compared exactly. Other cases pin the fixed results
 * for null, empty, inverted and clipped input, which differ from one function to the next. Region
 * bounds are inclusive on all four sides. The tests share no state, so they can run in any order.
 */
#include "imgproc/image_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// The one flag bit that takes a pixel out of the selected sums. The remaining bits of a flag byte
// must have no influence.
constexpr uint8_t kSat = 0x02;

// Both vectors are row-major with w * h entries and no padding, so one index y * w + x addresses a
// pixel and its flag.
struct Image {
    int w, h;
    std::vector<uint16_t> px;
    std::vector<FLAG_PIXEL> flag;
};

// The seed fixes the content, since the standard defines the output of mt19937 exactly, so a
// failure can be repeated. Pixels are drawn before flags. maxValue is inclusive: the modulus is
// maxValue + 1, or 65536 for the default.
Image RandomImage(int w, int h, uint32_t seed, int maxValue = 65535) {
    std::mt19937 rng(seed);
    Image im{w, h, std::vector<uint16_t>(static_cast<size_t>(w) * h), std::vector<FLAG_PIXEL>(static_cast<size_t>(w) * h)};
    for (auto& p : im.px) p = static_cast<uint16_t>(rng() % (maxValue + 1));
    // Saturation mixed with other flag bits, which must not count.
    for (auto& f : im.flag) f.ucFlagValue = static_cast<uint8_t>(rng() % 3 == 0 ? kSat | 0x41 : 0x85);
    return im;
}

// Independent reference over the pixels of a region inside the image.
struct Ref {
    double sum = 0, sumSq = 0;
    long count = 0;
    // Starting values that any pixel can replace. They are also what the minimum and maximum
    // functions are expected to return for a region without pixels.
    uint16_t mn = 65535, mx = 0;
};
// Bounds are inclusive and are not checked here, so the region must already lie inside the image.
// Clipped regions are tested by comparing two library calls instead.
Ref Reference(const Image& im, RECT16S r, bool select) {
    Ref ref;
    for (int y = r.sYT; y <= r.sYB; ++y)
        for (int x = r.sXL; x <= r.sXR; ++x) {
            const size_t i = static_cast<size_t>(y) * im.w + x;
            ref.mn = std::min(ref.mn, im.px[i]);
            ref.mx = std::max(ref.mx, im.px[i]);
            // The skip comes after the minimum and maximum are updated, so a flagged pixel still
            // counts for those two and is left out only of the sums and the count.
            if (select && (im.flag[i].ucFlagValue & kSat)) continue;
            ref.sum += im.px[i];
            ref.sumSq += double(im.px[i]) * im.px[i];
            ++ref.count;
        }
    return ref;
}

// n is the size of the region, not the number of pixels kept, and it picks the arithmetic. Up to
// 65535 pixels the sum fits in 32 bits (65535 * 65535 = 4294836225), and sum and count are each
// rounded to float before dividing. Above that the division is done in double and rounded once.
// The two ways can differ in the last bit, which an exact comparison would notice. The divisor is
// at least 1, so a region with every pixel flagged gives 0.
float RefMean(const Ref& ref, long n) {
    const long d = std::max(ref.count, 1L);
    if (n <= 65535) return static_cast<float>(static_cast<uint32_t>(ref.sum)) / static_cast<float>(d);
    return static_cast<float>(ref.sum / d);
}
// The mean is rounded to float before it is squared, and the expected results depend on that
// rounding. It can make the difference slightly negative, so the value is clamped to 0 before the
// square root, which would otherwise give NaN.
float RefStd(const Ref& ref) {
    const double d = std::max(ref.count, 1L);
    const float mean = static_cast<float>(ref.sum / d);
    return static_cast<float>(std::sqrt(std::max(ref.sumSq / d - double(mean) * mean, 0.0)));
}

TEST(RegionStatistics, MatchAPlainScanOnRegionsOfEveryTailWidth) {
    Image im = RandomImage(37, 13, 1);
    std::vector<RECT16S> regions;
    // Each region ends at column 36, the last one, and is 8 rows high. Width 1 starts at column 36
    // and width 17 at column 20, so every remainder modulo 8 and modulo 16 occurs.
    for (int16_t w = 1; w <= 17; ++w) regions.push_back({static_cast<int16_t>(37 - w), 2, 36, 9});  // right border
    regions.push_back({0, 0, 36, 12});   // the whole image
    regions.push_back({0, 0, 35, 12});   // left and top border
    regions.push_back({0, 12, 20, 12});  // bottom row
    regions.push_back({5, 3, 5, 3});     // single pixel
    for (RECT16S r : regions) {
        SCOPED_TRACE(testing::Message() << r.sXL << "," << r.sYT << "," << r.sXR << "," << r.sYB);
        // The largest region here is 37 * 13 = 481 pixels, so RefMean takes its 32-bit branch
        // throughout. The same n goes with the selected sums, because the branch follows the
        // region size and not the number of pixels kept.
        const long n = long(r.sXR - r.sXL + 1) * (r.sYB - r.sYT + 1);
        const Ref all = Reference(im, r, false);
        const Ref sel = Reference(im, r, true);
        EXPECT_EQ(IP_CalcMeanOfImageROI(im.px.data(), im.w, im.h, r), RefMean(all, n));
        EXPECT_EQ(IP_CalcMeanOfImageROI_Select(im.px.data(), im.flag.data(), im.w, im.h, r), RefMean(sel, n));
        EXPECT_EQ(IP_CalcStdOfImageROI(im.px.data(), im.w, im.h, r), RefStd(all));
        EXPECT_EQ(IP_CalcStdOfImageROI_Select(im.px.data(), im.flag.data(), im.w, im.h, r), RefStd(sel));
        EXPECT_EQ(IP_FindMinOfImageROI(im.px.data(), im.w, im.h, r), all.mn);
        EXPECT_EQ(IP_FindMaxOfImageROI(im.px.data(), im.w, im.h, r), all.mx);
    }
}

// Separates two kinds of input without pixels. A valid pointer with an empty region gives the
// untouched starting values 65535 and 0 for minimum and maximum, while a null image gives 0 for
// both.
TEST(RegionStatistics, EmptyAndNullGiveFixedResults) {
    Image im = RandomImage(8, 4, 2);
    struct Case {
        const char* what;
        uint16_t* img;
        int w, h;
        RECT16S r;
    };
    const Case cases[] = {
        {"inverted x", im.px.data(), 8, 4, {5, 0, 4, 3}},
        {"inverted y", im.px.data(), 8, 4, {0, 3, 7, 1}},
        {"inverted both", im.px.data(), 8, 4, {7, 3, 0, 0}},
        {"empty image", im.px.data(), 0, 0, {0, 0, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IP_CalcMeanOfImageROI(c.img, c.w, c.h, c.r), 0.f);
        EXPECT_EQ(IP_CalcMeanOfImageROI_Select(c.img, im.flag.data(), c.w, c.h, c.r), 0.f);
        EXPECT_EQ(IP_CalcStdOfImageROI(c.img, c.w, c.h, c.r), 0.f);
        EXPECT_EQ(IP_CalcStdOfImageROI_Select(c.img, im.flag.data(), c.w, c.h, c.r), 0.f);
        EXPECT_EQ(IP_FindMinOfImageROI(c.img, c.w, c.h, c.r), 65535);
        EXPECT_EQ(IP_FindMaxOfImageROI(c.img, c.w, c.h, c.r), 0);
    }
    const RECT16S r{0, 0, 3, 3};
    EXPECT_EQ(IP_CalcMeanOfImageROI(nullptr, 8, 4, r), 0.f);
    EXPECT_EQ(IP_CalcMeanOfImageROI_Select(im.px.data(), nullptr, 8, 4, r), 0.f);
    EXPECT_EQ(IP_CalcStdOfImageROI(nullptr, 8, 4, r), 0.f);
    // Null gives 0 here, not the 65535 of an empty region, so a caller can't treat the two results
    // as the same.
    EXPECT_EQ(IP_FindMinOfImageROI(nullptr, 8, 4, r), 0);
    EXPECT_EQ(IP_FindMaxOfImageROI(nullptr, 8, 4, r), 0);
}

// The region has at least as many pixels as the image, and the sum then runs over the six pixels
// that exist while the divisor stays the region's 12: 210 / 12 = 17.5 and not the image mean of
// 35.
TEST(RegionStatistics, RegionLargerThanTheImageSumsTheImageButDividesByItsCount) {
    std::vector<uint16_t> img = {10, 20, 30, 40, 50, 60};  // 3 x 2
    const RECT16S r{0, 0, 3, 2};                        // 4 x 3 = 12 pixels
    EXPECT_FLOAT_EQ(IP_CalcMeanOfImageROI(img.data(), 3, 2, r), 210.f / 12.f);
    EXPECT_EQ(IP_FindMinOfImageROI(img.data(), 3, 2, r), 10);
    EXPECT_EQ(IP_FindMaxOfImageROI(img.data(), 3, 2, r), 60);
}

TEST(RegionStatistics, RegionCrossingTheBorderTakesOnlyPixelsInside) {
    // Exact-size image: a read outside shows up under the address sanitizer.
    Image im = RandomImage(10, 6, 3);
    const RECT16S crossing{-3, 4, 4, 8};  // 8 x 5 = 40 < 60 pixels, partly outside
    const RECT16S inside{0, 4, 4, 5};
    // Clipped to the image, the region covers columns 0 to 4 and rows 4 to 5, which is 10 pixels.
    // Equality holds only if the divisor is that 10 and not the 40 of the requested region, unlike
    // the case where the region is larger than the image.
    EXPECT_EQ(IP_CalcMeanOfImageROI(im.px.data(), 10, 6, crossing), IP_CalcMeanOfImageROI(im.px.data(), 10, 6, inside));
    EXPECT_EQ(IP_CalcStdOfImageROI_Select(im.px.data(), im.flag.data(), 10, 6, crossing),
              IP_CalcStdOfImageROI_Select(im.px.data(), im.flag.data(), 10, 6, inside));
    EXPECT_EQ(IP_FindMinOfImageROI(im.px.data(), 10, 6, crossing), IP_FindMinOfImageROI(im.px.data(), 10, 6, inside));
    EXPECT_EQ(IP_FindMaxOfImageROI(im.px.data(), 10, 6, crossing), IP_FindMaxOfImageROI(im.px.data(), 10, 6, inside));
    // Nothing is left after clipping, so the results are those of an empty region.
    const RECT16S outside{20, 20, 25, 21};
    EXPECT_EQ(IP_CalcMeanOfImageROI(im.px.data(), 10, 6, outside), 0.f);
    EXPECT_EQ(IP_FindMinOfImageROI(im.px.data(), 10, 6, outside), 65535);
}

// The two shapes sit on either side of the limit, 257 * 255 = 65535 and 256 * 256 = 65536 pixels.
// With each pixel at 65535 the mean must come out as exactly that value and the deviation as
// exactly 0 on both paths.
TEST(RegionStatistics, IntegerAndDoublePathsAgreeOnBrightRegions) {
    struct Shape {
        int w, h;
    };
    for (Shape s : {Shape{257, 255}, Shape{256, 256}}) {  // 65535 pixels: integer path; 65536: double
        // One row more than the region, so the region path (not the whole image) is taken.
        std::vector<uint16_t> img(static_cast<size_t>(s.w) * (s.h + 1), 65535);
        const RECT16S r{0, 0, static_cast<int16_t>(s.w - 1), static_cast<int16_t>(s.h - 1)};
        EXPECT_EQ(IP_CalcMeanOfImageROI(img.data(), s.w, s.h + 1, r), 65535.f);
        EXPECT_EQ(IP_CalcStdOfImageROI(img.data(), s.w, s.h + 1, r), 0.f);
    }
}

TEST(RegionStatistics, SelectedMeanSkipsSaturatedPixels) {
    std::vector<uint16_t> img = {100, 200, 4000, 4000, 300, 400, 4000, 4000};
    std::vector<FLAG_PIXEL> flag(8);
    for (int i : {2, 3, 6, 7}) flag[i].ucFlagValue = kSat;
    const RECT16S r{0, 0, 3, 1};
    // The kept pixels are 100, 200, 300 and 400, with mean 250. Their squared distances are 22500,
    // 2500, 2500 and 22500, which average to the 12500 used for the deviation.
    EXPECT_EQ(IP_CalcMeanOfImageROI_Select(img.data(), flag.data(), 4, 2, r), 250.f);
    EXPECT_FLOAT_EQ(IP_CalcStdOfImageROI_Select(img.data(), flag.data(), 4, 2, r), std::sqrt(12500.f));
    // Now every pixel is flagged, with a second bit set as well. No pixel is left to average, and
    // the result must be 0 and not a division by zero.
    for (auto& f : flag) f.ucFlagValue = kSat | 0x01;
    EXPECT_EQ(IP_CalcMeanOfImageROI_Select(img.data(), flag.data(), 4, 2, r), 0.f);
    EXPECT_EQ(IP_CalcStdOfImageROI_Select(img.data(), flag.data(), 4, 2, r), 0.f);
}

TEST(RegionStatistics, NearlyEqualPixelsGiveZeroDeviationNotNaN) {
    // The float mean of 4094, 4095, 4095 squares to more than the mean square: the variance
    // comes out near -0.44 and is clamped to 0.
    std::vector<uint16_t> img = {4094, 4095, 4095};
    std::vector<FLAG_PIXEL> flag(3);
    const RECT16S r{0, 0, 2, 0};
    // A height of 2 makes the image 6 pixels, so the 3-pixel region is smaller than it. The region
    // stays in row 0, the one row the buffers hold.
    const float plain = IP_CalcStdOfImageROI(img.data(), 3, 2, r);
    const float select = IP_CalcStdOfImageROI_Select(img.data(), flag.data(), 3, 2, r);
    EXPECT_FALSE(std::isnan(plain));
    EXPECT_FALSE(std::isnan(select));
    EXPECT_EQ(plain, 0.f);
    EXPECT_EQ(select, plain);
    std::vector<uint16_t> flat(16, 777);
    EXPECT_EQ(IP_CalcStdOfImageROI(flat.data(), 4, 4, {1, 1, 2, 2}), 0.f);
}

TEST(ImageStatistics, MeanOfABrightVgaImageDoesNotOverflow) {
    std::vector<uint16_t> img(640 * 480, 60000);
    img[12345] = 0;
    // The sum is 60000 * 307199 = 18431940000, well past 32 bits, and the mean is about 59999.805.
    // Floats near 60000 are 1/256 apart, so a tolerance of 0.01 allows for rounding but not for a
    // wrapped sum.
    const double exact = (60000.0 * (640 * 480 - 1)) / (640 * 480);
    EXPECT_NEAR(IP_CalcMeanOfImage(img.data(), 640 * 480), exact, 0.01);
    // Below 2^31 the result is the single-precision quotient of the exact sum.
    Image small = RandomImage(41, 3, 4);
    long sum = 0;
    for (uint16_t p : small.px) sum += p;
    // 123 pixels sum to at most 8060805, below 2^24, so the conversion to float is exact and the
    // division is the only rounding step.
    EXPECT_EQ(IP_CalcMeanOfImage(small.px.data(), 123), static_cast<float>(sum) / 123.f);
    EXPECT_EQ(IP_CalcMeanOfImage(nullptr, 5), 0.f);
    EXPECT_EQ(IP_CalcMeanOfImage(small.px.data(), 0), 0.f);
}

// Covers each length from 1 to 70, so that whatever block size is used, the last pixel falls at
// every position within a block.
TEST(ImageStatistics, MinAndMaxOfEveryTailLength) {
    Image im = RandomImage(70, 1, 5, 60000);
    for (int len = 1; len <= 70; ++len) {
        std::vector<uint16_t> v(im.px.begin(), im.px.begin() + len);
        // The random pixels are at most 60000, so 65535 occurs only here and a scan that stopped
        // before the last pixel would miss it.
        v[len - 1] = 65535;  // extreme in the tail or the last block
        EXPECT_EQ(IP_FindMaxOfImage(v.data(), len), 65535) << len;
        v[len - 1] = 0;
        EXPECT_EQ(IP_FindMinOfImage(v.data(), len), 0) << len;
        // Puts the random pixel back, so the next two checks run on plain data where the extreme
        // can lie anywhere.
        v[len - 1] = im.px[len - 1];
        EXPECT_EQ(IP_FindMinOfImage(v.data(), len), *std::min_element(v.begin(), v.end()));
        EXPECT_EQ(IP_FindMaxOfImage(v.data(), len), *std::max_element(v.begin(), v.end()));
    }
    EXPECT_EQ(IP_FindMinOfImage(im.px.data(), 0), 65535);
    EXPECT_EQ(IP_FindMaxOfImage(im.px.data(), 0), 0);
    EXPECT_EQ(IP_FindMinOfImage(nullptr, 4), 0);
    EXPECT_EQ(IP_FindMaxOfImage(nullptr, 4), 0);
}

TEST(ImageStatistics, MeanAndMaxInOnePassMatchTheSeparateCalls) {
    Image im = RandomImage(70, 1, 9, 65535);
    // Lengths around the vector block, and a bright VGA image whose 32-bit lanes are flushed.
    std::vector<uint16_t> bright(640 * 480, 65535);
    bright[640 * 480 - 3] = 1;
    // And a dark one: the vector sums run on values with the top bit flipped, most negative here.
    std::vector<uint16_t> dark(640 * 480 + 5, 0);
    dark[17] = 32768;
    dark[640 * 480 + 2] = 40000;  // the maximum in the one-lane tail
    struct Case {
        uint16_t* px;
        int len;
    };
    std::vector<Case> cases;
    for (int len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 70}) cases.push_back({im.px.data(), len});
    cases.push_back({bright.data(), 640 * 480});
    cases.push_back({dark.data(), 640 * 480 + 5});
    // The same buffer cut off before the 40000, so the maximum is now the 32768 at index 17.
    cases.push_back({dark.data(), 640 * 480});
    // Lengths that a team splits: about the two-span minimum, and past the most spans there are
    // (their length grows, the last one shorter and ending in a one-lane tail) with the
    // maximum in the last pixel.
    Image big = RandomImage(1000003, 1, 11, 60000);
    big.px.back() = 65000;
    for (int len : {16383, 16384, 16391, 640 * 480 + 1, 1000003}) cases.push_back({big.px.data(), len});
    cases.push_back({nullptr, 5});
    for (const Case& c : cases) {
        // Starting values that differ from the 0 and 0 expected for null and empty images, so
        // outputs left unwritten in those cases would fail the comparison.
        float mean = -1.f;
        uint16_t maxPx = 1;
        IP_CalcMeanAndMaxOfImage(c.px, c.len, &mean, &maxPx);
        EXPECT_EQ(mean, IP_CalcMeanOfImage(c.px, c.len)) << c.len;
        EXPECT_EQ(maxPx, IP_FindMaxOfImage(c.px, c.len)) << c.len;
        // Over a team the same results, whatever its size.
        for (int team : {0, 1, 2, 3, 4, 7}) {
            float teamMean = -1.f;
            uint16_t teamMax = 1;
            // The mean is compared exactly, so splitting the image must not change its rounding.
            // Partial sums have to be combined before the division; averaging the means of spans
            // would not do.
            IP_CalcMeanAndMaxOfImage(c.px, c.len, &teamMean, &teamMax, team);
            EXPECT_EQ(teamMean, mean) << c.len << " team " << team;
            EXPECT_EQ(teamMax, maxPx) << c.len << " team " << team;
        }
    }
}

// A pixel goes to bin value >> shift and is dropped if that bin is not below the histogram length.
// With shift 3, the values 0, 1, 7 and 3 share bin 0, 8 and 15 share bin 1, and 16 goes to bin 2.
TEST(Histogram, CountsIntoShiftedBinsAndSkipsBinsPastTheEnd) {
    std::vector<uint16_t> img = {0, 1, 7, 8, 15, 16, 65535, 3};
    struct Case {
        int len, shift;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {4, 0, {1, 1, 0, 1}},        // 7, 8, 15, 16, 65535 have no bin
        {3, 3, {4, 2, 1}},           // bins 0,0,0,1,1,2,8191,0
        {3, 35, {4, 2, 1}},          // the shift counts modulo 32
        {2, -1, {1, 1}},             // a shift below 1 bins by value
        {8192, 3, {}},               // every value has a bin
    };
    for (const Case& c : cases) {
        // The fill of -9 serves two purposes: the guard bins must keep it, and the real bins must
        // lose it, because counting has to start from zero and not from the previous content.
        std::vector<int> hist(c.len + 2, -9);  // two guard bins past the end
        IP_CalcHistogramOfImage(img.data(), 8, hist.data(), c.len, c.shift);
        EXPECT_EQ(hist[c.len], -9);
        EXPECT_EQ(hist[c.len + 1], -9);
        if (!c.expect.empty()) {
            EXPECT_EQ(std::vector<int>(hist.begin(), hist.begin() + c.len), c.expect) << c.len << " " << c.shift;
        } else {
            // 65535 >> 3 = 8191 is the last of the 8192 bins, so here the brightest pixel is
            // counted where the shorter histograms drop it.
            EXPECT_EQ(hist[8191], 1);
            EXPECT_EQ(hist[0], 4);
        }
    }
    std::vector<int> hist(4, -9);
    // An image without pixels still clears the bins. The two calls after it, with no bins and with
    // a null image, must add no count.
    IP_CalcHistogramOfImage(img.data(), 0, hist.data(), 4, 0);
    EXPECT_EQ(hist, std::vector<int>(4, 0));
    IP_CalcHistogramOfImage(img.data(), 8, hist.data(), 0, 0);
    IP_CalcHistogramOfImage(nullptr, 8, hist.data(), 4, 0);
    EXPECT_EQ(hist, std::vector<int>(4, 0));
}

TEST(Histogram, RegionFormUsesValidRegionsElseTheWholeImage) {
    // 4 x 3, value = index
    std::vector<uint16_t> img(12);
    for (int i = 0; i < 12; ++i) img[i] = static_cast<uint16_t>(i);
    auto histOf = [&](RECT16S r) {
        // Every pixel value from 0 to 11 has its own bin at shift 0, so the total is the number of
        // pixels visited. The thirteenth entry is a guard.
        std::vector<int> h(13, -1);
        IP_CalcHistogramOfImageROI(img.data(), 4, 3, r, h.data(), 12, 0);
        EXPECT_EQ(h[12], -1);
        int total = 0;
        for (int i = 0; i < 12; ++i) total += h[i];
        return std::make_pair(h, total);
    };
    // Taken literally these bounds would mean the single pixel at the origin, but four zeros stand
    // for the whole image.
    EXPECT_EQ(histOf({0, 0, 0, 0}).second, 12);   // all zero: whole image
    EXPECT_EQ(histOf({0, 0, 4, 2}).second, 12);   // right bound outside: whole image
    EXPECT_EQ(histOf({-1, 0, 2, 2}).second, 12);  // left bound negative: whole image
    // The bounds lie inside the image, so there is no fallback to the whole image, and the
    // inverted columns leave nothing to count.
    EXPECT_EQ(histOf({3, 1, 1, 2}).second, 0);    // inverted: nothing
    // Columns 1 to 2 and rows 1 to 2 of a 4-wide image have the indices 5, 6, 9 and 10, which are
    // also their values.
    const auto [h, total] = histOf({1, 1, 2, 2});
    EXPECT_EQ(total, 4);
    for (int i : {5, 6, 9, 10}) EXPECT_EQ(h[i], 1);
    std::vector<int> empty(3, -1);
    IP_CalcHistogramOfImageROI(img.data(), 0, 3, {0, 0, 0, 0}, empty.data(), 3, 0);
    EXPECT_EQ(empty, std::vector<int>(3, 0));
}

// The low search adds bins from the front and returns the first one at which the sum exceeds the
// threshold; the high search does the same from the back. The sums are 5, 5, 8, 17 and 9, 12, 12,
// 17, so threshold 10 stops at bin 3 going up and at bin 2 going down. If the total of 17 never
// exceeds the threshold, the answers are 0 and the last bin.
TEST(HistogramEnds, LowAndHighSearches) {
    int hist[4] = {5, 0, 3, 9};
    struct Case {
        int th, low, high;
    };
    const Case cases[] = {{4, 0, 3}, {7, 2, 3}, {10, 3, 2}, {16, 3, 0}, {20, 0, 3}, {100, 0, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(IP_GetLowBeginPosOfHist(hist, 4, c.th), c.low) << c.th;
        EXPECT_EQ(IP_GetHighEndPosOfHist(hist, 4, c.th), c.high) << c.th;
    }
    EXPECT_EQ(IP_GetLowBeginPosOfHist(nullptr, 4, 1), 0);
    EXPECT_EQ(IP_GetLowBeginPosOfHist(hist, 0, 1), 0);
    EXPECT_EQ(IP_GetHighEndPosOfHist(nullptr, 4, 1), 0);
    // With no bins, the high search returns the last index, count - 1, which is -1 here. Callers
    // must not use it as an index unchecked.
    EXPECT_EQ(IP_GetHighEndPosOfHist(hist, 0, 1), -1);
    // Bins whose 32-bit running sum would overflow.
    int big[3] = {2000000000, 2000000000, 5};
    // The first two bins add up to 4000000000, above the largest int, 2147483647. A wrapped sum
    // would be negative and never pass the threshold.
    EXPECT_EQ(IP_GetLowBeginPosOfHist(big, 3, 2100000000), 1);
    EXPECT_EQ(IP_GetHighEndPosOfHist(big, 3, 2100000000), 0);
}

TEST(HistogramEnds, WindowedSearchesClampTheirWindow) {
    int hist[6] = {1, 4, 0, 2, 6, 1};
    struct Case {
        int begin, end, th, low, high;
    };
    // For the clamped window and threshold 11, the sums going up are 1, 5, 5, 7, 13, which stops
    // at bin 4, and going down 1, 7, 9, 9, 13, which stops at bin 1. When nothing exceeds the
    // threshold, each search returns its own end of the window.
    const Case cases[] = {
        {1, 4, 3, 1, 4},     // bin 1 alone / bin 4 alone exceed
        {2, 4, 5, 4, 4},     // 0 + 2 + 6 up to bin 4; bin 4 alone going down
        {2, 3, 5, 2, 3},     // none exceeds: begin / end
        {4, 2, 0, 4, 2},     // end below begin
        {-3, 99, 11, 4, 1},  // clamped to 0 .. 5
        {-3, 99, 100, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end << " th " << c.th);
        EXPECT_EQ(IP_GetLowBeginPosOfHistWin(hist, 6, c.begin, c.end, c.th), c.low);
        EXPECT_EQ(IP_GetHighEndPosOfHistWin(hist, 6, c.begin, c.end, c.th), c.high);
    }
    EXPECT_EQ(IP_GetLowBeginPosOfHistWin(nullptr, 6, 1, 2, 0), 0);
    EXPECT_EQ(IP_GetHighEndPosOfHistWin(nullptr, 6, 1, 2, 0), 0);
    // An empty histogram has no bin to read.
    EXPECT_EQ(IP_GetLowBeginPosOfHistWin(hist + 6, 0, 0, 3, -1), 0);
    // Here the high search returns 0 for a histogram without bins, while the form without a window
    // returns -1.
    EXPECT_EQ(IP_GetHighEndPosOfHistWin(hist + 6, 0, 0, 3, -1), 0);
}

}  // namespace
