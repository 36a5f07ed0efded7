// Medians of a 640 x 480 frame over the whole image, with the library's team size.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "median_filter.h"
#include "postproc/dynamic_buffers.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr RECT16S kWhole{0, 0, kW - 1, kH - 1};

std::vector<uint16_t> Frame() {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(0, 4000);
    std::vector<uint16_t> img(kW * kH);
    for (auto& p : img) p = static_cast<uint16_t>(d(rng));
    return img;
}

void BM_Median16(benchmark::State& state) {
    const int win = static_cast<int>(state.range(0));
    const auto src = Frame();
    auto img = src;
    for (auto _ : state) {
        img = src;
        IF_ImageMedianFilter(img.data(), kW, kH, kWhole, win, win);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Median16)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Median16_PP(benchmark::State& state) {
    const int win = static_cast<int>(state.range(0));
    const auto bytes = qo_pp::GLB_DynBufferBytes(kW, kH);
    std::vector<uint16_t> expand(bytes.pusExpandImgTemp / 2), temp(bytes.pusTemp / 2);
    std::vector<uint8_t> conf(bytes.pucConfidenceTemp);
    std::vector<char> cloud(bytes.pcPointCloudTemp);
    qo_pp::GLB_DYN_BUFFERS bufs{};
    bufs.pusExpandImgTemp = expand.data();
    bufs.pucConfidenceTemp = conf.data();
    bufs.pcPointCloudTemp = cloud.data();
    bufs.pusTemp = temp.data();
    const auto src = Frame();
    auto img = src;
    for (auto _ : state) {
        img = src;
        IF_ImageMedianFilter_PP(img.data(), &bufs, kW, kH, kWhole, win, win);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Median16_PP)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Median5Point32(benchmark::State& state) {
    const auto src16 = Frame();
    const std::vector<int32_t> src(src16.begin(), src16.end());
    auto img = src;
    for (auto _ : state) {
        img = src;
        IF_ImageMedianFilter_INT3X3(img.data(), kW, kH, kWhole);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_Median5Point32)->Unit(benchmark::kMillisecond);

}  // namespace
