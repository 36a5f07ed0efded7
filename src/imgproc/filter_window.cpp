/*
 * Turns a window's radii and size into either 16-bit rectangles or tables of index offsets,
 * keeping no state between calls. The rectangle routines work in int and narrow each bound only
 * when storing it. The table routines check their pointers, then hand ranges, steps and an
 * acceptance test to one shared double loop that writes the offsets and their count. Offsets are
 * relative to the centre pixel, so a table built without a region can be reused at other centres
 * with the same row width, while a Cut table holds only for the centre it was built for.
 */
#include "filter_window.h"

#include <algorithm>
#include <cstdint>

namespace {

// Keeps the low 16 bits and does not saturate: 40000 becomes -25536. Bounds must fit int16_t for
// the stored rectangle to mean anything.
int16_t S16(int v) { return static_cast<int16_t>(v); }

// Stores an inclusive range smaller bound first.
void Ordered(int a, int b, int16_t* lo, int16_t* hi) {
    *lo = S16(std::min(a, b));
    *hi = S16(std::max(a, b));
}

// Clamps a bound into [nearLo, nearHi], testing the far bound first so that an inverted region
// leaves the bound at its near edge.
int ClampLowBound(int v, int lo, int hi) { return std::max(std::min(v, hi), lo); }
// For an inverted region such as lo = 5, hi = 3 this yields 3 for any v while ClampLowBound yields
// 5, so the result stays inverted and can still be recognised as empty.
int ClampHighBound(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Walks the window positions in row order and keeps those `keep(dx, dy)` accepts.
template <class Keep>
void BuildTable(int* piCoorShift, int* iFilterLen, int iWidth, int dyFirst, int dyLast, int dxFirst,
                int dxLast, int dyStep, int dxStep, Keep keep) {
    int n = 0;
    // Both steps must be at least 1, or the loops would not end. A last bound below the first
    // gives a count of 0.
    for (int dy = dyFirst; dy <= dyLast; dy += dyStep) {
        for (int dx = dxFirst; dx <= dxLast; dx += dxStep) {
            // With iWidth = 100 the position dx = -1, dy = -1 is stored as -101. The index n is
            // not checked, so the array needs room for each accepted position.
            if (keep(dx, dy)) piCoorShift[n++] = dy * iWidth + dx;
        }
    }
    *iFilterLen = n;
}

// Unit-step ranges that start at minus the radius and span the window size: radius 2 with size 4
// gives -2 .. 1, one position more before the centre than after it.
template <class Keep>
void BuildWinTable(int* piCoorShift, int* iFilterLen, int iWidth, int iRadiusW, int iRadiusH,
                   int iNearWinW, int iNearWinH, Keep keep) {
    BuildTable(piCoorShift, iFilterLen, iWidth, -iRadiusH, iNearWinH - iRadiusH - 1, -iRadiusW,
               iNearWinW - iRadiusW - 1, 1, 1, keep);
}

// The float division and the "not above 1.0" test settle which boundary positions belong to the
// ellipse; keep them exactly as written.
bool InEllipse(int dx, int dy, int rW, int rH) {
    // Both radii must be nonzero, since 0 / 0 is NaN and would fail the comparison. With radii of
    // 1, (1, 0) sums to exactly 1.0 and is kept, while (1, 1) sums to 2.0 and is dropped.
    const float sum = static_cast<float>(dx * dx) / static_cast<float>(rW * rW) +
                      static_cast<float>(dy * dy) / static_cast<float>(rH * rH);
    return sum <= 1.0f;
}

// Both ends are inclusive, and an inverted region accepts no position.
bool InRect(int x, int y, RECT16S r) {
    return x >= r.sXL && x <= r.sXR && y >= r.sYT && y <= r.sYB;
}

}  // namespace

void IF_GetLimitedFilterWinSize(int* piFilterWinW, int* piFilterWinH, int iFilterWinSizeMax) {
    if (piFilterWinW == nullptr || piFilterWinH == nullptr || iFilterWinSizeMax < 1) return;
    // The product is formed in 64 bits because two large int sizes would overflow. A zero size or
    // a single negative one gives a product of at most 0 and returns unchanged; two negative sizes
    // can get past this test, and raising the width to 1 keeps the later divisor positive.
    if (static_cast<int64_t>(*piFilterWinW) * *piFilterWinH <= iFilterWinSizeMax) return;
    // Stepping the width down while iFilterWinSizeMax / w is 0 ends at the limit itself; taking
    // it at once keeps a huge width from costing one step per column.
    const int w = std::min(std::max(*piFilterWinW, 1), iFilterWinSizeMax);
    *piFilterWinW = w;
    *piFilterWinH = iFilterWinSizeMax / w;
}

// Region 0..9 with radius 2 gives 2..7. Region 0..3 with radius 2 gives the ends 2 and 1, stored
// as 1..2, which looks like a valid range; test the region's size, not the result, to detect that
// no full window fits.
void IF_CalcFilterCenterRect16S(RECT16S rsImgRect, int iFilWinRadiusW, int iFilWinRadiusH,
                                RECT16S* prsCenterRect) {
    if (prsCenterRect == nullptr) return;
    // 16-bit arithmetic as stored; the ends swap for regions narrower than the window.
    Ordered(S16(rsImgRect.sXL + iFilWinRadiusW), S16(rsImgRect.sXR - iFilWinRadiusW),
            &prsCenterRect->sXL, &prsCenterRect->sXR);
    Ordered(S16(rsImgRect.sYT + iFilWinRadiusH), S16(rsImgRect.sYB - iFilWinRadiusH),
            &prsCenterRect->sYT, &prsCenterRect->sYB);
}

void IF_CalcFilterFourBorderRects16S(RECT16S rsImgRect, int iFilWinRadiusW, int iFilWinRadiusH,
                                     RECT16S* prsCenterRects) {
    if (prsCenterRects == nullptr) return;
    // With a radius of 0 the borders are still one pixel thick while the centre rectangle spans
    // the whole region, so the two tile without overlap only for radii of at least 1.
    const int rW = std::max(iFilWinRadiusW, 1);
    const int rH = std::max(iFilWinRadiusH, 1);
    const RECT16S& r = rsImgRect;
    const int xl = std::min(r.sXL, r.sXR);
    const int xr = std::max(r.sXL, r.sXR);
    RECT16S* o = prsCenterRects;
    Ordered(xl, xr, &o[0].sXL, &o[0].sXR);  // top
    Ordered(r.sYT, r.sYT + rH - 1, &o[0].sYT, &o[0].sYB);
    Ordered(xl, xr, &o[1].sXL, &o[1].sXR);  // bottom
    Ordered(r.sYB - rH + 1, r.sYB, &o[1].sYT, &o[1].sYB);
    Ordered(r.sXL, r.sXL + rW - 1, &o[2].sXL, &o[2].sXR);  // left
    Ordered(r.sYT + rH, r.sYB - rH, &o[2].sYT, &o[2].sYB);
    Ordered(r.sXR - rW + 1, r.sXR, &o[3].sXL, &o[3].sXR);  // right
    Ordered(r.sYT + rH, r.sYB - rH, &o[3].sYT, &o[3].sYB);
}

void IF_GetNearRectByWinR(int iCX, int iCY, int iRadiusW, int iRadiusH, RECT16S* prsNearRect) {
    if (prsNearRect == nullptr) return;
    *prsNearRect =
        RECT16S{S16(iCX - iRadiusW), S16(iCY - iRadiusH), S16(iCX + iRadiusW), S16(iCY + iRadiusH)};
}

// A width of 2 r + 1 puts the right bound at iCX - r + 2 r = iCX + r, a symmetric window. The null
// check is left to the called function.
void IF_GetNearRectInROIByWinR_Cut(int iCX, int iCY, int iRadiusW, int iRadiusH, RECT16S rsROIRect,
                                   RECT16S* prsNearRect) {
    IF_GetNearRectInROIByWinWH_Cut(iCX, iCY, iRadiusW, iRadiusH, 2 * iRadiusW + 1, 2 * iRadiusH + 1,
                                   rsROIRect, prsNearRect);
}

void IF_GetNearRectByWinWH(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW,
                           int iNearWinH, RECT16S* prsNearRect) {
    if (prsNearRect == nullptr) return;
    const int left = iCX - iRadiusW;
    const int top = iCY - iRadiusH;
    *prsNearRect =
        RECT16S{S16(left), S16(top), S16(left + iNearWinW - 1), S16(top + iNearWinH - 1)};
}

// In region 0..9 a window of 5 around column 1 is cut from -1..3 to 0..3. Around column 20 both
// bounds clamp to 9, so a window wholly outside leaves a one-pixel strip at the edge, not an empty
// rectangle.
void IF_GetNearRectInROIByWinWH_Cut(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW,
                                    int iNearWinH, RECT16S rsROIRect, RECT16S* prsNearRect) {
    if (prsNearRect == nullptr) return;
    const RECT16S& r = rsROIRect;
    const int left = iCX - iRadiusW;
    const int top = iCY - iRadiusH;
    *prsNearRect =
        RECT16S{S16(ClampLowBound(left, r.sXL, r.sXR)), S16(ClampLowBound(top, r.sYT, r.sYB)),
                S16(ClampHighBound(left + iNearWinW - 1, r.sXL, r.sXR)),
                S16(ClampHighBound(top + iNearWinH - 1, r.sYT, r.sYB))};
}

void IF_GetNearRectInROIByWinWH_Full(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW,
                                     int iNearWinH, RECT16S rsROIRect, RECT16S* prsNearRect) {
    if (prsNearRect == nullptr) return;
    const RECT16S& r = rsROIRect;
    int top = iCY - iRadiusH;
    if (top < r.sYT) top = r.sYT;
    // Tested after the near edge so that the far edge wins: a window of 12 in region 0..9 first
    // moves to 0, then to -2, and covers -2..9. Callers that index pixels must rule out windows
    // larger than the region.
    if (top + iNearWinH - 1 > r.sYB) top = r.sYB - iNearWinH + 1;
    int left = iCX - iRadiusW;
    if (left < r.sXL) left = r.sXL;
    if (left + iNearWinW - 1 > r.sXR) left = r.sXR - iNearWinW + 1;
    *prsNearRect =
        RECT16S{S16(left), S16(top), S16(left + iNearWinW - 1), S16(top + iNearWinH - 1)};
}

void IF_GetArrayNearWin_Full(int iCX, int iLen, int iWinRadius, int iWinWidth, int* piWinLeft,
                             int* piWinRight) {
    if (piWinLeft == nullptr || piWinRight == nullptr) return;
    int left = iCX - iWinRadius;
    int right = left + iWinWidth - 1;
    // With iLen = 10, radius 2 and width 5, centre 1 gives 0..4 and centre 9 gives 5..9. Limiting
    // to iLen here covers a window that is too long at both ends, such as 0..2 for iLen = 3.
    if (left < 0) {
        left = 0;
        right = std::min(iWinWidth, iLen) - 1;
    } else if (right >= iLen) {
        left = std::max(iLen - iWinWidth, 0);
        right = iLen - 1;
    }
    *piWinLeft = left;
    *piWinRight = right;
}

void IF_CalcCoorShiftInFilterWin(int* piCoorShift, int* iFilterLen, int iWidth, int iRadiusW,
                                 int iRadiusH, int iNearWinW, int iNearWinH) {
    if (piCoorShift == nullptr || iFilterLen == nullptr) return;
    BuildWinTable(piCoorShift, iFilterLen, iWidth, iRadiusW, iRadiusH, iNearWinW, iNearWinH,
                  [](int, int) { return true; });
}

void IF_CalcCoorShiftInFilterWin_SkipCenter(int* piCoorShift, int* iFilterLen, int iWidth,
                                            int iRadiusW, int iRadiusH, int iNearWinW,
                                            int iNearWinH) {
    if (piCoorShift == nullptr || iFilterLen == nullptr) return;
    // The test looks at dx and dy rather than the offset, because a narrow iWidth can give other
    // positions offset 0: with iWidth = 1, dx = 1 and dy = -1 also add up to 0.
    BuildWinTable(piCoorShift, iFilterLen, iWidth, iRadiusW, iRadiusH, iNearWinW, iNearWinH,
                  [](int dx, int dy) { return dx != 0 || dy != 0; });
}

void IF_CalcCoorShiftInFilterWin_Ellipse(int* piCoorShift, int* iFilterLen, int iWidth,
                                         int iRadiusW, int iRadiusH, int iNearWinW, int iNearWinH) {
    if (piCoorShift == nullptr || iFilterLen == nullptr) return;
    // Zero radii are handled apart because InEllipse would divide by zero and reject the positions
    // on the centre line.
    if (iRadiusW >= 1 && iRadiusH >= 1) {
        BuildWinTable(piCoorShift, iFilterLen, iWidth, iRadiusW, iRadiusH, iNearWinW, iNearWinH,
                      [=](int dx, int dy) { return InEllipse(dx, dy, iRadiusW, iRadiusH); });
    } else if (iRadiusW >= 1) {  // one row through the centre
        // iNearWinH plays no part here: radius 2 and width 5 give the five offsets -2 .. 2.
        BuildTable(piCoorShift, iFilterLen, iWidth, 0, 0, -iRadiusW, iNearWinW - iRadiusW - 1, 1, 1,
                   [](int, int) { return true; });
    } else if (iRadiusH >= 1) {  // one column through the centre
        BuildTable(piCoorShift, iFilterLen, iWidth, -iRadiusH, iNearWinH - iRadiusH - 1, 0, 0, 1, 1,
                   [](int, int) { return true; });
    } else {
        *iFilterLen = 0;
    }
}

void IF_CalcCoorShiftInFilterWin_Ellipse_SkipCenter(int* piCoorShift, int* iFilterLen, int iWidth,
                                                    int iRadiusW, int iRadiusH, int iNearWinW,
                                                    int iNearWinH) {
    if (piCoorShift == nullptr || iFilterLen == nullptr) return;
    // Raised before use as divisors and as range starts alike. A 3 x 3 window gives the four
    // direct neighbours.
    const int rW = std::max(iRadiusW, 1);
    const int rH = std::max(iRadiusH, 1);
    BuildWinTable(
        piCoorShift, iFilterLen, iWidth, rW, rH, iNearWinW, iNearWinH,
        [=](int dx, int dy) { return (dx != 0 || dy != 0) && InEllipse(dx, dy, rW, rH); });
}

void IF_CalcCoorShiftInFilterWin_Cut(int* piCoorShift, int* iFilterLen, int iCX, int iCY,
                                     int iWidth, int iRadiusW, int iRadiusH, int iNearWinW,
                                     int iNearWinH, RECT16S rsROIRect) {
    if (piCoorShift == nullptr || iFilterLen == nullptr) return;
    // The test uses absolute pixel positions, but the stored offset stays relative to the centre.
    // A 3 x 3 window at the region's top left corner keeps 4 entries, so users must rely on the
    // returned count.
    BuildWinTable(piCoorShift, iFilterLen, iWidth, iRadiusW, iRadiusH, iNearWinW, iNearWinH,
                  [=](int dx, int dy) { return InRect(iCX + dx, iCY + dy, rsROIRect); });
}

void IF_CalcCoorShiftInFilterWin_Cut_SkipCenter(int* piCoorShift, int* iFilterLen, int iCX, int iCY,
                                                int iWidth, int iRadiusW, int iRadiusH,
                                                int iNearWinW, int iNearWinH, RECT16S rsROIRect) {
    if (piCoorShift == nullptr || iFilterLen == nullptr) return;
    // A region that holds only the centre pixel gives a count of 0, which matters to a caller that
    // divides by it.
    BuildWinTable(piCoorShift, iFilterLen, iWidth, iRadiusW, iRadiusH, iNearWinW, iNearWinH,
                  [=](int dx, int dy) {
                      return (dx != 0 || dy != 0) && InRect(iCX + dx, iCY + dy, rsROIRect);
                  });
}

void IF_CalcCoorShiftInFilterWin_Step(int* piCoorShift, int* iFilterLen, int iWidth, int iRadiusW,
                                      int iRadiusH, int iStepW, int iStepH) {
    if (piCoorShift == nullptr || iFilterLen == nullptr) return;
    if (iStepW < 1 || iStepH < 1) {
        *iFilterLen = 0;
        return;
    }
    // The range is symmetric, and the centre appears only if the steps hit 0: radius 3 with step 2
    // visits -3, -1, 1, 3. Each axis contributes 2 r / step + 1 positions, which sizes the table.
    BuildTable(piCoorShift, iFilterLen, iWidth, -iRadiusH, iRadiusH, -iRadiusW, iRadiusW, iStepH,
               iStepW, [](int, int) { return true; });
}
