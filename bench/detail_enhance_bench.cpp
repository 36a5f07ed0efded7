// The gray's detail enhancement on a 640 x 480 frame at the scale the denoise step uses
// (weights of 12 bits), vector path against its one-lane twin and against a copy of the image
// in the same loop (counters x_one_lane and x_memcpy: time of the other over the enhancement's).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imgproc/detail_enhance.h"
#include "paired_timing.h"

namespace {

constexpr int kW = 640, kH = 480, kShift = 12, kZ = 1 << kShift;
constexpr RECT16S kWhole{0, 0, kW - 1, kH - 1};

void BM_DetailEnhanceAgainstOneLaneAndCopy(benchmark::State& state) {
    std::mt19937 rng(9);
    std::normal_distribution<double> noise(0.0, 12.0);
    std::vector<uint16_t> img(kW * kH), low(kW * kH), weight(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int i = y * kW + x;
            low[i] = static_cast<uint16_t>(300 + 200 * y / kH + (x > kW / 2 ? 150 : 0));
            img[i] = static_cast<uint16_t>(low[i] + static_cast<int>(noise(rng)));
            // Low weights along the step edge, high on the flat halves.
            const int edge = x > kW / 2 - 4 && x < kW / 2 + 4 ? 1 : 0;
            weight[i] = static_cast<uint16_t>(edge ? rng() % 1500 : kZ - 1 - rng() % 1200);
        }
    std::vector<int> hist(kZ + 1);
    std::vector<uint16_t> map(kZ + 1);
    const IF_ENHANCE_SCRATCH scratch{hist.data(), map.data(), kZ + 1};
    std::vector<uint16_t> a = img, b = img, wa = weight, wb = weight, copy(kW * kH);
    qo_bench::Best vec, one, mem;
    const auto run = [&](std::vector<uint16_t>& out, std::vector<uint16_t>& w, qo::lanes::LanePath path) {
        out = img;
        w = weight;
        return qo_bench::Seconds([&] {
            IF_ImageEnhance(out.data(), low.data(), w.data(), kShift, kW, kH, kWhole, 1.5f, &scratch, path);
        });
    };
    for (auto _ : state) {
        vec.Add(run(a, wa, qo::lanes::LanePath::kVector));
        one.Add(run(b, wb, qo::lanes::LanePath::kScalarOnly));
        mem.Add(qo_bench::Seconds([&] { std::memcpy(copy.data(), img.data(), img.size() * 2); }));
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        benchmark::DoNotOptimize(copy.data());
    }
    if (a != b || wa != wb) state.SkipWithError("lanes disagree");
    state.counters["ms_vector"] = vec.s * 1e3;
    state.counters["x_one_lane"] = one.s / vec.s;
    state.counters["x_memcpy"] = mem.s / vec.s;
}
BENCHMARK(BM_DetailEnhanceAgainstOneLaneAndCopy)->Unit(benchmark::kMillisecond);

}  // namespace
