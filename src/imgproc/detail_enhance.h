// Detail enhancement after edge-preserving smoothing: the weight image of a bilateral, joint or
// non-local-means filter says where the image is flat (high weights) and where edges are (low
// weights); the enhancement puts part of the removed detail back at the edges.
#pragma once

#include <cstdint>

#include "base/lanes.h"
#include "qo_types.h"

// Tables of the weight adjustment, lent by a caller that enhances every frame so that no call
// allocates: a histogram and a map of iEntries entries each, for weights 0 .. Z (Z + 1 entries
// needed). The caller owns them; their contents mean nothing between calls.
typedef struct IF_ENHANCE_SCRATCH {
    int* piWeightHist;
    uint16_t* pusWeightAdjustMap;
    int iEntries;
} IF_ENHANCE_SCRATCH;

// Remaps the weights of the region (0 .. iWeightIntZoom = Z) in place through a table built from
// their histogram: 0 below the first occupied bin, Z from a cut bin on, and a square-root curve
// in between, so flat areas reach Z and edges stay low. Weights above Z are taken as Z (they
// would fall outside both tables). An invalid region stands for the whole image. A null plane,
// an empty image, Z outside 1 .. 65535 (the table holds 16-bit weights) or tables that cannot be
// allocated leave the weights unchanged.
void IF_AdjustWeightImage(uint16_t* pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iWeightIntZoom);
// The same in the caller's tables; tables too small (or null) are allocated for the call.
void IF_AdjustWeightImage(uint16_t* pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iWeightIntZoom, const IF_ENHANCE_SCRATCH* pstScratch);

// With s = iWeightShiftLeft and Z = 2^s: adjusts the weights over the region, then writes into
// pusImage, for each region pixel with input I, low value L and adjusted weight w, L when I == L
// or w == Z, else (trunc((Z - w) x fDetailWeight) x (I - L) + L x 2^s) >> s (rounding towards
// minus infinity), saturated to 0 .. 65535. Pixels outside the region keep their input. Null
// planes, an empty image or s outside 0 .. 15 leave every plane unchanged.
void IF_ImageEnhance(uint16_t* pusImage, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iWeightShiftLeft,
                     int iWidth, int iHeight, RECT16S rsROIRect, float fDetailWeight);
// The same with the adjustment's tables lent by the caller (same results).
void IF_ImageEnhance(uint16_t* pusImage, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iWeightShiftLeft,
                     int iWidth, int iHeight, RECT16S rsROIRect, float fDetailWeight,
                     const IF_ENHANCE_SCRATCH* pstScratch);
// The same on a chosen lane path (same results; kScalarOnly runs every pixel on one lane).
void IF_ImageEnhance(uint16_t* pusImage, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iWeightShiftLeft,
                     int iWidth, int iHeight, RECT16S rsROIRect, float fDetailWeight,
                     const IF_ENHANCE_SCRATCH* pstScratch, qo::lanes::LanePath ePath);
