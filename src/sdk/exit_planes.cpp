/*
 * Converts depth counts to millimetres, widens integer planes to floats and copies planes out,
 * eight or sixteen values at a time with a one-value loop for the remainder. FinishPlanes combines
 * these steps: it cuts the frame into bands, hands them to a team of threads and finishes all
 * planes of a band before that lane takes another. Bands cover disjoint pixel ranges, so the
 * threads share no written element and need no lock.
 */
#include "exit_planes.h"

#include <algorithm>
#include <cstring>

#include "base/lanes.h"
#include "base/simd128.h"

namespace QoSdk {

namespace {

// One pixel: the rule. Converting a value outside 0..65535 (or not a number) to uint16_t would be
// undefined, hence the two comparisons, which a NaN fails both.
uint16_t CountsToMm(uint16_t count, float unitMM) {
    // The product is truncated, not rounded: 1003 counts at a unit of 0.25 make 250.75 and give
    // 250.
    const float mm = static_cast<float>(count) * unitMM;
    return mm >= 65535.0f ? 65535 : (mm > 0.0f ? static_cast<uint16_t>(mm) : 0);
}

// Four pixels: the same single-precision product, comparisons and truncation.
cv::v_int32x4 CountsToMmHalf(cv::v_uint32x4 counts, float unitMM) {
    // The counts were widened from 16 bits, so they stay below 65536 and reading them as signed
    // changes nothing; the float conversion takes signed lanes.
    const cv::v_float32x4 mm = cv::v_cvt_f32(cv::v_reinterpret_as_s32(counts)) * cv::v_setall_f32(unitMM);
    const cv::v_int32x4 top = cv::v_reinterpret_as_s32(mm >= cv::v_setall_f32(65535.0f));
    const cv::v_int32x4 positive = cv::v_reinterpret_as_s32(mm > cv::v_setall_f32(0.0f));
    // Truncating a lane that is too large or not a number gives no usable integer. A NaN fails the
    // positive test and becomes 0 here; a too-large lane is replaced by the last select.
    const cv::v_int32x4 inside = cv::v_select(positive, cv::v_trunc(mm), cv::v_setzero_s32());
    return cv::v_select(top, cv::v_setall_s32(65535), inside);
}

// Eight pixels.
cv::v_uint16x8 CountsToMm(cv::v_uint16x8 counts, float unitMM) {
    cv::v_uint32x4 lo, hi;
    cv::v_expand(counts, lo, hi);
    // The lanes already lie in 0..65535, so this unsigned saturating pack keeps them exactly; a
    // signed pack would clamp at 32767.
    return cv::v_pack_u(CountsToMmHalf(lo, unitMM), CountsToMmHalf(hi, unitMM));
}

// Eight 16-bit values to eight floats at `to`.
void StoreWidened(cv::v_uint16x8 v, float* to) {
    cv::v_uint32x4 lo, hi;
    cv::v_expand(v, lo, hi);
    cv::v_store(to, cv::v_cvt_f32(cv::v_reinterpret_as_s32(lo)));
    cv::v_store(to + 4, cv::v_cvt_f32(cv::v_reinterpret_as_s32(hi)));
}

// Values [from, to) of a plane: blocks of `kLanes` through `block`, then the rest through `one`.
template <uint64_t kLanes, class Block, class One>
void Span(uint64_t from, uint64_t to, Block&& block, One&& one) {
    // Span<8>(0, 20) runs blocks at 0 and 8, then single values 16 to 19, so a block never reaches
    // past `to`.
    uint64_t i = from;
    for (; i + kLanes <= to; i += kLanes) block(i);
    for (; i < to; ++i) one(i);
}

// Pixels of one band of the exit pass; a multiple of 16, so only the last band has a tail.
constexpr uint64_t kBandPixels = 8192;

}  // namespace

void DepthCountsToMillimetres(uint16_t* depth, uint64_t pixels, float unitMM) {
    // Working in place is sound because each block is loaded whole before its result is stored
    // over it.
    Span<8>(
        0, pixels, [&](uint64_t i) { cv::v_store(depth + i, CountsToMm(cv::v_load(depth + i), unitMM)); },
        [&](uint64_t i) { depth[i] = CountsToMm(depth[i], unitMM); });
}

void WidenToFloat(const uint16_t* from, float* to, uint64_t n) {
    Span<8>(
        0, n, [&](uint64_t i) { StoreWidened(cv::v_load(from + i), to + i); },
        [&](uint64_t i) { to[i] = static_cast<float>(from[i]); });
}

void WidenToFloat(const uint8_t* from, float* to, uint64_t n) {
    Span<16>(
        0, n,
        [&](uint64_t i) {
            // Sixteen bytes become two groups of eight 16-bit values, then floats to+i to to+i+15.
            cv::v_uint16x8 lo, hi;
            cv::v_expand(cv::v_load(from + i), lo, hi);
            StoreWidened(lo, to + i);
            StoreWidened(hi, to + i + 8);
        },
        [&](uint64_t i) { to[i] = static_cast<float>(from[i]); });
}

void FinishPlanes(const ExitPlanes& p, uint64_t pixels, float unitMM, const FloatPlanes* floats, int32_t team) {
    float* depthF = floats != nullptr ? floats->depth : nullptr;
    float* ampF = floats != nullptr ? floats->amp : nullptr;
    float* confF = floats != nullptr ? floats->conf : nullptr;
    const auto copy = [](auto* to, const auto* from, uint64_t a, uint64_t b) {
        if (to != nullptr && from != nullptr) std::memcpy(to + a, from + a, (b - a) * sizeof *from);
    };
    // Rounds up: 20000 pixels give 3 bands, the last covering 16384 to 19999. Zero pixels give no
    // band.
    const int bands = static_cast<int>((pixels + kBandPixels - 1) / kBandPixels);
    qo::lanes::ForEach(
        bands, team,
        [&](int band) {
            const uint64_t a = static_cast<uint64_t>(band) * kBandPixels;
            const uint64_t b = std::min(pixels, a + kBandPixels);
            if (p.depth != nullptr && p.depthOut != nullptr) {
                Span<8>(
                    a, b,
                    [&](uint64_t i) {
                        const cv::v_uint16x8 mm = CountsToMm(cv::v_load(p.depth + i), unitMM);
                        cv::v_store(p.depthOut + i, mm);
                        // Uses the millimetres still in the register, so the float plane matches
                        // depthOut without reading it back.
                        if (depthF != nullptr) StoreWidened(mm, depthF + i);
                    },
                    [&](uint64_t i) {
                        const uint16_t mm = CountsToMm(p.depth[i], unitMM);
                        p.depthOut[i] = mm;
                        if (depthF != nullptr) depthF[i] = static_cast<float>(mm);
                    });
            }
            copy(p.ampOut, p.amp, a, b);
            // Unlike `copy`, this tests just the target, so a float plane requested without its
            // source would read through null.
            if (ampF != nullptr) WidenToFloat(p.amp + a, ampF + a, b - a);
            if (confF != nullptr) WidenToFloat(p.conf + a, confF + a, b - a);
            copy(p.grayOut, p.gray, a, b);
            copy(p.bgOut, p.bg, a, b);
            copy(p.flagOut, p.flag, a, b);
        },
        2);
}

}  // namespace QoSdk
