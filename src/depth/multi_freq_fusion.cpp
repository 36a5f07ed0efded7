#include "depth/multi_freq_fusion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/allocator.h"
#include "base/log_file.h"
#include "base/cost_time.h"
#include "base/lanes.h"
#include "depth/module_block.h"
#include "depth/multi_freq_fusion_detail.h"
#include "base/simd128.h"
#include "base/team_size.h"

namespace NAMESPACE_CORR {

namespace {

using qo::lanes::F32x1;
using qo::lanes::F32x4;
using mff_detail::LanePath;

constexpr double kRangeMHzMM = 150000.0071246177;  // unambiguous range x frequency, mm x MHz
constexpr float kRangeMHzMMf = 150000.0071246177f;
constexpr float kCyclesPerStep = 3.3333334e-5f;     // 1 / 30000 steps per cycle
constexpr float kFusedSteps = 65535.0f;
constexpr int kDarkAmplitude = 10;                   // at or below: no k = -1 candidate
constexpr int kMaxExpandRanges = 6;

MFF_GLB_BUFFERS* Block(const MFF_INPARAS* in) {
    return in ? static_cast<MFF_GLB_BUFFERS*>(in->pThisGlbBuffer) : nullptr;
}

// Pixel count of a width x height image, or -1 when negative or beyond int.
int PixelCount(int iWidth, int iHeight) {
    const long long n = static_cast<long long>(iWidth) * iHeight;
    if (iWidth < 0 || iHeight < 0 || n > std::numeric_limits<int>::max()) return -1;
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// Amplitude and flags.

struct U16x1 {
    static constexpr int kLanes = 1;
    using V = uint32_t;
    static V Load(const uint16_t* p) { return *p; }
    static void Store(uint16_t* p, V v) { *p = static_cast<uint16_t>(v); }
};
struct U16x8 {
    static constexpr int kLanes = 8;
    using V = cv::v_uint16x8;
    static V Load(const uint16_t* p) { return cv::v_load(p); }
    static void Store(uint16_t* p, V v) { cv::v_store(p, v); }
};
struct U8x1 {
    static constexpr int kLanes = 1;
    using V = uint32_t;
    static V Load(const FLAG_PIXEL* p) { return p->ucFlagValue; }
    static void Store(FLAG_PIXEL* p, V v) { p->ucFlagValue = static_cast<uint8_t>(v); }
};
struct U8x8 {
    static constexpr int kLanes = 8;
    using V = cv::v_uint8x16;
    static V Load(const FLAG_PIXEL* p) { return cv::v_load_low(reinterpret_cast<const uint8_t*>(p)); }
    static void Store(FLAG_PIXEL* p, V v) { cv::v_store_low(reinterpret_cast<uint8_t*>(p), v); }
};

// floor((a + b) / 2) without a carry out of 16 bits, for every pair of 16-bit values.
template <class V>
V FloorMean(V a, V b) {
    return (a & b) + ((a ^ b) >> 1);
}

struct AmpFlagSources {
    const uint16_t* amp[4];  // present amplitudes in frame order
    int ampNum;
    const FLAG_PIXEL* flag[4];
    int flagNum;
    uint16_t* outAmp;
    FLAG_PIXEL* outFlag;
};

template <class A, class Fl>
void FuseAmpFlagAt(const AmpFlagSources& s, int p) {
    static_assert(A::kLanes == Fl::kLanes);
    if (s.ampNum > 0) {
        typename A::V acc = A::Load(s.amp[0] + p);
        for (int j = 1; j < s.ampNum; ++j) acc = FloorMean(acc, A::Load(s.amp[j] + p));
        A::Store(s.outAmp + p, acc);
    }
    typename Fl::V acc = Fl::Load(s.flag[0] + p);
    for (int j = 1; j < s.flagNum; ++j) acc = acc | Fl::Load(s.flag[j] + p);
    Fl::Store(s.outFlag + p, acc);
}

// Two amplitudes and two flag planes, the common case, over whole blocks of eight in
// [begin, end): the lanes of FuseAmpFlagAt<U16x8, U8x8> with the planes held in locals rather
// than counted and read through the sources record every block.
void FuseTwoAmpFlagBlocks(const AmpFlagSources& s, int begin, int end) {
    const uint16_t* const a0 = s.amp[0];
    const uint16_t* const a1 = s.amp[1];
    const FLAG_PIXEL* const f0 = s.flag[0];
    const FLAG_PIXEL* const f1 = s.flag[1];
    uint16_t* const outAmp = s.outAmp;
    FLAG_PIXEL* const outFlag = s.outFlag;
    for (int p = begin; p < end; p += U16x8::kLanes) {
        U16x8::Store(outAmp + p, FloorMean(U16x8::Load(a0 + p), U16x8::Load(a1 + p)));
        U8x8::Store(outFlag + p, U8x8::Load(f0 + p) | U8x8::Load(f1 + p));
    }
}

void FuseAmpFlag(const AmpFlagSources& s, int n, int team, LanePath path) {
    const auto scalar = [&](int p) { FuseAmpFlagAt<U16x1, U8x1>(s, p); };
    if (s.ampNum == 2 && s.flagNum == 2 && path == LanePath::kVector && n > 0) {
        constexpr int kChunk = 4096;  // pixels, whole blocks
        const int blockEnd = n - n % U16x8::kLanes;
        const int chunks = (blockEnd + kChunk - 1) / kChunk;
        qo::lanes::ForEach(
            chunks, team, [&](int c) { FuseTwoAmpFlagBlocks(s, c * kChunk, std::min(blockEnd, (c + 1) * kChunk)); },
            4);
        qo::lanes::ForEach(n - blockEnd, team, [&](int i) { scalar(blockEnd + i); });
        return;
    }
    qo::lanes::ForBlocksThenTail<U16x8::kLanes>(n, team, path, [&](int p) { FuseAmpFlagAt<U16x8, U8x8>(s, p); },
                                                scalar);
}

// ---------------------------------------------------------------------------------------------
// Depth.

struct DepthKernel {
    int32_t* outDepth;
    FLAG_PIXEL* outFlag;
    const int32_t* depth[4];  // ascending frequency order
    const uint16_t* amp;      // fused amplitude
    const FLAG_PIXEL* flag1;  // flags of the second-lowest frequency
    int32_t* expandTimes;
    const float* lut;
    float ratio[3];  // f[j + 1] / f[j]
    int freqs;
    float q;         // search range in cycles of the lowest frequency
    float qFloor;    // no candidate beyond it
    int top;         // floor(q) as a whole number, for a fixed candidate span
    float lsbRatio;  // cycles per distance step
    float thresh;
    float scale;     // cycles of the highest frequency -> fused steps
};

// Cycles of a depth. The table covers 0 .. 59999; depths beyond it (a manual offset can push
// them there) take the same product the table holds, so no read leaves the table.
inline float CyclesOf(int32_t d, const float* lut, float lsbRatio) {
    return (d >= 0 && d < kMffDepthNormLutLen) ? lut[d] : static_cast<float>(d) * lsbRatio;
}

// Half away from zero (add +-0.5, truncate). kHeld: values are held to +-1e9 first so that the
// whole part fits the integer conversion; no depth of this module comes near that bound, and a
// caller that knows |v| <= 1e9 leaves the hold out. The half takes the sign bit of v: on -0 that
// is -0.5 where "v < 0" gives +0.5, and both truncate to 0.
template <class L, bool kHeld = true>
typename L::F RoundHalfAway(typename L::F v) {
    if constexpr (kHeld) v = L::Min(L::Max(v, L::Set(-1e9f)), L::Set(1e9f));
    return L::Trunc(v + L::HalfWithSignOf(v));
}

// max(RoundHalfAway(v), 0) in fewer steps: below zero both give +0, from zero up both are
// trunc(v + 0.5). kHeld as above (the hold from below is the max itself).
template <class L, bool kHeld>
typename L::F RoundHalfAwayAtLeastZero(typename L::F v) {
    v = L::Max(v, L::Set(0.0f));
    if constexpr (kHeld) v = L::Min(v, L::Set(1e9f));
    return L::Trunc(v + L::Set(0.5f));
}

// Fusion lanes: the float lanes plus the loads and stores of the fusion's own images. The
// linear cycle load is float(d) x ratio, exactly what the module's table holds for every entry.
struct Fuse1 : F32x1 {
    static F LinearCycles(const int32_t* d, float ratio) { return static_cast<float>(*d) * ratio; }
    static F TableCycles(const int32_t* d, const float* lut, float ratio) { return CyclesOf(*d, lut, ratio); }
    static F FirstCandidate(const uint16_t* amp) { return *amp > kDarkAmplitude ? -1.0f : 0.0f; }
    static F HalfWithSignOf(F v) { return std::copysign(0.5f, v); }
    // d and m hold whole numbers (d within 0 .. 65535, |m| within 1e9).
    static void Store(const DepthKernel& k, int p, F d, F m, Mask fail);
};

struct Fuse4 : F32x4 {
    static F LinearCycles(const int32_t* d, float ratio) {
        return cv::v_cvt_f32(cv::v_load(d)) * cv::v_setall_f32(ratio);
    }
    static F TableCycles(const int32_t* d, const float* lut, float ratio) {
        alignas(16) float c[kLanes];
        for (int l = 0; l < kLanes; ++l) c[l] = CyclesOf(d[l], lut, ratio);
        return cv::v_load(c);
    }
    static F FirstCandidate(const uint16_t* amp) {
        const cv::v_int32x4 bright = cv::v_reinterpret_as_s32(cv::v_load_expand(amp)) > cv::v_setall_s32(kDarkAmplitude);
        return cv::v_reinterpret_as_f32(bright & cv::v_reinterpret_as_s32(cv::v_setall_f32(-1.0f)));
    }
    static F HalfWithSignOf(F v) {
        const cv::v_uint32x4 sign = cv::v_setall_u32(0x80000000u);
        return cv::v_reinterpret_as_f32((cv::v_reinterpret_as_u32(v) & sign) |
                                        cv::v_reinterpret_as_u32(cv::v_setall_f32(0.5f)));
    }
    static void Store(const DepthKernel& k, int p, F d, F m, Mask fail);
};

void Fuse1::Store(const DepthKernel& k, int p, F d, F m, Mask fail) {
    k.outDepth[p] = static_cast<int32_t>(d);
    k.outFlag[p].ucIsFusionFail = fail;
    k.expandTimes[p] = static_cast<int32_t>(m) + ((k.flag1[p].ucFlagValue >> 3) & 3);
}

// Four flag bytes as 32-bit lanes, and back.
inline cv::v_int32x4 LoadFlags4(const FLAG_PIXEL* f) {
    return cv::v_reinterpret_as_s32(cv::v_load_expand_q(reinterpret_cast<const uint8_t*>(f)));
}
inline void StoreFlags4(FLAG_PIXEL* f, cv::v_int32x4 v) {
    const cv::v_int16x8 s = cv::v_pack(v, v);
    const uint32_t four = cv::v_reinterpret_as_u32(cv::v_pack_u(s, s)).get0();
    std::memcpy(f, &four, sizeof(four));
}

void Fuse4::Store(const DepthKernel& k, int p, F d, F m, Mask fail) {
    cv::v_store(k.outDepth + p, cv::v_trunc(d));
    const cv::v_int32x4 three = cv::v_setall_s32(3);
    cv::v_store(k.expandTimes + p, cv::v_trunc(m) + ((LoadFlags4(k.flag1 + p) >> 3) & three));
    constexpr int kFailBit = 0x20;  // ucIsFusionFail
    const cv::v_int32x4 bit = cv::v_setall_s32(kFailBit);
    const cv::v_int32x4 flags = LoadFlags4(k.outFlag + p);
    StoreFlags4(k.outFlag + p, (flags & cv::v_setall_s32(~kFailBit)) | (cv::v_reinterpret_as_s32(fail) & bit));
}

// Which ends of its own candidate range kFirst .. kLast a lane tests a candidate against.
enum class RangeTest { kNone, kLast, kBoth };
template <RangeTest kTest>
using RangeTestOf = std::integral_constant<RangeTest, kTest>;

// Fuses the L::kLanes pixels starting at p; kLinear: the cycles are computed, not looked up;
// kHeldSearch: the candidates' values may leave +-1e9 (see SearchStaysBounded); kFixedSpan:
// 0 <= floor(q) = k.top, so every lane's candidates lie within -1 .. k.top.
template <class L, bool kLinear, bool kHeldSearch, bool kFixedSpan>
void FuseDepthAt(const DepthKernel& k, int p) {
    using F = typename L::F;
    using Mask = typename L::Mask;

    F n[4];
    for (int j = 0; j < k.freqs; ++j) {
        if constexpr (kLinear)
            n[j] = L::LinearCycles(k.depth[j] + p, k.lsbRatio);
        else
            n[j] = L::TableCycles(k.depth[j] + p, k.lut, k.lsbRatio);
    }
    const F kFirst = L::FirstCandidate(k.amp + p);
    const F zero = L::Set(0.0f);
    // Last candidate: floor(q - n0), at least 0, never beyond floor(q) (a depth below zero
    // would otherwise stretch the search without bound).
    const F kLast = L::Min(L::Max(L::Trunc(L::Set(k.q) - n[0]), zero), L::Set(k.qFloor));

    // Candidate cycles of the lowest frequency: keep the smallest mismatch, the smallest k on a tie.
    const F r0 = L::Set(k.ratio[0]);
    const F one = L::Set(1.0f);
    F bestE = one;
    F bestM = zero;
    // Candidate kv, in ascending order. A lane takes it only within its own range; where the
    // range holds for every lane the take is e < bestE alone, whose pick of bestE is the min.
    const auto candidate = [&](F kv, auto test) {
        constexpr RangeTest kTest = decltype(test)::value;
        const F v = (kv + n[0]) * r0 - n[1];
        const F m = RoundHalfAwayAtLeastZero<L, kHeldSearch>(v);
        const F e = L::Abs(v - m);
        if constexpr (kTest == RangeTest::kNone) {
            bestM = L::Select(L::Less(e, bestE), m, bestM);
            bestE = L::Min(e, bestE);
        } else {
            Mask take = L::And(L::LessEq(kv, kLast), L::Less(e, bestE));
            if constexpr (kTest == RangeTest::kBoth) take = L::And(L::LessEq(kFirst, kv), take);
            bestE = L::Select(take, e, bestE);
            bestM = L::Select(take, m, bestM);
        }
    };
    if constexpr (kFixedSpan) {
        // The same candidates for every block, so the loop has nothing to mispredict: -1 (a
        // lane without it has kFirst 0), 0 (within every lane's range), then up to k.top
        // (beyond some lanes' kLast). Candidates no lane has are never taken.
        candidate(L::Set(-1.0f), RangeTestOf<RangeTest::kBoth>{});
        F kv = zero;
        candidate(kv, RangeTestOf<RangeTest::kNone>{});
        for (int kk = 1; kk <= k.top; ++kk) {
            kv = kv + one;
            candidate(kv, RangeTestOf<RangeTest::kLast>{});
        }
    } else {
        // Candidates from kLo to kHi serve some lane, those from allLo to allHi every lane.
        const int kLo = static_cast<int>(L::ReduceMin(kFirst));
        const int kHi = static_cast<int>(L::ReduceMax(kLast));
        const int allLo = static_cast<int>(L::ReduceMax(kFirst));
        const int allHi = static_cast<int>(L::ReduceMin(kLast));
        F kv = L::Set(static_cast<float>(kLo));
        for (int kk = kLo; kk <= kHi; ++kk, kv = kv + one) {
            if (kk >= allLo && kk <= allHi)
                candidate(kv, RangeTestOf<RangeTest::kNone>{});
            else
                candidate(kv, RangeTestOf<RangeTest::kBoth>{});
        }
    }

    // Unwrapped phase in cycles of the second-lowest frequency, chained through the others.
    F w = n[1] + bestM;
    F mLast = bestM;
    for (int j = 2; j < k.freqs; ++j) {
        w = w * L::Set(k.ratio[j - 1]) - n[j];
        mLast = RoundHalfAway<L>(w);
        w = mLast + n[j];
    }

    // Held to -1 .. 65536 before rounding: the clamp decisions below are the same as on the
    // unbounded value, and the result fits the integer conversion.
    const F t = L::Min(L::Max(w * L::Set(k.scale), L::Set(-1.0f)), L::Set(65536.0f));
    F d = RoundHalfAway<L, false>(t);
    const Mask fail = L::Or(L::Or(L::Less(L::Set(kFusedSteps), d), L::Less(d, zero)),
                            L::Less(L::Set(k.thresh), bestE));
    d = L::Min(L::Max(d, zero), L::Set(kFusedSteps));
    L::Store(k, p, d, mLast, fail);
}

// Whether every candidate value (k + n0) x r0 - n1 stays within +-1e9: |k| is at most
// max(1, |floor(q)|) and a cycle count at most 2^31 / 30000 < 71583.
bool SearchStaysBounded(const DepthKernel& k) {
    const double kMax = std::max(1.0, std::fabs(static_cast<double>(k.qFloor)));
    const double cycles = 71584.0;
    return (kMax + cycles) * std::fabs(static_cast<double>(k.ratio[0])) + cycles < 5e8;
}

// Pixels [0, n): vector blocks, then one lane from where they stopped.
template <bool kLinear, bool kHeldSearch, bool kFixedSpan>
void FuseDepthOf(const DepthKernel& k, int n, int team, LanePath path) {
    qo::lanes::ForBlocksThenTail<Fuse4::kLanes>(
        n, team, path, [&](int p) { FuseDepthAt<Fuse4, kLinear, kHeldSearch, kFixedSpan>(k, p); },
        [&](int p) { FuseDepthAt<Fuse1, kLinear, kHeldSearch, kFixedSpan>(k, p); });
}

// Two frequencies over a fixed span of kTop + 2 candidates (-1 .. kTop), the common case, as a
// run over whole blocks [begin, end) with every frame constant held in registers. It performs,
// lane by lane, the same float operations as FuseDepthAt<Fuse4, true, false, true> on
// k.freqs == 2; only the bookkeeping differs:
// - a lane that must not take a candidate (dark for -1, beyond its kLast for 1 .. kTop) adds
//   infinity to that candidate's mismatch (finite and not below zero, so e + 0 is e), which no
//   "e < bestE" takes and min(e, bestE) leaves alone;
// - candidate k >= 1 is beyond kLast = min(max(trunc(q - n0), 0), floor(q)) exactly when
//   trunc(q - n0) < k, compared as integers;
// - candidate 0 uses n0 itself for 0 + n0 (n0 is never -0: a depth of 0 gives +0);
// - candidate -1 skips the rounding where its v is at most zero on every lane, and candidates
//   beyond every lane's kLast are not evaluated;
// - the best cycle count is kept as max(bestM, m & take) rather than a select: r0 = f1 / f0 > 0,
//   so every step from k to v, and from v to m, is monotonic: m never falls as k rises, and
//   a candidate taken has m at least the bestM it replaces (0 before any);
// - the fused depth is rounded as integers: with t held to -1 .. 65536, trunc(t + copysign(0.5,
//   t)) is below zero exactly when t - 0.5 <= -1, and otherwise equals trunc(t + 0.5), which
//   is 0 for every t below zero as well; only 65536 is beyond the fused range;
// - so the depth is trunc(min(max(x, -1), 65535) + 0.5) for x = (n1 + bestM) x scale, and
//   it failed where x <= kBelowZeroFrom (see there) or x >= 65535.5: from 32768 up the float
//   step is 2^-8, so t + 0.5 reaches 65536 exactly when t >= 65535.5, and holding t to 65535
//   instead of 65536 then gives 65535 (the clamped result) at once;
// - amplitudes, flags and the fail bit are handled eight pixels at a time in 16- and 8-bit lanes.
//
// The largest t whose t - 0.5 rounds to -1 or below: t - 0.5 is then -1 + 2^-25, halfway
// between -1 and the next float up, and the tie goes to -1 (even); the next t up, -0.5 +
// 3 x 2^-26, gives -1 + 3 x 2^-26, nearer -1 + 2^-24. Rounding is monotonic, so for every t
// (round to nearest, as everywhere here) t - 0.5 <= -1 exactly when t <= kBelowZeroFrom.
constexpr float kBelowZeroFrom = -0.5f + 0x1p-25f;

template <int kTop>
void FuseTwoBlocks(const DepthKernel& k, int begin, int end) {
    using cv::v_float32x4;
    using cv::v_int32x4;
    const int32_t* const d0 = k.depth[0];
    const int32_t* const d1 = k.depth[1];
    const uint16_t* const amp = k.amp;
    const uint8_t* const flag1 = reinterpret_cast<const uint8_t*>(k.flag1);
    int32_t* const outDepth = k.outDepth;
    int32_t* const expandTimes = k.expandTimes;
    uint8_t* const outFlag = reinterpret_cast<uint8_t*>(k.outFlag);
    const v_float32x4 lsb = cv::v_setall_f32(k.lsbRatio);
    const v_float32x4 q = cv::v_setall_f32(k.q);
    const v_float32x4 r0 = cv::v_setall_f32(k.ratio[0]);
    const v_float32x4 thresh = cv::v_setall_f32(k.thresh);
    const v_float32x4 scale = cv::v_setall_f32(k.scale);
    const v_float32x4 zero = cv::v_setall_f32(0.0f);
    const v_float32x4 half = cv::v_setall_f32(0.5f);
    const v_float32x4 one = cv::v_setall_f32(1.0f);
    const v_float32x4 minusOne = cv::v_setall_f32(-1.0f);
    const v_float32x4 belowZeroFrom = cv::v_setall_f32(kBelowZeroFrom);
    const v_float32x4 fusedTop = cv::v_setall_f32(65535.0f);
    const v_float32x4 roundsHigh = cv::v_setall_f32(65535.5f);
    const v_float32x4 inf = cv::v_setall_f32(std::numeric_limits<float>::infinity());
    const cv::v_uint16x8 darkAmp = cv::v_setall_u16(kDarkAmplitude);
    const cv::v_uint16x8 three = cv::v_setall_u16(3);
    constexpr int kFailBit = 0x20;  // ucIsFusionFail
    const cv::v_uint8x16 failBit = cv::v_setall_u8(kFailBit);
    const cv::v_uint8x16 keepBits = cv::v_setall_u8(static_cast<uint8_t>(~kFailBit));

    // m and |v - m| of a candidate's v, as RoundHalfAwayAtLeastZero<Fuse4, false> and Abs.
    const auto match = [&](v_float32x4 v, v_float32x4& m) {
        m = cv::v_cvt_f32(cv::v_trunc(cv::v_max(v, zero) + half));
        return cv::v_abs(v - m);
    };
    // e where `barred` is zero, infinity where it is all ones.
    const auto unless = [&](v_float32x4 e, v_float32x4 barred) { return e + (barred & inf); };
    // Four pixels from p; isDark: all ones on lanes at or below kDarkAmplitude. Writes the depth
    // and returns the cycle count m (as an integer) and the fail mask.
    const auto fuse4 = [&](int p, v_float32x4 isDark, v_int32x4& mOut) {
        const v_float32x4 n0 = cv::v_cvt_f32(cv::v_load(d0 + p)) * lsb;
        const v_float32x4 n1 = cv::v_cvt_f32(cv::v_load(d1 + p)) * lsb;

        // Candidate -1, bright lanes only; before it bestE is 1 and bestM 0. Where v <= 0 on
        // every lane (a depth of the lowest frequency within its first cycle, the other's not
        // below zero), m is 0 and the mismatch is |v|.
        const v_float32x4 vBelow = (n0 + minusOne) * r0 - n1;
        v_float32x4 m, e, bestM;
        if (cv::v_check_all(vBelow <= zero)) {
            e = unless(cv::v_abs(vBelow), isDark);
            bestM = zero;
        } else {
            e = unless(match(vBelow, m), isDark);
            bestM = m & (e < one);
        }
        v_float32x4 bestE = cv::v_min(e, one);
        // Candidate 0, within every lane's range.
        e = match(n0 * r0 - n1, m);
        bestM = cv::v_max(bestM, m & (e < bestE));
        bestE = cv::v_min(e, bestE);
        // Candidates 1 .. kTop, each up to the lane's own kLast; none once every lane is past it.
        if constexpr (kTop >= 1) {
            const v_int32x4 last = cv::v_trunc(q - n0);
            for (int kk = 1; kk <= kTop; ++kk) {
                const v_int32x4 beyondAll = cv::v_setall_s32(kk) > last;
                if (cv::v_check_all(beyondAll)) break;
                const v_float32x4 beyond = cv::v_reinterpret_as_f32(beyondAll);
                e = unless(match((n0 + cv::v_setall_f32(static_cast<float>(kk))) * r0 - n1, m), beyond);
                bestM = cv::v_max(bestM, m & (e < bestE));
                bestE = cv::v_min(e, bestE);
            }
        }

        // As the tail of FuseDepthAt with mLast = bestM.
        const v_float32x4 x = (n1 + bestM) * scale;
        cv::v_store(outDepth + p, cv::v_trunc(cv::v_min(cv::v_max(x, minusOne), fusedTop) + half));
        mOut = cv::v_trunc(bestM);
        return cv::v_reinterpret_as_s32((x <= belowZeroFrom) | (roundsHigh <= x) | (thresh < bestE));
    };
    // Eight pixels from p: cycle counts plus the wrap count of flag bits 3..4 of the
    // second-lowest frequency, and the fail bit in place of the old one.
    const auto fuse8 = [&](int p) {
        const cv::v_uint16x8 isDark = (cv::v_load(amp + p) - darkAmp) == cv::v_setall_u16(0);
        cv::v_uint16x8 darkLo, darkHi;
        cv::v_zip(isDark, isDark, darkLo, darkHi);
        v_int32x4 mLo, mHi;
        const v_int32x4 failLo = fuse4(p, cv::v_reinterpret_as_f32(darkLo), mLo);
        const v_int32x4 failHi = fuse4(p + 4, cv::v_reinterpret_as_f32(darkHi), mHi);
        cv::v_uint32x4 wrapLo, wrapHi;
        cv::v_expand((cv::v_load_expand(flag1 + p) >> 3) & three, wrapLo, wrapHi);
        cv::v_store(expandTimes + p, mLo + cv::v_reinterpret_as_s32(wrapLo));
        cv::v_store(expandTimes + p + 4, mHi + cv::v_reinterpret_as_s32(wrapHi));
        const cv::v_int16x8 fail16 = cv::v_pack(failLo, failHi);
        const cv::v_uint8x16 fail8 = cv::v_reinterpret_as_u8(cv::v_pack(fail16, fail16));
        cv::v_store_low(outFlag + p, (cv::v_load_low(outFlag + p) & keepBits) | (fail8 & failBit));
    };
    int p = begin;
    for (; p + 8 <= end; p += 8) fuse8(p);
    if (p < end) {
        // One block of four left: its inputs are read as eight lanes only up to end.
        alignas(16) uint16_t a[8] = {};
        std::memcpy(a, amp + p, sizeof(uint16_t) * 4);
        const cv::v_uint16x8 isDark = (cv::v_load(a) - darkAmp) == cv::v_setall_u16(0);
        cv::v_uint16x8 darkLo, darkHi;
        cv::v_zip(isDark, isDark, darkLo, darkHi);
        v_int32x4 m;
        const v_int32x4 fail = fuse4(p, cv::v_reinterpret_as_f32(darkLo), m);
        cv::v_store(expandTimes + p, m + ((LoadFlags4(k.flag1 + p) >> 3) & cv::v_setall_s32(3)));
        const v_int32x4 old = LoadFlags4(k.outFlag + p);
        StoreFlags4(k.outFlag + p, (old & cv::v_setall_s32(~kFailBit)) | (fail & cv::v_setall_s32(kFailBit)));
    }
}

// Blocks of 4 pixels in chunks spread over the team (run(begin, end) over whole blocks), then
// one lane from where the blocks stopped; the same split as ForBlocksThenTail.
template <class Run, class Scalar>
void ForChunksThenTail(int n, int team, LanePath path, Run&& run, Scalar&& scalar) {
    constexpr int kChunk = 1024;  // pixels, whole blocks
    if (n <= 0) return;
    const int blockEnd = path == LanePath::kVector ? n - n % Fuse4::kLanes : 0;
    const int chunks = (blockEnd + kChunk - 1) / kChunk;
    qo::lanes::ForEach(
        chunks, team, [&](int c) { run(c * kChunk, std::min(blockEnd, (c + 1) * kChunk)); }, 4);
    qo::lanes::ForEach(n - blockEnd, team, [&](int i) { scalar(blockEnd + i); });
}

// Largest span the two-frequency run is built for.
constexpr int kMaxTwoTop = 5;

template <int kTop>
void FuseTwoOf(const DepthKernel& k, int n, int team, LanePath path) {
    ForChunksThenTail(
        n, team, path, [&](int b, int e) { FuseTwoBlocks<kTop>(k, b, e); },
        [&](int p) { FuseDepthAt<Fuse1, true, false, true>(k, p); });
}

template <int... kTops>
void FuseTwo(const DepthKernel& k, int n, int team, LanePath path, std::integer_sequence<int, kTops...>) {
    ((k.top == kTops ? FuseTwoOf<kTops>(k, n, team, path) : void()), ...);
}

// The candidate span is fixed for the frame when floor(q) is a small whole number (a few
// ranges of the lowest frequency; a larger span is left to each block's own range).
constexpr float kMaxFixedTop = 64.0f;

template <bool kLinear>
void FuseDepth(DepthKernel k, int n, int team, LanePath path) {
    const bool fixed = k.qFloor >= 0.0f && k.qFloor <= kMaxFixedTop;
    k.top = fixed ? static_cast<int>(k.qFloor) : 0;
    if (SearchStaysBounded(k)) {
        if (kLinear && fixed && k.freqs == 2 && k.top <= kMaxTwoTop)
            FuseTwo(k, n, team, path, std::make_integer_sequence<int, kMaxTwoTop + 1>{});
        else if (fixed)
            FuseDepthOf<kLinear, false, true>(k, n, team, path);
        else
            FuseDepthOf<kLinear, false, false>(k, n, team, path);
    } else {
        if (fixed)
            FuseDepthOf<kLinear, true, true>(k, n, team, path);
        else
            FuseDepthOf<kLinear, true, false>(k, n, team, path);
    }
}

bool IsSortedIndexValid(const int32_t* ids, int freqs) {
    for (int j = 0; j < freqs; ++j)
        if (ids[j] < 0 || ids[j] >= freqs) return false;
    return true;
}

bool AreSortedFreqsUsable(const float* f, int freqs) {
    for (int j = 0; j < freqs; ++j)
        if (!(f[j] > 1e-6f) || !std::isfinite(f[j])) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void mff_detail::MultiFreqsFusion_AmpFlag(const MFF_INPARAS* in, MFF_OUTPARAS* out, int iWidth, int iHeight,
                                          int iTeamSize, LanePath ePath) {
    if (!out) return;
    out->bIsAmpValid = 0;
    out->bIsFlagValid = 0;
    if (!in || !out->pusAmp || !out->pucFlag) return;
    const int freqs = in->ucWorkFreqsNum;
    const int n = PixelCount(iWidth, iHeight);
    if (freqs < 1 || freqs > 4 || n < 0) return;
    if (freqs == 1) {
        if (in->pusAmp[0]) std::memcpy(out->pusAmp, in->pusAmp[0], sizeof(uint16_t) * n);
        if (in->pucFlag[0]) std::memcpy(out->pucFlag, in->pucFlag[0], sizeof(FLAG_PIXEL) * n);
        return;
    }
    AmpFlagSources s{};
    for (int j = 0; j < freqs; ++j) {
        if (!in->pucFlag[j]) return;
        s.flag[s.flagNum++] = in->pucFlag[j];
        if (in->pusAmp[j]) s.amp[s.ampNum++] = in->pusAmp[j];
    }
    s.outAmp = out->pusAmp;
    s.outFlag = out->pucFlag;
    FuseAmpFlag(s, n, iTeamSize, ePath);
    out->bIsAmpValid = s.ampNum > 0;
    out->bIsFlagValid = 1;
}

void MFF_MultiFreqsFusion_AmpFlag(const MFF_INPARAS* pstInParas, MFF_OUTPARAS* pstOutParas, int iWidth,
                                  int iHeight) {
    mff_detail::MultiFreqsFusion_AmpFlag(pstInParas, pstOutParas, iWidth, iHeight, qo::TeamSize(),
                                         LanePath::kVector);
}

bool mff_detail::FastMultiFreqsFusion_Depth(const MFF_INPARAS* in, int32_t* piDepth, FLAG_PIXEL* pucFlag,
                                            const uint16_t* pusAmp, float* pfUnit, BBOOL* pbSucc, int iTeamSize,
                                            LanePath ePath) {
    if (pbSucc) *pbSucc = 0;
    if (!MFF_IsInputImagesValid(in) || !piDepth || !pucFlag || !pusAmp) return false;
    const int freqs = in->ucWorkFreqsNum;
    const int n = PixelCount(in->iWidth, in->iHeight);
    MFF_GLB_BUFFERS* blk = Block(in);
    if (n < 0 || !blk || !blk->pstGlbVars || !blk->piBaseFreqExpandTimesImg) return false;
    if (n > blk->iExpandTimesImgLen) return false;  // the cycle-count image is for a smaller size
    // From here on a failure leaves the cycle-count image zeroed; a success writes every pixel
    // of it, so it is not cleared first.
    const auto fail = [&] {
        std::memset(blk->piBaseFreqExpandTimesImg, 0, sizeof(int32_t) * n);
        return false;
    };
    const float* f = in->pfSortedModFreqsRealMHz;
    const int32_t* ids = in->piSortedModFreqsIDArray;
    if (!f || !ids || in->ucFusionBaseFreqID >= 4 || !IsSortedIndexValid(ids, freqs)) return fail();
    if (!AreSortedFreqsUsable(f, freqs)) return fail();

    // The once step runs before the maximum distance is read, so a frame whose frequencies
    // changed is fused with the distance of its own frequencies.
    MFF_GLBVAR* vars = blk->pstGlbVars;
    if (!blk->pfDepthNormLUT) return fail();
    MFF_InitOnce_Depth(in);
    if (!vars->bHasLutCreated) return fail();

    const float dMax = std::min(vars->fFusionMaxDistMM, static_cast<float>(vars->usPresetMaxDist));
    const float f0 = f[0];
    const float r0 = kRangeMHzMMf / f0;
    float q = 0.0f;
    int expand = 1;
    if (std::fabs(f0) > 1e-6f && std::fabs(r0) > 1e-6f) {
        q = 1.1f * dMax / r0;
        const float whole = std::trunc(q);
        expand = static_cast<int>(std::clamp(whole, 0.0f, static_cast<float>(kMaxExpandRanges - 1))) + 1;
    }
    const float fusedFreq = f0 / static_cast<float>(expand);
    const float unit = kRangeMHzMMf / fusedFreq / kFusedSteps;
    if (std::fabs(fusedFreq) <= 1e-6f || std::fabs(unit) < 1e-6f) return fail();
    if (pfUnit) *pfUnit = unit;

    DepthKernel k{};
    k.outDepth = piDepth;
    k.outFlag = pucFlag;
    for (int j = 0; j < freqs; ++j) k.depth[j] = in->piDepth[ids[j]];
    k.amp = pusAmp;
    k.flag1 = in->pucFlag[ids[1]];
    k.expandTimes = blk->piBaseFreqExpandTimesImg;
    k.lut = blk->pfDepthNormLUT;
    for (int j = 0; j + 1 < freqs; ++j) k.ratio[j] = f[j + 1] / f[j];
    k.freqs = freqs;
    k.q = q;
    k.qFloor = std::floor(q);
    k.lsbRatio = kCyclesPerStep;
    k.thresh = vars->fFusionErrorExpandMinTsh;
    k.scale = (f0 / f[freqs - 1]) / static_cast<float>(expand) * kFusedSteps;

    // The module's own table is float(i) x kCyclesPerStep throughout (MFF_CalcDepthNormLUT), so
    // its cycles are computed instead of read.
    FuseDepth<true>(k, n, iTeamSize, ePath);
    if (pbSucc) *pbSucc = 1;
    return true;
}

bool MFF_FastMultiFreqsFusion_Depth(const MFF_INPARAS* pstInParas, int32_t* piDepth, FLAG_PIXEL* pucFlag,
                                    const uint16_t* pusAmp, float* pfFusionDepthUnitMM,
                                    BBOOL* pbIsMultiDepthFusionSucc) {
    return mff_detail::FastMultiFreqsFusion_Depth(pstInParas, piDepth, pucFlag, pusAmp, pfFusionDepthUnitMM,
                                                  pbIsMultiDepthFusionSucc, qo::TeamSize(), LanePath::kVector);
}

void MFF_FastMultiFreqsFusion_Depth_SIMD(int32_t* piOutDepth, FLAG_PIXEL* pucFlag, const int32_t* const* piInDepth,
                                         const uint16_t* pusAmp, const FLAG_PIXEL* pucFlagF1,
                                         int32_t* piBaseFreqExpandTimesImg, const float* pfDepthNormLUT,
                                         const int32_t* piSortedIndexArray, const float* fFreqRatio_PreCalc,
                                         int iLen, float fLowestFreqExpandTimes, float fMaxDistLSBRation,
                                         int iWorkFreqsNum, float fFusionErrorExpandMinTsh, float DepthTemp_PreCalc,
                                         int* piBlockLen) {
    const int blockLen = iLen > 0 ? iLen - iLen % 4 : 0;
    if (piBlockLen) *piBlockLen = blockLen;
    if (!piOutDepth || !pucFlag || !piInDepth || !pusAmp || !pucFlagF1 || !piBaseFreqExpandTimesImg ||
        !pfDepthNormLUT || !piSortedIndexArray || !fFreqRatio_PreCalc || iWorkFreqsNum < 2 || iWorkFreqsNum > 4 ||
        !IsSortedIndexValid(piSortedIndexArray, iWorkFreqsNum))
        return;
    DepthKernel k{};
    k.outDepth = piOutDepth;
    k.outFlag = pucFlag;
    for (int j = 0; j < iWorkFreqsNum; ++j) {
        k.depth[j] = piInDepth[piSortedIndexArray[j]];
        if (!k.depth[j]) return;
    }
    k.amp = pusAmp;
    k.flag1 = pucFlagF1;
    k.expandTimes = piBaseFreqExpandTimesImg;
    k.lut = pfDepthNormLUT;
    for (int j = 0; j + 1 < iWorkFreqsNum; ++j) k.ratio[j] = fFreqRatio_PreCalc[j];
    k.freqs = iWorkFreqsNum;
    k.q = fLowestFreqExpandTimes;
    k.qFloor = std::floor(fLowestFreqExpandTimes);
    k.lsbRatio = fMaxDistLSBRation;
    k.thresh = fFusionErrorExpandMinTsh;
    k.scale = DepthTemp_PreCalc;
    // The vector blocks only; the caller finishes the pixels from *piBlockLen on.
    qo::lanes::ForEach(blockLen / F32x4::kLanes, qo::TeamSize(),
                       [&](int b) { FuseDepthAt<Fuse4, false, true, false>(k, b * Fuse4::kLanes); });
}

void MFF_MultiFreqsFusion(const MFF_INPARAS* pstInParas, MFF_OUTPARAS* pstOutParas, FILE* fpLog) {
    if (!pstInParas || !pstOutParas) return;
    CostTimer timer(pstInParas->bEnableCalcCostTime == 1);
    MFF_MultiFreqsFusion_AmpFlag(pstInParas, pstOutParas, pstInParas->iWidth, pstInParas->iHeight);
    pstOutParas->fCostTimeMS_FusionAmp = timer.Lap();
    pstOutParas->bIsDepthValid =
        MFF_FastMultiFreqsFusion_Depth(pstInParas, pstOutParas->piDepth, pstOutParas->pucFlag, pstOutParas->pusAmp,
                                       &pstOutParas->fFusionDepthUnitMM, &pstOutParas->bIsMultiDepthFusionSucc);
    const MFF_GLB_BUFFERS* blk = Block(pstInParas);
    const bool hasLut = blk && blk->pfDepthNormLUT && blk->pstGlbVars && blk->pstGlbVars->bHasLutCreated;
    if (!hasLut) qo::StreamLog(fpLog, "\n    MultiFreqsFusion failure: hasn't created LUT!\n");
    pstOutParas->fCostTimeMS_FusionDepth = timer.Lap();
}

// ---------------------------------------------------------------------------------------------
// Once step and the unambiguous distance.

bool MFF_IsInputImagesValid(const MFF_INPARAS* pstInParas) {
    if (!pstInParas) return false;
    const int freqs = pstInParas->ucWorkFreqsNum;
    if (freqs < 2 || freqs > 4) return false;
    for (int j = 0; j < freqs; ++j)
        if (!pstInParas->piDepth[j] || !pstInParas->pusAmp[j] || !pstInParas->pucFlag[j]) return false;
    return true;
}

bool MFF_IsInputFreqsChanged(const float* fThisFreqsMHz, const float* fPreFreqsMHz, int iFreqsNum) {
    if (!fThisFreqsMHz || !fPreFreqsMHz) return false;
    for (int j = 0; j < std::min(iFreqsNum, 4); ++j)
        if (std::fabs(fThisFreqsMHz[j] - fPreFreqsMHz[j]) > 1e-6f) return true;
    return false;
}

bool MFF_IsReInitOnce(const MFF_INPARAS* pstInParas, MFF_GLBVAR* pstGlbVars) {
    if (!pstInParas || !pstGlbVars) return false;
    if (MFF_IsInputFreqsChanged(pstInParas->fFreqsMHZ, pstGlbVars->freqsMHZ_PreFrm, pstInParas->ucWorkFreqsNum))
        pstGlbVars->bEnableInitOnce = 1;
    return pstGlbVars->bEnableInitOnce == 1;
}

void MFF_CalcDepthNormLUT(float* pfDepthNormLUT) {
    if (!pfDepthNormLUT) return;
    for (int i = 0; i < kMffDepthNormLutLen; ++i) pfDepthNormLUT[i] = static_cast<float>(i) * kCyclesPerStep;
}

int MFF_CalcGcdOf2Int(int iNumA, int iNumB) {
    // A value below 1 has no divisor to offer; checked first so that nothing divides by 0.
    if (iNumB < 1) return iNumA;
    if (iNumA < 1) return iNumB;
    const int lo = std::min(iNumA, iNumB), hi = std::max(iNumA, iNumB);
    if (hi % lo == 0) return lo;
    int a = iNumA, b = iNumB;
    for (;;) {
        const int r = a % b;
        if (r < 1) return b;
        a = b;
        b = r;
    }
}

float MFF_CalcDualFusionModFreqMHz(float fModFreqMHzL, float fModFreqMHzH, int iMaxFreqMHz) {
    if (std::fabs(fModFreqMHzL - fModFreqMHzH) < 1e-6f) return fModFreqMHzL;
    const float ra = static_cast<float>(iMaxFreqMHz) / fModFreqMHzL;
    const float rb = static_cast<float>(iMaxFreqMHz) / fModFreqMHzH;
    // A divider must round to at least 1 (and fit an int); otherwise the frequencies are not
    // whole fractions of the maximum and have no common fused frequency.
    constexpr float kMaxDivider = 1e9f;
    if (!(ra >= 0.5f && ra < kMaxDivider) || !(rb >= 0.5f && rb < kMaxDivider)) return 0.0f;
    const int a = static_cast<int>(std::round(ra));
    const int b = static_cast<int>(std::round(rb));
    const int g = MFF_CalcGcdOf2Int(a, b);
    return fModFreqMHzL / static_cast<float>(b / g);
}

float MFF_CalcFusionDistMaxMM(const MFF_INPARAS* pstInParas) {
    if (!pstInParas || !pstInParas->pfSortedModFreqsRealMHz) return 0.0f;
    const int freqs = pstInParas->ucWorkFreqsNum;
    if (freqs < 2 || freqs > 4) return 0.0f;
    const float* f = pstInParas->pfSortedModFreqsRealMHz;
    const int m = pstInParas->iMaxFreqMHz;
    float fused = MFF_CalcDualFusionModFreqMHz(f[0], f[1], m);
    for (int j = 2; j < freqs; ++j) fused = MFF_CalcDualFusionModFreqMHz(fused, f[j], m);
    // Not only |fused| <= 1e-6: a negative result means unusable frequencies as well.
    if (!(fused > 1e-6f)) return 0.0f;
    return static_cast<float>(kRangeMHzMM / static_cast<double>(fused));
}

void MFF_InitOnce_Depth(const MFF_INPARAS* pstInParas) {
    MFF_GLB_BUFFERS* blk = Block(pstInParas);
    if (!blk || !blk->pstGlbVars || !blk->pfDepthNormLUT) return;
    MFF_GLBVAR* vars = blk->pstGlbVars;
    if (!MFF_IsReInitOnce(pstInParas, vars)) return;
    const float maxDist = MFF_CalcFusionDistMaxMM(pstInParas);
    if (!(maxDist > 0.0f) || !AreSortedFreqsUsable(pstInParas->pfSortedModFreqsRealMHz, pstInParas->ucWorkFreqsNum)) {
        // Refused: stay armed, and let the fusion fail until usable frequencies arrive.
        vars->bHasLutCreated = 0;
        return;
    }
    MFF_CalcDepthNormLUT(blk->pfDepthNormLUT);
    vars->bEnableInitOnce = 0;
    vars->bHasLutCreated = 1;
    for (int j = 0; j < pstInParas->ucWorkFreqsNum; ++j) vars->freqsMHZ_PreFrm[j] = pstInParas->fFreqsMHZ[j];
    vars->fFusionMaxDistMM = maxDist;
}

// ---------------------------------------------------------------------------------------------
// Setters and the single-purpose forms.

void MFF_SetPresetMaxDist(void* pThisGlbBuffer, uint16_t usPresetMaxDist) {
    auto* blk = static_cast<MFF_GLB_BUFFERS*>(pThisGlbBuffer);
    if (blk && blk->pstGlbVars) blk->pstGlbVars->usPresetMaxDist = usPresetMaxDist;
}

void MFF_SetFusionErrorExpandMinTsh(void* pThisGlbBuffer, float fFusionErrorExpandMinTsh) {
    auto* blk = static_cast<MFF_GLB_BUFFERS*>(pThisGlbBuffer);
    if (blk && blk->pstGlbVars) blk->pstGlbVars->fFusionErrorExpandMinTsh = fFusionErrorExpandMinTsh;
}

int MFF_MultiFreqsFusion_Amp(const MFF_INPARAS* pstInParas, uint16_t* pusAmp, int iWidth, int iHeight) {
    const int n = PixelCount(iWidth, iHeight);
    if (!pstInParas || !pusAmp || n < 0 || pstInParas->ucWorkFreqsNum < 1 || pstInParas->ucWorkFreqsNum > 4 ||
        !pstInParas->pusAmp[0])
        return 0;
    std::memcpy(pusAmp, pstInParas->pusAmp[0], sizeof(uint16_t) * n);
    if (pstInParas->ucWorkFreqsNum == 1) return 0;
    for (int j = 1; j < pstInParas->ucWorkFreqsNum; ++j) {
        const uint16_t* a = pstInParas->pusAmp[j];
        if (!a) continue;
        for (int i = 0; i < n; ++i) pusAmp[i] = std::max(pusAmp[i], a[i]);
    }
    return 1;
}

bool MFF_MultiFreqsFusion_Flag(const MFF_INPARAS* pstInParas, FLAG_PIXEL* pucFlag, int iWidth, int iHeight) {
    const int n = PixelCount(iWidth, iHeight);
    if (!pstInParas || !pucFlag || n < 0 || pstInParas->ucWorkFreqsNum < 1 || pstInParas->ucWorkFreqsNum > 4)
        return false;
    for (int j = 0; j < pstInParas->ucWorkFreqsNum; ++j)
        if (!pstInParas->pucFlag[j]) return false;
    std::memcpy(pucFlag, pstInParas->pucFlag[0], sizeof(FLAG_PIXEL) * n);
    if (pstInParas->ucWorkFreqsNum == 1) return false;
    for (int j = 1; j < pstInParas->ucWorkFreqsNum; ++j)
        for (int i = 0; i < n; ++i) pucFlag[i].ucFlagValue |= pstInParas->pucFlag[j][i].ucFlagValue;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Life cycle.

MFF_GLB_BUFFERS* MFF_AllocateFixGlbBuffers() {
    return AllocateModuleBlock<MFF_GLB_BUFFERS>(FixedTable(&MFF_GLB_BUFFERS::pfDepthNormLUT, kMffDepthNormLutLen));
}

void MFF_InitGlbVars(void* pThisGlbBuffer) {
    auto* blk = static_cast<MFF_GLB_BUFFERS*>(pThisGlbBuffer);
    if (!blk || !blk->pstGlbVars) return;
    MFF_GLBVAR& v = *blk->pstGlbVars;
    v = MFF_GLBVAR{};
    v.bEnableInitOnce = 1;
    v.usPresetMaxDist = 4000;
    v.bHasLutCreated = 0;
    v.fFusionMaxDistMM = 0.0f;
    v.fFusionErrorExpandMinTsh = 0.3f;
}

void MFF_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen) {
    auto* blk = static_cast<MFF_GLB_BUFFERS*>(pGlbBuffer);
    if (blk) ReplaceImageBuffer(blk->piBaseFreqExpandTimesImg, blk->iExpandTimesImgLen, blk->uiDynBufferBytes, iImgLen);
}

void MFF_ReleaseGlbBuffers(void** ppGlbBuffer) {
    ReleaseModuleBlock<MFF_GLB_BUFFERS>(ppGlbBuffer, &MFF_GLB_BUFFERS::pfDepthNormLUT,
                                        &MFF_GLB_BUFFERS::piBaseFreqExpandTimesImg);
}

}  // namespace NAMESPACE_CORR
