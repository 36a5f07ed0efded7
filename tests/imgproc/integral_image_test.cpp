/*
 * Checks integral images, where each grid entry holds the sum of all pixels above and to the left
 * of it, against a simple 64-bit reference. The grid has one more row and column than the image,
 * both zero, and its own row length. Sums past 32 bits are expected to wrap, and the result must
 * not depend on the team size.
 */
#include "imgproc/integral_image.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Independent reference: every entry summed from scratch in 64 bits, then wrapped to 32.
std::vector<int> BruteForce(const std::vector<uint16_t>& img, int w, int h, int g) {
    // Holds, for each column, the sum of the rows seen so far. Adding these from left to right
    // gives the entry for row y, and row 0 and column 0 of the grid stay zero.
    std::vector<uint64_t> colSum(w, 0);
    std::vector<int> grid(static_cast<size_t>(g) * (h + 1), 0);
    for (int y = 1; y <= h; ++y) {
        uint64_t acc = 0;
        for (int x = 1; x <= w; ++x) {
            colSum[x - 1] += img[static_cast<size_t>(y - 1) * w + x - 1];
            acc += colSum[x - 1];
            grid[static_cast<size_t>(y) * g + x] = static_cast<int>(static_cast<uint32_t>(acc));
        }
    }
    return grid;
}

TEST(IntegralImage, TwoByTwoExample) {
    uint16_t img[4] = {1, 2, 3, 4};
    std::vector<int> grid(9, -1);
    int g = 3, hh = 2;
    IP_CalcIntegralImg_16US(img, 2, 2, grid.data(), &g, &hh);
    // The -1 fill shows that the zero row and column are really written. The 4 is 1 + 3 and the 10
    // is all four pixels.
    EXPECT_EQ(grid, (std::vector<int>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
}

TEST(IntegralImage, EqualsBruteForcePastTwoTo32AtEveryTeamSize) {
    struct Size {
        int w, h, g;
    };
    // Bright 400 x 300: the bottom-right sums pass 2^32 and wrap. Odd widths cross the column
    // bands; a wider grid keeps its extra columns.
    const Size sizes[] = {{400, 300, 401}, {1, 5, 2}, {7, 1, 8}, {65, 9, 70}, {130, 33, 131}};
    std::mt19937 rng(23);
    for (const Size& s : sizes) {
        std::vector<uint16_t> img(static_cast<size_t>(s.w) * s.h);
        for (auto& p : img) p = static_cast<uint16_t>(65535 - rng() % 64);
        std::vector<int> expect = BruteForce(img, s.w, s.h, s.g);
        // Columns past the image keep their old value in rows 1 to h only. Row 0 is expected to be
        // zero over the full grid width, so it is left as the reference made it.
        for (int y = 1; y <= s.h; ++y)
            for (int x = s.w + 1; x < s.g; ++x) expect[static_cast<size_t>(y) * s.g + x] = 777;
        for (int team : {1, 3, 8}) {
            std::vector<int> grid(static_cast<size_t>(s.g) * (s.h + 1), 777);
            qo::CalcIntegralImage(img.data(), s.w, s.h, grid.data(), s.g, team);
            ASSERT_EQ(grid, expect) << s.w << "x" << s.h << " team " << team;
        }
    }
}

TEST(IntegralImage, BadArgumentsWriteNothing) {
    uint16_t img[6] = {1, 2, 3, 4, 5, 6};
    int g = 4, hh = 2, narrow = 3;
    struct Case {
        uint16_t* image;
        int w, h;
        int* gw;
        int* gh;
    };
    const Case cases[] = {
        {nullptr, 3, 2, &g, &hh}, {img, 3, 2, nullptr, &hh}, {img, 3, 2, &g, nullptr},
        {img, 0, 2, &g, &hh},     {img, 3, 0, &g, &hh},      {img, -3, -2, &g, &hh},
        {img, 3, 2, &narrow, &hh},  // a grid row shorter than W + 1 would overlap the next row
    };
    // The case with -3 and -2 has a positive product, so each side has to be tested by itself.
    for (const Case& c : cases) {
        std::vector<int> grid(12, -5);
        IP_CalcIntegralImg_16US(c.image, c.w, c.h, grid.data(), c.gw, c.gh);
        EXPECT_EQ(grid, std::vector<int>(12, -5));
    }
    IP_CalcIntegralImg_16US(img, 3, 2, nullptr, &g, &hh);  // null grid: no crash
}

}  // namespace
