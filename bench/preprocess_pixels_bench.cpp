// Input preparation of one 640 x 480 sub-frame: byte swap, background-phase subtraction,
// zero-level coding, mirroring and the binning copy.
#include <benchmark/benchmark.h>

#include <vector>

#include "correction/preprocess_pixels.h"

using namespace NAMESPACE_CORR;

namespace {

// Each benchmark fills its planes before the loop and makes one kernel call per iteration, so
// setup stays out of the time. Four of the kernels work in place on a plane that is not reloaded,
// so later iterations start from what the earlier ones left; only the binning copy writes to a
// separate output.
constexpr int kW = 640;
constexpr int kH = 480;

std::vector<uint16_t> Plane(uint16_t seed) {
    std::vector<uint16_t> v(kW * kH);
    // The ramp wraps at 16 bits: with seed 1, element 2114 is 65535 and element 2115 is 30.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(seed + i * 31);
    return v;
}

void BM_SwapShift(benchmark::State& state) {
    auto img = Plane(1);
    for (auto _ : state) {
        PRE_SwapImageValueHighLow8Bits(img.data(), kW * kH, 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_SwapShift);

void BM_SubBgPhase(benchmark::State& state) {
    auto phase = Plane(1);
    // Seeds 1 and 7 make the background differ from the starting phase by 6 counts at each pixel,
    // modulo 65536.
    const auto bg = Plane(7);
    for (auto _ : state) {
        PRE_PhaseSubBgPhase(phase.data(), bg.data(), kW * kH, kSubBgPhaseZeroValue);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_SubBgPhase);

void BM_InvertZeroValue(benchmark::State& state) {
    auto img = Plane(3);
    for (auto _ : state) {
        PRE_InvertImageValues(img.data(), kW * kH, 2048, 0);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_InvertZeroValue);

void BM_FlipInPlace(benchmark::State& state) {
    auto img = Plane(5);
    // The mirror mode travels as the integer argument registered below, which gives one result per
    // mode.
    const auto mode = static_cast<CORR_PIXEL_MIRROR_MODE>(state.range(0));
    for (auto _ : state) {
        PRE_FlipImageItself(img.data(), kW, kH, mode);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_FlipInPlace)->Arg(CORR_PIXEL_MIRROR_UD)->Arg(CORR_PIXEL_MIRROR_LR)->Arg(CORR_PIXEL_MIRROR_UDLR);

void BM_BinningCopy(benchmark::State& state) {
    const auto in = Plane(9);
    std::vector<uint16_t> out(kW / 2 * kH);
    for (auto _ : state) {
        PRE_ProcessImageIn2Out(in.data(), kW, kH, out.data(), kW / 2, kH, CORR_PIXEL_MIRROR_OFF,
                               CORR_PIXEL_BINNING_1x2);
        benchmark::ClobberMemory();
    }
    // Counts output pixels, 153600 per iteration against 307200 in the other benchmarks, so equal
    // times show half the rate here.
    state.SetItemsProcessed(state.iterations() * kW / 2 * kH);
}
BENCHMARK(BM_BinningCopy);

}  // namespace
