// Repair of marked depth pixels from the largest (and smallest) valid value around them.
//
// Both filters work in place on a 16-bit depth plane and its FLAG_PIXEL plane (and, for the
// low-confidence repair, the 8-bit confidence plane), inside an inclusive region. The window is
// (2 rW + 1) x (2 rH + 1) without its centre, its area limited to 441 pixels. The caller owns
// every buffer: pusExpandImg / pstExpandFlag hold (width + window width - 1) x (height + window
// height - 1) pixels and receive border-replicated copies when the region's windows would leave
// the image; piFilterWinNearCoorShift holds window width x height - 1 offsets. Neither the copies
// nor the table mean anything after the call.
//
// Bad arguments (null planes, empty image, radii below 1, a window wider or higher than the
// region as passed) leave every plane unchanged. An invalid or all-zero region (once past the
// window test) stands for the whole image.
#pragma once

#include <cstdint>

#include "qo_types.h"

// Pixels flagged 0x10 (fusion-expanded) take the nearer of the largest and smallest valid
// neighbour (a tie goes to the smallest); a neighbour is valid when none of 0x08, 0x10, 0x40 is
// set. A pixel without a valid neighbour keeps its value and gains 0x40 (fly pixel).
void IF_ImageMaxFilter16US_RepairFlyPoint(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                          FLAG_PIXEL* pstExpandFlag, int* piFilterWinNearCoorShift,
                                          int iWidth, int iHeight, RECT16S rsROIRect, int iFilterRadiusW,
                                          int iFilterRadiusH);

// Pixels flagged 0x01 (low confidence) take the largest valid neighbour (neither 0x01 nor 0x40)
// when it is above 0, and their confidence becomes ucThRepairLowConfidence. Flags never change.
// pucConfidence must be a valid plane of width x height.
void IF_ImageMaxFilter16US_RepairLowConfi(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                          FLAG_PIXEL* pstExpandFlag, uint8_t* pucConfidence,
                                          int* piFilterWinNearCoorShift, int iWidth, int iHeight,
                                          RECT16S rsROIRect, int iFilterRadiusW, int iFilterRadiusH,
                                          uint8_t ucThRepairLowConfidence);

// The same with an explicit team size, so tests can show that results do not depend on it.
void IF_ImageMaxFilter16US_RepairFlyPoint(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                          FLAG_PIXEL* pstExpandFlag, int* piFilterWinNearCoorShift,
                                          int iWidth, int iHeight, RECT16S rsROIRect, int iFilterRadiusW,
                                          int iFilterRadiusH, int iTeamSize);
void IF_ImageMaxFilter16US_RepairLowConfi(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                          FLAG_PIXEL* pstExpandFlag, uint8_t* pucConfidence,
                                          int* piFilterWinNearCoorShift, int iWidth, int iHeight,
                                          RECT16S rsROIRect, int iFilterRadiusW, int iFilterRadiusH,
                                          uint8_t ucThRepairLowConfidence, int iTeamSize);
