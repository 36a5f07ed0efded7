#include "imgproc/sort_kernels.h"

#include <algorithm>
#include <cstdint>
#include <utility>

using cv::v_int32x4;
using cv::v_uint16x8;

namespace {

constexpr int kLanes = 8;

inline v_uint16x8 Vec(const uint16_t* p, int j) { return cv::v_load(p + kLanes * j); }

// Median of N consecutive vectors through an exchange network on register copies; the kernels
// never write the caller's buffer.
template <int N, void (*Network)(v_uint16x8*)>
v_uint16x8 NetworkMedian(const uint16_t* p) {
    v_uint16x8 v[N];
    for (int j = 0; j < N; ++j) v[j] = Vec(p, j);
    Network(v);
    return v[N >> 1];
}

}  // namespace

v_uint16x8 IP_FindMedian2_SIMD(uint16_t* pusArray, int) {
    // The lower of the two; the scalar twin keeps the upper (see the header).
    return cv::v_min(Vec(pusArray, 0), Vec(pusArray, 1));
}

v_uint16x8 IP_FindMedian3_SIMD(uint16_t* pusArray, int) {
    const v_uint16x8 lo = cv::v_min(Vec(pusArray, 0), Vec(pusArray, 1));
    const v_uint16x8 hi = cv::v_max(Vec(pusArray, 0), Vec(pusArray, 1));
    return cv::v_min(hi, cv::v_max(lo, Vec(pusArray, 2)));
}

v_uint16x8 IP_FindMedian4_SIMD(uint16_t* pusArray, int) {
    // Sorted position 1 of four: min(median of A, B, C; max(smallest of A, B, C; D)).
    const v_uint16x8 lo = cv::v_min(Vec(pusArray, 0), Vec(pusArray, 1));
    const v_uint16x8 hi = cv::v_max(Vec(pusArray, 0), Vec(pusArray, 1));
    const v_uint16x8 smallest = cv::v_min(lo, Vec(pusArray, 2));
    const v_uint16x8 median3 = cv::v_min(hi, cv::v_max(lo, Vec(pusArray, 2)));
    return cv::v_min(median3, cv::v_max(smallest, Vec(pusArray, 3)));
}

v_uint16x8 IP_FindMedian5_SIMD(uint16_t* pusArray, int) {
    return NetworkMedian<5, qo::sort_detail::Median5Net<v_uint16x8>>(pusArray);
}

v_uint16x8 IP_FindMedian6_SIMD(uint16_t* pusArray, int iLen) { return IP_FindMedian5_SIMD(pusArray + kLanes, iLen); }

v_uint16x8 IP_FindMedian7_SIMD(uint16_t* pusArray, int) {
    return NetworkMedian<7, qo::sort_detail::Median7Net<v_uint16x8>>(pusArray);
}

v_uint16x8 IP_FindMedian8_SIMD(uint16_t* pusArray, int iLen) { return IP_FindMedian7_SIMD(pusArray + kLanes, iLen); }

v_uint16x8 IP_FindMedian9_SIMD(uint16_t* pusArray, int) {
    return NetworkMedian<9, qo::sort_detail::Median9Net<v_uint16x8>>(pusArray);
}

v_uint16x8 IP_FindMedian10_SIMD(uint16_t* pusArray, int iLen) { return IP_FindMedian9_SIMD(pusArray + kLanes, iLen); }

v_int32x4 IP_FindMedian5_SIMD_INT(int* pusArray, int) {
    v_int32x4 v[5];
    for (int j = 0; j < 5; ++j) v[j] = cv::v_load(pusArray + 4 * j);
    qo::sort_detail::Median5Net(v);
    return v[2];
}

void IP_FindMedian11_SIMD(uint16_t*, int) {}

namespace {

// The partial selection sort written once over a lane type. Pass i finds the smallest of
// positions i .. n - 1 with a strict less-than (the earliest of equal values wins), moves the
// value of position i into the winner's slot and the winner to position i. The scalar lane does
// this for one set; the vector lane for 8 sets at once without branches, tracking the winner's
// index per lane, so each lane ends exactly as the scalar form leaves that set.
struct ScalarLane {
    static constexpr int kStride = 1;
    using Value = uint16_t;
    using Index = int;
    static Value Load(const uint16_t* p) { return *p; }
    static void Store(uint16_t* p, Value v) { *p = v; }
    static Index IndexOf(int j) { return j; }
    static void KeepSmaller(Value v, Index j, Value& best, Index& bestIdx) {
        if (v < best) {
            best = v;
            bestIdx = j;
        }
    }
    static void Displace(uint16_t* buf, int, int, Index bestIdx, Value first) { buf[bestIdx] = first; }
};

struct VectorLane {
    static constexpr int kStride = kLanes;
    using Value = v_uint16x8;
    using Index = v_uint16x8;  // vector indices in 16-bit lanes: at most 65535 vectors
    static Value Load(const uint16_t* p) { return cv::v_load(p); }
    static void Store(uint16_t* p, Value v) { cv::v_store(p, v); }
    static Index IndexOf(int j) { return cv::v_setall_u16(static_cast<uint16_t>(j)); }
    static void KeepSmaller(Value v, Index j, Value& best, Index& bestIdx) {
        const v_uint16x8 less = v < best;
        best = cv::v_select(less, v, best);
        bestIdx = cv::v_select(less, j, bestIdx);
    }
    static void Displace(uint16_t* buf, int i, int n, Index bestIdx, Value first) {
        for (int j = i + 1; j < n; ++j) {
            uint16_t* slot = buf + kStride * j;
            cv::v_store(slot, cv::v_select(bestIdx == IndexOf(j), first, cv::v_load(slot)));
        }
    }
};

template <class L>
void SelectLowerHalf(uint16_t* buf, int n) {
    for (int i = 0; i <= (n >> 1); ++i) {
        const typename L::Value first = L::Load(buf + L::kStride * i);
        typename L::Value best = first;
        typename L::Index bestIdx = L::IndexOf(i);
        for (int j = i + 1; j < n; ++j) L::KeepSmaller(L::Load(buf + L::kStride * j), L::IndexOf(j), best, bestIdx);
        L::Displace(buf, i, n, bestIdx, first);
        L::Store(buf + L::kStride * i, best);
    }
}

constexpr int kMaxVectors = 65535;

}  // namespace

void IP_BubbleSort_FindMin_Half(uint16_t* pArray, int iLen) {
    // Below two values there is nothing to order (a length of 0 must not touch position 0).
    if (pArray == nullptr || iLen < 2) return;
    SelectLowerHalf<ScalarLane>(pArray, iLen);
}

v_uint16x8 IP_BubbleSort_FindMin_Half_SIMD(uint16_t* pusArray, int iLen) {
    const int n = iLen / kLanes;
    if (pusArray == nullptr || n < 1 || n > kMaxVectors) return cv::v_setzero_u16();
    if (n > 1) SelectLowerHalf<VectorLane>(pusArray, n);
    return cv::v_load(pusArray + kLanes * (n >> 1));
}

void IP_BubbleSort_FindMax_FLOAT(float* pfArray, int iLen, unsigned char ucIsMidStop) {
    if (pfArray == nullptr || iLen < 2) return;
    const int last = ucIsMidStop == 1 ? iLen - 1 - (iLen >> 1) : 1;
    for (int e = iLen - 1; e >= last; --e) {
        int best = 0;
        for (int j = 1; j <= e; ++j)
            if (pfArray[j] > pfArray[best]) best = j;
        std::swap(pfArray[e], pfArray[best]);
    }
}

int IP_Partition(uint16_t* pusArray, int iLeft, int iRight) {
    if (pusArray == nullptr) return -1;
    const uint16_t pivot = pusArray[iRight];
    if (iLeft >= iRight) {
        if (pusArray[iLeft] > pivot) std::swap(pusArray[iLeft], pusArray[iRight]);
        return iLeft;
    }
    int b = iLeft - 1;
    for (int j = iLeft; j < iRight; ++j) {
        if (pusArray[j] <= pivot) {
            ++b;
            if (b != j) std::swap(pusArray[b], pusArray[j]);
        }
    }
    if (pusArray[b + 1] > pivot) std::swap(pusArray[b + 1], pusArray[iRight]);
    return b + 1;
}

int IP_QuickSelect_FindMedian(uint16_t* pusArray, int iLen, int k) {
    if (pusArray == nullptr || iLen < 1) return -1;
    const int target = k - 1;
    int lo = 0;
    int hi = iLen - 1;
    for (;;) {
        const int q = IP_Partition(pusArray, lo, hi);
        if (q == target) return q;
        if (target < q)
            hi = q - 1;
        else
            lo = q + 1;
        if (lo > hi) return -1;
    }
}

int IP_ArrayPartition(uint16_t* pusArray, int iBeginId, int iEndId) {
    if (pusArray == nullptr || iBeginId >= iEndId) return iBeginId;
    const uint16_t pivot = pusArray[iBeginId];
    int lo = iBeginId;
    int hi = iEndId;
    while (lo < hi) {
        while (lo < hi && pusArray[hi] >= pivot) --hi;
        pusArray[lo] = pusArray[hi];
        while (lo < hi && pusArray[lo] <= pivot) ++lo;
        pusArray[hi] = pusArray[lo];
    }
    pusArray[lo] = pivot;
    return lo;
}

void IP_QuickSort(uint16_t* pusArray, int iBeginId, int iEndId) {
    if (pusArray == nullptr) return;
    // Recurse into the smaller side and loop over the larger, so the stack stays O(log n) even
    // on reversed input; the sorted result is the same whichever side goes first.
    int lo = iBeginId;
    int hi = iEndId;
    while (lo < hi) {
        const int q = IP_ArrayPartition(pusArray, lo, hi);
        if (q - lo < hi - q) {
            IP_QuickSort(pusArray, lo, q - 1);
            lo = q + 1;
        } else {
            IP_QuickSort(pusArray, q + 1, hi);
            hi = q - 1;
        }
    }
}

namespace {

// Rank counting pays up to this many values; beyond, a selection by partitioning.
constexpr int kRankCountMax = 64;

}  // namespace

// The answer is the largest value with at most k values below it. Each value gets its count of
// smaller values, eight candidates to a vector and without a branch on the data; values compare
// as signed 16-bit lanes after flipping the top bit. Lanes past iLen hold whatever the buffer
// holds: a lane is taken only when at most k values are below it, so it is never above the answer.
uint16_t IP_KthSmallest(uint16_t* pusArray, int iLen, int k) {
    if (pusArray == nullptr || iLen < 1 || k < 0 || k >= iLen) return 0;
    if (iLen > kRankCountMax) {
        std::nth_element(pusArray, pusArray + k, pusArray + iLen);
        return pusArray[k];
    }
    const int vecs = (iLen + kLanes - 1) / kLanes;
    const cv::v_int16x8 flip = cv::v_setall_s16(INT16_MIN);
    cv::v_int16x8 cand[kRankCountMax / kLanes], below[kRankCountMax / kLanes];
    for (int c = 0; c < vecs; ++c) {
        cand[c] = cv::v_reinterpret_as_s16(Vec(pusArray, c)) ^ flip;
        below[c] = cv::v_setzero_s16();
    }
    for (int j = 0; j < iLen; ++j) {
        const cv::v_int16x8 v = cv::v_setall_s16(static_cast<int16_t>(pusArray[j] ^ 0x8000));
        for (int c = 0; c < vecs; ++c) below[c] = below[c] - (v < cand[c]);  // a mask is -1
    }
    const cv::v_int16x8 atMostK = cv::v_setall_s16(static_cast<int16_t>(k + 1));
    cv::v_int16x8 best = flip;  // 0 once flipped back
    for (int c = 0; c < vecs; ++c) best = cv::v_max(best, cv::v_select(below[c] < atMostK, cand[c], flip));
    return static_cast<uint16_t>(cv::v_reduce_max(best) ^ INT16_MIN);
}

namespace qo {

MedianKernels SelectMedianKernels(int n) {
    switch (n) {
        case 2: return {IP_FindMedian2<uint16_t>, IP_FindMedian2_SIMD};
        case 3: return {IP_FindMedian3<uint16_t>, IP_FindMedian3_SIMD};
        case 4: return {IP_FindMedian4<uint16_t>, IP_FindMedian4_SIMD};
        case 5: return {IP_FindMedian5<uint16_t>, IP_FindMedian5_SIMD};
        case 6: return {IP_FindMedian6<uint16_t>, IP_FindMedian6_SIMD};
        case 7: return {IP_FindMedian7<uint16_t>, IP_FindMedian7_SIMD};
        case 8: return {IP_FindMedian8<uint16_t>, IP_FindMedian8_SIMD};
        case 9: return {IP_FindMedian9<uint16_t>, IP_FindMedian9_SIMD};
        case 10: return {IP_FindMedian10<uint16_t>, IP_FindMedian10_SIMD};
        default: return {IP_BubbleSort_FindMin_Half, IP_BubbleSort_FindMin_Half_SIMD};
    }
}

}  // namespace qo
