// Medians over an elliptic window. They take the N values of the window's elliptic
// coordinate-shift table (3 x 3: 5, 5 x 5: 13, 7 x 3: 9, 2 x 2: 3) and run as one parallel
// region over contiguous row bands. Each row of the region is filtered from its left edge in
// blocks of 8 pixels (4 for 32-bit images) and the rest one pixel at a time. The kernel pair
// follows the sorting kernels, with their quirks kept: for N = 2 and 4 block pixels get the lower
// and single pixels the upper of the two middle values; for N = 6, 8 and 10 the table's first
// position takes no part.
//
// Common contract: in place; every window reads the image as it was before the call (the
// windows read a copy: the rows the region needs, or the image with its edge pixels repeated
// outward where a window leaves it), results go to the region's pixels only. The image is left
// unchanged when a pointer is null, the image is empty, the window has fewer than 2 pixels, or
// the window as passed is wider or higher than the region as passed (so the region {0, 0, 0, 0}
// changes nothing; callers pass {0, 0, W - 1, H - 1}). After that test a region not valid for the
// image stands for the whole image. Windows are limited to 441 pixels. Results never depend on
// the team size; the overloads with iTeamSize let tests choose it (the others use
// qo::TeamSize()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qo_types.h"

// Median with the filter's own buffers.
void IF_ImageMedianFilter(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iFilterWinW, int iFilterWinH);

// Scratch planes a caller lends the median, each with its size in bytes. The filter writes only
// inside the sizes given and keeps nothing between calls; a null plane counts as absent.
typedef struct ImageFilterMedianScratch {
    uint16_t* pusCopy;  // the copy of the image the windows read
    std::size_t uiCopyBytes;
    void* pTable;  // the window's 32-bit offsets (_SelectedNear: then every band's window values)
    std::size_t uiTableBytes;
    void* pWindows;  // every band's window values (_PP)
    std::size_t uiWindowsBytes;
} IF_MEDIAN_SCRATCH;

// The same with the caller's scratch pstScratch: the table of 32-bit offsets in pTable, the
// per-thread window buffers in pWindows, the copy in pusCopy. Nothing changes when pTable or
// pWindows is null, when the copy needs replicated borders and pusCopy is null, or when a plane
// is too small for this window on this image (a small image cannot hold the table of a large
// window); fewer threads run when the window buffers of all of them do not fit. Without pusCopy
// an image-interior region is copied into a buffer of the filter's own.
void IF_ImageMedianFilter_PP(uint16_t* pusImage, const IF_MEDIAN_SCRATCH* pstScratch, int iWidth, int iHeight,
                             RECT16S rsROIRect, int iFilterWinW, int iFilterWinH);

// A pixel takes its median only when |median - pixel| <= iThSelected; otherwise it keeps its
// value. Scratch as for _PP but the table and the window buffers share pTable (pWindows is not
// used). Nothing changes when pucFlag or pTable is null or iThSelected <= 0. Thresholds above 65535 act as 65535 (every
// pixel takes its median) in blocks and single pixels alike. pucFlag is not otherwise used.
void IF_ImageMedianFilter_SelectedNear(uint16_t* pusImage, FLAG_PIXEL* pucFlag,
                                       const IF_MEDIAN_SCRATCH* pstScratch, int iWidth, int iHeight,
                                       RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                                       int iThSelected);

// Five-point median (the pixel and its four direct neighbours, sorted position 2) of a signed
// 32-bit image, blocks of 4 pixels. Nothing changes for a region less than 3 pixels wide or
// high as passed.
void IF_ImageMedianFilter_INT3X3(int32_t* piImage, int iWidth, int iHeight, RECT16S rsROIRect);

void IF_ImageMedianFilter(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iFilterWinW, int iFilterWinH, int iTeamSize);
void IF_ImageMedianFilter_PP(uint16_t* pusImage, const IF_MEDIAN_SCRATCH* pstScratch, int iWidth, int iHeight,
                             RECT16S rsROIRect, int iFilterWinW, int iFilterWinH, int iTeamSize);
void IF_ImageMedianFilter_SelectedNear(uint16_t* pusImage, FLAG_PIXEL* pucFlag,
                                       const IF_MEDIAN_SCRATCH* pstScratch, int iWidth, int iHeight,
                                       RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                                       int iThSelected, int iTeamSize);
void IF_ImageMedianFilter_INT3X3(int32_t* piImage, int iWidth, int iHeight, RECT16S rsROIRect,
                                 int iTeamSize);
