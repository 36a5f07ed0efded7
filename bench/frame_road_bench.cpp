// One whole qotcorrRunCorrection of a 640 x 480 dual-frequency burst (four phases per frequency,
// 120 and 80 MHz named by each sub-frame's embedded data, no calibration), with every output
// image the library's own and the point cloud on.
#include <benchmark/benchmark.h>

#include "road_bench_burst.h"

namespace {

using qo_test::DualFrequencyCamera;

void BM_RunCorrection_DualFrequency_VGA(benchmark::State& state) {
    DualFrequencyCamera cam;
    unsigned succ = 0, abn = 0;
    for (auto _ : state) {
        qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0);
        benchmark::DoNotOptimize(cam.depth.pcBuffer);
    }
    if (succ != 0) state.SkipWithError("the frame was not corrected");
    state.SetItemsProcessed(state.iterations() * DualFrequencyCamera::kPixels);
}
BENCHMARK(BM_RunCorrection_DualFrequency_VGA)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
