// Internal: operations on 128-bit lanes that the intrinsics lack, each giving bit for bit what
// the same operation on one scalar gives, so that a kernel's vector blocks and its scalar tail
// agree. Table lookups, unsigned conversion, division and square root.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/simd128.h"

namespace qo::lanes {

// t[idx[j]] for the eight lanes, cut to 16 bits: the caller makes sure every entry it can
// reach fits. There is no gather instruction in the 128-bit set; eight loads it is.
template <class Entry>
inline cv::v_uint16x8 Gather16(const Entry* t, const cv::v_uint16x8& idx) {
    alignas(16) uint16_t i[8];
    cv::v_store_aligned(i, idx);
    return cv::v_uint16x8(static_cast<uint16_t>(t[i[0]]), static_cast<uint16_t>(t[i[1]]),
                          static_cast<uint16_t>(t[i[2]]), static_cast<uint16_t>(t[i[3]]),
                          static_cast<uint16_t>(t[i[4]]), static_cast<uint16_t>(t[i[5]]),
                          static_cast<uint16_t>(t[i[6]]), static_cast<uint16_t>(t[i[7]]));
}

// idx[i] = t[idx[i]], cut to 16 bits, for i < n: the lookups of indices a vector pass stored,
// as plain loads and stores. Kept out of the vector code on purpose: assembling lanes from eight
// scalars in registers costs about twice the instructions. The table and the indices never
// overlap; saying so lets a 16-bit table's loads run ahead of the stores.
template <class Entry>
inline void LookUp16(const Entry* __restrict t, uint16_t* __restrict idx, int n) {
    for (int i = 0; i < n; ++i) idx[i] = static_cast<uint16_t>(t[idx[i]]);
}

// float(u), correctly rounded like the scalar conversion, for the whole unsigned range: both
// 16-bit halves convert exactly and the one addition rounds.
inline cv::v_float32x4 ToFloat(const cv::v_uint32x4& u) {
    using namespace cv;
    const v_float32x4 high = v_cvt_f32(v_reinterpret_as_s32(u >> 16)) * v_setall_f32(65536.0f);
    return high + v_cvt_f32(v_reinterpret_as_s32(u & v_setall_u32(0xFFFF)));
}

// a / b correctly rounded, as the scalar division. Where the intrinsics only estimate the
// quotient (NEON without the 64-bit float set), each lane is divided on its own.
inline cv::v_float32x4 Divide(const cv::v_float32x4& a, const cv::v_float32x4& b) {
#if CV_SIMD128_64F
    return a / b;
#else
    alignas(16) float x[4], y[4];
    cv::v_store_aligned(x, a);
    cv::v_store_aligned(y, b);
    for (int j = 0; j < 4; ++j) x[j] /= y[j];
    return cv::v_load_aligned(x);
#endif
}

// sqrt(a) correctly rounded, as the scalar square root. Where the intrinsics only estimate it
// (NEON without the 64-bit float set), each lane is taken on its own.
inline cv::v_float32x4 Sqrt(const cv::v_float32x4& a) {
#if CV_SIMD128_64F
    return cv::v_sqrt(a);
#else
    alignas(16) float x[4];
    cv::v_store_aligned(x, a);
    for (float& v : x) v = std::sqrt(v);
    return cv::v_load_aligned(x);
#endif
}

// floor(a / b) for lanes with b >= 1, b < 2^30 and a quotient of at most 2^16; other lanes give
// some value the caller must not use. The float estimate is within one of the quotient
// (relative error below 2^-22 on a quotient of at most 2^16), and the remainder a - q b, exact
// in wrapping 32-bit arithmetic because it is smaller than 2 b, moves it onto the quotient.
inline cv::v_uint32x4 DivideSmallQuotient(const cv::v_uint32x4& a, const cv::v_uint32x4& b) {
    using namespace cv;
    const v_int32x4 sb = v_reinterpret_as_s32(b);
    v_int32x4 q = v_trunc(ToFloat(a) / v_cvt_f32(sb));
    const v_int32x4 r = v_reinterpret_as_s32(a) - q * sb;
    q = q + (r < v_setzero_s32());  // an all-ones mask is -1
    q = q - (r >= sb);
    return v_reinterpret_as_u32(q);
}

// Position of the first of the n bytes at p with any of `bits` set, or n. Flag planes where few
// pixels are marked are crossed 16 bytes at a time.
inline int FirstWithAnyBit(const uint8_t* p, int n, uint8_t bits) {
    using namespace cv;
    const v_uint8x16 b = v_setall_u8(bits);
    int i = 0;
    while (i + 16 <= n && !v_check_any((v_load(p + i) & b) != v_setzero_u8())) i += 16;
    for (; i < n; ++i)
        if (p[i] & bits) return i;
    return n;
}

}  // namespace qo::lanes
