// Box means of a 640 x 480 frame over the whole image.
#include <vector>

#include "frame_filter_bench.h"
#include "mean_filter.h"

namespace {

using namespace bench_frame;

// Times box means for 16-bit, float and 8-bit pixels, and a 3 x 3 mean that works in buffers lent
// by the caller. Each benchmark makes its source with Frame and hands TimeOnFrame a lambda that
// filters the plane it is given.
void BM_BoxMean16US(benchmark::State& state) {
    const int win = static_cast<int>(state.range(0));
    const auto src = Frame<uint16_t>(4000);
    TimeOnFrame(state, src, [&](auto* p) { IF_ImageMeanFilter16US(p, kW, kH, kWhole, win, win); });
}
BENCHMARK(BM_BoxMean16US)->Arg(3)->Arg(21)->Unit(benchmark::kMillisecond);

void BM_BoxMeanFloat(benchmark::State& state) {
    const auto src = Frame<float>(100);
    TimeOnFrame(state, src, [&](auto* p) { IF_ImageMeanFilterINT(p, kW, kH, kWhole, 3, 3); });
}
BENCHMARK(BM_BoxMeanFloat)->Unit(benchmark::kMillisecond);

void BM_SelectedMean8UC(benchmark::State& state) {
    const auto src = Frame<uint8_t>(255);
    TimeOnFrame(state, src, [&](auto* p) {
        IF_ImageMeanFilter8UC_Selected(p, kW, kH, kWhole, 3, 3, 0, 256, 1);
    });
}
BENCHMARK(BM_SelectedMean8UC)->Unit(benchmark::kMillisecond);

void BM_RunningMean3x3(benchmark::State& state) {
    const auto src = Frame<uint16_t>(4000);
    // Room for the frame with a border of one pixel, 642 x 482, and one sum per bordered column.
    // Allocated out here, the scratch buffers add nothing to the timed call.
    std::vector<uint16_t> expand((kW + 2) * (kH + 2));
    std::vector<unsigned> colSum(kW + 2);
    uint16_t* rows[3];
    TimeOnFrame(state, src, [&](auto* p) {
        IF_SubImgMeanFilter(p, expand.data(), rows, colSum.data(), kW, kH, kWhole, nullptr);
    });
}
BENCHMARK(BM_RunningMean3x3)->Unit(benchmark::kMillisecond);

}  // namespace
