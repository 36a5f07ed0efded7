// Post-processing of one 640 x 480 frame, held against the correction of one frame of the same
// size in the same process ("pp_per_corr", post-processing time over correction time), at two
// settings: the runtime's own (what QoSDKInit's caller settings make of the default configuration
// file: only the depth's bilateral filter at level 3, the outlier removal at level 3 and the
// confidence run) and the configuration's key defaults (temporal and spatial filters of depth and
// gray, outliers, fly-pixel repair and hole repair), which the runtime never passes.
//
// Everything runs on one thread: the program re-executes itself with OMP_THREAD_LIMIT=1 when it
// was not started so, and the post-processing teams are asked for one thread too.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

// The correction interface first: it declares the image enumerations both interfaces share.
#include "qo_correction.h"
#include "correction_parameters.h"
#include "postproc/filters/imgproc_calls.h"
#include "paired_timing.h"
#include "pp_scene.h"
#include "qo_correction.h"
#include "qo_postproc.h"
#include "postproc/filters/temporal_denoise.h"
#include "tof_scene.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr qo_test::BurstShape kVga{.width = kWidth, .height = kHeight, .placement = CORR_EBD_AFTER_IMG, .ebdBytes = 116};
constexpr int kSceneFrames = 4;  // frames cycled so the temporal filters see change

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A dual-frequency correction handle without calibration and a burst of a wall with a box.
struct Correction {
    Correction() {
        qo_test::FitToBurst(paras.fix, CORR_USECASE_ID_DF, 4, kVga);
        paras.fix.pcInCaliParas = nullptr;
        unsigned succ = 0, abn = 0;
        h = qotcorrInit(&paras.fix, &succ, &abn, 0, 0);
        qotcorrSetDynamicConfig(h, nullptr, &succ, &abn, 0);
        for (CORR_OIMG* img : {&depth, &amp, &conf, &flag}) img->eBufferType = OIMG_BUFFER_INNER;
        out.pstOutDepth = &depth;
        out.pstOutAmp = &amp;
        out.pstOutConfidence = &conf;
        out.pstOutFlag = &flag;
        qo_test::TofScene scene;
        scene.freqsMHz = {120, 80};
        scene.distanceMM = [](int x, int y) {
            const bool box = x > kWidth / 3 && x < 2 * kWidth / 3 && y > kHeight / 4 && y < 3 * kHeight / 4;
            return box ? 800.0 : 1200.0 + 800.0 * x / kWidth;
        };
        burst.emplace_back(scene.Build(CORR_USECASE_ID_DF, kVga));
    }
    ~Correction() { qotcorrRelease(&h, 0); }
    unsigned Run() {
        unsigned succ = 0, abn = 0;
        qotcorrRunCorrection(h, burst.front().InDatas(), &out, &succ, &abn, 0);
        return succ;
    }
    qo_test::FixedParas paras;
    void* h = nullptr;
    CORR_OIMG depth{}, amp{}, conf{}, flag{};
    CORR_OUTDATAS out{};
    std::vector<qo_test::Burst> burst;
};

struct PostProcessing {
    explicit PostProcessing(PP_DYNPARA (*settings)(int, int)) {
        unsigned init = 0, succ = 0, abn = 0;
        h = qotppInit(&init, kWidth, kHeight, 0, 0);
        PP_DYNPARA p = settings(kWidth, kHeight);
        qotppSetDynamicConfig(h, &p, kWidth, kHeight, &succ, &abn, 0);
        for (unsigned f = 0; f < kSceneFrames; ++f) scenes.push_back(qo_test::PpScene::Make(kWidth, kHeight, f));
        work = scenes.front();
    }
    ~PostProcessing() { qotppRelease(&h, 0); }
    // Loads the next scene frame into the working planes (as the runtime copies each frame in).
    void Load(unsigned k) {
        const qo_test::PpScene& s = scenes[k % kSceneFrames];
        std::memcpy(work.depth.data(), s.depth.data(), s.depth.size() * 2);
        std::memcpy(work.amp.data(), s.amp.data(), s.amp.size() * 2);
        std::memcpy(work.gray.data(), s.gray.data(), s.gray.size() * 2);
        std::memcpy(static_cast<void*>(work.flag.data()), s.flag.data(), s.flag.size());
        work.Bind(datas);
    }
    unsigned Run() {
        unsigned succ = 0, abn = 0;
        qotppRunPostProcess(h, &datas, &succ, &abn, 0);
        return succ;
    }
    void* h = nullptr;
    std::vector<qo_test::PpScene> scenes;
    qo_test::PpScene work;
    PP_DATAS datas{};
};

void PostProcessAgainstCorrection(benchmark::State& state, PP_DYNPARA (*settings)(int, int)) {
    NAMESPACE_PP::PP_SetTeamSizeForThisThread(1);
    NAMESPACE_PP::DEN_SetTeamSizeForThisThread(1);
    Correction corr;
    PostProcessing pp(settings);
    // Warm-up: histories, tables and the confidence ring start on the first frames.
    for (unsigned k = 0; k < 3; ++k) {
        corr.Run();
        pp.Load(k);
        pp.Run();
    }
    // Medians: on a shared machine a frame now and then loses its processor for a while.
    std::vector<double> ppSeconds, corrSeconds;
    unsigned k = 0, failed = 0;
    for (auto _ : state) {
        pp.Load(k++);
        const Clock::time_point t0 = Clock::now();
        failed |= pp.Run();
        const Clock::time_point t1 = Clock::now();
        failed |= corr.Run();
        const Clock::time_point t2 = Clock::now();
        ppSeconds.push_back(Seconds(t0, t1));
        corrSeconds.push_back(Seconds(t1, t2));
        state.SetIterationTime(Seconds(t0, t1));
    }
    if (failed != 0) state.SkipWithError("a frame failed");
    const double ppMedian = qo_bench::Median(ppSeconds), corrMedian = qo_bench::Median(corrSeconds);
    state.counters["pp_ms"] = 1e3 * ppMedian;
    state.counters["corr_ms"] = 1e3 * corrMedian;
    state.counters["pp_per_corr"] = corrMedian > 0.0 ? ppMedian / corrMedian : 0.0;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    NAMESPACE_PP::PP_SetTeamSizeForThisThread(0);
    NAMESPACE_PP::DEN_SetTeamSizeForThisThread(0);
}
void BM_PostProcessAgainstCorrection_VGA_OneThread_RuntimeSettings(benchmark::State& state) {
    PostProcessAgainstCorrection(state, qo_test::PpRuntimeSettings);
}
BENCHMARK(BM_PostProcessAgainstCorrection_VGA_OneThread_RuntimeSettings)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_PostProcessAgainstCorrection_VGA_OneThread_ConfigDefaults(benchmark::State& state) {
    PostProcessAgainstCorrection(state, qo_test::PpConfigDefaults);
}
BENCHMARK(BM_PostProcessAgainstCorrection_VGA_OneThread_ConfigDefaults)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // One thread for every parallel region of both libraries, including the correction's.
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    if (limit == nullptr || std::strcmp(limit, "1") != 0) {
        setenv("OMP_THREAD_LIMIT", "1", 1);
        execv("/proc/self/exe", argv);  // returns only when it failed: run as we are
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
