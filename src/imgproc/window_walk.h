// Internal: how the window filters walk a region. Pixels near the region's edge get their window
// cut to the region; the others (the centre) get the whole window. Shared by the box means and
// the minimum filter.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

#include "imgproc/filter_window.h"

namespace qo {

// Buffer of n elements, or null when the memory cannot be had (filters then leave the image
// unchanged instead of throwing).
template <class T>
std::unique_ptr<T[]> TryAlloc(std::size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// True for sizes the filters accept: at least one pixel, and small enough that the whole-image
// region {0, 0, W - 1, H - 1} fits the 16-bit bounds of RECT16S.
inline bool IsFilterableImage(int width, int height) {
    return width >= 1 && height >= 1 && width <= 32767 && height <= 32767;
}

// A window of at least two pixels with positive sides.
inline bool IsFilterWindow(int winW, int winH) {
    return winW >= 1 && winH >= 1 && static_cast<long long>(winW) * winH >= 2;
}

// Calls border(x, y, cut) for the pixels of the four border rectangles, with their window cut
// to the region, and centre(y, xl, xr) for each row of the centre rectangle, whose pixels' whole
// windows lie in the region. Every region pixel is visited at least once; a pixel visited twice
// (small regions) gets the same result both times because every result comes from unfiltered data.
// Unlike the plain rectangles, nothing here leaves the region: the border rectangles are cut to
// it, and a region narrower or lower than 2 r + 1 has no centre (its rectangle would swap ends
// and hand out windows reaching past the region and the image). An inverted region visits
// nothing.
template <class Border, class Centre>
void ForEachWindow(RECT16S roi, int rW, int rH, int winW, int winH, Border border, Centre centre) {
    RECT16S rects[4];
    IF_CalcFilterFourBorderRects16S(roi, rW, rH, rects);
    for (const RECT16S& b : rects) {
        const int xl = std::max(b.sXL, roi.sXL), xr = std::min(b.sXR, roi.sXR);
        const int yt = std::max(b.sYT, roi.sYT), yb = std::min(b.sYB, roi.sYB);
        for (int y = yt; y <= yb; ++y) {
            for (int x = xl; x <= xr; ++x) {
                RECT16S cut;
                IF_GetNearRectInROIByWinWH_Cut(x, y, rW, rH, winW, winH, roi, &cut);
                border(x, y, cut);
            }
        }
    }
    if (roi.sXL + rW > roi.sXR - rW || roi.sYT + rH > roi.sYB - rH) return;
    RECT16S c;
    IF_CalcFilterCenterRect16S(roi, rW, rH, &c);
    for (int y = c.sYT; y <= c.sYB; ++y)
        centre(y, static_cast<int>(c.sXL), static_cast<int>(c.sXR));
}

}  // namespace qo
