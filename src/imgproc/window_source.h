// Source planes of the flag-aware window filters (repairs, bilateral).
#pragma once

#include <cstdint>

#include "qo_types.h"

// Where a window filter reads: the image and flag planes themselves when the region grown by the
// radii lies in the image, else their border-replicated copies, in which image pixel (x, y) sits
// at (x + iShiftX, y + iShiftY). Reads only; results always go to the caller's own planes.
struct WindowSource {
    const uint16_t* pusImage;
    const uint8_t* pucFlag;
    int iWidth;  // row length of both source planes
    int iShiftX;
    int iShiftY;

    int Index(int x, int y) const { return (y + iShiftY) * iWidth + x + iShiftX; }
};

// rsROIRect must already be valid for the image; iWinW x iWinH is the limited window. The copies
// (when made) are (iWidth + iWinW - 1) x (iHeight + iWinH - 1) pixels with the image placed at the
// radii (iWinW >> 1, iWinH >> 1), which is where the border copy puts it for both odd and even
// windows.
WindowSource SelectWindowSource(uint16_t* pusImage, uint16_t* pusExpandImage, FLAG_PIXEL* pstFlag,
                                FLAG_PIXEL* pstExpandFlag, int iWidth, int iHeight, RECT16S rsROIRect,
                                int iWinW, int iWinH);

// The border-replicated copies whatever the region: for a filter that writes over its own input.
WindowSource ExpandedWindowSource(uint16_t* pusImage, uint16_t* pusExpandImage, FLAG_PIXEL* pstFlag,
                                  FLAG_PIXEL* pstExpandFlag, int iWidth, int iHeight, int iWinW, int iWinH);
