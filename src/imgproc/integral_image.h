// Integral image of a 16-bit plane.
#pragma once

#include <cstdint>

// Fills the grid piIntImage, whose row length is *piIntWidth (G), with the integral image of the
// W x H plane: entry (y, x) = sum of pixels (x', y') with x' < x and y' < y; row 0 (G entries)
// and column 0 are 0. Entries wrap modulo 2^32 (stored as int). The caller provides at least
// (W + 1) x (H + 1) entries with G >= W + 1; piIntHeight must be non-null but is not read.
// Nothing is written for a null pointer, W or H below 1, or G below W + 1 (grid rows would
// overlap).
void IP_CalcIntegralImg_16US(unsigned short* pusImage, int iWidth, int iHeight, int* piIntImage,
                             int* piIntWidth, int* piIntHeight);

namespace qo {

// The same with an explicit team size for the parallel region (tests run 1 and several
// threads; the result never depends on it).
void CalcIntegralImage(const uint16_t* image, int width, int height, int* grid, int gridWidth,
                       int teamSize);

}  // namespace qo
