// The 240 x 180 device's own depth computation (four phase planes to depth, amplitude and
// confidence) and its raw-plane interleave, on one core.
//
// The machine is shared, so the figures that count are ratios taken in one loop: each frame is
// paired with a memcpy of the same burst (x_memcpy = best frame / best memcpy); the depth frame
// also with a plain C loop of the float atan2 and double square root per pixel that it replaces
// (x_plain_loop = best plain loop / best frame). fps is the best frame's rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <type_traits>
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

// The frame, a memcpy of its burst and, when given, the plain loop it is held against.
template <class Frame, class Plain = std::nullptr_t>
void Paired(benchmark::State& state, Frame&& frame, Plain&& plain = nullptr) {
    const std::vector<uint8_t> burst = RandomBurst();
    std::vector<uint8_t> copy(kBurstBytes, 1);
    Best best, memcpyBest, plainBest;
    for (auto _ : state) {
        const double tc = Seconds([&] {
            std::memcpy(copy.data(), burst.data(), kBurstBytes);
            benchmark::ClobberMemory();
        });
        const double tf = Seconds([&] {
            if (frame(burst) != 1) state.SkipWithError("the frame was refused");
            benchmark::ClobberMemory();
        });
        if constexpr (!std::is_same_v<std::decay_t<Plain>, std::nullptr_t>) {
            plainBest.Add(Seconds([&] {
                plain(burst);
                benchmark::ClobberMemory();
            }));
        }
        state.SetIterationTime(tf);
        best.Add(tf);
        memcpyBest.Add(tc);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
    state.counters["fps"] = 1.0 / best.s;
    state.counters["x_memcpy"] = best.s / memcpyBest.s;
    if constexpr (!std::is_same_v<std::decay_t<Plain>, std::nullptr_t>) state.counters["x_plain_loop"] = plainBest.s / best.s;
}

// The long range's depth as a plain C loop: per pixel the four converted samples, float
// std::atan2 wrapped to [0, 2 pi), and the double square root of the squared length.
void PlainLoop(const uint8_t* burst, float* depth, float* amplitude, float* confidence) {
    const auto sample = [&](int k, std::size_t i) {
        uint16_t v;
        std::memcpy(&v, burst + (k * kPixels + i) * sizeof(uint16_t), sizeof v);
        return static_cast<int32_t>(Velmora::convertHqvgaSample(v, 0));
    };
    const float metresPerRadian = 300000000.0f / (12.566371f * VelmoraDeviceHQVGA::kLongRangeHz);
    for (std::size_t i = 0; i < kPixels; ++i) {
        const int32_t re = sample(3, i) - sample(1, i), im = sample(2, i) - sample(0, i);
        float phase = std::atan2(static_cast<float>(im), static_cast<float>(re));
        if (phase < 0.0f) phase += 6.2831855f;
        depth[i] = phase * metresPerRadian * 1000.0f;
        const auto half = static_cast<float>(std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im) * 0.5);
        amplitude[i] = half;
        confidence[i] = half;
    }
}

void BM_HqvgaDepth(benchmark::State& state) {
    VelmoraDeviceHQVGA device(Velmora::BoardType::UNKNOWN);
    std::vector<float> depth(kPixels), amplitude(kPixels), confidence(kPixels);
    std::vector<float> plainDepth(kPixels), plainAmplitude(kPixels), plainConfidence(kPixels);
    Paired(
        state, [&](const std::vector<uint8_t>& burst) { return device.getPhaseImage(burst, depth, amplitude, confidence); },
        [&](const std::vector<uint8_t>& burst) {
            PlainLoop(burst.data(), plainDepth.data(), plainAmplitude.data(), plainConfidence.data());
        });
    // The two share the amplitude bit for bit and the depth to well within a hundredth of a millimetre.
    if (amplitude != plainAmplitude) state.SkipWithError("the amplitude differs from the plain loop's");
    for (std::size_t i = 0; i < kPixels; ++i) {
        if (std::abs(depth[i] - plainDepth[i]) > 0.01f) {
            state.SkipWithError("the depth differs from the plain loop's");
            break;
        }
    }
}
BENCHMARK(BM_HqvgaDepth)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);

void BM_HqvgaRawInterleave(benchmark::State& state) {
    VelmoraDeviceHQVGA device(Velmora::BoardType::UNKNOWN);
    std::vector<int16_t> raw(kPixels * VelmoraDeviceHQVGA::kPhases);
    Paired(state, [&](const std::vector<uint8_t>& burst) { return device.getRawImages(burst, raw); });
}
BENCHMARK(BM_HqvgaRawInterleave)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(1.0);

}  // namespace
