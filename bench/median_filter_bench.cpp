// Medians of a 640 x 480 frame over the whole image, with the library's team size.
#include <vector>

#include "frame_filter_bench.h"
#include "median_filter.h"

namespace {

using namespace bench_frame;

void BM_Median16(benchmark::State& state) {
    const int win = static_cast<int>(state.range(0));
    const auto src = Frame<uint16_t>(4000);
    TimeOnFrame(state, src, [&](auto* p) { IF_ImageMedianFilter(p, kW, kH, kWhole, win, win); });
}
BENCHMARK(BM_Median16)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Median16_PP(benchmark::State& state) {
    const int win = static_cast<int>(state.range(0));
    // Planes of the sizes the post-processing handle lends: copy with a 10-pixel border, one
    // byte per pixel for the table, 16 per pixel for the window values.
    const std::size_t n = std::size_t{kW} * kH;
    std::vector<uint16_t> expand(2 * std::size_t{kW + 20} * (kH + 20));
    std::vector<uint8_t> conf(n);
    std::vector<char> cloud(16 * n);
    const IF_MEDIAN_SCRATCH bufs{expand.data(), expand.size() * 2, conf.data(), conf.size(),
                                 cloud.data(), cloud.size()};
    const auto src = Frame<uint16_t>(4000);
    TimeOnFrame(state, src,
                [&](auto* p) { IF_ImageMedianFilter_PP(p, &bufs, kW, kH, kWhole, win, win); });
}
BENCHMARK(BM_Median16_PP)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

// On a team of state.range(0) threads.
void BM_Median5Point32(benchmark::State& state) {
    const auto src16 = Frame<uint16_t>(4000);
    const std::vector<int32_t> src(src16.begin(), src16.end());
    const int team = static_cast<int>(state.range(0));
    TimeOnFrame(state, src, [&](auto* p) { IF_ImageMedianFilter_INT3X3(p, kW, kH, kWhole, team); });
}
BENCHMARK(BM_Median5Point32)->ArgName("team")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
