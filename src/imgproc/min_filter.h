// Selected minimum filter of 16-bit images.
#pragma once

#include <cstdint>

#include "qo_types.h"

// Selected minimum, serial. With T = iThSkipHighValuesMin as an unsigned 16-bit value: each
// region pixel at or below T takes the smallest value above T in its window (rectangular and cut
// to the region near the region's edge, elliptic inside), or keeps its value when there is none;
// afterwards every pixel of the whole image that was above T becomes 0. Windows never leave the
// region, also when the region is smaller than the window.
void IF_ImageMinFilter16US_Selected(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                                    int iFilterWinW, int iFilterWinH, int iThSkipHighValuesMin);
