/*
 * Checks sorting, selection, partition and median kernels, mostly on uint16_t, against std::sort.
 * Input is seeded random data, small hand-worked arrays and, for the median networks, each
 * permutation of a short list. The 16-bit vector kernels take interleaved buffers in which value j
 * of lane k sits at 8 * j + k; a test pulls out one lane and holds it to the sorted order or to
 * the scalar kernel's result. Kernels may reorder their input, so tests generally pass a copy and
 * keep the original to compute the expected answer and to show that no value was lost.
 */
#include "imgproc/sort_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Takes its argument by value, so the caller's data keeps its order and can still be compared with
// afterwards.
std::vector<uint16_t> Sorted(std::vector<uint16_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Lane k of an 8-lane buffer of n vectors.
std::vector<uint16_t> Lane(const std::vector<uint16_t>& buf, int n, int k) {
    // Steps by one whole vector per value: with n = 3 and k = 2 it reads elements 2, 10 and 18.
    std::vector<uint16_t> out(n);
    for (int j = 0; j < n; ++j) out[j] = buf[8 * j + k];
    return out;
}

std::array<uint16_t, 8> Store(cv::v_uint16x8 v) {
    std::array<uint16_t, 8> out{};
    cv::v_store(out.data(), v);
    return out;
}

// Sorted position the median-filter pair yields for N values, scalar and vector. Counts 6, 8 and
// 10 leave value 0 out, which Expected() handles.
struct PairRule {
    // Number of values per lane, and so also the number of 8-lane vectors in the buffer.
    int n;
    // Zero-based place in sorted order, counted after value 0 is dropped when skipFirst is set.
    int scalarPos;
    int vectorPos;
    // True when value 0 takes no part: for n = 6 the other five values are ranked and position 2
    // is their middle.
    bool skipFirst;
};
// The two positions differ for n = 2 and n = 4, where the scalar kernel yields the upper middle
// and the vector kernel the lower. For n = 12 both yield the upper middle, position 6 of 0 to 11.
const PairRule kPairTable[] = {
    {1, 0, 0, false},  {2, 1, 0, false},  {3, 1, 1, false}, {4, 2, 1, false},
    {5, 2, 2, false},  {6, 2, 2, true},   {7, 3, 3, false}, {8, 3, 3, true},
    {9, 4, 4, false},  {10, 4, 4, true},  {11, 5, 5, false}, {12, 6, 6, false},
};

// Value 0 is removed before sorting, so pos ranks the remaining values. For {9, 1, 2, 3, 4, 5}
// with skipFirst and pos 2 the answer is 3; the 9 has no influence.
uint16_t Expected(const std::vector<uint16_t>& values, int pos, bool skipFirst) {
    std::vector<uint16_t> v(values.begin() + (skipFirst ? 1 : 0), values.end());
    return Sorted(v)[pos];
}

TEST(MedianKernelPair, YieldsTheTabledPositionForOneToTwelveValues) {
    std::mt19937 rng(7);
    for (const PairRule& rule : kPairTable) {
        SCOPED_TRACE(rule.n);
        const qo::MedianKernels k = qo::SelectMedianKernels(rule.n);
        for (int trial = 0; trial < 300; ++trial) {
            // Small value range so ties occur often.
            std::uniform_int_distribution<int> dist(0, trial % 2 ? 65535 : 6);
            std::vector<uint16_t> buf(8 * rule.n);
            for (auto& x : buf) x = static_cast<uint16_t>(dist(rng));
            // The vector kernel may write to its buffer, so it gets a copy, and buf stays intact
            // for extracting lanes below.
            std::vector<uint16_t> work = buf;
            // The length argument counts uint16_t elements, not vectors: three values per lane
            // means 24.
            const auto lanes = Store(k.vector(work.data(), 8 * rule.n));
            for (int lane = 0; lane < 8; ++lane) {
                const std::vector<uint16_t> values = Lane(buf, rule.n, lane);
                EXPECT_EQ(lanes[lane], Expected(values, rule.vectorPos, rule.skipFirst));
                std::vector<uint16_t> one = values;
                k.scalar(one.data(), rule.n);
                // The scalar kernel leaves its result in the array at n >> 1 instead of returning
                // it. That index is where to read, while scalarPos says which rank is found there:
                // for n = 6, index 3 holds rank 2 of the last five values.
                EXPECT_EQ(one[rule.n >> 1], Expected(values, rule.scalarPos, rule.skipFirst));
                EXPECT_EQ(Sorted(one), Sorted(values)) << "scalar kernel lost a value";
                if (rule.skipFirst) {
                    // The value left out of the ranking must also stay where it was, at index 0.
                    EXPECT_EQ(one[0], values[0]);
                }
            }
            // The fixed networks only read the buffer.
            if (rule.n >= 2 && rule.n <= 10) {
                // Lengths 1, 11 and 12 are exempt, so callers cannot count on an unchanged buffer
                // there.
                EXPECT_EQ(work, buf);
            }
        }
    }
}

TEST(MedianKernelPair, ScalarAndVectorDisagreeForTwoAndFourValues) {
    // A filter with such a window gives block pixels the lower and tail pixels the upper middle.
    struct Case {
        int n;
        std::vector<uint16_t> values;
        uint16_t scalar, vector;
    };
    // Sorted, {9, 5} is 5, 9: the scalar kernel gives position 1, which is 9, and the vector
    // kernel position 0, which is 5. Both four-value cases sort to 1, 2, 3, 4, giving 3 and 2.
    const Case cases[] = {{2, {9, 5}, 9, 5}, {4, {4, 1, 3, 2}, 3, 2}, {4, {2, 4, 1, 3}, 3, 2}};
    for (const Case& c : cases) {
        const qo::MedianKernels k = qo::SelectMedianKernels(c.n);
        std::vector<uint16_t> buf(8 * c.n);
        // Fills vector j with eight copies of value j, so each lane holds the same list and must
        // give the same answer.
        for (int j = 0; j < c.n; ++j) std::fill_n(buf.begin() + 8 * j, 8, c.values[j]);
        std::vector<uint16_t> one = c.values;
        k.scalar(one.data(), c.n);
        EXPECT_EQ(one[c.n >> 1], c.scalar);
        for (uint16_t lane : Store(k.vector(buf.data(), 8 * c.n))) EXPECT_EQ(lane, c.vector);
    }
}

TEST(MedianNetworks, EveryPermutationLeavesTheMedianInTheMiddle) {
    // An ASSERT inside the lambda returns from the lambda alone, so a failure for one n still lets
    // the checks for the other sizes run.
    auto check = [](int n, auto kernel, bool skipFirst) {
        std::vector<uint16_t> perm(n - (skipFirst ? 1 : 0));
        // next_permutation stops after the last permutation in ascending order, so the list must
        // start sorted for all of them to be visited. Nine values make 362880 rounds.
        std::iota(perm.begin(), perm.end(), 1);
        do {
            std::vector<uint16_t> a;
            // 999 is larger than any permuted value and sits in the slot the even-sized networks
            // leave out; it must neither shift the median nor move.
            if (skipFirst) a.push_back(999);
            a.insert(a.end(), perm.begin(), perm.end());
            kernel(a.data(), n);
            // The values are 1 to m, so the median equals (m + 1) / 2: 3 for five values, 5 for
            // nine.
            ASSERT_EQ(a[n >> 1], (perm.size() + 1) / 2) << "n=" << n;
            if (skipFirst) {
                ASSERT_EQ(a[0], 999);
            }
        } while (std::next_permutation(perm.begin(), perm.end()));
    };
    check(5, IP_FindMedian5<uint16_t>, false);
    check(6, IP_FindMedian6<uint16_t>, true);
    check(7, IP_FindMedian7<uint16_t>, false);
    check(8, IP_FindMedian8<uint16_t>, true);
    check(9, IP_FindMedian9<uint16_t>, false);
    check(10, IP_FindMedian10<uint16_t>, true);
}

TEST(MedianNetworks, FiveSignedValuesScalarAndVector) {
    // Sorted this is -3, -1, 0, 2, 7, so the median is 0; an unsigned comparison would rank the
    // negative values highest.
    int a[5] = {-3, 7, -1, 0, 2};
    IP_FindMedian5<int32_t>(a, 5);
    EXPECT_EQ(a[2], 0);

    std::mt19937 rng(3);
    // The limits fit in 32 bits but their difference, 4000000000, does not, so a kernel that
    // compared by subtracting would overflow.
    std::uniform_int_distribution<int> dist(-2000000000, 2000000000);
    for (int trial = 0; trial < 200; ++trial) {
        int buf[20];
        // Every third trial draws from -2 to 2 to force ties; the others use the full spread.
        for (int& x : buf) x = trial % 3 ? dist(rng) : dist(rng) % 3;
        if (trial == 0) {
            const int first[5] = {-3, 7, -1, 0, 2};
            // Puts the hand-worked values into lane 0 and leaves the random ones in the other
            // three lanes.
            for (int j = 0; j < 5; ++j) buf[4 * j] = first[j];
        }
        int lanes[4];
        cv::v_store(lanes, IP_FindMedian5_SIMD_INT(buf, 20));
        for (int lane = 0; lane < 4; ++lane) {
            std::vector<int> v;
            for (int j = 0; j < 5; ++j) v.push_back(buf[4 * j + lane]);
            std::sort(v.begin(), v.end());
            EXPECT_EQ(lanes[lane], v[2]);
        }
        if (trial == 0) {
            EXPECT_EQ(lanes[0], 0);
        }
    }
}

TEST(SelectionSort, LowerHalfAscendingAndOtherValuesKept) {
    std::mt19937 rng(11);
    for (int len = 1; len <= 21; ++len) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<uint16_t> a(len);
            for (auto& x : a) x = static_cast<uint16_t>(rng() % (trial % 2 ? 5 : 65536));
            const std::vector<uint16_t> sorted = Sorted(a);
            std::vector<uint16_t> b = a;
            IP_BubbleSort_FindMin_Half(b.data(), len);
            // The bound is inclusive, so the median place itself is settled: places 0 to 2 for
            // length 4, 0 to 10 for length 21.
            for (int i = 0; i <= (len >> 1); ++i) ASSERT_EQ(b[i], sorted[i]) << "len " << len;
            ASSERT_EQ(Sorted(b), sorted);
        }
    }
    std::vector<uint16_t> a = {4, 3, 2, 1};
    IP_BubbleSort_FindMin_Half(a.data(), 4);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 2);
    EXPECT_EQ(a[2], 3);
}

TEST(SelectionSort, LengthsBelowTwoTouchNothing) {
    for (int len : {1, 0, -1, -7}) {
        // The values descend and the kernel is given the middle one, so a stray swap with either
        // neighbour would show.
        uint16_t guard[3] = {7, 5, 3};
        IP_BubbleSort_FindMin_Half(guard + 1, len);
        EXPECT_EQ(guard[0], 7);
        EXPECT_EQ(guard[1], 5);
        EXPECT_EQ(guard[2], 3);
        float f[3] = {3.f, 2.f, 1.f};
        IP_BubbleSort_FindMax_FLOAT(f + 1, len, 1);
        IP_BubbleSort_FindMax_FLOAT(f + 1, len, 0);
        EXPECT_EQ(f[0], 3.f);
        EXPECT_EQ(f[1], 2.f);
        EXPECT_EQ(f[2], 1.f);
    }
}

TEST(SelectionSort, VectorFormMatchesScalarFormInEveryLane) {
    std::mt19937 rng(5);
    for (int n = 1; n <= 15; ++n) {
        std::vector<uint16_t> buf(8 * n);
        for (auto& x : buf) x = static_cast<uint16_t>(rng() % (n % 2 ? 4 : 1000));
        std::vector<uint16_t> work = buf;
        // The returned vector holds each lane's value at n >> 1, while work keeps the partly
        // sorted lanes.
        const auto result = Store(IP_BubbleSort_FindMin_Half_SIMD(work.data(), 8 * n));
        for (int lane = 0; lane < 8; ++lane) {
            std::vector<uint16_t> one = Lane(buf, n, lane);
            IP_BubbleSort_FindMin_Half(one.data(), n);
            // Same selection per lane, so the whole lane ends identical, not only the median.
            EXPECT_EQ(Lane(work, n, lane), one) << "n " << n << " lane " << lane;
            EXPECT_EQ(result[lane], one[n >> 1]);
        }
    }
    uint16_t none[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Seven elements do not fill one vector, and the result is then zero in all lanes.
    for (uint16_t lane : Store(IP_BubbleSort_FindMin_Half_SIMD(none, 7))) EXPECT_EQ(lane, 0);
}

TEST(SelectionSort, FloatsFromTheTop) {
    float a[3] = {3.f, 1.f, 2.f};
    // With 1 as the last argument the largest values are settled from the end down to len >> 1, so
    // a[0] is left unchecked. With 0 or 2 the tests expect the whole array in order.
    IP_BubbleSort_FindMax_FLOAT(a, 3, 1);
    EXPECT_EQ(a[1], 2.f);
    EXPECT_EQ(a[2], 3.f);
    float b[3] = {3.f, 1.f, 2.f};
    IP_BubbleSort_FindMax_FLOAT(b, 3, 0);
    EXPECT_EQ(std::vector<float>(b, b + 3), (std::vector<float>{1.f, 2.f, 3.f}));

    std::mt19937 rng(9);
    for (int len = 2; len <= 12; ++len) {
        std::vector<float> v(len);
        // Draws from -3.5 to 2.5 in steps of one, which floats hold exactly, so comparing with ==
        // is sound and ties are common.
        for (auto& x : v) x = static_cast<float>(rng() % 7) - 3.5f;
        std::vector<float> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        std::vector<float> mid = v;
        IP_BubbleSort_FindMax_FLOAT(mid.data(), len, 1);
        for (int i = len >> 1; i < len; ++i) EXPECT_EQ(mid[i], sorted[i]) << len;
        std::vector<float> full = v;
        IP_BubbleSort_FindMax_FLOAT(full.data(), len, 2);
        EXPECT_EQ(full, sorted);
    }
}

TEST(QuickSelect, PlacesTheKthSmallestOrGivesMinusOne) {
    std::vector<uint16_t> a = {5, 1, 4, 2, 3};
    // k counts from 1 and the return value is the zero-based index k - 1: the third smallest of
    // these lands at index 2.
    EXPECT_EQ(IP_QuickSelect_FindMedian(a.data(), 5, 3), 2);
    EXPECT_EQ(a[2], 3);

    std::mt19937 rng(13);
    for (int len = 1; len <= 17; ++len) {
        std::vector<uint16_t> base(len);
        for (auto& x : base) x = static_cast<uint16_t>(rng() % (len % 2 ? 3 : 50000));
        const std::vector<uint16_t> sorted = Sorted(base);
        for (int k = 1; k <= len; ++k) {
            std::vector<uint16_t> b = base;
            ASSERT_EQ(IP_QuickSelect_FindMedian(b.data(), len, k), k - 1);
            ASSERT_EQ(b[k - 1], sorted[k - 1]);
            ASSERT_EQ(Sorted(b), sorted);
        }
        // A rank outside 1 to len gives -1, and the array must still hold the same values.
        for (int k : {0, -1, len + 1}) {
            std::vector<uint16_t> b = base;
            EXPECT_EQ(IP_QuickSelect_FindMedian(b.data(), len, k), -1);
            EXPECT_EQ(Sorted(b), sorted);
        }
    }
    EXPECT_EQ(IP_QuickSelect_FindMedian(nullptr, 5, 1), -1);
    uint16_t one = 4;
    EXPECT_EQ(IP_QuickSelect_FindMedian(&one, 0, 1), -1);
}

TEST(Partitions, SplitAroundTheirPivot) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 200; ++trial) {
        // Lengths cycle from 1 to 12, so one-element ranges are covered too.
        const int len = 1 + trial % 12;
        std::vector<uint16_t> a(len);
        for (auto& x : a) x = static_cast<uint16_t>(rng() % 6);
        std::vector<uint16_t> lomuto = a;
        const int q = IP_Partition(lomuto.data(), 0, len - 1);
        ASSERT_EQ(lomuto[q], a[len - 1]);
        for (int i = 0; i < q; ++i) ASSERT_LE(lomuto[i], lomuto[q]);
        // This partition pivots on the last value and puts values equal to it on the left, hence
        // the strict comparison on the right.
        for (int i = q + 1; i < len; ++i) ASSERT_GT(lomuto[i], lomuto[q]);
        ASSERT_EQ(Sorted(lomuto), Sorted(a));

        std::vector<uint16_t> hole = a;
        const int h = IP_ArrayPartition(hole.data(), 0, len - 1);
        ASSERT_EQ(hole[h], a[0]);
        for (int i = 0; i < h; ++i) ASSERT_LE(hole[i], hole[h]);
        // This one pivots on the first value and may leave equal values on either side, so both
        // comparisons allow equality.
        for (int i = h + 1; i < len; ++i) ASSERT_GE(hole[i], hole[h]);
        ASSERT_EQ(Sorted(hole), Sorted(a));
    }
    EXPECT_EQ(IP_Partition(nullptr, 0, 3), -1);
    // A one-element range only orders the two ends.
    uint16_t two[2] = {9, 4};
    EXPECT_EQ(IP_Partition(two, 1, 0), 1);
    uint16_t ends[2] = {9, 4};
    EXPECT_EQ(IP_Partition(ends, 0, 0), 0);
    EXPECT_EQ(ends[0], 9);
}

TEST(QuickSort, SortsTheRangeOnly) {
    std::vector<uint16_t> a = {3, 1, 2};
    IP_QuickSort(a.data(), 0, 2);
    EXPECT_EQ(a, (std::vector<uint16_t>{1, 2, 3}));

    std::vector<uint16_t> same(9, 42);
    IP_QuickSort(same.data(), 0, 8);
    EXPECT_EQ(same, std::vector<uint16_t>(9, 42));

    std::mt19937 rng(19);
    std::vector<uint16_t> r(1000);
    for (auto& x : r) x = static_cast<uint16_t>(rng());
    std::vector<uint16_t> expect = r;
    // std::sort excludes its end and IP_QuickSort includes it, so 901 here matches 900 below.
    // Comparing the whole vector shows that places 0 to 99 and 901 to 999 were not touched.
    std::sort(expect.begin() + 100, expect.begin() + 901);
    IP_QuickSort(r.data(), 100, 900);
    EXPECT_EQ(r, expect);

    // Reversed input, the worst case for the first-value pivot.
    std::vector<uint16_t> rev(30000);
    // Values fall from 7500 to 0, mostly in runs of four equal ones, so the input is both reversed
    // and full of ties.
    for (size_t i = 0; i < rev.size(); ++i) rev[i] = static_cast<uint16_t>((rev.size() - i) / 4);
    IP_QuickSort(rev.data(), 0, static_cast<int>(rev.size()) - 1);
    EXPECT_TRUE(std::is_sorted(rev.begin(), rev.end()));
}

}  // namespace

// Every place of every length up to past the counting limit, on values drawn from the whole
// range and from a few values around the sign flip (many equal values, 0 and 65535 among them).
TEST(KthSmallest, EqualsThePlaceInTheSortedValues) {
    std::mt19937 rng(9);
    // 0x7FFF and 0x8000 are neighbours as unsigned values but the two extremes as signed ones, so
    // a signed comparison without correction would misplace them.
    const uint16_t few[] = {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
    for (int len = 1; len <= 70; ++len) {
        for (bool spread : {true, false}) {
            std::vector<uint16_t> values(len);
            for (auto& v : values) v = spread ? static_cast<uint16_t>(rng()) : few[rng() % 7];
            std::vector<uint16_t> sorted = values;
            std::sort(sorted.begin(), sorted.end());
            for (int k = 0; k < len; ++k) {
                std::vector<uint16_t> buf = values;
                // Rounds the size up to whole vectors, as the kernel may load past len: length 13
                // becomes 16. The filler must not affect the result.
                buf.resize((len + 7) / 8 * 8, 0x1234);  // lanes past len read junk
                // Here k counts from 0, unlike the rank given to IP_QuickSelect_FindMedian.
                ASSERT_EQ(IP_KthSmallest(buf.data(), len, k), sorted[k]) << "len " << len << " k " << k;
            }
            std::vector<uint16_t> buf = values;
            buf.resize((len + 7) / 8 * 8);
            // Runs after buf was copied, since it reorders values in place; its middle value must
            // agree with IP_KthSmallest.
            IP_BubbleSort_FindMin_Half(values.data(), len);
            EXPECT_EQ(IP_KthSmallest(buf.data(), len, len >> 1), len >= 2 ? values[len >> 1] : sorted[0]);
        }
    }
    uint16_t one[8] = {5};
    // A null pointer, an empty length and a k outside 0 to len - 1 all give 0.
    EXPECT_EQ(IP_KthSmallest(nullptr, 1, 0), 0);
    EXPECT_EQ(IP_KthSmallest(one, 0, 0), 0);
    EXPECT_EQ(IP_KthSmallest(one, 1, 1), 0);
    EXPECT_EQ(IP_KthSmallest(one, 1, -1), 0);
    EXPECT_EQ(IP_KthSmallest(one, 1, 0), 5);
}
