/*
 * Pins qo::TeamSize() to half the processors OpenMP reports, rounded down but at least 1, and
 * fixes which bits of ucFlagValue four FLAG_PIXEL flags occupy.
 */
#include "team_size.h"

#include <gtest/gtest.h>
#include <omp.h>

#include "qo_types.h"

TEST(TeamSize, IsHalfTheProcessorsAndNeverZero) {
    const int procs = omp_get_num_procs();
    EXPECT_GE(qo::TeamSize(), 1);
    EXPECT_EQ(qo::TeamSize(), procs / 2 < 1 ? 1 : procs / 2);
}

TEST(SharedTypes, FlagBitsStartAtTheLowestBit) {
    FLAG_PIXEL f{};
    f.ucIsPhSubLow31 = 1;
    EXPECT_EQ(f.ucFlagValue, 0x01);
    // Cleared between flags so that each comparison sees one bit alone.
    f.ucFlagValue = 0;
    f.ucIsCorrNegative = 1;
    EXPECT_EQ(f.ucFlagValue, 0x08);
    f.ucFlagValue = 0;
    f.ucIsFlyPixel = 1;
    EXPECT_EQ(f.ucFlagValue, 0x40);
    f.ucFlagValue = 0;
    f.ucIsDepthAbnormal = 1;
    EXPECT_EQ(f.ucFlagValue, 0x80);
}
