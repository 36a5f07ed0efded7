// Median-of-N kernels: 8 pixels through the vector kernel against the same 8 pixels through the
// scalar kernel one at a time (each scalar call on its pixel's values gathered from the lanes).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imgproc/sort_kernels.h"

namespace {

std::vector<uint16_t> Windows(int n, int blocks) {
    std::mt19937 rng(1);
    std::vector<uint16_t> v(static_cast<size_t>(8) * n * blocks);
    for (auto& x : v) x = static_cast<uint16_t>(rng() % 4096);
    return v;
}

constexpr int kBlocks = 1024;

void BM_MedianVector(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const qo::MedianKernels k = qo::SelectMedianKernels(n);
    const std::vector<uint16_t> src = Windows(n, kBlocks);
    // The fixed networks only read their buffer; the selection sort reorders it, so it gets a
    // fresh copy per call.
    std::vector<uint16_t> buf = src;
    const bool reorders = n < 2 || n > 10;
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            uint16_t* block = buf.data() + static_cast<size_t>(8) * n * b;
            if (reorders) std::copy_n(src.begin() + static_cast<size_t>(8) * n * b, 8 * n, block);
            uint16_t out[8];
            cv::v_store(out, k.vector(block, 8 * n));
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks * 8);
}

void BM_MedianScalar(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const qo::MedianKernels k = qo::SelectMedianKernels(n);
    const std::vector<uint16_t> src = Windows(n, kBlocks);
    std::vector<uint16_t> work(n);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            const uint16_t* block = src.data() + static_cast<size_t>(8) * n * b;
            for (int lane = 0; lane < 8; ++lane) {
                for (int j = 0; j < n; ++j) work[j] = block[8 * j + lane];
                k.scalar(work.data(), n);
                benchmark::DoNotOptimize(work[n >> 1]);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlocks * 8);
}

// 3 to 10 take the fixed networks; 25 (a 5 x 5 window) the partial selection sorts.
BENCHMARK(BM_MedianVector)->Arg(3)->Arg(5)->Arg(9)->Arg(10)->Arg(25);
BENCHMARK(BM_MedianScalar)->Arg(3)->Arg(5)->Arg(9)->Arg(10)->Arg(25);

}  // namespace
