// Small geometry helpers on row-major planes: border-replicated copy, mirror, crop, rectangle outline,
// centred processing region, centre-out column order, saturating difference, byte fill, the
// line through two points and a gamma table. Stateless; bad arguments make them do nothing.
#pragma once

#include <cstdint>

#include "qo_types.h"

// Copies the in-image into the larger out-image at the margins ox = ceil((outW - inW) / 2),
// oy = ceil((outH - inH) / 2) and replicates its border pixels into the margins (corners take the
// corner pixels). Equal sizes: a plain copy. Nothing when an image is null, the out-image is
// smaller in either direction, or the in-image is empty. Instances: uint16_t, int16_t, int32_t,
// FLAG_PIXEL.
template <class T>
void IP_ExpandImageIn2Out(T* pusInImg, int iInWidth, int iInHeight, T* pusOutImg, int iOutWidth,
                          int iOutHeight);

// Mirrors the plane in place: bFlipRows swaps row r with row iHeight - 1 - r, bFlipCols reverses
// every row; both together reverse the whole plane. Nothing for a null or empty plane.
// Instances: uint16_t, uint8_t.
template <class T>
void IP_FlipImageItself(T* pImage, int iWidth, int iHeight, bool bFlipRows, bool bFlipCols);

// Copies the region into consecutive rows of the out-image and stores its size through the
// non-null size pointers. A region {0, 0, 0, 0}, one with sXL < 0, or one reaching outside the
// image copies the whole image and leaves the sizes alone. An inverted region inside the image
// copies nothing and reports sizes of 0.
void IP_CropImageIn2Out(uint16_t* pusInImg, int iInWidth, int iInHeight, uint16_t* pusOutImg,
                        int* piOutWidth, int* piOutHeight, RECT16S rsCropRect);

// Draws the outline of the region, its bounds first clamped into the image.
void IP_DrawRect(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsRect, uint16_t usColor);

// Processing region of iProcWidth x iProcHeight centred in the image, clamped into it; the whole
// image (crop flag 0) when the image is not larger than that in both directions or a processing
// size is below 1; {0, 0, 0, 0} (flag 0) for an empty image. pucIsCrop may be null.
RECT16S GLB_CalcArithROIRect(int iWidth, int iHeight, int iProcWidth, int iProcHeight,
                             unsigned char* pucIsCrop);

// Column visiting order from the centre: h = iWidth / 2, then h - 1 .. 0, then h + 1 .. last.
void IP_ReorderColCoors_Center2End(unsigned short* pusXCoorSort, int iWidth);

// out[i] = A[i] - B[i] saturated to the int16_t range.
void IP_SubImage_16US(uint16_t* pusInImgA, uint16_t* pusInImgB, int16_t* psOutImg, int iLen);

void IP_SetImageValue_UC(uint8_t* pucImage, int iLen, uint8_t ucValue);

// Slope and intercept of the line through two points, in single precision. Equal x: the float
// form widens dx by 1e-6, the integer form takes the points one unit apart.
void IP_SolveLinearEquation_32F(float fX1, float fY1, float fX2, float fY2, float* pfK, float* pfB);
void IP_SolveLinearEquation_32I(int iX1, int iY1, int iX2, int iY2, float* pfK, float* pfB);

// Entry i = trunc(powf(i / iXIntZoom, 1 / fGamma) * iYIntZoom + 0.5), the power in single and the
// scaling in double precision. Values outside the unsigned range (a zero gamma or zoom, a
// negative zoom) saturate at its ends instead of converting out of range.
void IP_CalcGammaLUT16US(unsigned int* puiWeightTable, int iTableLen, float fGamma, int iXIntZoom,
                         int iYIntZoom);
