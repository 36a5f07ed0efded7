/*
 * Pins down the geometry of filter windows: how large one may be, which pixel offsets it holds,
 * and how windows and regions are cut, shifted or split at the edges. An offset is dy * row length
 * + dx, so the tests build their tables with one fixed row length and turn them back into pairs
 * through Decode. Rectangles include both of their edges, so a width is right - left + 1. The last
 * test covers the region helpers that work on the same rectangle type.
 */
#include "filter_window.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "region_rect.h"

namespace {

using Pos = std::pair<int, int>;  // (dx, dy)

constexpr int kRow = 1000;  // row length wide enough to decode offsets back into (dx, dy)

// Splits each of the first n offsets into (dx, dy). Half a row is added so that a negative dx
// stays with its own row, and 100 rows so that the division never sees a negative number, which
// C++ would truncate towards zero. For -1001: (-1001 + 500 + 100000) / 1000 - 100 = -1, leaving dx
// = -1. This holds for dx from -500 to 499 and dy down to -100.
std::vector<Pos> Decode(const std::vector<int>& table, int n) {
    std::vector<Pos> out;
    for (int i = 0; i < n; ++i) {
        const int o = table[i];
        const int dy = (o + kRow / 2 + 100 * kRow) / kRow - 100;
        out.emplace_back(o - dy * kRow, dy);
    }
    return out;
}

bool operator==(const RECT16S& a, const RECT16S& b) {
    return a.sXL == b.sXL && a.sYT == b.sYT && a.sXR == b.sXR && a.sYB == b.sYB;
}

}  // namespace

TEST(FilterWindow, AreaLimitKeepsWidthAndCutsHeight) {
    struct Case {
        int w, h, limit, ew, eh;
    };
    // Width is cut to the limit first, then height to limit / width rounded down: 441 / 25 = 17,
    // and 441 x 2 leaves one row. An area equal to the limit, as 21 x 21 is, stays. A zero width
    // or a zero limit changes nothing.
    const Case cases[] = {{25, 25, 441, 25, 17}, {500, 1, 441, 441, 1}, {21, 21, 441, 21, 21},
                          {441, 2, 441, 441, 1}, {3, 3, 441, 3, 3},     {1, 1000, 441, 1, 441},
                          {0, 5, 441, 0, 5},     {9, 9, 0, 9, 9},
                          // Huge widths come down to the limit at once (no step per column).
                          {INT_MAX, 1, 441, 441, 1}, {1 << 30, 3, 441, 441, 1}};
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        IF_GetLimitedFilterWinSize(&w, &h, c.limit);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
    int w = 30;
    IF_GetLimitedFilterWinSize(&w, nullptr, 441);
    EXPECT_EQ(w, 30);
}

TEST(FilterWindow, EllipseCountsAndShape) {
    struct Case {
        int winW, winH, count;
    };
    // A pixel counts when (dx / radius x)^2 + (dy / radius y)^2 is at most 1. For 5 x 5 the rows
    // hold 1 + 3 + 5 + 3 + 1 = 13 pixels. An even window has no last column or row to match its
    // first: 4 x 4 spans -2 to 1 both ways and holds 1 + 3 + 4 + 3 = 11.
    const Case cases[] = {{3, 3, 5}, {5, 5, 13}, {7, 7, 29}, {21, 21, 317}, {7, 3, 9},
                          {5, 3, 7}, {2, 2, 3},  {4, 4, 11}, {5, 1, 5},     {1, 4, 4}};
    for (const Case& c : cases) {
        std::vector<int> t(c.winW * c.winH, -12345);
        int n = -1;
        IF_CalcCoorShiftInFilterWin_Ellipse(t.data(), &n, kRow, c.winW >> 1, c.winH >> 1, c.winW,
                                            c.winH);
        EXPECT_EQ(n, c.count) << c.winW << "x" << c.winH;
        // Row order, inside the window, symmetric where the window is (odd sizes).
        const auto pos = Decode(t, n);
        // Strictly rising offsets prove both the row order and that no pixel is listed twice.
        for (int i = 1; i < n; ++i) EXPECT_LT(t[i - 1], t[i]);
        for (const auto& [dx, dy] : pos) {
            EXPECT_GE(dx, -(c.winW >> 1));
            EXPECT_LT(dx, c.winW - (c.winW >> 1));
            EXPECT_GE(dy, -(c.winH >> 1));
            EXPECT_LT(dy, c.winH - (c.winH >> 1));
        }
        // Even sizes are left out because their window reaches one pixel further left and up than
        // right and down, so (-dx, -dy) may fall outside it.
        if (c.winW % 2 && c.winH % 2) {
            const std::set<Pos> s(pos.begin(), pos.end());
            for (const auto& [dx, dy] : pos) EXPECT_TRUE(s.count({-dx, -dy}));
        }
    }
    // 2 x 2: the pixel above, the one to the left, the pixel itself.
    std::vector<int> t(4);
    int n = 0;
    IF_CalcCoorShiftInFilterWin_Ellipse(t.data(), &n, kRow, 1, 1, 2, 2);
    EXPECT_EQ(Decode(t, n), (std::vector<Pos>{{0, -1}, {-1, 0}, {0, 0}}));
    // 7 x 3: the row of 7 and the pixels just above and below the centre.
    t.assign(21, 0);
    IF_CalcCoorShiftInFilterWin_Ellipse(t.data(), &n, kRow, 3, 1, 7, 3);
    // One row off the centre already uses up the whole vertical radius of 1, so only dx = 0
    // remains there.
    std::vector<Pos> expect{{0, -1}};
    for (int dx = -3; dx <= 3; ++dx) expect.emplace_back(dx, 0);
    expect.emplace_back(0, 1);
    EXPECT_EQ(Decode(t, n), expect);
    // Both radii 0: empty.
    IF_CalcCoorShiftInFilterWin_Ellipse(t.data(), &n, kRow, 0, 0, 1, 1);
    EXPECT_EQ(n, 0);
}

TEST(FilterWindow, RectangularCutAndStepTables) {
    std::vector<int> t(64);
    int n = 0;
    // The radii place the window's start and the sizes set its extent: with radius 1 and height 2,
    // the rows are -1 and 0.
    IF_CalcCoorShiftInFilterWin(t.data(), &n, kRow, 1, 1, 3, 2);
    EXPECT_EQ(Decode(t, n),
              (std::vector<Pos>{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}}));
    IF_CalcCoorShiftInFilterWin_SkipCenter(t.data(), &n, kRow, 1, 1, 3, 3);
    EXPECT_EQ(n, 8);
    for (const auto& p : Decode(t, n)) EXPECT_NE(p, Pos(0, 0));
    // Radii of 0 still give the 3 x 3 plus shape here, less its centre: 5 - 1 = 4 offsets.
    IF_CalcCoorShiftInFilterWin_Ellipse_SkipCenter(t.data(), &n, kRow, 0, 0, 3, 3);
    EXPECT_EQ(Decode(t, n), (std::vector<Pos>{{0, -1}, {-1, 0}, {1, 0}, {0, 1}}));
    // Window of pixel (0, 1) cut to the region {0, 0, 5, 5}: only dx >= 0, dy >= -1.
    IF_CalcCoorShiftInFilterWin_Cut(t.data(), &n, 0, 1, kRow, 2, 2, 5, 5, RECT16S{0, 0, 5, 5});
    // From column 0 the offsets 0 to 2 remain, and from row 1 the offsets -1 to 2, hence 3 columns
    // by 4 rows.
    EXPECT_EQ(n, 3 * 4);
    for (const auto& [dx, dy] : Decode(t, n)) {
        EXPECT_GE(dx, 0);
        EXPECT_GE(dy, -1);
    }
    IF_CalcCoorShiftInFilterWin_Cut_SkipCenter(t.data(), &n, 0, 1, kRow, 2, 2, 5, 5,
                                               RECT16S{0, 0, 5, 5});
    EXPECT_EQ(n, 3 * 4 - 1);
    IF_CalcCoorShiftInFilterWin_Step(t.data(), &n, kRow, 4, 2, 2, 2);
    // Radius 4 in steps of 2 visits -4, -2, 0, 2 and 4; radius 2 visits -2, 0 and 2. A step of 0
    // below yields an empty table.
    EXPECT_EQ(n, 5 * 3);
    EXPECT_EQ(Decode(t, n).front(), Pos(-4, -2));
    EXPECT_EQ(Decode(t, n).back(), Pos(4, 2));
    IF_CalcCoorShiftInFilterWin_Step(t.data(), &n, kRow, 4, 2, 0, 2);
    EXPECT_EQ(n, 0);
    // No rows: count 0. Null pointers: no effect.
    IF_CalcCoorShiftInFilterWin(t.data(), &n, kRow, 1, 1, 3, 0);
    EXPECT_EQ(n, 0);
    // A marker other than 0 shows that a null table leaves the count unwritten instead of clearing
    // it.
    n = 77;
    IF_CalcCoorShiftInFilterWin(nullptr, &n, kRow, 1, 1, 3, 3);
    IF_CalcCoorShiftInFilterWin_Cut(nullptr, &n, 0, 0, kRow, 1, 1, 3, 3, RECT16S{0, 0, 5, 5});
    EXPECT_EQ(n, 77);
}

// For regions at least as large as the window the centre and the four borders cover every
// region pixel exactly once.
TEST(FilterWindow, CentreAndBordersTileTheRegion) {
    const RECT16S regions[] = {{0, 0, 4, 4}, {3, 2, 20, 9}, {5, 5, 11, 30}};
    for (const RECT16S& r : regions) {
        for (int rW = 0; rW <= 3; ++rW) {
            for (int rH = 0; rH <= 3; ++rH) {
                // The centre call gets radii raised to 1 while the border call gets the raw ones.
                // The tiling holds at radius 0 only because the borders are one pixel wide there
                // too.
                const int er = rW < 1 ? 1 : rW, eh = rH < 1 ? 1 : rH;
                // Skips radii whose window doesn't fit: a region 5 wide takes radius 2 but not 3.
                // A region 7 wide takes radius 3 with a single centre column left.
                if (r.sXR - r.sXL + 1 < 2 * er + 1 || r.sYB - r.sYT + 1 < 2 * eh + 1) continue;
                RECT16S parts[5];
                IF_CalcFilterCenterRect16S(r, er, eh, &parts[0]);
                IF_CalcFilterFourBorderRects16S(r, rW, rH, &parts[1]);
                for (int y = r.sYT; y <= r.sYB; ++y) {
                    for (int x = r.sXL; x <= r.sXR; ++x) {
                        int hits = 0;
                        for (const RECT16S& p : parts) {
                            hits += x >= p.sXL && x <= p.sXR && y >= p.sYT && y <= p.sYB;
                        }
                        ASSERT_EQ(hits, 1) << x << "," << y << " r=" << rW << "," << rH;
                    }
                }
            }
        }
    }
    // A region narrower than the window: the centre's ends swap instead of emptying.
    RECT16S c{};
    // The columns would run from 0 + 1 to 0 - 1 and come back as -1 to 1, so the result reaches
    // outside the region.
    IF_CalcFilterCenterRect16S(RECT16S{0, 0, 0, 9}, 1, 1, &c);
    EXPECT_TRUE((c == RECT16S{-1, 1, 1, 8}));
}

TEST(FilterWindow, WindowRectangles) {
    const RECT16S roi{2, 3, 10, 8};
    RECT16S r{};
    IF_GetNearRectByWinR(5, 5, 2, 1, &r);
    // The inner parentheses are needed because the preprocessor would split the macro argument at
    // the commas inside the braces.
    EXPECT_TRUE((r == RECT16S{3, 4, 7, 6}));
    IF_GetNearRectInROIByWinR_Cut(3, 8, 2, 2, roi, &r);
    // Cut drops what lies outside: columns 1 to 5 become 2 to 5, rows 6 to 10 become 6 to 8.
    EXPECT_TRUE((r == RECT16S{2, 6, 5, 8}));
    IF_GetNearRectByWinWH(5, 5, 2, 2, 4, 4, &r);
    EXPECT_TRUE((r == RECT16S{3, 3, 6, 6}));
    IF_GetNearRectInROIByWinWH_Cut(10, 3, 1, 1, 3, 3, roi, &r);
    EXPECT_TRUE((r == RECT16S{9, 3, 10, 4}));
    IF_GetNearRectInROIByWinWH_Full(10, 3, 1, 1, 3, 3, roi, &r);
    // Full moves the window inwards and keeps its size: columns 9 to 11 become 8 to 10, rows 2 to
    // 4 become 3 to 5.
    EXPECT_TRUE((r == RECT16S{8, 3, 10, 5}));
    // Larger than the region: aligned to the bottom and right edges.
    IF_GetNearRectInROIByWinWH_Full(5, 5, 6, 6, 13, 13, roi, &r);
    EXPECT_TRUE((r == RECT16S{-2, -4, 10, 8}));

    struct Arr {
        int cx, len, rad, win, l, r;
    };
    // A window of 8 starts at cx - 4 and is pushed back inside: 4 to 11 in a length of 10 becomes
    // 2 to 9. When the array is shorter than the window the result is the whole array, unlike the
    // rectangle above, which runs past the region.
    const Arr arr[] = {{2, 10, 4, 8, 0, 7},
                       {8, 10, 4, 8, 2, 9},
                       {3, 5, 4, 8, 0, 4},
                       {5, 10, 4, 8, 1, 8},
                       {9, 5, 4, 8, 0, 4}};
    for (const Arr& a : arr) {
        int left = -1, right = -1;
        IF_GetArrayNearWin_Full(a.cx, a.len, a.rad, a.win, &left, &right);
        EXPECT_EQ(left, a.l) << a.cx << " " << a.len;
        EXPECT_EQ(right, a.r) << a.cx << " " << a.len;
    }
}

TEST(RegionRect, ValidityLimitAndMoves) {
    EXPECT_TRUE(GLB_IsRect16SZeros(RECT16S{0, 0, 0, 0}));
    EXPECT_FALSE(GLB_IsRect16SZeros(RECT16S{0, 0, 0, 1}));
    EXPECT_TRUE(GLB_IsRect16SValid(RECT16S{0, 0, 9, 4}, 10, 5));
    EXPECT_FALSE(GLB_IsRect16SValid(RECT16S{0, 0, 10, 4}, 10, 5));
    EXPECT_FALSE(GLB_IsRect16SValid(RECT16S{-1, 0, 9, 4}, 10, 5));
    EXPECT_FALSE(GLB_IsRect16SValid(RECT16S{0, 0, 9, 5}, 10, 5));

    const RECT16S whole{0, 0, 9, 4};
    EXPECT_TRUE((GLB_GetLimitedROIRect16S(RECT16S{1, 1, 3, 3}, 10, 5) == RECT16S{1, 1, 3, 3}));
    // Four zeros mean the whole image here, not the single pixel at the origin.
    EXPECT_TRUE((GLB_GetLimitedROIRect16S(RECT16S{0, 0, 0, 0}, 10, 5) == whole));
    EXPECT_TRUE((GLB_GetLimitedROIRect16S(RECT16S{0, 0, 10, 5}, 10, 5) == whole));

    RECT16S r{};
    GLB_ExpandRect16SIn2Out(RECT16S{2, 3, 4, 5}, 1, 2, &r);
    EXPECT_TRUE((r == RECT16S{1, 1, 5, 7}));
    GLB_ShiftRect16SIn2Out(RECT16S{2, 3, 4, 5}, 1, -2, &r);
    EXPECT_TRUE((r == RECT16S{3, 1, 5, 3}));
    // Touching edges count as inside, so a rectangle lies inside itself.
    EXPECT_TRUE(GLB_IsRect16SAInsideB(RECT16S{0, 0, 9, 4}, whole));
    EXPECT_FALSE(GLB_IsRect16SAInsideB(RECT16S{-1, 0, 9, 4}, whole));
    EXPECT_FALSE(GLB_IsRect16SAInsideB(RECT16S{0, 0, 9, 5}, whole));
}
