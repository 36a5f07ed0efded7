// The whole runtime chain per burst at 640 x 480 dual frequency and the runtime's settings:
// frame entry, correction worker, post-processing worker, frame exit and float planes, through
// QoSDKGetPhaseImage. Each stage alone is measured in the same run on a pipeline of its own
// (same configuration files, same burst); the chain's counter "ratio_to_slower_stage" is its
// frame rate over the rate of the slower stage alone. The runtime keeps one frame in flight
// (each call pushes a burst and waits for its own result), so the two stages take turns and the
// ratio stays near slower / (correction + post-processing); "ratio_to_stage_sum" holds the chain
// against that bound, (correction + post-processing) / chain, which only the frame entry's copy,
// the hand-overs and the frame exit's pass keep below 1.
//
// Two more ratios, each against a baseline in the same loop:
// - BM_RuntimeOutsideTheStages: the time of a frame outside the two library calls (entry copy,
//   hand-overs, the exit's pass) over one memcpy of the burst on one thread ("x_memcpy", medians
//   of both). Run it on the processors to compare, e.g. taskset -c 2 and taskset -c 2,3.
// - BM_RuntimeChainOnCores: frames on a pipeline whose threads run on one processor and on one
//   whose threads run on all the process's processors, in alternating runs ("x_one_core" = median
//   on one / median on all; "x_one_core_best" the same of the best frames). Run it on the processors to
//   compare, e.g. taskset -c 2-5; set OMP_WAIT_POLICY=passive to compare the waiting policies
//   (the OpenMP runtime reads it at start).
//
// Run with --benchmark_min_time=2 or more on a quiet machine. The stages alone run on the
// benchmark's thread with the team they get on their workers (every processor of the process,
// on the process's shared team of helper threads). The one-processor pipeline of
// BM_RuntimeChainOnCores runs every region inline, so while the other is measured it has no
// threads that wait for work, spinning or asleep.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "algo_share.h"
#include "cali_algo.h"
#include "cpu_affinity.h"
#include "image_buffers.h"
#include "logger.h"
#include "pipeline_owner.h"
#include "pp_algo.h"
#include "paired_timing.h"
#include "qo_sdk.h"
#include "runtime_team.h"
#include "sdk_handle.h"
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
    const RuntimeTeamScope team;  // the team the stage gets on its worker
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
    const RuntimeTeamScope team;  // the team the stage gets on its worker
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
    if (gCorrectionSeconds > 0 && gPostProcSeconds > 0) {
        state.counters["ratio_to_stage_sum"] = (gCorrectionSeconds + gPostProcSeconds) / chainSeconds;
    }
}

// Nanoseconds spent inside the two library calls, summed over both workers.
std::atomic<int64_t> gLibraryNs{0};

void TimedRunCorrection(void* h, CORR_INDATAS* in, CORR_OUTDATAS* out, unsigned int* s, unsigned int* a,
                        unsigned char log) {
    const auto t0 = Clock::now();
    qotcorrRunCorrection(h, in, out, s, a, log);
    gLibraryNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

void TimedRunPostProcess(void* h, PP_DATAS* d, unsigned int* s, unsigned int* a, unsigned char log) {
    const auto t0 = Clock::now();
    qotppRunPostProcess(h, d, s, a, log);
    gLibraryNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

const CorrectionLibrary kTimedCorrection = {
    qotcorrInit,       qotcorrSetDynamicConfig,    TimedRunCorrection,     qotcorrRelease,
    qotcorrGetVersion, qotcorrGetUsecaseImagesCnt, qotcorrdSetMonitorPoint,
};
const PostProcLibrary kTimedPostProc = {
    qotppInit, qotppSetDynamicConfig, TimedRunPostProcess, qotppRelease, qotppGetVersion,
};

// A started pipeline of its own (buffers, stages, owner and handle) over the timed libraries.
// Its workers take the processors of the thread that builds it.
struct OwnPipeline {
    OwnPipeline() {
        Logger::GetInstance().SetLogLevel("off", true);
        qo_test::WriteSdkConfigFiles(dir.path());
        ok = handle.init(kW, kH) && handle.setConfig(dir.path().c_str()) && handle.start();
    }
    bool Frame() { return handle.getPhaseImage(Burst().data(), depth.data(), amp.data(), conf.data()); }

    qo_test::TempWorkDir dir;
    ImageBufferManager buffers;
    AlgoShare share;
    CaliAlgo cali{kTimedCorrection, buffers, share};
    PpAlgo pp{kTimedPostProc, buffers, share};
    QoSDKWrapper handle{std::make_shared<algoCommon>(buffers, cali, pp)};
    std::vector<float> depth = std::vector<float>(size_t{kW} * kH), amp = depth, conf = depth;
    bool ok = false;
};

void BM_RuntimeOutsideTheStages(benchmark::State& state) {
    OwnPipeline pipe;
    if (!pipe.ok) return state.SkipWithError("runtime start failed");
    const size_t burstBytes = Burst().size() * sizeof(uint16_t);
    std::vector<uint16_t> copy(Burst().size(), 1);
    for (int i = 0; i < 3; ++i) pipe.Frame();
    std::vector<double> outside, memcpyS, frameS;
    for (auto _ : state) {
        auto t0 = Clock::now();
        std::memcpy(copy.data(), Burst().data(), burstBytes);
        benchmark::ClobberMemory();
        memcpyS.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        const int64_t libraryBefore = gLibraryNs.load();
        t0 = Clock::now();
        if (!pipe.Frame()) return state.SkipWithError("frame failed");
        const double frame = std::chrono::duration<double>(Clock::now() - t0).count();
        frameS.push_back(frame);
        outside.push_back(frame - 1e-9 * static_cast<double>(gLibraryNs.load() - libraryBefore));
    }
    state.counters["processors"] = omp_get_num_procs();
    state.counters["ms_frame"] = 1e3 * qo_bench::Median(frameS);
    state.counters["ms_outside"] = 1e3 * qo_bench::Median(outside);
    state.counters["ms_memcpy"] = 1e3 * qo_bench::Median(memcpyS);
    state.counters["x_memcpy"] = qo_bench::Median(outside) / qo_bench::Median(memcpyS);
}

void BM_RuntimeChainOnCores(benchmark::State& state) {
    // All the processors of the process: the OpenMP runtime sizes its waiting by them, so a team
    // on fewer than the process has would wait as if it had processors of its own to spin on.
    const int cores = qo_test::UsableCpus();
    if (cores < 2) return state.SkipWithError("needs two processors or more");
    // Each pipeline's workers and their teams keep the processors they were started on; the
    // benchmark's thread, which copies the burst in and waits, moves to them for its frames.
    std::unique_ptr<OwnPipeline> one, many;
    {
        const qo_test::CpuScope scope(1);
        one = std::make_unique<OwnPipeline>();
    }
    many = std::make_unique<OwnPipeline>();
    if (!one->ok || !many->ok) return state.SkipWithError("runtime start failed");
    // Runs of frames on each in turn, so each pipeline's buffers are warm in the caches again
    // before its frames count (two pipelines do not fit them together), and runs long enough
    // that the frames of a stream, with the shared team awake, outnumber the first ones.
    constexpr int kRun = 30, kWarm = 6;
    const auto run = [](OwnPipeline& p, int cpus, std::vector<double>* into) {
        const qo_test::CpuScope scope(cpus);
        for (int i = 0; i < kRun; ++i) {
            const auto t0 = Clock::now();
            if (!p.Frame()) return false;
            if (i >= kWarm && into != nullptr) into->push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        return true;
    };
    run(*one, 1, nullptr);
    run(*many, cores, nullptr);
    std::vector<double> onOne, onMany;
    for (auto _ : state) {
        if (!run(*one, 1, &onOne) || !run(*many, cores, &onMany)) return state.SkipWithError("frame failed");
    }
    state.counters["cores"] = cores;
    state.counters["ms_one_core"] = 1e3 * qo_bench::Median(onOne);
    state.counters["ms_cores"] = 1e3 * qo_bench::Median(onMany);
    state.counters["x_one_core"] = qo_bench::Median(onOne) / qo_bench::Median(onMany);
    state.counters["x_one_core_best"] =
        *std::min_element(onOne.begin(), onOne.end()) / *std::min_element(onMany.begin(), onMany.end());
}

}  // namespace

// Registration order is run order: the stages first, so the chain can be held against them.
BENCHMARK(BM_CorrectionStageAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostProcStageAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RuntimeChain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RuntimeOutsideTheStages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RuntimeChainOnCores)->Unit(benchmark::kMillisecond)->UseRealTime();
