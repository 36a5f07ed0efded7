// One whole qotcorrRunCorrection of a 640 x 480 dual-frequency burst (four phases per frequency,
// 120 and 80 MHz named by each sub-frame's embedded data, no calibration), with every output
// image the library's own and the point cloud on.
//
// The machine this runs on is shared, so the figures that count are ratios measured in one
// loop: each frame is paired with a memcpy of the same burst (x_memcpy = best frame / best
// memcpy), and the two-team case alternates frames of one and two threads (x_team1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/team_size.h"
#include "paired_timing.h"
#include "road_bench_burst.h"

namespace {

using qo_bench::Best;
using qo_bench::Seconds;
using qo_test::DualFrequencyCamera;

// Frames of the camera on a team of `team`, each paired with a memcpy of the burst. Counters:
// ms_per_frame (best), memcpy_ms (best) and x_memcpy, their ratio.
void FramesAgainstMemcpy(benchmark::State& state, DualFrequencyCamera& cam, int team) {
    qo::SetTeamSizeForThisThread(team);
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

// One frame on a team of state.range(0).
void BM_RunCorrection_DualFrequency_VGA(benchmark::State& state) {
    DualFrequencyCamera cam;
    FramesAgainstMemcpy(state, cam, static_cast<int>(state.range(0)));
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

// The same frame with the wiggling, temperature and offset calibration on (the driver's
// defaults switch them on), on one thread.
void BM_RunCorrection_DualFrequency_VGA_Calibrated(benchmark::State& state) {
    const std::vector<uint8_t> cali = qo_test::RoadBenchCalibration();
    DualFrequencyCamera cam(&cali);
    FramesAgainstMemcpy(state, cam, 1);
}
BENCHMARK(BM_RunCorrection_DualFrequency_VGA_Calibrated)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// The same frame from a sensor mirrored both ways (the embedded data says so), on one thread:
// the depth is read through the output-to-phase map.
void BM_RunCorrection_DualFrequency_VGA_Mirrored(benchmark::State& state) {
    DualFrequencyCamera cam;
    const int subFrames = qotcorrGetUsecaseImagesCnt(CORR_USECASE_ID_DF, 4);
    for (int k = 0; k < subFrames; ++k) {
        uint16_t* ebd = cam.burst.data() + static_cast<size_t>(k) * DualFrequencyCamera::kSubFrameWords +
                        DualFrequencyCamera::kPixels;
        NAMESPACE_CORR::EMBEDDED_DATA_t rec;
        std::memcpy(&rec, ebd, sizeof rec);
        rec.MirrorConfig.bits.v_mirror = 1;
        rec.MirrorConfig.bits.h_mirror = 1;
        std::memcpy(ebd, &rec, sizeof rec);
    }
    FramesAgainstMemcpy(state, cam, 1);
}
BENCHMARK(BM_RunCorrection_DualFrequency_VGA_Mirrored)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

}  // namespace
