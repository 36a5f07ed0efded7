// Medians of a 640 x 480 frame over the whole image, with the library's team size.
#include <vector>

#include "frame_filter_bench.h"
#include "median_filter.h"
#include "postproc/dynamic_buffers.h"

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
    const auto bytes = qo_pp::GLB_DynBufferBytes(kW, kH);
    std::vector<uint16_t> expand(bytes.pusExpandImgTemp / 2), temp(bytes.pusTemp / 2);
    std::vector<uint8_t> conf(bytes.pucConfidenceTemp);
    std::vector<char> cloud(bytes.pcPointCloudTemp);
    qo_pp::GLB_DYN_BUFFERS bufs{};
    bufs.pusExpandImgTemp = expand.data();
    bufs.pucConfidenceTemp = conf.data();
    bufs.pcPointCloudTemp = cloud.data();
    bufs.pusTemp = temp.data();
    const auto src = Frame<uint16_t>(4000);
    TimeOnFrame(state, src,
                [&](auto* p) { IF_ImageMedianFilter_PP(p, &bufs, kW, kH, kWhole, win, win); });
}
BENCHMARK(BM_Median16_PP)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_Median5Point32(benchmark::State& state) {
    const auto src16 = Frame<uint16_t>(4000);
    const std::vector<int32_t> src(src16.begin(), src16.end());
    TimeOnFrame(state, src, [&](auto* p) { IF_ImageMedianFilter_INT3X3(p, kW, kH, kWhole); });
}
BENCHMARK(BM_Median5Point32)->Unit(benchmark::kMillisecond);

}  // namespace
