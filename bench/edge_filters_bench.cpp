// Fly and low-confidence repair, 5 x 5 bilateral and 3 x 3 joint filter on one VGA depth frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imgproc/bilateral_filter.h"
#include "imgproc/repair_filter.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 480;
// The corners are inclusive, so the rectangle ends at 639 and 479 and covers the full frame.
constexpr RECT16S kWhole{0, 0, kW - 1, kH - 1};

// Three planes of kW * kH pixels, row by row, sharing one index per pixel.
struct Frame {
    std::vector<uint16_t> depth;
    std::vector<FLAG_PIXEL> flag;
    std::vector<uint8_t> conf;
};

// A smooth ramp with noise; `markPct` percent of the pixels carry `mark`, a few others 0x08.
Frame MakeFrame(uint8_t mark, int markPct) {
    // Confidence is a flat 80 everywhere, so only depth and flags vary between pixels.
    Frame f{std::vector<uint16_t>(kW * kH), std::vector<FLAG_PIXEL>(kW * kH),
            std::vector<uint8_t>(kW * kH, 80)};
    // A fixed seed gives the same noise and flags on each call with equal arguments, which keeps
    // runs comparable.
    std::mt19937 rng(640);
    std::uniform_int_distribution<int> noise(-20, 20), pct(0, 99);
    for (int i = 0; i < kW * kH; ++i) {
        // Depth stays within 1480 to 2159 (1500 + 0 - 20 up to 1500 + 639 + 20), well inside 16
        // bits. The ramp restarts on every row.
        f.depth[i] = static_cast<uint16_t>(1500 + (i % kW) + noise(rng));
        const int p = pct(rng);
        // One draw from 0 to 99 picks the flag: with markPct 5, 0 to 4 give `mark`, 5 and 6 give
        // 0x08, the rest 0. Even markPct 0 leaves about 2 percent at 0x08.
        f.flag[i].ucFlagValue = p < markPct ? mark : p < markPct + 2 ? 0x08 : 0;
    }
    return f;
}

void BM_RepairFlyPoint(benchmark::State& state) {
    const int r = static_cast<int>(state.range(0));
    Frame f = MakeFrame(0x10, 5);
    // The scratch image has a border of r pixels on each side, 650 x 490 for r = 5, and the flag
    // scratch must match its size.
    std::vector<uint16_t> expImg((kW + 2 * r) * (kH + 2 * r));
    std::vector<FLAG_PIXEL> expFlag(expImg.size());
    // One entry per pixel of the square window: 9, 25 or 121 for the radii 1, 2 and 5.
    std::vector<int> table((2 * r + 1) * (2 * r + 1));
    // Repaired pixels keep their 0x10, so every pass does the same work.
    for (auto _ : state) {
        IF_ImageMaxFilter16US_RepairFlyPoint(f.depth.data(), expImg.data(), f.flag.data(), expFlag.data(),
                                             table.data(), kW, kH, kWhole, r, r);
        benchmark::DoNotOptimize(f.depth.data());
    }
}
BENCHMARK(BM_RepairFlyPoint)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_RepairLowConfi(benchmark::State& state) {
    Frame f = MakeFrame(0x01, 5);
    std::vector<uint16_t> expImg((kW + 2) * (kH + 2));
    std::vector<FLAG_PIXEL> expFlag(expImg.size());
    std::vector<int> table(9);
    for (auto _ : state) {
        // Radius 1 in both directions, matching the one-pixel border and the nine table entries
        // above.
        IF_ImageMaxFilter16US_RepairLowConfi(f.depth.data(), expImg.data(), f.flag.data(), expFlag.data(),
                                             f.conf.data(), table.data(), kW, kH, kWhole, 1, 1, 51);
        benchmark::DoNotOptimize(f.depth.data());
    }
}
BENCHMARK(BM_RepairLowConfi)->Unit(benchmark::kMillisecond);

void BM_Bilateral5x5(benchmark::State& state) {
    const Frame f = MakeFrame(0x40, 2);
    std::vector<uint16_t> depth = f.depth, low(kW * kH), weight(kW * kH), expImg((kW + 4) * (kH + 4));
    std::vector<FLAG_PIXEL> flag = f.flag, expFlag(expImg.size());
    std::vector<int> table(25);
    std::vector<unsigned int> dist(25), gwt(200);
    IF_CalcIntensityGaussianWeightTable(gwt.data(), 200, 40, 4096);
    // Fills the 5 x 5 weights row by row. The shift applies last, after the halving in whole
    // numbers: the centre and its direct neighbours get 4096, the diagonal (1,1) 2048, (2,0) and
    // (2,1) 1024, and the corner (2,2) 256.
    for (int dy = -2, m = 0; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx, ++m) dist[m] = 4096u >> (dx * dx + dy * dy) / 2;
    for (auto _ : state) {
        IF_ImageBilteralFilter(depth.data(), expImg.data(), flag.data(), expFlag.data(), kW, kH, kWhole, 5, 5,
                               table.data(), dist.data(), gwt.data(), 200, 12, low.data(), weight.data());
        benchmark::DoNotOptimize(low.data());
    }
}
BENCHMARK(BM_Bilateral5x5)->Unit(benchmark::kMillisecond);

void BM_Unilateral3x3(benchmark::State& state) {
    const Frame f = MakeFrame(0, 0);
    std::vector<uint16_t> depth = f.depth, low(kW * kH), weight(kW * kH);
    std::vector<int> table(9);
    std::vector<unsigned int> gwt(200);
    IF_CalcIntensityGaussianWeightTable(gwt.data(), 200, 40, 4096);
    for (auto _ : state) {
        // The frame's flags are not passed here, so the 0x08 marks have no effect on this timing.
        IF_ImageUnilateralFilter(depth.data(), nullptr, nullptr, kW, kH, kWhole, 3, 3, table.data(),
                                 gwt.data(), 200, low.data(), weight.data());
        benchmark::DoNotOptimize(low.data());
    }
}
BENCHMARK(BM_Unilateral3x3)->Unit(benchmark::kMillisecond);

}  // namespace
