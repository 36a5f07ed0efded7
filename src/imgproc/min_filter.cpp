/*
 * Replaces low pixels of a 16-bit image with the smallest value above a threshold in their window,
 * then clears the pixels that were high to begin with. The image is first copied, and both the
 * window search and the final sweep decide from that copy. The window walk hands over either one
 * pixel with a cut rectangle or a run of pixels in a row, and both paths end in the same fill
 * step.
 */
#include "min_filter.h"

#include <array>
#include <cstring>

#include "imgproc/filter_window.h"
#include "imgproc/region_rect.h"
#include "imgproc/window_walk.h"

void IF_ImageMinFilter16US_Selected(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                                    int iFilterWinW, int iFilterWinH, int iThSkipHighValuesMin) {
    if (pusImage == nullptr || !qo::IsFilterableImage(iWidth, iHeight) ||
        !qo::IsFilterWindow(iFilterWinW, iFilterWinH)) {
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(iWidth) * iHeight;
    // Every window reads the unfiltered copy; results go into the image.
    auto copy = qo::TryAlloc<uint16_t>(pixels);
    // A failed allocation leaves the image as it was, since nothing has been written yet.
    if (!copy) return;
    std::memcpy(copy.get(), pusImage, sizeof(uint16_t) * pixels);

    // The table is sized for the limited window (at most 441 entries), not the window as passed.
    int winW = iFilterWinW, winH = iFilterWinH;
    IF_GetLimitedFilterWinSize(&winW, &winH, kFilterWinSizeMax);
    std::array<int, kFilterWinSizeMax> table;
    const int rW = winW >> 1, rH = winH >> 1;
    const RECT16S region = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    // The cast wraps: -1 becomes 65535, which no pixel exceeds, so the image stays unchanged.
    const uint16_t th = static_cast<uint16_t>(iThSkipHighValuesMin);  // compared as 16-bit values
    const uint16_t* src = copy.get();
    auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * iWidth + x; };

    // Smallest value above th among the candidates; the pixel keeps its value when none is.
    auto fill = [&](std::size_t i, auto forEachCandidate) {
        if (src[i] > th) return;
        bool found = false;
        uint16_t best = 0;
        forEachCandidate([&](uint16_t v) {
            // With th = 10 and candidates 3, 40, 25, best goes 40, then 25. The found flag is
            // needed because best starts at 0, below every candidate.
            if (v > th && (!found || v < best)) {
                best = v;
                found = true;
            }
        });
        if (found) pusImage[i] = best;
    };
    int n = 0;
    // The offsets are built with iWidth as the row stride, so they fit the copy, which has the
    // image's layout.
    IF_CalcCoorShiftInFilterWin_Ellipse(table.data(), &n, iWidth, rW, rH, winW, winH);
    qo::ForEachWindow(
        region, rW, rH, winW, winH,
        [&](int x, int y, const RECT16S& cut) {
            fill(at(x, y), [&](auto visit) {
                for (int v = cut.sYT; v <= cut.sYB; ++v) {
                    for (int u = cut.sXL; u <= cut.sXR; ++u) visit(src[at(u, v)]);
                }
            });
        },
        [&](int y, int xl, int xr) {
            for (int x = xl; x <= xr && n > 0; ++x) {
                const std::size_t i = at(x, y);
                fill(i, [&](auto visit) {
                    const uint16_t* c = src + i;
                    for (int j = 0; j < n; ++j) visit(c[table[j]]);
                });
            }
        });
    // This must test the copy: filled pixels now hold values above th in the image and would be
    // wiped too.
    for (std::size_t i = 0; i < pixels; ++i) {
        if (src[i] > th) pusImage[i] = 0;
    }
}
