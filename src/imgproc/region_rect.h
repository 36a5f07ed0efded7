// Region-of-interest helpers shared by the window filters. Regions are inclusive RECT16S.
#pragma once

#include "qo_types.h"

// 1 when all four bounds are 0 (callers use {0, 0, 0, 0} to mean "the whole image").
BBOOL GLB_IsRect16SZeros(RECT16S rsRect);

// 1 when every bound lies in the image: 0 <= sXL, sXR < iWidth and 0 <= sYT, sYB < iHeight.
// The order of the bounds is not tested.
BBOOL GLB_IsRect16SValid(RECT16S rsRect, int iWidth, int iHeight);

// The region itself when it is valid for the image and not all zeros, else the whole image
// {0, 0, iWidth - 1, iHeight - 1}. Images wider or higher than 32768 pixels have no whole-image
// region; callers reject them first.
RECT16S GLB_GetLimitedROIRect16S(RECT16S rsROIRect, int iWidth, int iHeight);

// The region grown by iExpandW columns on the left and right and iExpandH rows on the top and
// bottom (negative values shrink it). Nothing when the output is null.
void GLB_ExpandRect16SIn2Out(RECT16S rsIn, int iExpandW, int iExpandH, RECT16S* prsOut);

// The region moved by (iShiftX, iShiftY). Nothing when the output is null.
void GLB_ShiftRect16SIn2Out(RECT16S rsIn, int iShiftX, int iShiftY, RECT16S* prsOut);

// 1 when region A, whose bounds must be in order, lies inside region B (edges may touch).
BBOOL GLB_IsRect16SAInsideB(RECT16S rsA, RECT16S rsB);
