// Two read-outs of the correction stage: the modulation frequency a configuration's clock
// dividers give, and the auto-exposure integration times the stage last received.
#pragma once

#include <cstdint>

namespace QoSdk {

// Frames of a configuration, and the integration times the auto exposure proposes per frame.
inline constexpr uint32_t kConfigFrames = 4;
inline constexpr uint32_t kAEIntTimes = 6;

// Modulation frequency in whole MHz (as a float) of frame `frameIdx`'s first divider d:
// (360000 / d) / 1000, both divisions truncating. Frame index 0 chooses by the frame work mode:
// 6 and 7 give frame 2, 8 gives frame 3, 9 gives frame 1, any other frame 0. A frame index above 3
// or a divider below 1 has no frequency: 0.
float GetModFreq(const int32_t (&pllDllDivs)[kConfigFrames][3], uint32_t subWorkMode, uint32_t frameIdx);

// Copies the first `count` of the stage's times (microseconds) to `dest`; the caller holds the
// lock that guards `times`. Returns 0, or 3 (nothing copied) for a null `dest` or a count above 6.
int CopyAEIntTimes(const uint16_t (&times)[kAEIntTimes], uint16_t* dest, uint8_t count);

}  // namespace QoSdk
