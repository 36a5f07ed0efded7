/*
 * Pins down the arithmetic of the depth helpers: wrapping by cycles of 30000, conversion between
 * int and 16-bit depth, and the manual offset. Hand-worked cases fix the boundary values, while
 * seeded random data runs over many lengths and is compared with a scalar formula in the test.
 * Guard elements past the processed length must keep their value, so a write beyond the count
 * fails the test.
 */
#include "base/depth_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "pixel_buffers.h"

namespace qc = NAMESPACE_CORR;

namespace {

const std::vector<int> kLengths = qo_test::TailWidthsAnd({1001});
constexpr uint16_t kSentinel16 = 0xBEEF;
constexpr int kSentinel32 = 0x5EADBEEF;

// The fixed seed makes a failing input repeatable; the values span the full int range, so a caller
// narrows them where its own arithmetic could overflow.
std::vector<int> RandomDepths(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    std::vector<int> v(n);
    for (int& d : v) d = any(rng);
    return v;
}

}  // namespace

TEST(LimitDepthValue32I, WrapsNegativeDepthByWholeCyclesAndCountsThemInTheFlag) {
    struct Case {
        int in;
        int out;
        uint8_t flagBits;  // ORed onto a flag that already holds 0x01
    };
    // For -30001 the cycle count is 30001 / 30000 + 1 = 2, giving 29999 and the flag 2 * 8 = 0x10.
    // An exact multiple such as -30000 ends at 30000, not 0, and the flag stops at 3 cycles
    // (0x18).
    const Case cases[] = {
        {-1, 29999, 0x08},     {-29999, 1, 0x08},       {-30000, 30000, 0x10}, {-30001, 29999, 0x10},
        {-60000, 30000, 0x18}, {-60001, 29999, 0x18},   {-90001, 29999, 0x18}, {-3000000, 30000, 0x18}, {0, 0, 0},
        {29999, 29999, 0},     {30001, 30001, 0},       {INT_MAX, INT_MAX, 0},
    };
    std::vector<int> depth;
    std::vector<FLAG_PIXEL> flags;
    for (const Case& c : cases) {
        depth.push_back(c.in);
        flags.push_back(FLAG_PIXEL{.ucFlagValue = 0x01});
    }
    qc::CRR_LimitDepthValue_32I(depth.data(), static_cast<int>(depth.size()), flags.data());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(depth[i], cases[i].out) << "input " << cases[i].in;
        EXPECT_EQ(flags[i].ucFlagValue, 0x01 | cases[i].flagBits) << "input " << cases[i].in;
    }
}

TEST(LimitDepthValue32I, ExtremeNegativeLandsInOneCycleWithoutOverflow) {
    std::vector<int> depth = RandomDepths(257, 7);
    depth[0] = INT_MIN;
    const std::vector<int> in = depth;
    std::vector<FLAG_PIXEL> flags(depth.size(), FLAG_PIXEL{.ucFlagValue = 0});
    qc::CRR_LimitDepthValue_32I(depth.data(), static_cast<int>(depth.size()), flags.data());
    for (size_t i = 0; i < depth.size(); ++i) {
        if (in[i] >= 0) {
            EXPECT_EQ(depth[i], in[i]);
            EXPECT_EQ(flags[i].ucFlagValue, 0);
            continue;
        }
        // Widened before the negation because -INT_MIN does not fit an int. INT_MIN gives k =
        // 71583 and a depth of 6352.
        const int64_t k = -static_cast<int64_t>(in[i]) / 30000 + 1;
        EXPECT_EQ(depth[i], in[i] + 30000 * k);
        EXPECT_GE(depth[i], 1);
        EXPECT_LE(depth[i], 30000);
        EXPECT_EQ(flags[i].ucFlagValue, static_cast<uint8_t>(std::min<int64_t>(k, 3) * 8));
    }
    // Without a flag image the depth is still wrapped.
    int d = -1;
    qc::CRR_LimitDepthValue_32I(&d, 1, nullptr);
    EXPECT_EQ(d, 29999);
    qc::CRR_LimitDepthValue_32I(&d, 0, nullptr);
    EXPECT_EQ(d, 29999);
}

TEST(ConvertFusionDepthINT2US, KeepsLowSixteenBitsOnEveryLengthAndTeam) {
    for (int n : kLengths) {
        std::vector<int> src = RandomDepths(n, static_cast<unsigned>(n));
        src[0] = 70000;
        // The condition keeps 70000 in place at length 1, where the first and last element
        // coincide.
        if (n > 1) src[n - 1] = -1;
        for (int team : {1, 3}) {
            std::vector<uint16_t> dst(n + 8, kSentinel16);
            qc::detail::ConvertDepthINT2US(dst.data(), src.data(), n, team);
            for (int i = 0; i < n; ++i) ASSERT_EQ(dst[i], static_cast<uint16_t>(src[i] & 0xFFFF)) << n << " " << i;
            for (int i = n; i < n + 8; ++i) ASSERT_EQ(dst[i], kSentinel16) << "overrun at length " << n;
        }
    }
    int in[2] = {70000, -1};
    uint16_t out[2] = {};
    qc::CRR_ConvertFusionDepth_INT2US(out, in, 2);
    EXPECT_EQ(out[0], 4464);
    EXPECT_EQ(out[1], 65535);
}

TEST(ConvertDepthUS2INT, ZeroExtendsOnEveryLengthAndTeam) {
    for (int n : kLengths) {
        std::vector<uint16_t> src(n);
        // Starting at 65535 puts the top bit in play, so a sign-extending conversion would show as
        // a negative int.
        for (int i = 0; i < n; ++i) src[i] = static_cast<uint16_t>(65535 - i * 977);
        for (int team : {1, 3}) {
            std::vector<int> dst(n + 4, kSentinel32);
            qc::detail::ConvertDepthUS2INT(src.data(), dst.data(), n, team);
            for (int i = 0; i < n; ++i) ASSERT_EQ(dst[i], static_cast<int>(src[i])) << n << " " << i;
            for (int i = n; i < n + 4; ++i) ASSERT_EQ(dst[i], kSentinel32) << "overrun at length " << n;
        }
    }
}

TEST(ConvertAndLimitDepthINT2US, FoldsIntoOneCycleAndClearsTheNegativeMark) {
    int depth[] = {0, 29999, 30000, 30001, 60000, -1, -30000, -30001};
    // Non-negative values keep their remainder by 30000. An input of -1 becomes 30000 here but
    // 29999 in CRR_LimitDepthValue_32I, so the two are not interchangeable.
    const int expect[] = {0, 29999, 0, 1, 0, 30000, 0, 30000};
    FLAG_PIXEL flags[8];
    // All bits start set, so the expected 0xF7 shows that bit 0x08 is cleared and the other seven
    // survive.
    for (FLAG_PIXEL& f : flags) f.ucFlagValue = 0xFF;
    uint16_t out[8] = {};
    qc::CRR_ConvertAndLimitDepth_INT2US_SF(out, depth, 8, flags);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(depth[i], expect[i]) << i;
        EXPECT_EQ(out[i], expect[i]) << i;
        EXPECT_EQ(flags[i].ucFlagValue, 0xF7) << i;
    }
}

TEST(CorrectDepthManualOffset, SubtractsRoundedStepsOnEveryLength) {
    struct Case {
        short mm;
        float unit;
        // 10 over 3.0 gives 3.83 and so 3; -10 over 3.0 gives -2.83 and so -2, not -3.
        int steps;
    };
    // 0.5 + mm / unit, truncated toward zero in single precision.
    const Case cases[] = {{10, 0.25f, 40}, {10, 3.0f, 3}, {-10, 3.0f, -2}, {0, 1.0f, 0}, {1, 0.05f, 20}};
    for (const Case& c : cases) {
        for (int n : kLengths) {
            std::vector<int> depth = RandomDepths(n + 4, static_cast<unsigned>(n) + 99);
            for (int i = 0; i < n; ++i) depth[i] /= 2;  // keep clear of wrap-around
            const std::vector<int> in = depth;
            qc::CRR_CorrectDepth_ManualOffset(depth.data(), n, c.mm, c.unit);
            for (int i = 0; i < n; ++i) ASSERT_EQ(depth[i], in[i] - c.steps) << c.mm << "/" << c.unit << " n " << n;
            for (int i = n; i < n + 4; ++i) ASSERT_EQ(depth[i], in[i]) << "overrun at length " << n;
        }
    }
}

TEST(CorrectDepthManualOffset, ZeroUnitLeavesDepthUnchanged) {
    int depth[3] = {5, -5, 100};
    qc::CRR_CorrectDepth_ManualOffset(depth, 3, 10, 0.0f);
    // 10 / 1e-30 is finite in float but far beyond int, so testing the unit for zero alone would
    // not be enough.
    qc::CRR_CorrectDepth_ManualOffset(depth, 3, 10, 1e-30f);
    EXPECT_EQ(depth[0], 5);
    EXPECT_EQ(depth[1], -5);
    EXPECT_EQ(depth[2], 100);
}
