/*
 * Small helpers that test, default, grow, move and compare inclusive rectangles with 16-bit
 * bounds. They keep no state, and the rectangle comes in by value, so the caller's own is changed
 * only if it is also passed as the output.
 */
#include "region_rect.h"

#include <cstdint>

BBOOL GLB_IsRect16SZeros(RECT16S rsRect) {
    return rsRect.sXL == 0 && rsRect.sYT == 0 && rsRect.sXR == 0 && rsRect.sYB == 0;
}

BBOOL GLB_IsRect16SValid(RECT16S rsRect, int iWidth, int iHeight) {
    return rsRect.sXL >= 0 && rsRect.sXL < iWidth && rsRect.sXR >= 0 && rsRect.sXR < iWidth &&
           rsRect.sYT >= 0 && rsRect.sYT < iHeight && rsRect.sYB >= 0 && rsRect.sYB < iHeight;
}

RECT16S GLB_GetLimitedROIRect16S(RECT16S rsROIRect, int iWidth, int iHeight) {
    // All zeros also passes the validity test, as the single pixel (0, 0), so it needs its own
    // check to select the whole image.
    if (GLB_IsRect16SValid(rsROIRect, iWidth, iHeight) && !GLB_IsRect16SZeros(rsROIRect)) {
        return rsROIRect;
    }
    return RECT16S{0, 0, static_cast<int16_t>(iWidth - 1), static_cast<int16_t>(iHeight - 1)};
}

void GLB_ExpandRect16SIn2Out(RECT16S rsIn, int iExpandW, int iExpandH, RECT16S* prsOut) {
    if (prsOut == nullptr) return;
    // Nothing is clipped to an image here: {0, 0, 9, 9} grown by 2 and 1 gives {-2, -1, 11, 10}.
    prsOut->sXL = static_cast<int16_t>(rsIn.sXL - iExpandW);
    prsOut->sYT = static_cast<int16_t>(rsIn.sYT - iExpandH);
    prsOut->sXR = static_cast<int16_t>(rsIn.sXR + iExpandW);
    prsOut->sYB = static_cast<int16_t>(rsIn.sYB + iExpandH);
}

void GLB_ShiftRect16SIn2Out(RECT16S rsIn, int iShiftX, int iShiftY, RECT16S* prsOut) {
    if (prsOut == nullptr) return;
    prsOut->sXL = static_cast<int16_t>(rsIn.sXL + iShiftX);
    prsOut->sYT = static_cast<int16_t>(rsIn.sYT + iShiftY);
    prsOut->sXR = static_cast<int16_t>(rsIn.sXR + iShiftX);
    prsOut->sYB = static_cast<int16_t>(rsIn.sYB + iShiftY);
}

BBOOL GLB_IsRect16SAInsideB(RECT16S rsA, RECT16S rsB) {
    return rsA.sXL >= rsB.sXL && rsA.sXR <= rsB.sXR && rsA.sYT >= rsB.sYT && rsA.sYB <= rsB.sYB;
}
