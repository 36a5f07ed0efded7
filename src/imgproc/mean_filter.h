// Box means: by integral image (constant cost per pixel whatever the window), selected means that
// average only pixels inside a value range, and the running 3 x 3 mean kept by column sums.
//
// Common contract: in place on the caller's plane; a region not valid for the image, or all
// zeros, stands for the whole image; pixels outside the region keep their values; every result
// comes from the unfiltered image. Windows are limited to 441 pixels and cut to the region near
// its edges, also when the region is smaller than the window, so nothing outside the region is
// read or written. Bad arguments, or memory that cannot be had, leave the image unchanged.
#pragma once

#include <cstdint>

#include "qo_types.h"

// Mean over the window cut to the region: S * (1.0f / A) in float, truncated towards zero and
// stored in T for the 8- and 16-bit instances, stored as is for float. The integral image holds
// 32-bit sums; for float images the running row sum is an integer updated as
// int(float(sum) + pixel) at every pixel, so the float image is averaged through truncated
// integer sums (an image of 0.5 everywhere becomes 0, one of 2.0 stays 2.0). Char pixels are
// read as signed whatever the platform's char.
// Instances: char, signed char, short, float.
template <class T>
void IF_ImageMeanFilterINT(T* pImage, int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW,
                           int iFilterWinH);

// The same for 16-bit unsigned images with the integer quotient S / A.
void IF_ImageMeanFilter16US(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                            int iFilterWinW, int iFilterWinH);

// Selected means. A pixel is valid when iThSkipLowValuesMax < value < iThSkipHighValuesMin; a
// processed pixel becomes the integer mean of the valid pixels in its window (cut to the
// region), or keeps its value when there is none. Processed pixels, by the pixel's own value v:
//   iFilterType 1: v > low or v < high (every pixel when low < high);
//   iFilterType 2: v <= low or v >= high (only invalid pixels are filled);
//   otherwise: every pixel of the region.
void IF_ImageMeanFilter8UC_Selected(uint8_t* pucImage, int iWidth, int iHeight, RECT16S rsROIRect,
                                    int iFilterWinW, int iFilterWinH, int iThSkipLowValuesMax,
                                    int iThSkipHighValuesMin, int iFilterType);
void IF_ImageMeanFilter16US_Selected(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                                     int iFilterWinW, int iFilterWinH, int iThSkipLowValuesMax,
                                     int iThSkipHighValuesMin, int iFilterType);

// Running 3 x 3 mean of the region, edge pixels of the image repeated outward. The caller owns
// the work buffers: pusExpandImg of (iWidth + 2) x (iHeight + 2) pixels, pusRowCache of three row
// pointers and puiEachColSum of iWidth + 2 sums. The windows always read a copy in pusExpandImg
// (the rows the region needs, or the border-replicated image), so no window sees a result.
// Leaves the image unchanged for a null pointer, a region less than 3 pixels wide or high, or
// one not inside the image. puiSuccFlag is accepted and left unchanged.
void IF_SubImgMeanFilter(uint16_t* pusImage, uint16_t* pusExpandImg, uint16_t** pusRowCache,
                         unsigned int* puiEachColSum, int iWidth, int iHeight, RECT16S rsROIRect,
                         unsigned int* puiSuccFlag);

// Steps of the running mean, also callable alone. Column sums run over i = 0 .. iExternWidth - 1,
// 8 columns at a time and then single columns, in modulo-2^32 arithmetic.
// iColSum[i] = sum of the iNearHeight rows pusRowCopyIdx[0 .. iNearHeight - 1] at column i.
void IF_InitColSum(uint16_t** pusRowCopyIdx, uint32_t* iColSum, int iExternWidth, int iNearHeight);
// iColSum[i] += pusMoveIn[i] - pusMoveOut[i] (iNearHeight is not used).
void IF_UpdataColSum(uint32_t* iColSum, uint16_t* pusMoveIn, uint16_t* pusMoveOut, int iExternWidth,
                     int iNearHeight);
// One result row: for the region's columns x = sXL .. sXR (in column-sum coordinates) the sum of
// iColSum[x - r .. x + r] times fNearLenInv, rounded down and saturated to 0 .. 65535, stored at
// pusLinePD[x - r]. Nothing when a needed column sum lies outside 0 .. iExternWidth - 1.
void IF_UpdataRowMean(uint32_t* iColSum, uint16_t* pusLinePD, float fNearLenInv, RECT16S rsROIRect,
                      int iExternWidth, int iNearRadiusW);
// Row cache of a border-widened window (no filter here uses it): cache rows iNearRadiusH ..
// iNearHeight - 1 hold image rows 0, 1, ..., each preceded by iNearRadiusW copies of its first
// pixel and followed by iNearWidth - iNearRadiusW - 1 copies of its last, in rows of
// iExternWidth pixels; rows 0 .. iNearRadiusH - 1 repeat cache row iNearRadiusH; entry k of
// pusRowCopyIdx points at cache row k. The image must have iNearHeight - iNearRadiusH rows.
// Nothing when a row would not fit iExternWidth.
void IF_InitRowCache(uint16_t* pusRowCopy, uint16_t** pusRowCopyIdx, uint16_t* pusImg,
                     int iNearRadiusH, int iNearHeight, int iNearRadiusW, int iNearWidth,
                     int iWidth, int iExternWidth);

extern template void IF_ImageMeanFilterINT<char>(char*, int, int, RECT16S, int, int);
extern template void IF_ImageMeanFilterINT<signed char>(signed char*, int, int, RECT16S, int, int);
extern template void IF_ImageMeanFilterINT<short>(short*, int, int, RECT16S, int, int);
extern template void IF_ImageMeanFilterINT<float>(float*, int, int, RECT16S, int, int);
