// Operations of the depth rule over one pixel (ScalarLane) or four (VectorLane), beside the
// generic lanes of base/lanes.h because they carry the rule's own steps (table phase,
// amplitude, wiggling index). Each per-pixel rule is written once and instantiated for the
// vector blocks and the scalar tail.
//
// The two lanes agree exactly except where the rule itself allows otherwise:
//  - Phase: the scalar index is the integer quotient 4095y / x, the vector index the floor of
//    the single-precision quotient; the two may differ by one table step.
//  - Amplitude: double-precision square root and truncation against single precision and
//    floor; the two may differ by one.
// Everything else (the wiggling index, the corrections, the wrap) is bit-identical.
#pragma once

#include <cmath>
#include <cstdint>

#include "depth/calc_depth.h"
#include "base/simd128.h"

namespace NAMESPACE_CORR {

// Four lanes of the table arctangent, branch-free: the sign, quarter-turn and eighth-turn folds
// are kept as masks and bases. Lanes with y = 0 are forced to 0 (x >= 0) or 15000 (x < 0).
inline cv::v_int32x4 CD_CalcDistByPhaseDiff_SIMD(cv::v_int32x4 iX, cv::v_int32x4 iY, const int32_t* piAtan2LUT) {
    using namespace cv;
    const v_int32x4 zero = v_setzero_s32();
    const v_int32x4 yIsZero = iY == zero;
    const v_int32x4 xIsNeg = iX < zero;

    const v_int32x4 neg = iY < zero;
    v_int32x4 x = v_select(neg, zero - iX, iX);
    v_int32x4 y = v_select(neg, zero - iY, iY);
    v_int32x4 base = neg & v_setall_s32(15000);

    const v_int32x4 quarter = x <= zero;
    const v_int32x4 qx = v_select(quarter, y, x);
    const v_int32x4 qy = v_select(quarter, zero - x, y);
    base += quarter & v_setall_s32(7500);

    const v_int32x4 eighth = qx <= qy;
    x = v_select(eighth, qx + qy, qx);
    y = v_select(eighth, qy - qx, qy);
    base += eighth & v_setall_s32(3750);

    // After the folds x > 0 unless x = y = 0, where the divisor is replaced by 1. The clamp
    // only guards the gather: for 0 <= y < x the quotient stays below 4095.
    const v_int32x4 divisor = v_select(y == zero, v_setall_s32(1), x);
    const v_float32x4 quot = v_cvt_f32(y * v_setall_s32(4095)) / v_cvt_f32(divisor);
    const v_int32x4 index = v_max(v_min(v_floor(quot), v_setall_s32(kAtan2LutLen - 1)), zero);
    const v_int32x4 phase = v_lut(piAtan2LUT, index) + base;
    return v_select(yIsZero, xIsNeg & v_setall_s32(15000), phase);
}

namespace depth_lanes {

// The phase of (x, y), y != 0, folded into the first eighth of a turn: the eighths folded away
// (0 .. 7) and the arctangent index there, (4095 y) / x for 0 <= y < x, so 0 .. 4094; |x|, |y|
// <= 65536 keeps 4095 y in range.
struct EighthFold {
    int32_t eighths;
    int32_t index;
};
[[gnu::always_inline]] inline EighthFold FoldToFirstEighth(int32_t iX, int32_t iY) {
    int32_t eighths = 0;
    if (iY < 0) {
        iX = -iX;
        iY = -iY;
        eighths = 4;
    }
    if (iX <= 0) {
        const int32_t t = iX;
        iX = iY;
        iY = -t;
        eighths += 2;
    }
    if (iX <= iY) {
        eighths += 1;
        const int32_t sum = iX + iY;
        iY -= iX;
        iX = sum;
    }
    return {eighths, (4095 * iY) / iX};
}

// The one-lane rules of CD_CalcDistByPhaseDiff and CD_CalcAmplitude, inline so that the one-lane
// pixel loops of other units (mirrored frames, vector tails) call no function per pixel.
[[gnu::always_inline]] inline int32_t TablePhase(int32_t iX, int32_t iY, const int32_t* piAtan2LUT) {
    if (iY == 0) return iX >= 0 ? 0 : 15000;
    const EighthFold f = FoldToFirstEighth(iX, iY);
    return 3750 * f.eighths + piAtan2LUT[f.index];
}

[[gnu::always_inline]] inline uint16_t Amplitude(int32_t iX, int32_t iY) {
    // Unsigned sum: (-32768)^2 + (-32768)^2 = 2^31 does not fit a signed 32-bit integer.
    const uint32_t sq = static_cast<uint32_t>(iX * iX) + static_cast<uint32_t>(iY * iY);
    const double r = std::sqrt(static_cast<double>(sq));
    return static_cast<uint16_t>(static_cast<uint32_t>(r + 1.5)) >> 1;
}

struct ScalarLane {
    using I = int32_t;
    static constexpr int kLanes = 1;

    static I Load(const int32_t* p) { return *p; }
    static void Store(int32_t* p, I v) { *p = v; }
    static I Splat(int32_t v) { return v; }
    // Phase differences: element p, or element 2p for digitally binned rows (`pEven` points at
    // element 2p already; the odd neighbour is skipped).
    static I LoadDiff(const int16_t* p) { return *p; }
    static I LoadDiffEven(const int16_t* p) { return *p; }
    // Wrapping subtraction: corrections from calibration tables may be large, and the vector
    // lane wraps too.
    static I Sub(I a, I b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
    static bool AnyNegative(I v) { return v < 0; }
    static I Gather(const int32_t* tab, I idx) { return tab[idx]; }

    static I Phase(I x, I y, const int32_t* lut) { return TablePhase(x, y, lut); }
    static void StoreAmp(uint16_t* p, I x, I y) { *p = Amplitude(x, y); }

    // a where any of `bits` is set in e, else b.
    static I SelectIfBits(I e, int32_t bits, I a, I b) { return (e & bits) != 0 ? a : b; }
    // trunc(float(v) * k), stored as the low 16 bits.
    static void StoreMulTruncS16(int16_t* p, I v, float k) {
        *p = static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(v) * k));
    }

    // trunc(float(P) * unit + 0.5f) - start, held to 0 .. len - 1. `unit` is finite and small
    // (checked by the caller), so the conversion cannot leave the int range.
    static I WigIndex(I phase, float unit, int32_t start, int32_t len) {
        int32_t i = static_cast<int32_t>(static_cast<float>(phase) * unit + 0.5f) - start;
        if (i < 0) i = 0;
        if (i >= len) i = len - 1;
        return i;
    }
};

struct VectorLane {
    using I = cv::v_int32x4;
    static constexpr int kLanes = 4;

    static I Load(const int32_t* p) { return cv::v_load(p); }
    static void Store(int32_t* p, I v) { cv::v_store(p, v); }
    static I Splat(int32_t v) { return cv::v_setall_s32(v); }
    static I LoadDiff(const int16_t* p) { return cv::v_load_expand(p); }
    // Eight elements 2p .. 2p + 7; the even ones are the low halves of the 32-bit words.
    static I LoadDiffEven(const int16_t* p) {
        const I w = cv::v_reinterpret_as_s32(cv::v_load(p));
        return (w << 16) >> 16;
    }
    static I Sub(I a, I b) { return a - b; }
    static bool AnyNegative(I v) { return cv::v_check_any(v < cv::v_setzero_s32()); }
    static I Gather(const int32_t* tab, I idx) { return cv::v_lut(tab, idx); }

    static I Phase(I x, I y, const int32_t* lut) { return CD_CalcDistByPhaseDiff_SIMD(x, y, lut); }

    static I SelectIfBits(I e, int32_t bits, I a, I b) {
        return cv::v_select((e & cv::v_setall_s32(bits)) != cv::v_setzero_s32(), a, b);
    }
    // Saturated to 16 bits; the same as the scalar low 16 bits for every mean of 16-bit values.
    static void StoreMulTruncS16(int16_t* p, I v, float k) {
        cv::v_pack_store(p, cv::v_trunc(cv::v_cvt_f32(v) * cv::v_setall_f32(k)));
    }
    static void StoreAmp(uint16_t* p, I x, I y) {
        using namespace cv;
        const v_float32x4 fx = v_cvt_f32(x), fy = v_cvt_f32(y);
        const v_float32x4 r = v_sqrt(fx * fx + fy * fy);
        const v_int32x4 a = v_min(v_floor(r + v_setall_f32(1.5f)), v_setall_s32(65535)) >> 1;
        v_pack_u_store(p, a);  // four values
    }

    static I WigIndex(I phase, float unit, int32_t start, int32_t len) {
        using namespace cv;
        const v_int32x4 i = v_trunc(v_cvt_f32(phase) * v_setall_f32(unit) + v_setall_f32(0.5f)) - v_setall_s32(start);
        return v_min(v_max(i, v_setzero_s32()), v_setall_s32(len - 1));
    }
};

}  // namespace depth_lanes
}  // namespace NAMESPACE_CORR
