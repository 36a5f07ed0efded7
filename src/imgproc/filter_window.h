// Window geometry shared by every window filter of the image primitives.
//
// A window of iFilterWinW x iFilterWinH pixels has the radii rW = iFilterWinW >> 1 and
// rH = iFilterWinH >> 1; the window of pixel (x, y) covers columns x - rW .. x - rW + W - 1 and
// rows y - rH .. y - rH + H - 1, so an even size reaches one pixel further up and left than down
// and right. All rectangles are inclusive RECT16S with 16-bit bounds.
#pragma once

#include "qo_types.h"

// Largest window area (21 x 21) of every filter whose window the caller sizes.
inline constexpr int kFilterWinSizeMax = 441;

// Shrinks a window to at most iFilterWinSizeMax pixels by keeping the width (at most the limit)
// and cutting the height: 25 x 25 becomes 25 x 17, 500 x 1 becomes 441 x 1. Nothing for null
// pointers, a limit below 1, or a window already within the limit.
void IF_GetLimitedFilterWinSize(int* piFilterWinW, int* piFilterWinH, int iFilterWinSizeMax);

// Pixels of the region whose whole window lies in it. When the region is narrower (or lower)
// than 2 r + 1 the two ends swap instead of leaving an empty range; the filters here test for
// that and never use such a rectangle.
void IF_CalcFilterCenterRect16S(RECT16S rsImgRect, int iFilWinRadiusW, int iFilWinRadiusH,
                                RECT16S* prsCenterRect);

// The four border rectangles (top, bottom, left, right) that together with the centre rectangle
// tile a region at least 2 r + 1 wide and high. Radii are raised to at least 1; each pair of
// bounds is stored smaller first. For smaller regions they overlap and may reach outside it.
void IF_CalcFilterFourBorderRects16S(RECT16S rsImgRect, int iFilWinRadiusW, int iFilWinRadiusH,
                                     RECT16S* prsCenterRects);

// Windows around (iCX, iCY). The _Cut forms clamp each bound into the region (first against the
// far bound, then against the near one); _Full moves the window, keeping its size, into the
// region (a window larger than the region ends aligned to its bottom and right edges).
void IF_GetNearRectByWinR(int iCX, int iCY, int iRadiusW, int iRadiusH, RECT16S* prsNearRect);
void IF_GetNearRectInROIByWinR_Cut(int iCX, int iCY, int iRadiusW, int iRadiusH, RECT16S rsROIRect,
                                   RECT16S* prsNearRect);
void IF_GetNearRectByWinWH(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW,
                           int iNearWinH, RECT16S* prsNearRect);
void IF_GetNearRectInROIByWinWH_Cut(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW,
                                    int iNearWinH, RECT16S rsROIRect, RECT16S* prsNearRect);
void IF_GetNearRectInROIByWinWH_Full(int iCX, int iCY, int iRadiusW, int iRadiusH, int iNearWinW,
                                     int iNearWinH, RECT16S rsROIRect, RECT16S* prsNearRect);

// Window of iWinWidth entries around iCX in an array of iLen entries, moved inside the array;
// a window longer than the array covers it whole.
void IF_GetArrayNearWin_Full(int iCX, int iLen, int iWinRadius, int iWinWidth, int* piWinLeft,
                             int* piWinRight);

// Coordinate-shift tables: index offsets dy * iWidth + dx of a window's positions in row order
// (dy ascending, then dx), dy from -iRadiusH to iNearWinH - iRadiusH - 1 and dx from -iRadiusW to
// iNearWinW - iRadiusW - 1; the count goes to *iFilterLen. The caller sizes piCoorShift for
// iNearWinW * iNearWinH entries. Nothing happens for null pointers.
void IF_CalcCoorShiftInFilterWin(int* piCoorShift, int* iFilterLen, int iWidth, int iRadiusW,
                                 int iRadiusH, int iNearWinW, int iNearWinH);
void IF_CalcCoorShiftInFilterWin_SkipCenter(int* piCoorShift, int* iFilterLen, int iWidth,
                                            int iRadiusW, int iRadiusH, int iNearWinW,
                                            int iNearWinH);
// Positions inside the ellipse with the two radii: (float)(dx * dx) / (float)(rW * rW) +
// (float)(dy * dy) / (float)(rH * rH) <= 1.0 (3 x 3: 5, 5 x 5: 13, 7 x 7: 29, 21 x 21: 317).
// rH = 0 gives the row through the centre, rW = 0 the column, both 0 nothing.
void IF_CalcCoorShiftInFilterWin_Ellipse(int* piCoorShift, int* iFilterLen, int iWidth,
                                         int iRadiusW, int iRadiusH, int iNearWinW, int iNearWinH);
// The ellipse with both radii raised to at least 1, without the centre.
void IF_CalcCoorShiftInFilterWin_Ellipse_SkipCenter(int* piCoorShift, int* iFilterLen, int iWidth,
                                                    int iRadiusW, int iRadiusH, int iNearWinW,
                                                    int iNearWinH);
// Positions whose pixel (iCX + dx, iCY + dy) lies in the region.
void IF_CalcCoorShiftInFilterWin_Cut(int* piCoorShift, int* iFilterLen, int iCX, int iCY,
                                     int iWidth, int iRadiusW, int iRadiusH, int iNearWinW,
                                     int iNearWinH, RECT16S rsROIRect);
void IF_CalcCoorShiftInFilterWin_Cut_SkipCenter(int* piCoorShift, int* iFilterLen, int iCX, int iCY,
                                                int iWidth, int iRadiusW, int iRadiusH,
                                                int iNearWinW, int iNearWinH, RECT16S rsROIRect);
// dy = -iRadiusH, -iRadiusH + iStepH, ... up to iRadiusH, dx likewise. Steps below 1 give an
// empty table.
void IF_CalcCoorShiftInFilterWin_Step(int* piCoorShift, int* iFilterLen, int iWidth, int iRadiusW,
                                      int iRadiusH, int iStepW, int iStepH);
