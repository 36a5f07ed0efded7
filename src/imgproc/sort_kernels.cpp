#include "imgproc/sort_kernels.h"

#include <utility>

using cv::v_int32x4;
using cv::v_uint16x8;

namespace {

// Loads N consecutive vectors into registers; the kernels never write the caller's buffer.
template <int N>
struct Vectors {
    v_uint16x8 v[N];
    explicit Vectors(const uint16_t* p) {
        for (int j = 0; j < N; ++j) v[j] = cv::v_load(p + 8 * j);
    }
};

constexpr int kLanes = 8;

}  // namespace

v_uint16x8 IP_FindMedian2_SIMD(uint16_t* pusArray, int) {
    // The lower of the two; the scalar twin keeps the upper (see the header).
    const Vectors<2> a(pusArray);
    return cv::v_min(a.v[0], a.v[1]);
}

v_uint16x8 IP_FindMedian3_SIMD(uint16_t* pusArray, int) {
    const Vectors<3> a(pusArray);
    const v_uint16x8 lo = cv::v_min(a.v[0], a.v[1]);
    const v_uint16x8 hi = cv::v_max(a.v[0], a.v[1]);
    return cv::v_min(hi, cv::v_max(lo, a.v[2]));
}

v_uint16x8 IP_FindMedian4_SIMD(uint16_t* pusArray, int) {
    // Sorted position 1 of four: min(median of A, B, C; max(smallest of A, B, C; D)).
    const Vectors<4> a(pusArray);
    const v_uint16x8 lo = cv::v_min(a.v[0], a.v[1]);
    const v_uint16x8 hi = cv::v_max(a.v[0], a.v[1]);
    const v_uint16x8 smallest = cv::v_min(lo, a.v[2]);
    const v_uint16x8 median3 = cv::v_min(hi, cv::v_max(lo, a.v[2]));
    return cv::v_min(median3, cv::v_max(smallest, a.v[3]));
}

v_uint16x8 IP_FindMedian5_SIMD(uint16_t* pusArray, int) {
    Vectors<5> a(pusArray);
    qo::sort_detail::Median5Net(a.v);
    return a.v[2];
}

v_uint16x8 IP_FindMedian6_SIMD(uint16_t* pusArray, int iLen) { return IP_FindMedian5_SIMD(pusArray + kLanes, iLen); }

v_uint16x8 IP_FindMedian7_SIMD(uint16_t* pusArray, int) {
    Vectors<7> a(pusArray);
    qo::sort_detail::Median7Net(a.v);
    return a.v[3];
}

v_uint16x8 IP_FindMedian8_SIMD(uint16_t* pusArray, int iLen) { return IP_FindMedian7_SIMD(pusArray + kLanes, iLen); }

v_uint16x8 IP_FindMedian9_SIMD(uint16_t* pusArray, int) {
    Vectors<9> a(pusArray);
    qo::sort_detail::Median9Net(a.v);
    return a.v[4];
}

v_uint16x8 IP_FindMedian10_SIMD(uint16_t* pusArray, int iLen) { return IP_FindMedian9_SIMD(pusArray + kLanes, iLen); }

v_int32x4 IP_FindMedian5_SIMD_INT(int* pusArray, int) {
    v_int32x4 v[5];
    for (int j = 0; j < 5; ++j) v[j] = cv::v_load(pusArray + 4 * j);
    qo::sort_detail::Median5Net(v);
    return v[2];
}

void IP_FindMedian11_SIMD(uint16_t*, int) {}

void IP_BubbleSort_FindMin_Half(uint16_t* pArray, int iLen) {
    // Below two values there is nothing to order (a length of 0 must not touch position 0).
    if (pArray == nullptr || iLen < 2) return;
    const int half = iLen >> 1;
    for (int i = 0; i <= half; ++i) {
        int best = i;
        for (int j = i + 1; j < iLen; ++j)
            if (pArray[j] < pArray[best]) best = j;
        std::swap(pArray[i], pArray[best]);
    }
}

v_uint16x8 IP_BubbleSort_FindMin_Half_SIMD(uint16_t* pusArray, int iLen) {
    const int n = iLen / kLanes;
    if (pusArray == nullptr || n < 1) return cv::v_setzero_u16();
    const int half = n >> 1;
    // Per lane the same selection as the scalar form, without branches: track the smallest
    // value and its vector index (strict less-than, so the earliest equal value wins), then move
    // the displaced value of vector i into the winning slot of each lane.
    for (int i = 0; i <= half && n > 1; ++i) {
        const v_uint16x8 first = cv::v_load(pusArray + kLanes * i);
        v_uint16x8 best = first;
        v_uint16x8 bestIdx = cv::v_setall_u16(static_cast<uint16_t>(i));
        for (int j = i + 1; j < n; ++j) {
            const v_uint16x8 v = cv::v_load(pusArray + kLanes * j);
            const v_uint16x8 less = v < best;
            best = cv::v_select(less, v, best);
            bestIdx = cv::v_select(less, cv::v_setall_u16(static_cast<uint16_t>(j)), bestIdx);
        }
        for (int j = i + 1; j < n; ++j) {
            const v_uint16x8 won = bestIdx == cv::v_setall_u16(static_cast<uint16_t>(j));
            uint16_t* slot = pusArray + kLanes * j;
            cv::v_store(slot, cv::v_select(won, first, cv::v_load(slot)));
        }
        cv::v_store(pusArray + kLanes * i, best);
    }
    return cv::v_load(pusArray + kLanes * half);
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
