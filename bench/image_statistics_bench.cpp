// Statistics of a VGA 16-bit image: whole-image mean and maximum, region mean and deviation of
// the unsaturated pixels, histogram and integral image.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imgproc/image_statistics.h"
#include "imgproc/integral_image.h"
#include "base/team_size.h"
#include "paired_timing.h"

namespace {

// Times the image statistics on one shared image of random 12-bit samples with a flag per pixel.
// Image() builds it once, and Px() and Flags() lend its planes to the benchmarks, which are
// registered together at the end. Most time a single call; BM_MeanAndMaxOfImage times two ways of
// getting the same figures side by side, and BM_IntegralImage varies the number of threads.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixels = kWidth * kHeight;

struct Vga {
    std::vector<uint16_t> px = std::vector<uint16_t>(kPixels);
    std::vector<FLAG_PIXEL> flag = std::vector<FLAG_PIXEL>(kPixels);
    Vga() {
        std::mt19937 rng(2);
        for (auto& p : px) p = static_cast<uint16_t>(rng() % 4096);
        // About one pixel in 16 is flagged, so the selecting functions meet both kinds. The fixed
        // seed makes the data the same in each run.
        for (auto& f : flag) f.ucFlagValue = rng() % 16 == 0 ? 0x02 : 0;
    }
};
const Vga& Image() {
    static const Vga vga;
    return vga;
}
// The cast drops const for the calls' sake. The image is shared, so a function that wrote through
// this pointer would change the input of the benchmarks after it.
uint16_t* Px() { return const_cast<uint16_t*>(Image().px.data()); }
FLAG_PIXEL* Flags() { return const_cast<FLAG_PIXEL*>(Image().flag.data()); }

void BM_MeanOfImage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(IP_CalcMeanOfImage(Px(), kPixels));
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_MaxOfImage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(IP_FindMaxOfImage(Px(), kPixels));
    state.SetItemsProcessed(state.iterations() * kPixels);
}

// Mean and maximum in one pass against the mean and the maximum as two calls, in one loop
// (x_two_calls: best of the two calls / best of the one pass).
void BM_MeanAndMaxOfImage(benchmark::State& state) {
    qo_bench::Best one, two;
    float mean = 0.f;
    uint16_t maxPx = 0;
    for (auto _ : state) {
        // Both ways run in each iteration, so a change in machine load touches both. With bests of
        // 30 and 45 microseconds x_two_calls is 1.5; above 1 the single pass wins.
        one.Add(qo_bench::Seconds([&] { IP_CalcMeanAndMaxOfImage(Px(), kPixels, &mean, &maxPx); }));
        two.Add(qo_bench::Seconds([&] {
            mean = IP_CalcMeanOfImage(Px(), kPixels);
            maxPx = IP_FindMaxOfImage(Px(), kPixels);
        }));
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(maxPx);
    }
    state.counters["ms_one_pass"] = one.s * 1e3;
    state.counters["ms_two_calls"] = two.s * 1e3;
    state.counters["x_two_calls"] = two.s / one.s;
}

void BM_MeanOfRegionSelect(benchmark::State& state) {
    // The corners are inclusive: 539 - 100 + 1 = 440 columns and 419 - 60 + 1 = 360 rows. The item
    // count takes in flagged pixels too.
    const RECT16S r{100, 60, 539, 419};  // 440 x 360
    for (auto _ : state) benchmark::DoNotOptimize(IP_CalcMeanOfImageROI_Select(Px(), Flags(), kWidth, kHeight, r));
    state.SetItemsProcessed(state.iterations() * 440 * 360);
}

void BM_StdOfRegionSelect(benchmark::State& state) {
    const RECT16S r{100, 60, 539, 419};
    for (auto _ : state) benchmark::DoNotOptimize(IP_CalcStdOfImageROI_Select(Px(), Flags(), kWidth, kHeight, r));
    state.SetItemsProcessed(state.iterations() * 440 * 360);
}

void BM_HistogramOfRegion(benchmark::State& state) {
    // One entry for each possible sample, 0 .. 4095.
    std::vector<int> hist(4096);
    for (auto _ : state) {
        IP_CalcHistogramOfImageROI(Px(), kWidth, kHeight, {0, 0, 0, 0}, hist.data(), 4096, 0);
        benchmark::DoNotOptimize(hist.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_IntegralImage(benchmark::State& state) {
    // One row and one column more than the image, hence the row stride of kWidth + 1. The largest
    // possible sum, 307200 * 4095 = 1257984000, still fits an int.
    std::vector<int> grid((kWidth + 1) * (kHeight + 1));
    const int team = state.range(0) == 0 ? qo::TeamSize() : static_cast<int>(state.range(0));
    for (auto _ : state) {
        qo::CalcIntegralImage(Px(), kWidth, kHeight, grid.data(), kWidth + 1, team);
        benchmark::DoNotOptimize(grid.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

BENCHMARK(BM_MeanOfImage);
BENCHMARK(BM_MaxOfImage);
BENCHMARK(BM_MeanAndMaxOfImage);
BENCHMARK(BM_MeanOfRegionSelect);
BENCHMARK(BM_StdOfRegionSelect);
BENCHMARK(BM_HistogramOfRegion);
BENCHMARK(BM_IntegralImage)->Arg(1)->Arg(0)->ArgName("team");  // 0: the library's team size

}  // namespace
