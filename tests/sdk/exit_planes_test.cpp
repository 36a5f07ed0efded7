/*
 * Checks the widening of integer planes to float and the single pass that finishes all output
 * planes of a frame. Widening is compared value by value with a plain cast, at several lengths and
 * start offsets. For the combined pass, the expected planes are built from separate simple steps,
 * then the pass runs with each mix of length, unit, team size and optional float planes. Marker
 * values around the outputs and a copy of the inputs reveal writes outside the planes or into the
 * sources.
 */
#include "exit_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace QoSdk;

// Lengths around the 8- and 16-value blocks, and start offsets that misalign both sides.
constexpr uint64_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 1003};

// Runs WidenToFloat on one integer type for each length and offset. The parameter top is the
// type's largest value, and length 0 checks that an empty plane leaves the output alone.
template <typename T>
void ExpectEveryValueWidened(T top) {
    for (const uint64_t n : kLengths) {
        for (const uint64_t shift : {0u, 1u, 3u}) {
            std::vector<T> from(n + shift);
            // The product scatters the values over the type's range when cut to T, and each third
            // one has all its bits flipped. Index 0 gives 0 ^ top, so the largest value is covered
            // when the offset is 0.
            for (uint64_t i = 0; i < from.size(); ++i) from[i] = static_cast<T>(i * 40503u ^ (i % 3 == 0 ? top : 0u));
            // One extra element lies behind the plane. Widened unsigned values are never negative,
            // so -7 can only mean an untouched element, before the offset or after the end.
            std::vector<float> to(n + shift + 1, -7.0f);
            WidenToFloat(from.data() + shift, to.data() + shift, n);
            for (uint64_t i = 0; i < shift; ++i) ASSERT_EQ(to[i], -7.0f);
            // Exact equality is right here, because a float holds every 8-bit and 16-bit integer
            // without rounding.
            for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(to[shift + i], static_cast<float>(from[shift + i])) << n << "," << i;
            ASSERT_EQ(to[n + shift], -7.0f) << "written past the plane, n " << n;
        }
    }
}

// A plane of n values with one sentinel behind it.
template <typename T>
struct Plane {
    // Both initialisers use the parameter n, which hides the member, so it does not matter that v
    // is set up before the member n.
    Plane(uint64_t n, T fill) : v(n + 1, fill), n(n) {}
    T* data() { return v.data(); }
    // The fill is not stored, so callers must pass the same value they gave the constructor.
    bool SentinelKept(T fill) const { return v[n] == fill; }
    std::vector<T> v;
    uint64_t n;
};

}  // namespace

TEST(PlaneWidening, SixteenBitValuesOnAnyLength) { ExpectEveryValueWidened<uint16_t>(0xFFFF); }

TEST(PlaneWidening, EightBitValuesOnAnyLength) { ExpectEveryValueWidened<uint8_t>(0xFF); }

// The one pass gives what the separate steps give (conversion of a copy, plain copies, widening
// of the results), on lengths around the vector blocks and the pass's bands, on any team, with
// and without the float planes; nothing is written past a plane and no source changes.
TEST(FinishPlanes, OnePassGivesTheSeparateStepsOnAnyLengthAndTeam) {
    // Covers lengths just below, at and above 8, 16 and 8192, and 24581, which is three times 8192
    // with 5 left over.
    const uint64_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 8191, 8192, 8193, 3 * 8192 + 5};
    const float units[] = {0.25f, 0.3333f, 2.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    for (const uint64_t n : lengths) {
        std::vector<uint16_t> depth(n), gray(n), bg(n), amp(n);
        std::vector<uint8_t> flag(n), conf(n);
        for (uint64_t i = 0; i < n; ++i) {
            depth[i] = static_cast<uint16_t>(i * 2654435761u >> 9);
            gray[i] = static_cast<uint16_t>(i * 40503u);
            // The complement differs from gray at every index, so swapped gray and background
            // planes cannot go unnoticed.
            bg[i] = static_cast<uint16_t>(~gray[i]);
            amp[i] = static_cast<uint16_t>(i * 977u ^ 0xF00Fu);
            flag[i] = static_cast<uint8_t>(i * 13u);
            conf[i] = static_cast<uint8_t>(255u - i * 7u);
        }
        // make_tuple copies the vectors, which gives a snapshot to compare the sources with after
        // each run.
        const auto sources = std::make_tuple(depth, gray, bg, amp, flag, conf);
        for (const float unit : units) {
            // The conversion works in place, so it gets a copy. Its result depends only on the
            // unit and serves all six runs of team size and float choice below.
            std::vector<uint16_t> wantDepth = depth;
            DepthCountsToMillimetres(wantDepth.data(), n, unit);
            for (const int team : {1, 2, 4}) {
                for (const bool withFloats : {false, true}) {
                    // Fresh outputs for each run, so results left by an earlier run cannot pass
                    // for new ones.
                    Plane<uint16_t> dOut(n, 0xA5A5), gOut(n, 0xA5A5), bOut(n, 0xA5A5), aOut(n, 0xA5A5);
                    Plane<uint8_t> fOut(n, 0x5A);
                    Plane<float> dF(n, -3.0f), aF(n, -3.0f), cF(n, -3.0f);
                    const ExitPlanes planes{depth.data(), gray.data(), bg.data(), amp.data(), flag.data(), conf.data(),
                                            dOut.data(),  gOut.data(), bOut.data(), aOut.data(), fOut.data()};
                    const FloatPlanes floats{dF.data(), aF.data(), cF.data()};
                    // A null pointer asks for no float planes. The confidence source has no
                    // integer output, so only the float plane cF shows what became of it.
                    FinishPlanes(planes, n, unit, withFloats ? &floats : nullptr, team);
                    const std::string where = "n " + std::to_string(n) + ", unit " + std::to_string(unit) +
                                              ", team " + std::to_string(team) + (withFloats ? ", floats" : "");
                    // Leaves out the sentinel, which is checked separately below.
                    ASSERT_EQ(std::vector<uint16_t>(dOut.v.begin(), dOut.v.end() - 1), wantDepth) << where;
                    ASSERT_TRUE(std::equal(gray.begin(), gray.end(), gOut.v.begin())) << where;
                    ASSERT_TRUE(std::equal(bg.begin(), bg.end(), bOut.v.begin())) << where;
                    ASSERT_TRUE(std::equal(amp.begin(), amp.end(), aOut.v.begin())) << where;
                    ASSERT_TRUE(std::equal(flag.begin(), flag.end(), fOut.v.begin())) << where;
                    ASSERT_TRUE(dOut.SentinelKept(0xA5A5) && gOut.SentinelKept(0xA5A5) && bOut.SentinelKept(0xA5A5) &&
                                aOut.SentinelKept(0xA5A5) && fOut.SentinelKept(0x5A))
                        << where;
                    // Bit for bit: the floats of the results, or untouched planes.
                    std::vector<float> wantD(n, -3.0f), wantA(n, -3.0f), wantC(n, -3.0f);
                    if (withFloats) {
                        for (uint64_t i = 0; i < n; ++i) {
                            // The float depth comes from the converted depth, not from the raw
                            // counts, while amplitude and confidence are widened as they are.
                            wantD[i] = static_cast<float>(wantDepth[i]);
                            wantA[i] = static_cast<float>(amp[i]);
                            wantC[i] = static_cast<float>(conf[i]);
                        }
                    }
                    ASSERT_EQ(std::memcmp(dF.data(), wantD.data(), n * 4), 0) << where;
                    ASSERT_EQ(std::memcmp(aF.data(), wantA.data(), n * 4), 0) << where;
                    ASSERT_EQ(std::memcmp(cF.data(), wantC.data(), n * 4), 0) << where;
                    ASSERT_TRUE(dF.SentinelKept(-3.0f) && aF.SentinelKept(-3.0f) && cF.SentinelKept(-3.0f)) << where;
                    ASSERT_EQ(std::make_tuple(depth, gray, bg, amp, flag, conf), sources) << where;
                }
            }
        }
    }
}
