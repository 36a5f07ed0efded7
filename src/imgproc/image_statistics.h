// Measures of 16-bit planes: means, standard deviations, minima and maxima of a whole image or
// of a region, optionally over the unsaturated pixels only; histograms and the search for their
// low and high ends. Stateless; bad arguments give a fixed result, nothing is reported.
//
// Region rules shared by the region routines (regions are inclusive):
// - n = (sXR - sXL + 1) * (sYB - sYT + 1); n < 1 is an empty region (mean and deviation 0,
//   minimum 65535, maximum 0).
// - When W * H <= n the whole image is taken instead of the region, and the means still divide
//   by n (a region larger than the image dilutes the mean; kept for compatibility).
// - Otherwise the pixels of the region that lie inside the image are taken and the means divide
//   by their count, which is n for a region inside the image. Pixels outside are never read.
// A pixel is saturated when its flag has ucIsSaturation (0x02) set.
#pragma once

#include <cstdint>

#include "qo_types.h"

// Mean of the region. Up to 65535 pixels the sum is an exact 32-bit integer and the quotient
// is formed in single precision; above that, in double precision rounded to float.
float IP_CalcMeanOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect);
// Mean of the unsaturated pixels of the region: the divisor (n, or the count inside the image)
// is lowered by one per saturated pixel; sum / max(count, 1), so 0 when all are saturated.
float IP_CalcMeanOfImageROI_Select(uint16_t* pusInImg, FLAG_PIXEL* pstFlag, int iWidth,
                                   int iHeight, RECT16S rsROIRect);
// Standard deviations over the same pixels and divisors: the mean is rounded to float, the
// variance E[x^2] - mean^2 is formed in double and clamped at 0 (rounding of the mean can push
// it just below 0 for nearly equal pixels), the root rounded to float.
float IP_CalcStdOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect);
float IP_CalcStdOfImageROI_Select(uint16_t* pusInImg, FLAG_PIXEL* pstFlag, int iWidth,
                                  int iHeight, RECT16S rsROIRect);

// Mean of iLen pixels (0 for null or iLen < 1). The sum is 64-bit, so bright VGA images cannot
// overflow it; the quotient is formed in single precision.
float IP_CalcMeanOfImage(uint16_t* pusInImg, int iLen);

// Smallest and largest pixel. Null image: 0. No pixel taken: 65535 (minimum), 0 (maximum).
uint16_t IP_FindMinOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect);
uint16_t IP_FindMinOfImage(uint16_t* pusInImg, int iLen);
uint16_t IP_FindMaxOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect);
uint16_t IP_FindMaxOfImage(uint16_t* pusInImg, int iLen);

// IP_CalcMeanOfImage and IP_FindMaxOfImage in one pass over the pixels, with the same results.
void IP_CalcMeanAndMaxOfImage(uint16_t* pusInImg, int iLen, float* pfMean, uint16_t* pusMax);
// The same over a team of iTeamSize threads (1 or less: on the calling thread alone); the
// results do not depend on the team.
void IP_CalcMeanAndMaxOfImage(uint16_t* pusInImg, int iLen, float* pfMean, uint16_t* pusMax, int iTeamSize);

// Histograms of iHistLen int bins; a value v falls into bin v, or v >> (iBinRightShift % 32)
// when iBinRightShift >= 1. A value whose bin is iHistLen or above is not counted. Nothing
// unless image and histogram are non-null and iHistLen >= 1.
void IP_CalcHistogramOfImage(uint16_t* pusInImg, int iImgLen, int* piHist, int iHistLen,
                             int iBinRightShift);
// The region is used when all four bounds lie inside the image and not all are 0; otherwise
// the whole image. An inverted region counts nothing.
void IP_CalcHistogramOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect,
                                int* piHist, int iHistLen, int iBinRightShift);

// First bin, counting up from bin 0, after whose addition the running count exceeds the
// threshold; 0 when none does (or for a null histogram or iLen < 1).
int IP_GetLowBeginPosOfHist(int* piHist, int iLen, int iThLowSkipNum);
// The same counting down from the top bin; the top bin when none does; 0 for a null histogram.
int IP_GetHighEndPosOfHist(int* piHist, int iLen, int iThHighSkipNum);
// Windowed forms: begin and end are clamped into the histogram first. Low: the begin bin when
// end < begin or no bin reaches the threshold. High: the end bin in those cases.
int IP_GetLowBeginPosOfHistWin(int* piHist, int iLen, int iBeginId, int iEndId, int iThLowSkipNum);
int IP_GetHighEndPosOfHistWin(int* piHist, int iLen, int iBeginId, int iEndId, int iThHighSkipNum);
