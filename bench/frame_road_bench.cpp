// One whole qotcorrRunCorrection of a 640 x 480 dual-frequency burst (four phases per frequency,
// 120 and 80 MHz named by each sub-frame's embedded data, no calibration), with every output
// image the library's own and the point cloud on.
//
// The machine this runs on is shared, so the figures that count are ratios measured in one
// loop: each frame is paired with a memcpy of the same burst (x_memcpy = best frame / best
// memcpy), and the two-team case alternates frames of one and two threads (x_team1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/team_size.h"
#include "cali_block_builder.h"
#include "road_bench_burst.h"
#include "paired_timing.h"

namespace {

using qo_test::DualFrequencyCamera;
using qo_bench::Best;
using qo_bench::Seconds;

// One frame on a team of state.range(0), paired with a memcpy of the burst.
void BM_RunCorrection_DualFrequency_VGA(benchmark::State& state) {
    qo::SetTeamSizeForThisThread(static_cast<int>(state.range(0)));
    DualFrequencyCamera cam;
    const size_t burstBytes = cam.burst.size() * sizeof(uint16_t);
    std::vector<char> copy(burstBytes, 1);
    unsigned succ = 0, abn = 0;
    Best frame, memcpyBest;
    for (auto _ : state) {
        const double tc = Seconds([&] {
            std::memcpy(copy.data(), cam.burst.data(), burstBytes);
            benchmark::ClobberMemory();
        });
        const double tf = Seconds([&] { qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0); });
        benchmark::DoNotOptimize(cam.depth.pcBuffer);
        state.SetIterationTime(tf);
        frame.Add(tf);
        memcpyBest.Add(tc);
    }
    qo::SetTeamSizeForThisThread(0);
    if (succ != 0) state.SkipWithError("the frame was not corrected");
    state.SetItemsProcessed(state.iterations() * DualFrequencyCamera::kPixels);
    state.counters["ms_per_frame"] = frame.s * 1e3;
    state.counters["memcpy_ms"] = memcpyBest.s * 1e3;
    state.counters["x_memcpy"] = frame.s / memcpyBest.s;
}
BENCHMARK(BM_RunCorrection_DualFrequency_VGA)
    ->ArgName("team")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// Frames on one and on two threads, alternating; x_team1 = best on one / best on two.
void BM_RunCorrection_TwoTeamsAgainstOne(benchmark::State& state) {
    DualFrequencyCamera cam;
    unsigned succ = 0, abn = 0;
    Best one, two;
    for (auto _ : state) {
        qo::SetTeamSizeForThisThread(1);
        one.Add(Seconds([&] { qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0); }));
        qo::SetTeamSizeForThisThread(2);
        two.Add(Seconds([&] { qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0); }));
        benchmark::DoNotOptimize(cam.depth.pcBuffer);
    }
    qo::SetTeamSizeForThisThread(0);
    if (succ != 0) state.SkipWithError("the frame was not corrected");
    state.counters["ms_team1"] = one.s * 1e3;
    state.counters["ms_team2"] = two.s * 1e3;
    state.counters["x_team1"] = one.s / two.s;
}
BENCHMARK(BM_RunCorrection_TwoTeamsAgainstOne)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A 640 x 480 calibration of both frequencies with a fitted wiggling curve, a sensor drift and
// sixteen column offsets.
std::vector<uint8_t> RoadCalibration() {
    qo_test::CaliBlockBuilder b(qo_test::CaliLayout::V3_1, {120, 80});
    b.caliWidth = b.rawWidth = DualFrequencyCamera::kWidth;
    b.caliHeight = b.rawHeight = DualFrequencyCamera::kHeight;
    b.maxFreqMHz = 960.0f;
    const std::vector<float> fit = {0.009f, 60.0f, 0.0f, 40.0f, 0.0f, 10.0f, 0.05f, 0.0f};
    std::vector<float> blocks(16);
    for (int k = 0; k < 16; ++k) blocks[k] = 0.25f * k;
    for (int j = 0; j < b.F(); ++j) {
        b.Payload(b.WIG(j), qo_test::WIGFitPayload(false, 0.0f, 2, static_cast<unsigned>(fit.size()), fit));
        b.Payload(b.T(j), qo_test::TPayload(false, 1, 0, 35.0f, 0.0f, 0.0f, 1, {10.0f, 0.0f}));
        b.Payload(b.OFS(j), qo_test::OFSPayload(false, 2.0f, blocks));
    }
    return b.Build();
}

// The same frame with the wiggling, temperature and offset calibration on (the driver's
// defaults switch them on). Counters: milliseconds per frame and its ratio to a memcpy of the
// burst's bytes timed in the same process.
void BM_RunCorrection_DualFrequency_VGA_Calibrated(benchmark::State& state) {
    const std::vector<uint8_t> cali = RoadCalibration();
    DualFrequencyCamera cam(&cali);
    unsigned succ = 0, abn = 0;
    using Clock = std::chrono::steady_clock;
    double frameSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        qotcorrRunCorrection(cam.handle, &cam.in, &cam.out, &succ, &abn, 0);
        frameSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(cam.depth.pcBuffer);
    }
    if (succ != 0) state.SkipWithError("the frame was not corrected");

    std::vector<uint16_t> copy(cam.burst.size());
    constexpr int kCopies = 50;
    const auto c0 = Clock::now();
    for (int i = 0; i < kCopies; ++i) {
        std::memcpy(copy.data(), cam.burst.data(), cam.burst.size() * sizeof(uint16_t));
        benchmark::ClobberMemory();
    }
    const double copySeconds = std::chrono::duration<double>(Clock::now() - c0).count() / kCopies;
    const double frameMs = state.iterations() > 0 ? 1000.0 * frameSeconds / static_cast<double>(state.iterations()) : 0;
    state.counters["ms_per_frame"] = frameMs;
    state.counters["ratio_to_burst_memcpy"] = copySeconds > 0 ? frameMs / (1000.0 * copySeconds) : 0;
    state.SetItemsProcessed(state.iterations() * DualFrequencyCamera::kPixels);
}
BENCHMARK(BM_RunCorrection_DualFrequency_VGA_Calibrated)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
