// Lanes of the pixel kernels and the one loop that drives them.
//
// A kernel is written once over a lane type: one pixel in a plain value (F32x1, I32x1) or a
// 128-bit vector of pixels (F32x4, I32x4), with the same static operations and the same
// results for the value ranges their callers state. Every lane type, here or beside a
// kernel, names its pixel count `kLanes`.
//
// The driver: ForBlocksThenTail runs a kernel's vector blocks spread over the team, then its
// scalar tail from the index where the blocks stopped. Work is split into static contiguous
// bands of independent blocks, so results never depend on the team size; a team of one (or
// too little work to share) runs inline on the calling thread, without a parallel region. A
// thread that opted into the process's shared team (shared_team.h) runs its bands there, or
// inline when the team cannot take them (busy, closed at exit, in a child of fork, or capped
// to one thread), and never opens an OpenMP region; any other thread runs them in an OpenMP
// region. Every parallel loop of the libraries goes through these loops, and a band's scratch
// is chosen by its band number, never by a thread number.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/shared_team.h"
#include "base/simd128.h"

namespace qo::lanes {

// Which lanes a kernel runs on. kVector is the library's way: vector blocks, then one lane for
// the rest; kScalarOnly runs every pixel on one lane, the rule the vector blocks must
// reproduce (tests compare the two).
enum class LanePath { kVector, kScalarOnly };

// ---------------------------------------------------------------------------------------------
// Float lanes: IEEE single precision in both, so a row loop instantiated with F32x4 and
// finished with F32x1 gives exactly what F32x1 alone would give.

struct F32x1 {
    static constexpr int kLanes = 1;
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
    static constexpr int kLanes = 4;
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

// ---------------------------------------------------------------------------------------------
// 32-bit integer lanes, wrap-free for the value ranges their callers state.

struct I32x1 {
    static constexpr int kLanes = 1;
    using I = int32_t;
    using Mask = bool;

    static I Set(int32_t v) { return v; }
    static I Load(const int32_t* p) { return *p; }
    static I LoadU16(const uint16_t* p) { return *p; }
    static I Min(I a, I b) { return std::min(a, b); }
    static I Select(Mask m, I a, I b) { return m ? a : b; }
    static Mask Eq(I a, I b) { return a == b; }
    static I Mul(I a, I b) { return a * b; }
    static I Shr(I a, int n) { return a >> n; }  // arithmetic
    // Held to 0..255.
    static void StoreU8Sat(uint8_t* p, I v) { *p = static_cast<uint8_t>(std::clamp(v, 0, 255)); }
};

struct I32x4 {
    static constexpr int kLanes = 4;
    using I = cv::v_int32x4;
    using Mask = cv::v_int32x4;

    static I Set(int32_t v) { return cv::v_setall_s32(v); }
    static I Load(const int32_t* p) { return cv::v_load(p); }
    static I LoadU16(const uint16_t* p) { return cv::v_reinterpret_as_s32(cv::v_load_expand(p)); }
    static I Min(I a, I b) { return cv::v_min(a, b); }
    static I Select(Mask m, I a, I b) { return cv::v_select(m, a, b); }
    static Mask Eq(I a, I b) { return a == b; }
    static I Mul(I a, I b) { return a * b; }
    static I Shr(I a, int n) { return a >> n; }
    // Two saturating packs (32 -> 16 signed, 16 -> 8 unsigned) hold each lane to 0..255.
    static void StoreU8Sat(uint8_t* p, I v) {
        const cv::v_int16x8 s = cv::v_pack(v, v);
        const uint32_t four = cv::v_reinterpret_as_u32(cv::v_pack_u(s, s)).get0();
        std::memcpy(p, &four, sizeof(four));
    }
};

// ---------------------------------------------------------------------------------------------
// Loops.

// Fewer units than this are not worth waking a team for.
inline constexpr int kMinUnitsPerRegion = 64;

// fn(band, bands) for every band of [0, bands) over a team of `team` threads, band 0 on the
// calling thread; `bands` is what the team really got, at most `team`. BandsRun::kAnyOrder: the
// bands are independent, and one thread may run several. kTogether: each band runs on a thread
// of its own, all at once, so they may meet at BandBarrier. A team of one, a call from inside
// a band of the shared team, or an opted-in thread whose team cannot take the run, runs
// fn(0, 1) inline.
template <class Fn>
void RunBands(int team, Fn&& fn, BandsRun how = BandsRun::kAnyOrder) {
    if (team <= 1 || InSharedTeamBand()) {
        fn(0, 1);
        return;
    }
    if (SharedTeamIsMine()) {
        if (!TryRunSharedTeam(team, fn, how)) fn(0, 1);
        return;
    }
#pragma omp parallel num_threads(team)
    fn(omp_get_thread_num(), omp_get_num_threads());
}

// Inside fn of a kTogether RunBands called with `bands`: returns once every band reached it.
inline void BandBarrier(int bands) {
    if (bands <= 1) return;
    if (InSharedTeamBand()) {
        SharedTeamBarrier();
        return;
    }
#pragma omp barrier
}

// body(i) for every i in [0, count), in static contiguous bands over `team` threads. Bodies of
// different i must be independent. A team of one, or fewer than `minUnits` units (big units,
// such as whole images, lower it), runs inline on the calling thread.
template <class Body>
void ForEach(int count, int team, Body&& body, int minUnits = kMinUnitsPerRegion) {
    if (count <= 0) return;
    if (team <= 1 || count < minUnits || InSharedTeamBand()) {
        for (int i = 0; i < count; ++i) body(i);
        return;
    }
    if (SharedTeamIsMine()) {
        auto band = [&](int b, int bands) {
            const int end = static_cast<int>(int64_t{count} * (b + 1) / bands);
            for (int i = static_cast<int>(int64_t{count} * b / bands); i < end; ++i) body(i);
        };
        if (!TryRunSharedTeam(std::min(team, count), band, BandsRun::kAnyOrder)) band(0, 1);
        return;
    }
#pragma omp parallel for num_threads(team) schedule(static)
    for (int i = 0; i < count; ++i) body(i);
}

// body(y) for every row y of [first, last], in static contiguous bands over `team` threads; rows
// must be independent. A team of one runs them inline.
template <class Body>
void ForEachRow(int first, int last, int team, Body&& body) {
    ForEach(last - first + 1, team, [&](int i) { body(first + i); }, 1);
}

// body(band, y) for every row y of [first, last], in static contiguous bands over at most `team`
// threads; `band` (below `team`) picks the band's slice of a scratch buffer, which its rows use
// one after another. Rows must be independent apart from that scratch.
template <class Body>
void ForEachRowOfBand(int first, int last, int team, Body&& body) {
    const int rows = last - first + 1;
    if (rows <= 0) return;
    RunBands(std::min(team, rows), [&](int b, int bands) {
        const int end = first + static_cast<int>(int64_t{rows} * (b + 1) / bands);
        for (int y = first + static_cast<int>(int64_t{rows} * b / bands); y < end; ++y) body(b, y);
    });
}

// Pixels [0, n) of a kernel with both paths: vector(p) for every whole block of kBlock pixels
// starting at p = 0, kBlock, 2 kBlock, ... (none on LanePath::kScalarOnly), then scalar(p) for
// every pixel from where the blocks stopped. Both run through ForEach.
template <int kBlock, class Vector, class Scalar>
void ForBlocksThenTail(int n, int team, LanePath path, Vector&& vector, Scalar&& scalar) {
    static_assert(kBlock > 0);
    if (n <= 0) return;
    const int blocks = path == LanePath::kVector ? n / kBlock : 0;
    ForEach(blocks, team, [&](int b) { vector(b * kBlock); });
    const int from = blocks * kBlock;
    ForEach(n - from, team, [&](int i) { scalar(from + i); });
}

// Runs `op` over [i, end) in steps of Op::kLanes and returns the first index it did not reach,
// so a scalar twin starts exactly where the vector op stopped. Each op type has kLanes and
// operator()(int i) handling elements i .. i + kLanes - 1.
template <class Op>
int Sweep(int i, int end, Op op) {
    for (; i + Op::kLanes <= end; i += Op::kLanes) op(i);
    return i;
}

}  // namespace qo::lanes
