#include "base/team_size.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <utility>

#include "qo_types.h"

TEST(TeamSize, IsHalfTheProcessorsAndNeverZero) {
    const int procs = omp_get_num_procs();
    EXPECT_GE(qo::TeamSize(), 1);
    EXPECT_EQ(qo::TeamSize(), procs / 2 < 1 ? 1 : procs / 2);
}

TEST(SharedTypes, FlagBitsStartAtTheLowestBit) {
    using Setter = void (*)(FLAG_PIXEL&);
    const std::pair<Setter, uint8_t> bits[] = {
        {[](FLAG_PIXEL& f) { f.ucIsPhSubLow31 = 1; }, 0x01},
        {[](FLAG_PIXEL& f) { f.ucIsSaturation = 1; }, 0x02},
        {[](FLAG_PIXEL& f) { f.ucIsMask = 1; }, 0x04},
        {[](FLAG_PIXEL& f) { f.ucIsCorrNegative = 1; }, 0x08},
        {[](FLAG_PIXEL& f) { f.ucIsFusionExpand = 1; }, 0x10},
        {[](FLAG_PIXEL& f) { f.ucIsFusionFail = 1; }, 0x20},
        {[](FLAG_PIXEL& f) { f.ucIsFlyPixel = 1; }, 0x40},
        {[](FLAG_PIXEL& f) { f.ucIsDepthAbnormal = 1; }, 0x80},
    };
    for (const auto& [set, value] : bits) {
        FLAG_PIXEL f{};
        set(f);
        EXPECT_EQ(f.ucFlagValue, value);
    }
}
