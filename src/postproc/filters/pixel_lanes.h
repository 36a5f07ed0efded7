// Lane types of the post-processing denoise kernels: one 16-bit pixel (U16) or eight (VecU16)
// with the same operations, so each per-pixel rule is written once and instantiated for the
// vector runs and the one-pixel tail. Masks are all-ones or zero per lane (0xFFFF / 0 for one
// pixel). The two lanes agree bit for bit; the one difference a caller may see comes from the
// median kernels themselves (see sort_kernels.h: for 2 and 4 values the vector kernel takes the
// lower, the one-pixel kernel the upper middle value).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/simd128.h"
#include "imgproc/sort_kernels.h"

namespace pp_lanes {

struct U16 {
    using V = uint16_t;
    static constexpr int kWidth = 1;
    static V Load(const uint16_t* p) { return *p; }
    static void Store(uint16_t* p, V v) { *p = v; }
};

struct VecU16 {
    using V = cv::v_uint16x8;
    static constexpr int kWidth = 8;
    static V Load(const uint16_t* p) { return cv::v_load(p); }
    static void Store(uint16_t* p, V v) { cv::v_store(p, v); }
};

template <class V>
inline V Splat(int v);
template <>
inline uint16_t Splat<uint16_t>(int v) {
    return static_cast<uint16_t>(v);
}
template <>
inline cv::v_uint16x8 Splat<cv::v_uint16x8>(int v) {
    return cv::v_setall_u16(static_cast<uint16_t>(v));
}

inline uint16_t MaskOf(bool b) {
    return b ? 0xFFFF : 0;
}

inline uint16_t AbsDiff(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(std::abs(static_cast<int>(a) - static_cast<int>(b)));
}
inline cv::v_uint16x8 AbsDiff(cv::v_uint16x8 a, cv::v_uint16x8 b) {
    return cv::v_absdiff(a, b);
}

// a + b held at 65535.
inline uint16_t AddSat(uint16_t a, uint16_t b) {
    return static_cast<uint16_t>(std::min(65535, static_cast<int>(a) + b));
}
inline cv::v_uint16x8 AddSat(cv::v_uint16x8 a, cv::v_uint16x8 b) {
    return a + b;  // saturating for 16-bit lanes
}

inline uint16_t NotZero(uint16_t a) {
    return MaskOf(a != 0);
}
inline cv::v_uint16x8 NotZero(cv::v_uint16x8 a) {
    return a != cv::v_setzero_u16();
}
inline uint16_t Less(uint16_t a, uint16_t b) {
    return MaskOf(a < b);
}
inline cv::v_uint16x8 Less(cv::v_uint16x8 a, cv::v_uint16x8 b) {
    return a < b;
}
inline uint16_t LessEq(uint16_t a, uint16_t b) {
    return MaskOf(a <= b);
}
inline cv::v_uint16x8 LessEq(cv::v_uint16x8 a, cv::v_uint16x8 b) {
    return a <= b;
}
inline uint16_t AndMask(uint16_t a, uint16_t b) {
    return a & b;
}
inline cv::v_uint16x8 AndMask(cv::v_uint16x8 a, cv::v_uint16x8 b) {
    return a & b;
}
inline uint16_t AndNotMask(uint16_t a, uint16_t notB) {
    return a & static_cast<uint16_t>(~notB);
}
inline cv::v_uint16x8 AndNotMask(cv::v_uint16x8 a, cv::v_uint16x8 notB) {
    return a & ~notB;
}
// Whether any lane of a mask is set.
inline bool Any(uint16_t m) {
    return m != 0;
}
inline bool Any(cv::v_uint16x8 m) {
    return cv::v_check_any(m);
}
inline uint16_t Select(uint16_t m, uint16_t a, uint16_t b) {
    return m != 0 ? a : b;
}
inline cv::v_uint16x8 Select(cv::v_uint16x8 m, cv::v_uint16x8 a, cv::v_uint16x8 b) {
    return cv::v_select(m, a, b);
}
inline uint16_t Max(uint16_t a, uint16_t b) {
    return std::max(a, b);
}
inline cv::v_uint16x8 Max(cv::v_uint16x8 a, cv::v_uint16x8 b) {
    return cv::v_max(a, b);
}

// table[min(d, last)] per lane.
inline uint16_t Gather(const uint16_t* table, uint16_t d, uint16_t last) {
    return table[std::min(d, last)];
}
inline cv::v_uint16x8 Gather(const uint16_t* table, cv::v_uint16x8 d, uint16_t last) {
    alignas(16) uint16_t i[8];
    cv::v_store_aligned(i, cv::v_min(d, cv::v_setall_u16(last)));
    alignas(16) uint16_t t[8];
    for (int j = 0; j < 8; ++j) t[j] = table[i[j]];
    return cv::v_load_aligned(t);
}

// (a x w + b x (4096 - w)) >> 12 in unsigned 32-bit arithmetic, w at most 4096.
inline uint16_t Mix12(uint16_t a, uint16_t b, uint16_t w) {
    return static_cast<uint16_t>((static_cast<uint32_t>(a) * w + static_cast<uint32_t>(b) * (4096u - w)) >> 12);
}
inline cv::v_uint16x8 Mix12(cv::v_uint16x8 a, cv::v_uint16x8 b, cv::v_uint16x8 w) {
    const cv::v_uint16x8 wc = cv::v_setall_u16(4096) - w;
    cv::v_uint32x4 a0, a1, b0, b1, w0, w1, c0, c1;
    cv::v_expand(a, a0, a1);
    cv::v_expand(b, b0, b1);
    cv::v_expand(w, w0, w1);
    cv::v_expand(wc, c0, c1);
    const cv::v_uint32x4 r0 = (a0 * w0 + b0 * c0) >> 12;
    const cv::v_uint32x4 r1 = (a1 * w1 + b1 * c1) >> 12;
    return cv::v_pack(r0, r1);
}

// out[x] = |a[x] - b[x]| for x in [x, end) as long as a whole lane fits; returns where it stopped.
template <class L>
inline int AbsDiffSpan(const uint16_t* a, const uint16_t* b, uint16_t* out, int x, int end) {
    for (; x + L::kWidth <= end; x += L::kWidth)
        L::Store(out + x, AbsDiff(L::Load(a + x), L::Load(b + x)));
    return x;
}

// Median of n gathered values per lane (value j of lane i at buf[kWidth x j + i]).
template <class L>
inline typename L::V MedianOf(const qo::MedianKernels& k, uint16_t* buf, int n);
template <>
inline uint16_t MedianOf<U16>(const qo::MedianKernels& k, uint16_t* buf, int n) {
    k.scalar(buf, n);
    return buf[n >> 1];
}
template <>
inline cv::v_uint16x8 MedianOf<VecU16>(const qo::MedianKernels& k, uint16_t* buf, int n) {
    return k.vector(buf, VecU16::kWidth * n);
}

}  // namespace pp_lanes
