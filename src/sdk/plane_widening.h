// The frame exit's planes widened to the caller's floats. Every 16-bit and 8-bit value is exact
// in a float, so the vector blocks and the one-value tail give the same bits; `to` must not
// overlap `from`.
#pragma once

#include <cstdint>

namespace QoSdk {

void WidenToFloat(const uint16_t* from, float* to, uint64_t n);
void WidenToFloat(const uint8_t* from, float* to, uint64_t n);

}  // namespace QoSdk
