#include "min_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "filter_window.h"
#include "pixel_buffers.h"

namespace {

// Pixels at or below th take the smallest value above th of their window: the elliptic window
// where the whole window lies in the region, else the rectangle cut to the region. Then every
// pixel above th becomes 0.
std::vector<uint16_t> ReferenceMin(const std::vector<uint16_t>& img, int w, RECT16S r, int ww,
                                   int wh, uint16_t th) {
    const int rW = ww >> 1, rH = wh >> 1;
    constexpr int kRow = 1000;
    std::vector<int> t(ww * wh);
    int n = 0;
    IF_CalcCoorShiftInFilterWin_Ellipse(t.data(), &n, kRow, rW, rH, ww, wh);
    std::vector<uint16_t> out = img;
    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            if (img[y * w + x] > th) continue;
            std::vector<uint16_t> cand;
            if (x - rW >= r.sXL && x + rW <= r.sXR && y - rH >= r.sYT && y + rH <= r.sYB) {
                for (int j = 0; j < n; ++j) {
                    const int dy = (t[j] + kRow / 2 + 100 * kRow) / kRow - 100;
                    cand.push_back(img[(y + dy) * w + x + t[j] - dy * kRow]);
                }
            } else {
                for (int v = std::max<int>(y - rH, r.sYT);
                     v <= std::min<int>(y - rH + wh - 1, r.sYB); ++v) {
                    for (int u = std::max<int>(x - rW, r.sXL);
                         u <= std::min<int>(x - rW + ww - 1, r.sXR); ++u) {
                        cand.push_back(img[v * w + u]);
                    }
                }
            }
            uint16_t best = 0;
            bool found = false;
            for (uint16_t c : cand) {
                if (c > th && (!found || c < best)) best = c, found = true;
            }
            if (found) out[y * w + x] = best;
        }
    }
    for (std::size_t i = 0; i < img.size(); ++i) {
        if (img[i] > th) out[i] = 0;
    }
    return out;
}

}  // namespace

TEST(MinFilter, MatchesReferenceAtEveryBorderAndForSmallRegions) {
    struct Case {
        int w, h;
        RECT16S r;
        int ww, wh;
    };
    const Case cases[] = {{15, 11, {0, 0, 14, 10}, 3, 3}, {15, 11, {2, 1, 12, 10}, 5, 5},
                          {15, 11, {0, 4, 9, 10}, 7, 3},  {15, 11, {3, 3, 4, 9}, 5, 5},
                          {15, 11, {6, 6, 6, 6}, 3, 3},   {1, 12, {0, 0, 0, 11}, 3, 3},
                          {12, 1, {0, 0, 11, 0}, 5, 5},   {15, 11, {1, 1, 13, 9}, 4, 4}};
    unsigned seed = 3;
    for (const Case& c : cases) {
        const auto img = qo_test::RandomPixels<uint16_t>(static_cast<std::size_t>(c.w) * c.h, seed++, 0, 2000);
        // Image in a guarded buffer: a window reaching outside would read or write the guards.
        qo_test::Guarded<uint16_t> buf(img, 7777, 32);
        IF_ImageMinFilter16US_Selected(buf.data(), c.w, c.h, c.r, c.ww, c.wh, 1000);
        EXPECT_EQ(buf.content(), ReferenceMin(img, c.w, c.r, c.ww, c.wh, 1000))
            << c.w << "x" << c.h << " win " << c.ww << "x" << c.wh;
        EXPECT_TRUE(buf.GuardsIntact());
    }
}

TEST(MinFilter, TakesTheSmallestValueAboveTheThreshold) {
    const int w = 5, h = 5;
    std::vector<uint16_t> img(w * h, 200);
    img[2 * w + 2] = 400;
    img[1 * w + 2] = 1200;
    img[2 * w + 1] = 1500;
    img[2 * w + 3] = 300;
    auto got = img;
    IF_ImageMinFilter16US_Selected(got.data(), w, h, RECT16S{0, 0, 4, 4}, 3, 3, 1000);
    EXPECT_EQ(got[2 * w + 2], 1200);
    EXPECT_EQ(got[0], 200);        // nothing above 1000 in its window
    EXPECT_EQ(got[1 * w + 2], 0);  // above the threshold: cleared
    EXPECT_EQ(got[4 * w + 4], 200);
    // Pixels above the threshold are cleared outside the region too.
    got = img;
    IF_ImageMinFilter16US_Selected(got.data(), w, h, RECT16S{3, 3, 4, 4}, 3, 3, 1000);
    EXPECT_EQ(got[1 * w + 2], 0);
    EXPECT_EQ(got[2 * w + 2], 400);
    // Bad window: unchanged.
    got = img;
    IF_ImageMinFilter16US_Selected(got.data(), w, h, RECT16S{0, 0, 4, 4}, 1, 1, 1000);
    EXPECT_EQ(got, img);
}
