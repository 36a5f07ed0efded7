#include "imgproc/detail_enhance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pixel_buffers.h"

namespace {

constexpr int kZ = 4096;

TEST(AdjustWeightImage, OneWeightBelowZMinusOneBecomesZero) {
    // Its only occupied bin is the first one, which the map sends to 0.
    for (int v : {0, 1, 700, kZ - 2}) {
        std::vector<uint16_t> w(12 * 5, static_cast<uint16_t>(v));
        IF_AdjustWeightImage(w.data(), 12, 5, {0, 0, 0, 0}, kZ);
        EXPECT_EQ(w, std::vector<uint16_t>(w.size(), 0)) << v;
    }
}

// 10 x 10 weights: `first` pixels at 100, `peak` at 300, the rest at `high`.
std::vector<uint16_t> ThreeLevels(int first, int peak, uint16_t high) {
    std::vector<uint16_t> w(100, high);
    for (int i = 0; i < first + peak; ++i) w[i] = i < first ? 100 : 300;
    return w;
}

TEST(AdjustWeightImage, APeakCloserThan500BinsIsSoughtAgainHigher) {
    // Bins 100 (10 px), 300 (60 px, fewer than 500 bins above the first), high (30 px). The peak
    // is sought again from bin 600 on and found at the high level; the cut is then the low cut
    // raised to 100 + 500 = 600, and bin 300 maps to sqrt((300 - 100) / (600 - 100)) x 4096 =
    // 2590.5. Had the peak stayed at 300, the cut would be 0.98 x 200 + 100 = 296 and 300 would
    // map to Z. A high level above Z has no bin of its own: it is taken as Z.
    for (uint16_t high : {uint16_t{2100}, uint16_t{60000}}) {
        std::vector<uint16_t> w = ThreeLevels(10, 60, high);
        IF_AdjustWeightImage(w.data(), 10, 10, {0, 0, 9, 9}, kZ);
        EXPECT_EQ(w[0], 0) << high;
        EXPECT_EQ(w[10], 2590) << high;
        EXPECT_EQ(w[99], kZ) << high;
    }
}

// The histogram's counts decide the peak: bin 3000 holds as many pixels as bin 2000 (a tie, the
// later bin wins) or one fewer. With the peak at 3000 the cut is the low cut, 2000, and bin 1980
// maps below Z; with the peak at 2000 the cut is 0.98 x 1900 + 100 = 1962 and bin 1980 maps to
// Z. Each bin holds more than four 16-bit counts can, and the width is no multiple of 4, so a count
// lost or doubled anywhere moves the peak.
TEST(AdjustWeightImage, CountsOfHundredsOfThousandsDecideThePeakToThePixel) {
    constexpr int W = 999, H = 701, N = W * H, kBig = 300000;
    for (int Z : {4096, 8192}) {
        for (int fewer : {0, 1}) {
            std::vector<uint16_t> w(N, 100);
            const int at3000 = kBig - fewer, first = N - 1 - kBig - at3000;
            w[first] = 1980;
            std::fill_n(w.begin() + first + 1, kBig, uint16_t{2000});
            std::fill_n(w.begin() + first + 1 + kBig, at3000, uint16_t{3000});
            IF_AdjustWeightImage(w.data(), W, H, {0, 0, W - 1, H - 1}, Z);
            SCOPED_TRACE(testing::Message() << "Z " << Z << " fewer at 3000 " << fewer);
            EXPECT_EQ(w[0], 0);
            if (fewer == 1)
                EXPECT_EQ(w[first], Z);
            else
                EXPECT_LT(w[first], Z);
            EXPECT_EQ(w[first + 1], Z);
        }
    }
}

TEST(AdjustWeightImage, OnlyTheRegionChanges) {
    std::vector<uint16_t> w(8 * 6, 300);
    IF_AdjustWeightImage(w.data(), 8, 6, {2, 1, 5, 4}, kZ);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(w[y * 8 + x], x >= 2 && x <= 5 && y >= 1 && y <= 4 ? 0 : 300) << x << "," << y;
}

TEST(AdjustWeightImage, BadArgumentsChangeNothing) {
    std::vector<uint16_t> w(16, 300);
    IF_AdjustWeightImage(w.data(), 4, 4, {0, 0, 3, 3}, 0);
    IF_AdjustWeightImage(w.data(), 4, 4, {0, 0, 3, 3}, 65536);
    IF_AdjustWeightImage(w.data(), 0, 4, {0, 0, 3, 3}, kZ);
    IF_AdjustWeightImage(nullptr, 4, 4, {0, 0, 3, 3}, kZ);
    EXPECT_EQ(w, std::vector<uint16_t>(16, 300));
}

// 8 x 4 weights: the left half 0 and the right half Z, which the adjustment keeps as they are
// (first bin 0 maps to 0, the cut lies at bin 500, so Z maps to Z).
std::vector<uint16_t> HalfAndHalfWeights() {
    std::vector<uint16_t> w(32);
    for (int i = 0; i < 32; ++i) w[i] = i % 8 < 4 ? 0 : kZ;
    return w;
}

TEST(ImageEnhance, PutsBackDetailWhereTheWeightIsLow) {
    struct Case {
        float detail;
        uint16_t in, low, want;  // at adjusted weight 0
    };
    const Case cases[] = {
        {0.5f, 1001, 1000, 1000},     // (2048 x 1 + 1000 x 4096) >> 12 = 1000.5, rounded down
        {0.5f, 999, 1000, 999},       // 999.5 rounds towards minus infinity
        {1.0f, 1234, 1000, 1234},     // full detail: the input itself
        {0.25f, 1400, 1000, 1100},    // L + 0.25 (I - L)
        {2.0f, 65535, 60000, 65535},  // held to the 16-bit range
        {2.0f, 0, 5000, 0},          {0.5f, 777, 777, 777},  // input equal to the low value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.detail << " " << c.in << " " << c.low);
        std::vector<uint16_t> img(32, c.in), low(32, c.low), w = HalfAndHalfWeights();
        IF_ImageEnhance(img.data(), low.data(), w.data(), 12, 8, 4, {0, 0, 0, 0}, c.detail);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(img[i], i % 8 < 4 ? c.want : c.low) << i;
    }
}

TEST(ImageEnhance, PixelsOutsideTheRegionKeepTheirInput) {
    std::vector<uint16_t> img(32, 1400), low(32, 1000), w = HalfAndHalfWeights();
    IF_ImageEnhance(img.data(), low.data(), w.data(), 12, 8, 4, {2, 1, 5, 2}, 0.25f);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 1 && y <= 2;
            // Inside, the region's own histogram sends its 0 weights to 0 and its Z weights to Z.
            EXPECT_EQ(img[y * 8 + x], !inside ? 1400 : x < 4 ? 1100 : 1000) << x << "," << y;
        }
    }
}

TEST(ImageEnhance, BadArgumentsChangeNothing) {
    std::vector<uint16_t> img(32, 1400), low(32, 1000), w = HalfAndHalfWeights();
    const std::vector<uint16_t> w0 = w;
    IF_ImageEnhance(img.data(), nullptr, w.data(), 12, 8, 4, {0, 0, 0, 0}, 0.5f);
    IF_ImageEnhance(img.data(), low.data(), nullptr, 12, 8, 4, {0, 0, 0, 0}, 0.5f);
    IF_ImageEnhance(img.data(), low.data(), w.data(), 16, 8, 4, {0, 0, 0, 0}, 0.5f);
    IF_ImageEnhance(img.data(), low.data(), w.data(), -1, 8, 4, {0, 0, 0, 0}, 0.5f);
    IF_ImageEnhance(img.data(), low.data(), w.data(), 12, 8, 0, {0, 0, 0, 0}, 0.5f);
    EXPECT_EQ(img, std::vector<uint16_t>(32, 1400));
    EXPECT_EQ(w, w0);
}

// Tables lent by the caller give the results of the tables made per call, whatever the stale
// contents they hold; tables too small are not used.
TEST(ImageEnhance, LentTablesGiveTheSameResult) {
    constexpr int W = 37, H = 23, N = W * H;
    std::vector<uint16_t> img(N), low(N), w(N);
    for (int i = 0; i < N; ++i) {
        img[i] = static_cast<uint16_t>(1000 + (i * 97) % 700);
        low[i] = static_cast<uint16_t>(1000 + (i * 31) % 500);
        w[i] = static_cast<uint16_t>((i * 613) % (kZ + 1));
    }
    std::vector<uint16_t> refImg = img, refW = w;
    IF_ImageEnhance(refImg.data(), low.data(), refW.data(), 12, W, H, {2, 1, 30, 20}, 0.7f);
    for (int entries : {kZ + 1, kZ + 100, kZ}) {
        std::vector<int> hist(entries, 12345);
        std::vector<uint16_t> map(entries, 777);
        const IF_ENHANCE_SCRATCH s{hist.data(), map.data(), entries};
        std::vector<uint16_t> i2 = img, w2 = w;
        IF_ImageEnhance(i2.data(), low.data(), w2.data(), 12, W, H, {2, 1, 30, 20}, 0.7f, &s);
        EXPECT_EQ(i2, refImg) << entries;
        EXPECT_EQ(w2, refW) << entries;
        if (entries == kZ) {
            EXPECT_EQ(map, std::vector<uint16_t>(entries, 777));
        }
    }
}

// The enhancement against its rule (adjusted weights from IF_AdjustWeightImage, then the formula
// per pixel), on both lane paths, at widths around the vector block: detail weights whose
// factors fit the 32-bit lanes, sit at their limit, need the 64-bit formula, or are negative.
TEST(ImageEnhance, LanesAndWideFactorsEqualTheRule) {
    std::mt19937 rng(5);
    for (int width : qo_test::kTailWidths) {
        // Weights spread over the scale, or rows 0, 2 and 4 all at Z or above (flat rows: their
        // pixels all become L).
        // 6.99976 x 4096 truncates to 28671, the largest factor of either sign the vector
        // lanes take (2^12 - factor must stay a signed 16-bit value).
        for (float detail : {1.2f, 6.99976f, -6.99976f, 7.0f, 8.0f, 40.0f, -1.5f})
        for (bool flatRows : {false, true}) {
            const int height = 5, n = width * height;
            std::vector<uint16_t> img(n), low(n), w(n);
            for (int i = 0; i < n; ++i) {
                img[i] = static_cast<uint16_t>(rng());
                low[i] = i % 7 == 0 ? img[i] : static_cast<uint16_t>(rng());
                const bool flat = flatRows && (i / width) % 2 == 0;
                w[i] = static_cast<uint16_t>(i % 5 == 0 || flat ? kZ + rng() % 100 : rng() % (kZ + 1));
            }
            const RECT16S whole{0, 0, int16_t(width - 1), int16_t(height - 1)};
            std::vector<uint16_t> wantW = w, want = img;
            IF_AdjustWeightImage(wantW.data(), width, height, whole, kZ);
            for (int i = 0; i < n; ++i) {
                if (img[i] == low[i] || wantW[i] == kZ) {
                    want[i] = low[i];
                    continue;
                }
                const int64_t f = static_cast<int64_t>(static_cast<float>(kZ - wantW[i]) * detail);
                const int64_t v = (f * (img[i] - low[i]) + (int64_t{low[i]} << 12)) >> 12;
                want[i] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
            }
            for (auto path : {qo::lanes::LanePath::kVector, qo::lanes::LanePath::kScalarOnly}) {
                SCOPED_TRACE(testing::Message() << "width " << width << " detail " << detail << " path " << int(path)
                                                << " flat rows " << flatRows);
                std::vector<uint16_t> got = img, gotW = w;
                std::vector<int> hist(kZ + 1);
                std::vector<uint16_t> map(kZ + 1);
                const IF_ENHANCE_SCRATCH s{hist.data(), map.data(), kZ + 1};
                IF_ImageEnhance(got.data(), low.data(), gotW.data(), 12, width, height, whole, detail, &s, path);
                EXPECT_EQ(got, want);
                EXPECT_EQ(gotW, wantW);
            }
        }
    }
}

}  // namespace
