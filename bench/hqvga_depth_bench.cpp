// The 240 x 180 device's own depth computation (four phase planes to depth, amplitude and
// confidence) and its raw-plane interleave, on one core.
//
// The machine is shared, so the figures that count are ratios taken in one loop: each frame is
// paired with a memcpy of the same burst (x_memcpy = best frame / best memcpy); fps is the best
// frame's rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "device_hqvga.h"
#include "paired_timing.h"

namespace {

using Velmora::VelmoraDeviceHQVGA;
using qo_bench::Best;
using qo_bench::Seconds;
constexpr std::size_t kPixels = VelmoraDeviceHQVGA::kPixels;
constexpr std::size_t kBurstBytes = kPixels * VelmoraDeviceHQVGA::kPhases * sizeof(uint16_t);

// Random 11-bit phase samples: every pixel takes a different arctangent.
std::vector<uint8_t> RandomBurst() {
    std::vector<uint8_t> burst(kBurstBytes);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 0x7FF);
    for (std::size_t i = 0; i < burst.size(); i += 2) {
        const auto v = static_cast<uint16_t>(d(rng));
        std::memcpy(&burst[i], &v, 2);
    }
    return burst;
}

template <class Frame>
void Paired(benchmark::State& state, Frame&& frame) {
    const std::vector<uint8_t> burst = RandomBurst();
    std::vector<uint8_t> copy(kBurstBytes, 1);
    Best best, memcpyBest;
    for (auto _ : state) {
        const double tc = Seconds([&] {
            std::memcpy(copy.data(), burst.data(), kBurstBytes);
            benchmark::ClobberMemory();
        });
        const double tf = Seconds([&] {
            if (frame(burst) != 1) state.SkipWithError("the frame was refused");
            benchmark::ClobberMemory();
        });
        state.SetIterationTime(tf);
        best.Add(tf);
        memcpyBest.Add(tc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
    state.counters["fps"] = 1.0 / best.s;
    state.counters["x_memcpy"] = best.s / memcpyBest.s;
}

void BM_HqvgaDepth(benchmark::State& state) {
    VelmoraDeviceHQVGA device(Velmora::BoardType::UNKNOWN);
    std::vector<float> depth(kPixels), amplitude(kPixels), confidence(kPixels);
    Paired(state, [&](const std::vector<uint8_t>& burst) {
        return device.getPhaseImage(burst, depth, amplitude, confidence);
    });
}
BENCHMARK(BM_HqvgaDepth)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);

void BM_HqvgaRawInterleave(benchmark::State& state) {
    VelmoraDeviceHQVGA device(Velmora::BoardType::UNKNOWN);
    std::vector<int16_t> raw(kPixels * VelmoraDeviceHQVGA::kPhases);
    Paired(state, [&](const std::vector<uint8_t>& burst) { return device.getRawImages(burst, raw); });
}
BENCHMARK(BM_HqvgaRawInterleave)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);

}  // namespace
