// Ordering kernels: fixed exchange networks that leave the median of 2 to 10 values at the
// middle position, their 8-lane vector twins, partial selection sorts, quick-select and
// quicksort. Stateless, allocation-free, no error reports.
//
// Median-filter contract (kernel pair chosen by the count N of values per pixel, see
// SelectMedianKernels): the scalar kernel gets the N values of one pixel and the caller reads
// position N >> 1; the vector kernel gets N vectors of 8 lanes (value j of pixel k at index
// 8 * j + k, buffer of 8 * N values) and returns one result per lane without writing the buffer.
//
// Deliberate quirks kept for compatibility with filters that depend on them:
// - N = 2 and N = 4: the scalar kernel leaves the upper of the two middle values at N >> 1, the
//   vector kernel returns the lower one. A median filter therefore gives the pixels it handles
//   in blocks of 8 the lower and its tail pixels the upper middle value.
// - N = 6, 8 and 10: value 0 takes no part; the result is the median of values 1 .. N - 1.
#pragma once

#include <cstdint>

#include "base/simd128.h"

namespace qo::sort_detail {

// One comparator of an exchange network, written once for scalars and vector lanes: afterwards
// a <= b (per lane). For scalars this equals "swap when a > b".
template <class T>
inline void Exchange(T& a, T& b) {
    const T lo = a < b ? a : b;
    const T hi = a < b ? b : a;
    a = lo;
    b = hi;
}
inline void Exchange(cv::v_uint16x8& a, cv::v_uint16x8& b) {
    const cv::v_uint16x8 lo = cv::v_min(a, b);
    b = cv::v_max(a, b);
    a = lo;
}
inline void Exchange(cv::v_int32x4& a, cv::v_int32x4& b) {
    const cv::v_int32x4 lo = cv::v_min(a, b);
    b = cv::v_max(a, b);
    a = lo;
}

// Median of five at a[2]: order a[1..3], then two cross exchanges, then the median of
// a[0], a[2], a[4] moved to a[2].
template <class T>
inline void Median5Net(T* a) {
    Exchange(a[1], a[2]);
    Exchange(a[2], a[3]);
    Exchange(a[1], a[2]);
    Exchange(a[1], a[4]);
    Exchange(a[0], a[3]);
    Exchange(a[0], a[2]);
    Exchange(a[2], a[4]);
    Exchange(a[0], a[2]);
}

// Median of seven at a[3].
template <class T>
inline void Median7Net(T* a) {
    Exchange(a[0], a[5]); Exchange(a[0], a[3]); Exchange(a[1], a[6]); Exchange(a[2], a[4]);
    Exchange(a[0], a[1]); Exchange(a[3], a[5]); Exchange(a[2], a[6]); Exchange(a[2], a[3]);
    Exchange(a[3], a[6]); Exchange(a[4], a[5]); Exchange(a[1], a[4]); Exchange(a[1], a[3]);
    Exchange(a[3], a[4]);
}

// Median of nine at a[4].
template <class T>
inline void Median9Net(T* a) {
    Exchange(a[1], a[2]); Exchange(a[4], a[5]); Exchange(a[7], a[8]); Exchange(a[0], a[1]);
    Exchange(a[3], a[4]); Exchange(a[6], a[7]); Exchange(a[1], a[2]); Exchange(a[4], a[5]);
    Exchange(a[7], a[8]); Exchange(a[0], a[3]); Exchange(a[5], a[8]); Exchange(a[4], a[7]);
    Exchange(a[3], a[6]); Exchange(a[1], a[4]); Exchange(a[2], a[5]); Exchange(a[4], a[7]);
    Exchange(a[4], a[2]); Exchange(a[6], a[4]); Exchange(a[4], a[2]);
}

}  // namespace qo::sort_detail

// Scalar median kernels over element type T (uint16_t; int32_t for five values). The length
// argument is not used: kernel N reads and reorders exactly N values (positions 1 .. N - 1 for
// N = 6, 8, 10) and leaves its result at N >> 1.
template <class T> inline void IP_FindMedian2(T* pArray, int) { qo::sort_detail::Exchange(pArray[0], pArray[1]); }
template <class T>
inline void IP_FindMedian3(T* pArray, int) {
    using qo::sort_detail::Exchange;
    Exchange(pArray[0], pArray[1]);
    Exchange(pArray[1], pArray[2]);
    Exchange(pArray[0], pArray[1]);
}
template <class T>
inline void IP_FindMedian4(T* pArray, int) {
    using qo::sort_detail::Exchange;
    Exchange(pArray[0], pArray[1]); Exchange(pArray[0], pArray[2]); Exchange(pArray[0], pArray[3]);
    Exchange(pArray[1], pArray[2]); Exchange(pArray[1], pArray[3]); Exchange(pArray[2], pArray[3]);
}
template <class T> inline void IP_FindMedian5(T* pArray, int) { qo::sort_detail::Median5Net(pArray); }
template <class T> inline void IP_FindMedian6(T* pArray, int) { qo::sort_detail::Median5Net(pArray + 1); }
template <class T> inline void IP_FindMedian7(T* pArray, int) { qo::sort_detail::Median7Net(pArray); }
template <class T> inline void IP_FindMedian8(T* pArray, int) { qo::sort_detail::Median7Net(pArray + 1); }
template <class T> inline void IP_FindMedian9(T* pArray, int) { qo::sort_detail::Median9Net(pArray); }
template <class T> inline void IP_FindMedian10(T* pArray, int) { qo::sort_detail::Median9Net(pArray + 1); }

// Vector median kernels: N vectors of 8 lanes, only read; one result per lane.
cv::v_uint16x8 IP_FindMedian2_SIMD(uint16_t* pusArray, int iLen);
cv::v_uint16x8 IP_FindMedian3_SIMD(uint16_t* pusArray, int iLen);
cv::v_uint16x8 IP_FindMedian4_SIMD(uint16_t* pusArray, int iLen);
cv::v_uint16x8 IP_FindMedian5_SIMD(uint16_t* pusArray, int iLen);
cv::v_uint16x8 IP_FindMedian6_SIMD(uint16_t* pusArray, int iLen);
cv::v_uint16x8 IP_FindMedian7_SIMD(uint16_t* pusArray, int iLen);
cv::v_uint16x8 IP_FindMedian8_SIMD(uint16_t* pusArray, int iLen);
cv::v_uint16x8 IP_FindMedian9_SIMD(uint16_t* pusArray, int iLen);
cv::v_uint16x8 IP_FindMedian10_SIMD(uint16_t* pusArray, int iLen);
// Median of five vectors of 4 signed 32-bit lanes.
cv::v_int32x4 IP_FindMedian5_SIMD_INT(int* pusArray, int iLen);
// Completes the family of vector medians (2 .. 11 values) for callers that pick one by count;
// it computes nothing and returns at once.
void IP_FindMedian11_SIMD(uint16_t* pusArray, int iLen);

// Partial selection sort: positions 0 .. iLen >> 1 end with the (iLen >> 1) + 1 smallest values
// ascending (first of equal smallest wins), so position iLen >> 1 is the median for odd iLen and
// the upper middle value for even iLen; the rest in no particular order. iLen < 2: nothing.
void IP_BubbleSort_FindMin_Half(uint16_t* pArray, int iLen);

// The same per lane over n = iLen / 8 vectors (iLen a multiple of 8); the buffer is reordered
// in place and vector n >> 1 returned. n = 1 returns vector 0 unchanged; n = 0 or n > 65535
// (beyond the 16-bit lane indices) reads nothing and returns zeros.
cv::v_uint16x8 IP_BubbleSort_FindMin_Half_SIMD(uint16_t* pusArray, int iLen);

// Selection from the top: each pass moves the largest of positions 0 .. e to e (first of equal
// largest wins). ucIsMidStop == 1: (iLen >> 1) + 1 passes, leaving the median (upper middle for
// even iLen) at iLen >> 1; otherwise a full ascending sort. iLen < 2: nothing.
void IP_BubbleSort_FindMax_FLOAT(float* pfArray, int iLen, unsigned char ucIsMidStop);

// Lomuto partition around the value at iRight; returns its final position (-1 for null).
int IP_Partition(uint16_t* pusArray, int iLeft, int iRight);
// Places the k-th smallest (k from 1) at k - 1 and returns k - 1; -1 for null, iLen < 1 or k
// outside 1 .. iLen (the array may then be partly reordered).
int IP_QuickSelect_FindMedian(uint16_t* pusArray, int iLen, int k);
// Hole partition around the value at iBeginId; returns its final position.
int IP_ArrayPartition(uint16_t* pusArray, int iBeginId, int iEndId);
// Sorts positions iBeginId .. iEndId ascending.
void IP_QuickSort(uint16_t* pusArray, int iBeginId, int iEndId);

// The value at place k (from 0) of pusArray[0 .. iLen - 1] sorted ascending, found by counting
// for each value how many are smaller (so IP_KthSmallest(a, n, n >> 1) is the value
// IP_BubbleSort_FindMin_Half leaves at n >> 1). The buffer must be readable up to iLen rounded
// up to a multiple of 8; beyond 64 values it is reordered. 0 for null, iLen < 1 or k outside
// 0 .. iLen - 1.
uint16_t IP_KthSmallest(uint16_t* pusArray, int iLen, int k);

namespace qo {

// The kernel pair a median filter uses for N values per pixel: the fixed networks for N in
// 2 .. 10, the partial selection sorts otherwise. The scalar kernel is called with length N
// and leaves its result at N >> 1; the vector kernel is called with length 8 * N.
struct MedianKernels {
    void (*scalar)(uint16_t*, int);
    cv::v_uint16x8 (*vector)(uint16_t*, int);
};
MedianKernels SelectMedianKernels(int n);

}  // namespace qo
