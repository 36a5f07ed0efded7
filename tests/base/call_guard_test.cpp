/*
 * Checks that a guarded call turns whatever its body throws into a failure bit and a neutral
 * result, and otherwise passes the body's result through.
 */
#include "base/call_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

TEST(CallGuard, AnythingThrownBecomesTheFailureBitAndANeutralResult) {
    unsigned int succ = 0x1;
    // A body that only throws would deduce void, so the pointer return type is spelled out.
    void* handle = qo::GuardedCall(&succ, 0x2u, []() -> void* { throw std::bad_alloc(); });
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(succ, 0x3u);  // ORed onto what was there

    succ = 0;
    qo::GuardedCall(&succ, 0x40000u, [] { throw std::runtime_error("x"); });
    EXPECT_EQ(succ, 0x40000u);

    qo::GuardedCall(nullptr, 0x40000u, [] { throw 7; });  // no word to write: still contained
}

TEST(CallGuard, ResultAndWordsPassThroughWhenNothingIsThrown) {
    unsigned int succ = 0;
    int value = 5;
    EXPECT_EQ(qo::GuardedCall(&succ, 0x2u, [&] { return &value; }), &value);
    EXPECT_EQ(succ, 0u);
}
