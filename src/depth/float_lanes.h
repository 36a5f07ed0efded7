// Float lane types for kernels written once over their lane count: F32x1 is one pixel in a
// plain float, F32x4 four pixels in a 128-bit vector. Both offer the same static operations
// with the same IEEE single-precision results, so a row loop instantiated with F32x4 and
// finished with F32x1 gives exactly what F32x1 alone would give.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/simd128.h"

namespace qo::lanes {

struct F32x1 {
    static constexpr int kN = 1;
    using F = float;
    using Mask = bool;

    static F Set(float x) { return x; }
    static F Load(const float* p) { return *p; }
    static void Store(float* p, F v) { *p = v; }
    static F Select(Mask m, F a, F b) { return m ? a : b; }
    static Mask And(Mask a, Mask b) { return a && b; }
    static Mask Or(Mask a, Mask b) { return a || b; }
    static Mask Less(F a, F b) { return a < b; }
    static Mask LessEq(F a, F b) { return a <= b; }
    static F Abs(F a) { return std::fabs(a); }
    // Operand order of the vector min/max instructions (second operand on equality).
    static F Min(F a, F b) { return a < b ? a : b; }
    static F Max(F a, F b) { return a > b ? a : b; }
    // Whole part toward zero; the caller keeps |a| below 2^31.
    static F Trunc(F a) { return static_cast<float>(static_cast<int32_t>(a)); }
    static float ReduceMin(F a) { return a; }
    static float ReduceMax(F a) { return a; }
};

struct F32x4 {
    static constexpr int kN = 4;
    using F = cv::v_float32x4;
    using Mask = cv::v_float32x4;

    static F Set(float x) { return cv::v_setall_f32(x); }
    static F Load(const float* p) { return cv::v_load(p); }
    static void Store(float* p, F v) { cv::v_store(p, v); }
    static F Select(Mask m, F a, F b) { return cv::v_select(m, a, b); }
    static Mask And(Mask a, Mask b) { return a & b; }
    static Mask Or(Mask a, Mask b) { return a | b; }
    static Mask Less(F a, F b) { return a < b; }
    static Mask LessEq(F a, F b) { return a <= b; }
    static F Abs(F a) { return cv::v_abs(a); }
    static F Min(F a, F b) { return cv::v_min(a, b); }
    static F Max(F a, F b) { return cv::v_max(a, b); }
    static F Trunc(F a) { return cv::v_cvt_f32(cv::v_trunc(a)); }
    static float ReduceMin(F a) { return cv::v_reduce_min(a); }
    static float ReduceMax(F a) { return cv::v_reduce_max(a); }
};

}  // namespace qo::lanes
