// Pixel routines of the per-frame input preparation and of the work modes: byte swap with right
// shift, background-phase subtraction, gray/background zero-level coding, mirroring, the
// digital-binning copy and the uniform-image tests. Planes are row-major 16-bit (or 8-bit for
// the flips); routines work in place unless they take an output plane. Bad arguments leave the
// planes unchanged. Vector and scalar paths give identical results for every length.
#pragma once

#include <cstdint>

#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

// Zero level of the background-phase subtraction.
inline constexpr int kSubBgPhaseZeroValue = 2055;

// p = ((p << 8) | (p >> 8)) & 0xFFFF, then >> ucRightShiftBits (16 or more gives 0).
void PRE_SwapImageValueHighLow8Bits(uint16_t* image, int iLen, unsigned char ucRightShiftBits);

// pusPhase[i] = clamp(iZeroValue + pusPhase[i] - pusBgPhase[i], 0, 65535), evaluated without
// intermediate saturation (65000 - 2000 with zero 2055 gives 65055). Nothing when a plane is
// missing, the length is below 1 or the background is all zeros.
void PRE_PhaseSubBgPhase(uint16_t* pusPhase, const uint16_t* pusBgPhase, int iLen, int iZeroValue);

// Zero-level coding with z = iZeroValue. Invert: mode 1 |z - p|, mode 2 (z - p + 65536) mod z,
// any other mode max(z - p, 0). Minus: the same with p - z. Results outside 16 bits saturate;
// mode 2 needs z >= 1 and does nothing otherwise.
void PRE_InvertImageValues(uint16_t* pusInImg, int iLen, int iZeroValue, unsigned char ucNegativeMode);
void PRE_MinusZeroValue(uint16_t* pusInImg, int iLen, int iZeroValue, unsigned char ucNegativeMode);

// In-place mirror of a width x height plane (1 .. 307200 pixels, else nothing): UD swaps rows,
// LR reverses every row, UDLR reverses the whole plane; off and other values do nothing.
void PRE_FlipImageItself(uint16_t* pusImg, int iWidth, int iHeight, CORR_PIXEL_MIRROR_MODE eMirrorMode);
void PRE_FlipImageItself(uint8_t* pucImg, int iWidth, int iHeight, CORR_PIXEL_MIRROR_MODE eMirrorMode);

// Mirrored copy into a separate plane of the same size (plain copy when the mirror is off).
// The planes must not overlap.
void PRE_FlipImageIn2Out(const uint16_t* pInImg, uint16_t* pOutImg, int iInWidth, int iInHeight,
                         CORR_PIXEL_MIRROR_MODE eMirrorMode);

// Input to output with digital binning: for BINNING_1x2 / BINNING_2x2 with an input twice as
// wide and as high as the output, output pixel j is input pixel 2j, then the output is mirrored
// in place; other modes copy the input mirrored at full size, which needs an output of the
// input's size (any other output size is refused: nothing is written). A mirror value of 4 or
// more counts as off.
void PRE_ProcessImageIn2Out(const uint16_t* pusInImg, int iInWidth, int iInHeight, uint16_t* pusOutImg, int iOutWidth,
                            int iOutHeight, CORR_PIXEL_MIRROR_MODE eMirrorMode, CORR_PIXEL_BINNING_MODE eBinningMode);

// True for a missing plane or a length below 1, else whether all pixels equal the first (and,
// for the second, are 0).
bool PRE_IsImgUniform(const uint16_t* pusImg, int iLen);
bool PRE_IsImgAllZeros(const uint16_t* pusImg, int iLen);

}  // namespace NAMESPACE_CORR
