#include "imgproc/lane_arithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace cv;

// Quotients on both sides of every multiple: a = q b - 1, q b, q b + b - 1, where a float
// estimate of a / b lands one off (a above 2^24 is not exact in float).
TEST(LaneArithmetic, SmallQuotientDivisionIsTheIntegerQuotient) {
    std::mt19937 rng(41);
    std::uniform_int_distribution<uint32_t> quot(0, 65536);
    std::vector<uint32_t> as, bs;
    const auto add = [&](uint64_t a, uint64_t b) {
        if (b >= 1 && b < (1u << 30) && a <= UINT32_MAX && a / b <= 65536) {
            as.push_back(static_cast<uint32_t>(a));
            bs.push_back(static_cast<uint32_t>(b));
        }
    };
    for (int i = 0; i < 200000; ++i) {
        const int bits = 1 + i % 29;
        const uint64_t b = 1 + (rng() & ((1u << bits) - 1));
        const uint64_t q = quot(rng);
        for (int64_t delta : {-1, 0, 1}) add(q * b + delta, b);
        add(q * b + b - 1, b);
    }
    add(UINT32_MAX, 65536);
    add(UINT32_MAX, 65535);
    add(0, 1);
    ASSERT_GT(as.size(), 100000u);
    while (as.size() % 4 != 0) {
        as.push_back(7);
        bs.push_back(3);
    }
    for (size_t i = 0; i < as.size(); i += 4) {
        alignas(16) uint32_t got[4];
        v_store_aligned(got, qo::lanes::DivideSmallQuotient(v_load(as.data() + i), v_load(bs.data() + i)));
        for (int j = 0; j < 4; ++j) ASSERT_EQ(got[j], as[i + j] / bs[i + j]) << as[i + j] << " / " << bs[i + j];
    }
}

TEST(LaneArithmetic, UnsignedConversionAndDivisionRoundAsOneScalar) {
    std::mt19937 rng(43);
    for (int i = 0; i < 100000; ++i) {
        alignas(16) uint32_t u[4];
        alignas(16) float a[4], b[4], f[4], q[4];
        for (int j = 0; j < 4; ++j) {
            u[j] = rng() >> (rng() % 32);
            a[j] = static_cast<float>(rng() >> (rng() % 32)) * 1.37f;
            b[j] = static_cast<float>(1 + (rng() >> (rng() % 32)));
        }
        v_store_aligned(f, qo::lanes::ToFloat(v_load_aligned(u)));
        v_store_aligned(q, qo::lanes::Divide(v_load_aligned(a), v_load_aligned(b)));
        for (int j = 0; j < 4; ++j) {
            ASSERT_EQ(f[j], static_cast<float>(u[j])) << u[j];
            ASSERT_EQ(q[j], a[j] / b[j]) << a[j] << " / " << b[j];
        }
    }
}

TEST(LaneArithmetic, GatherCutsEntriesTo16Bits) {
    const std::vector<unsigned int> t = {5, 0x12345, 65535, 9, 4096};
    alignas(16) uint16_t got[8];
    v_store_aligned(got, qo::lanes::Gather16(t.data(), v_uint16x8(4, 3, 2, 1, 0, 0, 2, 4)));
    EXPECT_EQ(std::vector<uint16_t>(got, got + 8), (std::vector<uint16_t>{4096, 9, 65535, 0x2345, 5, 5, 65535, 4096}));
}

// The first marked byte at every place of lengths around the 16-byte steps, with other bits set
// everywhere else; none marked gives the length.
TEST(LaneArithmetic, FirstWithAnyBitFindsTheFirstMarkedByte) {
    for (int n = 0; n <= 40; ++n) {
        std::vector<uint8_t> bytes(n, 0xEB);  // every bit but 0x10 and 0x04
        EXPECT_EQ(qo::lanes::FirstWithAnyBit(bytes.data(), n, 0x14), n);
        for (int at = 0; at < n; ++at) {
            std::vector<uint8_t> b = bytes;
            b[at] |= 0x10;
            if (at + 3 < n) b[at + 3] |= 0x04;  // a later mark does not matter
            ASSERT_EQ(qo::lanes::FirstWithAnyBit(b.data(), n, 0x14), at) << "n " << n;
        }
    }
}

}  // namespace
