// Samples delivered by the evaluation-kit library become 12-bit-aligned 16-bit samples, the form
// the processing devices read from the staging buffer: 8-bit samples (one byte) shifted left by
// 4; samples of b = 9..16 bits (two bytes, host order) shifted left by 12 - b or right by b - 12,
// 12-bit samples copied. So 0xFF (8-bit) -> 0x0FF0, 0x03FF (10-bit) -> 0x0FFC,
// 0xFFFF (16-bit) -> 0x0FFF.
#pragma once

#include <cstdint>

namespace Velmora {

// Whether the conversion handles this bit width and byte count per sample.
bool UsbSamplesConvertible(int bitWidth, int bpp);

// n samples at src (n x bpp bytes; none when n <= 0) into n 16-bit samples at dst (2n bytes); both of
// any alignment. The format must be UsbSamplesConvertible. Disjoint buffers go 128 bits at a time;
// overlapping ones one sample at a time from the start, which is right for two-byte samples
// converted in place (dst == src) and for nothing else that overlaps.
void ConvertUsbSamples(const uint8_t* src, uint8_t* dst, int n, int bitWidth, int bpp);

}  // namespace Velmora
