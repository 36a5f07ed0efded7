/*
 * Runs QoSdk::WidenToFloat on 16- and 8-bit planes of several lengths and start offsets, compares
 * the output exactly and checks that the floats on either side keep their -7, which no unsigned
 * input can give.
 */
#include "plane_widening.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Lengths around the 8- and 16-value blocks, and start offsets that misalign both sides.
constexpr uint64_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 1003};

template <typename T>
void ExpectEveryValueWidened(T top) {
    for (const uint64_t n : kLengths) {
        for (const uint64_t shift : {0u, 1u, 3u}) {
            std::vector<T> from(n + shift);
            // The XOR flips the bits of every third value; index 0 becomes top itself, so the
            // largest value is converted when shift is 0 and n is not.
            for (uint64_t i = 0; i < from.size(); ++i) from[i] = static_cast<T>(i * 40503u ^ (i % 3 == 0 ? top : 0u));
            std::vector<float> to(n + shift + 1, -7.0f);
            QoSdk::WidenToFloat(from.data() + shift, to.data() + shift, n);
            for (uint64_t i = 0; i < shift; ++i) ASSERT_EQ(to[i], -7.0f);
            for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(to[shift + i], static_cast<float>(from[shift + i])) << n << "," << i;
            ASSERT_EQ(to[n + shift], -7.0f) << "written past the plane, n " << n;
        }
    }
}

}  // namespace

TEST(PlaneWidening, SixteenBitValuesOnAnyLength) { ExpectEveryValueWidened<uint16_t>(0xFFFF); }

TEST(PlaneWidening, EightBitValuesOnAnyLength) { ExpectEveryValueWidened<uint8_t>(0xFF); }
