#include "sdk/stage_readouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace QoSdk;

namespace {

// Frame f has first divider kDivs[f][0]; the other two groups carry values no case must pick.
constexpr int32_t kDivs[4][3] = {{4, 99, 99}, {7, 99, 99}, {5, 99, 99}, {9, 99, 99}};

}  // namespace

TEST(GetModFreq, FrameChoiceAndTruncatingDivisions) {
    struct Case {
        uint32_t subWorkMode, frameIdx;
        float mhz;
    } cases[] = {
        {11, 0, 90.0f},  // frame 0, divider 4: 360000 / 4 / 1000
        {9, 0, 51.0f},   // frame 1, divider 7: 51428 -> 51
        {6, 0, 72.0f},   // frame 2
        {7, 0, 72.0f},   // frame 2
        {8, 0, 40.0f},   // frame 3
        {9, 2, 72.0f},   // an explicit index wins over the frame work mode
        {0, 3, 40.0f},
        {0, 4, 0.0f},    // no fifth frame
        {0, 0xFFFFFFFFu, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetModFreq(kDivs, c.subWorkMode, c.frameIdx), c.mhz) << c.subWorkMode << "/" << c.frameIdx;
    }
}

TEST(GetModFreq, DividerBelowOneHasNoFrequency) {
    for (int32_t d : {0, -1, -360000}) {
        const int32_t divs[4][3] = {{d, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
        EXPECT_EQ(GetModFreq(divs, 0, 0), 0.0f) << d;
    }
    const int32_t big[4][3] = {{360001, 0, 0}};
    EXPECT_EQ(GetModFreq(big, 0, 0), 0.0f);  // a valid divider whose frequency truncates to 0
}

TEST(CopyAEIntTimes, CopiesUpToSixAndRefusesMoreOrNull) {
    const uint16_t times[6] = {100, 200, 300, 400, 500, 600};
    std::array<uint16_t, 8> dest;

    dest.fill(0xBEEF);
    EXPECT_EQ(CopyAEIntTimes(times, dest.data(), 6), 0);
    EXPECT_TRUE(std::equal(times, times + 6, dest.begin()));
    EXPECT_EQ(dest[6], 0xBEEF);

    dest.fill(0xBEEF);
    EXPECT_EQ(CopyAEIntTimes(times, dest.data(), 2), 0);
    EXPECT_EQ(dest[1], 200);
    EXPECT_EQ(dest[2], 0xBEEF);

    dest.fill(0xBEEF);
    EXPECT_EQ(CopyAEIntTimes(times, dest.data(), 0), 0);
    EXPECT_EQ(CopyAEIntTimes(times, dest.data(), 7), 3);
    EXPECT_EQ(CopyAEIntTimes(times, dest.data(), 255), 3);
    EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](uint16_t v) { return v == 0xBEEF; }));
    EXPECT_EQ(CopyAEIntTimes(times, nullptr, 1), 3);
}
