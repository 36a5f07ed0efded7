/*
 * Turns clock dividers into a modulation frequency and hands out stored integration times; both
 * functions check their arguments before touching an array, and report bad ones to the log and by
 * return value.
 */
#include "stage_readouts.h"

#include <algorithm>

#include "logger.h"

namespace QoSdk {

float GetModFreq(const int32_t (&pllDllDivs)[kConfigFrames][3], uint32_t subWorkMode, uint32_t frameIdx) {
    if (frameIdx == 0) {
        switch (subWorkMode) {
            case 6:
            case 7: frameIdx = 2; break;
            case 8: frameIdx = 3; break;
            case 9: frameIdx = 1; break;
            default: break;
        }
    }
    constexpr int32_t kSysXtalClkKHz = 24000;  // only reported: the dividers apply to 360 MHz
    if (frameIdx >= kConfigFrames) {
        QO_LOG_ERROR("invalid frame index {}", frameIdx);
        return 0.0f;
    }
    const int32_t d = pllDllDivs[frameIdx][0];
    if (d < 1) {
        QO_LOG_ERROR("invalid pll_dll_div {}", d);
        return 0.0f;
    }
    // A divider of 7 gives 51428 and then 51; above 360 the second division already gives 0, the
    // same value the error paths return.
    const int32_t freq = (360000 / d) / 1000;
    QO_LOG_DEBUG("sysXtalClkKHz: {}, pll_dll_div: {}, freq: {}", kSysXtalClkKHz, d, freq);
    return static_cast<float>(freq);
}

int CopyAEIntTimes(const uint16_t (&times)[kAEIntTimes], uint16_t* dest, uint8_t count) {
    if (dest == nullptr || count > kAEIntTimes) {
        QO_LOG_ERROR("num is too large");
        return 3;
    }
    std::copy_n(times, count, dest);
    return 0;
}

}  // namespace QoSdk
