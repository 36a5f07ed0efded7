// Edge-preserving smoothing: the flag-aware bilateral filter, the joint (unilateral) filter and
// the intensity weight table both use.
//
// Both filters read pusImage and write a smoothed copy to pusLowImg and each pixel's mean window
// weight to pusWeightImg, inside an inclusive region; when the region is not the whole image the
// whole input is first copied to pusLowImg so that pixels outside it pass through. The output
// planes must not be the input or guide planes, except that the bilateral filter may write its low
// values over its input (pusLowImg == pusImage): it then always reads the border-replicated copies
// and gives the same values. Bad arguments leave every plane unchanged.
#pragma once

#include <cstdint>

#include "base/lanes.h"
#include "qo_types.h"

// Entry d (0 .. iTableLen - 1) = trunc(exp(-d^2 / (2 sigma^2 + 1e-6)) x iWeightIntZoom + 0.5), so
// entry 0 equals the zoom. Instantiated for unsigned int. A null table, a length below 1 or a
// negative zoom writes nothing.
template <typename T>
void IF_CalcIntensityGaussianWeightTable(T* puiWeightTable, int iTableLen, int iGaussStd, int iWeightIntZoom);

// Window weight of position m with value v around centre value c: puiIntensityGWT[|v - c|] x
// puiDistGWT[m] (32-bit product: the two tables' scales must multiply below 2^32, as 4096 x 4096
// does), 0 when |v - c| >= iIntensityWTLen or when the position's flag has 0x40 (fly pixel) or
// 0x10 (fusion-expanded). Low value: floor(sum of weight x v in float / weight sum), 0 for a zero
// weight sum; a pixel flagged 0x40 or 0x10 keeps its value. Weight value: floor(float(weight sum)
// / window count) >> iWTShiftLeft, saturated to 16 bits (pusWeightImg may be null). The weight
// sum is 64-bit, so every window of up to 441 positions is exact.
//
// puiDistGWT holds one weight per position of the limited window in row order; the caller's
// buffers pusExpandImage / pucExpandFlag ((width + window width - 1) x (height + window height -
// 1)) receive border-replicated copies when the region's windows leave the image, and
// piFilterWinNearCoorShift (window width x height entries) the window's offsets.
void IF_ImageBilteralFilter(uint16_t* pusImage, uint16_t* pusExpandImage, FLAG_PIXEL* pucFlag,
                            FLAG_PIXEL* pucExpandFlag, int iWidth, int iHeight, RECT16S rsROIRect,
                            int iFilterWinW, int iFilterWinH, int* piFilterWinNearCoorShift,
                            unsigned int* puiDistGWT, unsigned int* puiIntensityGWT, int iIntensityWTLen,
                            int iWTShiftLeft, uint16_t* pusLowImg, uint16_t* pusWeightImg);

// The same with an explicit team size and lane path, so tests can show that results depend on
// neither (kScalarOnly runs every pixel on one lane).
void IF_ImageBilteralFilter(uint16_t* pusImage, uint16_t* pusExpandImage, FLAG_PIXEL* pucFlag,
                            FLAG_PIXEL* pucExpandFlag, int iWidth, int iHeight, RECT16S rsROIRect,
                            int iFilterWinW, int iFilterWinH, int* piFilterWinNearCoorShift,
                            unsigned int* puiDistGWT, unsigned int* puiIntensityGWT, int iIntensityWTLen,
                            int iWTShiftLeft, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iTeamSize,
                            qo::lanes::LanePath ePath);

// Joint filter, serial: weight of window pixel q around p = puiIntensityGWT[|J[q] - J[p]|] (0 at
// or beyond iIntensityWTLen), J = pusJointImage or the input when null. Low value: trunc(sum of
// weight x input / weight sum), 0 for a zero sum; weight value: weight sum / window count,
// saturated to 16 bits. Windows are cut to the region, so the count shrinks at its edges and a
// region smaller than the window is filtered with cut windows too. pusExpandImage is not used.
void IF_ImageUnilateralFilter(uint16_t* pusImage, uint16_t* pusJointImage, uint16_t* pusExpandImage,
                              int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                              int* piFilterWinNearCoorShift, unsigned int* puiIntensityGWT,
                              int iIntensityWTLen, uint16_t* pusLowImg, uint16_t* pusWeightImg);
// The same on a chosen lane path (results do not depend on it).
void IF_ImageUnilateralFilter(uint16_t* pusImage, uint16_t* pusJointImage, uint16_t* pusExpandImage,
                              int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW, int iFilterWinH,
                              int* piFilterWinNearCoorShift, unsigned int* puiIntensityGWT,
                              int iIntensityWTLen, uint16_t* pusLowImg, uint16_t* pusWeightImg,
                              qo::lanes::LanePath ePath);
