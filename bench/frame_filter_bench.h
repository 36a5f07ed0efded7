// Shared by the filter benchmarks: a random 640 x 480 frame and a loop that filters a fresh copy
// of it per iteration (the copy is part of the time).
#pragma once

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "qo_types.h"

namespace bench_frame {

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

template <class T, class Filter>
void TimeOnFrame(benchmark::State& state, const std::vector<T>& src, Filter filter) {
    auto img = src;
    for (auto _ : state) {
        img = src;
        filter(img.data());
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace bench_frame
