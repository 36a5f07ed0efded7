/*
 * Checks that qo::TeamSize() is half the processors but at least 1, that an override holds only
 * for the thread that set it, and that the named bits of FLAG_PIXEL sit at fixed places in its
 * byte ucFlagValue.
 */
#include "base/team_size.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <thread>
#include <utility>

#include "qo_types.h"

TEST(TeamSize, IsHalfTheProcessorsAndNeverZero) {
    const int procs = omp_get_num_procs();
    EXPECT_GE(qo::TeamSize(), 1);
    EXPECT_EQ(qo::TeamSize(), procs / 2 < 1 ? 1 : procs / 2);
}

TEST(TeamSize, AThreadsOwnTeamStaysWithThatThread) {
    const int standard = qo::TeamSize();
    qo::SetTeamSizeForThisThread(1);
    EXPECT_EQ(qo::TeamSize(), 1);
    int other = 0;
    // The new thread has set no override, so it must see the default while this one is set to 1.
    // join() completes the write to other before it is read.
    std::thread([&] { other = qo::TeamSize(); }).join();
    EXPECT_EQ(other, standard);
    qo::SetTeamSizeForThisThread(7);
    EXPECT_EQ(qo::TeamSize(), 7);
    qo::SetTeamSizeForThisThread(0);  // back to the default; so is anything below 1
    EXPECT_EQ(qo::TeamSize(), standard);
    qo::SetTeamSizeForThisThread(-3);
    EXPECT_EQ(qo::TeamSize(), standard);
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
        // Starts from zero, so the byte afterwards shows the one bit that the setter wrote.
        FLAG_PIXEL f{};
        set(f);
        EXPECT_EQ(f.ucFlagValue, value);
    }
}
