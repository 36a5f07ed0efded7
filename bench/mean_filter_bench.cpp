// Box means of a 640 x 480 frame over the whole image.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "mean_filter.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr RECT16S kWhole{0, 0, kW - 1, kH - 1};

template <class T>
std::vector<T> Frame(int maxValue) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(0, maxValue);
    std::vector<T> img(kW * kH);
    for (auto& p : img) p = static_cast<T>(d(rng));
    return img;
}

void BM_BoxMean16US(benchmark::State& state) {
    const int win = static_cast<int>(state.range(0));
    const auto src = Frame<uint16_t>(4000);
    auto img = src;
    for (auto _ : state) {
        img = src;
        IF_ImageMeanFilter16US(img.data(), kW, kH, kWhole, win, win);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BoxMean16US)->Arg(3)->Arg(21)->Unit(benchmark::kMillisecond);

void BM_BoxMeanFloat(benchmark::State& state) {
    const auto src = Frame<float>(100);
    auto img = src;
    for (auto _ : state) {
        img = src;
        IF_ImageMeanFilterINT(img.data(), kW, kH, kWhole, 3, 3);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_BoxMeanFloat)->Unit(benchmark::kMillisecond);

void BM_SelectedMean8UC(benchmark::State& state) {
    const auto src = Frame<uint8_t>(255);
    auto img = src;
    for (auto _ : state) {
        img = src;
        IF_ImageMeanFilter8UC_Selected(img.data(), kW, kH, kWhole, 3, 3, 0, 256, 1);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_SelectedMean8UC)->Unit(benchmark::kMillisecond);

void BM_RunningMean3x3(benchmark::State& state) {
    const auto src = Frame<uint16_t>(4000);
    auto img = src;
    std::vector<uint16_t> expand((kW + 2) * (kH + 2));
    std::vector<unsigned> colSum(kW + 2);
    uint16_t* rows[3];
    for (auto _ : state) {
        img = src;
        IF_SubImgMeanFilter(img.data(), expand.data(), rows, colSum.data(), kW, kH, kWhole, nullptr);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_RunningMean3x3)->Unit(benchmark::kMillisecond);

}  // namespace
