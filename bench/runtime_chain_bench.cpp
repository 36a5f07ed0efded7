// The whole runtime chain per burst at 640 x 480 dual frequency and the runtime's defaults:
// frame entry, correction worker, post-processing worker, frame exit and float conversion,
// through QoSDKGetPhaseImage. Each stage alone is measured in the same run on a pipeline of its
// own (same configuration files, same burst); the chain's counter "ratio_to_slower_stage" is
// its frame rate over the rate of the slower stage alone. The runtime keeps one frame in flight
// (each call pushes a burst and waits for its own result), so the two stages take turns and the
// ratio stays near slower / (correction + post-processing).
//
// Run with --benchmark_min_time=2 or more on a quiet machine. On a loaded one, set
// OMP_WAIT_POLICY=passive: the libraries' OpenMP teams otherwise spin between regions, and a
// stage stepped on the benchmark's thread then runs many times slower than on a worker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "algo_share.h"
#include "cali_algo.h"
#include "image_buffers.h"
#include "logger.h"
#include "pipeline_owner.h"
#include "pp_algo.h"
#include "qo_sdk.h"
#include "sdk_burst.h"
#include "sdk_config_files.h"
#include "temp_workdir.h"

namespace {

using namespace QoSdk;
using Clock = std::chrono::steady_clock;

constexpr int kW = 640, kH = 480;

// Seconds per frame of each stage alone, from the benchmarks above the chain's.
double gCorrectionSeconds = 0.0;
double gPostProcSeconds = 0.0;

const std::vector<uint16_t>& Burst() {
    static const std::vector<uint16_t> burst = [] {
        qo_test::TofScene scene = qo_test::SdkWall(0.0);
        scene.distanceMM = [](int x, int) { return 500.0 + 3000.0 * x / kW; };
        return qo_test::SdkBurst(scene, kW, kH);
    }();
    return burst;
}

// A configured pipeline whose stages are stepped by hand, on the benchmark's thread.
struct StageRig {
    StageRig() {
        Logger::GetInstance().SetLogLevel("off", true);
        qo_test::WriteSdkConfigFiles(dir.path());
        // The configuration the frame entry runs, without starting the workers.
        FrameProfile profile{};
        profile.fps = 60;
        profile.roi = {kW, kH, 0, 0, 1, 1};
        const AlgoParamsCfgByUser user{0, 0, 3, 0, 0, 3, 1, 0, 0, 4500, dir.path().c_str()};
        ok = owner->FillCameraParas(&user, kDualFreqWorkMode, profile) == STATUS_OK &&
             owner->FillAlgoParas(&user) == STATUS_OK &&
             buffers.AllocImageGroupBuffer(profile, kDualFreqWorkMode, 2) == STATUS_OK;
        std::shared_ptr<ImageBuffer> capture;
        ok = ok && buffers.GetInBufsVector(BUFFER_USE_0, capture) == STATUS_OK;
        if (ok) std::memcpy(capture->raw.data, Burst().data(), Burst().size() * 2);
    }
    ~StageRig() { owner->clear(); }

    // One correction step of the burst in the capture buffer; the corrected frame.
    std::optional<ImageBuffer> Correct() {
        std::shared_ptr<ImageBuffer> capture;
        buffers.GetInBufsVector(BUFFER_USE_0, capture);
        buffers.WaitAndPush_raw(*capture);
        cali.ProcCaliAlgo();
        return buffers.WaitAndPop_cali();
    }

    qo_test::TempWorkDir dir;
    ImageBufferManager buffers;
    AlgoShare share;
    CaliAlgo cali{kCorrectionLibrary, buffers, share};
    PpAlgo pp{kPostProcLibrary, buffers, share};
    std::shared_ptr<algoCommon> owner = std::make_shared<algoCommon>(buffers, cali, pp);
    bool ok = false;
};

StageRig& Rig() {
    static StageRig rig;
    return rig;
}

void BM_CorrectionStageAlone(benchmark::State& state) {
    StageRig& rig = Rig();
    if (!rig.ok) return state.SkipWithError("stage configuration failed");
    for (int i = 0; i < 3; ++i) rig.Correct();  // once-only tables
    const auto start = Clock::now();
    for (auto _ : state) {
        auto frame = rig.Correct();
        if (!frame || frame->stageStatus != 0) return state.SkipWithError("correction failed");
    }
    gCorrectionSeconds = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PostProcStageAlone(benchmark::State& state) {
    StageRig& rig = Rig();
    if (!rig.ok) return state.SkipWithError("stage configuration failed");
    const std::optional<ImageBuffer> corrected = rig.Correct();
    if (!corrected || corrected->stageStatus != 0) return state.SkipWithError("correction failed");
    auto step = [&] {
        rig.buffers.WaitAndPush_cali(*corrected);
        rig.pp.ProcPpAlgo();
        return rig.buffers.WaitAndPop_ppOut();
    };
    for (int i = 0; i < 3; ++i) step();
    const auto start = Clock::now();
    for (auto _ : state) {
        auto result = step();
        if (!result || result->stageStatus != 0) return state.SkipWithError("post-processing failed");
    }
    gPostProcSeconds = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RuntimeChain(benchmark::State& state) {
    qo_test::TempWorkDir dir;
    qo_test::WriteSdkConfigFiles(dir.path());
    QoSDKWrapper* h = nullptr;
    if (!QoSDKCreate(&h) || !QoSDKInit(h, kW, kH) || !QoSDKSetConfig(h, dir.path().c_str()) || !QoSDKStart(h)) {
        QoSDKDestroy(&h);
        return state.SkipWithError("runtime start failed");
    }
    std::vector<float> depth(size_t{kW} * kH), amp(depth.size()), conf(depth.size());
    auto frame = [&] { return QoSDKGetPhaseImage(h, Burst().data(), depth.data(), amp.data(), conf.data()); };
    for (int i = 0; i < 3; ++i) frame();
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!frame()) {
            QoSDKDestroy(&h);
            return state.SkipWithError("frame failed");
        }
    }
    const double chainSeconds = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
    QoSDKDestroy(&h);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    const double slower = std::max(gCorrectionSeconds, gPostProcSeconds);
    if (slower > 0) state.counters["ratio_to_slower_stage"] = slower / chainSeconds;
}

}  // namespace

// Registration order is run order: the stages first, so the chain can be held against them.
BENCHMARK(BM_CorrectionStageAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostProcStageAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RuntimeChain)->Unit(benchmark::kMillisecond)->UseRealTime();
