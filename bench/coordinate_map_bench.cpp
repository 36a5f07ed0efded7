// Output-to-phase map rebuild at VGA size: runs whenever the work geometry changes between
// frames, so it should stay well below a frame time (target: under 0.3 ms for 640 x 480).
#include <benchmark/benchmark.h>

#include <vector>

#include "correction/coordinate_maps.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;

void BM_Out2PhaseMap_UpDownLeftRight(benchmark::State& state) {
    std::vector<int> map(kW * kH);
    for (auto _ : state) {
        NAMESPACE_CORR::GLB_CalcOut2PhaseCoorMap_UpDownLeftRight(map.data(), kW, kH);
        benchmark::DoNotOptimize(map.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Out2PhaseMap_UpDownLeftRight);

void BM_Out2PhaseMap_BinningLeftRight(benchmark::State& state) {
    std::vector<int> map(kW / 2 * kH);
    for (auto _ : state) {
        NAMESPACE_CORR::GLB_CalcOut2PhaseCoorMapByBinning_LeftRight(map.data(), kW, kH, kW / 2, kH);
        benchmark::DoNotOptimize(map.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW / 2 * kH);
}
BENCHMARK(BM_Out2PhaseMap_BinningLeftRight);

}  // namespace
