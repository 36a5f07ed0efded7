// Temporal and spatial denoising of a 640 x 480 frame: the runtime's settings (depth: bilateral
// level 3 alone), the default configuration file's denoise section, which the runtime's caller
// settings replace (depth: median over 7 cached frames, bilateral level 3; gray: median over 3
// frames, bilateral level 1 guided by depth), and the heaviest (median over 10 frames with
// non-local means level 5), plus
// each kernel with a vector twin timed against its one-lane twin in the same process
// (counter "vector_speedup" = one-lane time / vector time): temporal blend and median, non-local
// means, the depth's bilateral filter, the gray's joint filter with its detail enhancement.
#include <chrono>
#include <vector>

#include "denoise_dispatch.h"
#include "frame_filter_bench.h"
#include "handle.h"
#include "pp_modules.h"
#include "postproc/filters/spatial_denoise.h"

namespace {

using namespace bench_frame;
using qo_pp::GLB_BUFFERS;

struct Handle {
    unsigned int init = 0;
    GLB_BUFFERS* glb = qo_pp::PRE_CreateHandle(&init, kW, kH, qo_pp::PP_Modules(), 0, nullptr);
    explicit Handle(const PP_DYNPARA& p) {
        glb->pstGlbFixVars->stDynParas = p;
        qo_pp::GLB_ReconcileModuleBuffers(*glb, nullptr);
    }
    ~Handle() { qo_pp::GLB_ReleaseHandle(glb); }
};

PP_DYNPARA Settings(int dT, int dTM, int dS, int dSM, int gT, int gTM, int gS, int gSM) {
    PP_DYNPARA p{};
    p.eTDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(dT);
    p.eTDenoiseMethod_Depth = static_cast<PP_TDENOISE_METHOD>(dTM);
    p.eSDenoiseLvl_Depth = static_cast<PP_DENOISE_LEVEL>(dS);
    p.eSDenoiseMethod_Depth = static_cast<PP_SDENOISE_METHOD>(dSM);
    p.eTDenoiseLvl_Gray = static_cast<PP_DENOISE_LEVEL>(gT);
    p.eTDenoiseMethod_Gray = static_cast<PP_TDENOISE_METHOD>(gTM);
    p.eSDenoiseLvl_Gray = static_cast<PP_DENOISE_LEVEL>(gS);
    p.eSDenoiseMethod_Gray = static_cast<PP_SDENOISE_METHOD>(gSM);
    return p;
}

const PP_DYNPARA kRuntime = Settings(0, 0, 3, 1, 0, 0, 0, 1);
const PP_DYNPARA kConfigFile = Settings(3, 0, 3, 1, 1, 0, 1, 1);
const PP_DYNPARA kHeaviest = Settings(5, 0, 5, 2, 5, 0, 5, 2);

DEN_CTRLPARA Ctrl() {
    DEN_CTRLPARA c{};
    DEN_SetDefalutCtrlParas(&c);
    return c;
}

// One frame as the road runs it: depth temporal, depth spatial, gray with the depth guide.
void Road(GLB_BUFFERS* glb, const PP_DYNPARA& p, const PP_DYNPARA& last, uint16_t* depth,
          uint16_t* gray, FLAG_PIXEL* flags) {
    DEN_DeNoise_Depth(glb, depth, nullptr, flags, kW, kH, kWhole, p.eTDenoiseLvl_Depth,
                      PP_DENOISE_LEVEL_0, p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth,
                      last.eTDenoiseLvl_Depth, PP_DENOISE_LEVEL_0, last.eTDenoiseMethod_Depth,
                      last.eSDenoiseMethod_Depth, 1.0f, Ctrl());
    DEN_DeNoise_Depth(glb, depth, nullptr, flags, kW, kH, kWhole, PP_DENOISE_LEVEL_0,
                      p.eSDenoiseLvl_Depth, p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth,
                      PP_DENOISE_LEVEL_0, last.eSDenoiseLvl_Depth, last.eTDenoiseMethod_Depth,
                      last.eSDenoiseMethod_Depth, 1.0f, Ctrl());
    DEN_DeNoise_Gray(glb, gray, depth, kW, kH, p.eTDenoiseLvl_Gray, p.eSDenoiseLvl_Gray,
                     p.eTDenoiseMethod_Gray, p.eSDenoiseMethod_Gray, last.eTDenoiseLvl_Gray,
                     last.eSDenoiseLvl_Gray, last.eTDenoiseMethod_Gray, last.eSDenoiseMethod_Gray,
                     Ctrl());
}

void TimeRoad(benchmark::State& state, const PP_DYNPARA& p) {
    Handle h(p);
    const auto depthSrc = Frame<uint16_t>(4000);
    const auto graySrc = Frame<uint16_t>(1000);
    std::vector<FLAG_PIXEL> flags(kW * kH);
    auto depth = depthSrc, gray = graySrc;
    Road(h.glb, p, PP_DYNPARA{}, depth.data(), gray.data(), flags.data());  // starts the states
    for (auto _ : state) {
        depth = depthSrc;
        gray = graySrc;
        Road(h.glb, p, p, depth.data(), gray.data(), flags.data());
        benchmark::DoNotOptimize(depth.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_DenoiseRuntimeSettings(benchmark::State& state) {
    TimeRoad(state, kRuntime);
}
BENCHMARK(BM_DenoiseRuntimeSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DenoiseConfigFileSettings(benchmark::State& state) {
    TimeRoad(state, kConfigFile);
}
BENCHMARK(BM_DenoiseConfigFileSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DenoiseHeaviest(benchmark::State& state) {
    TimeRoad(state, kHeaviest);
}
BENCHMARK(BM_DenoiseHeaviest)->Unit(benchmark::kMillisecond)->UseRealTime();

// A kernel run on a fresh frame copy, vector and one-lane alternately on one thread (team 1), so
// both see the same machine; the benchmark's own time is the vector run.
// Depth of a flat scene at 2 m with noise of +-spread.
std::vector<uint16_t> NoisyDepth(int spread) {
    auto f = Frame<uint16_t>(2 * spread);
    for (auto& v : f) v = static_cast<uint16_t>(v + 2000 - spread);
    return f;
}

template <class Run>
void TimeLanes(benchmark::State& state, const PP_DYNPARA& p, Run run) {
    using Clock = std::chrono::steady_clock;
    qo_pp::DEN_SetTeamSizeForThisThread(1);
    Handle vec(p), one(p);
    const auto src = NoisyDepth(100);
    std::vector<FLAG_PIXEL> flags(kW * kH);
    auto img = src;
    run(vec.glb, img.data(), flags.data(), false);
    run(one.glb, img.data(), flags.data(), false);
    double tVec = 0, tOne = 0;
    for (auto _ : state) {
        img = src;
        auto t0 = Clock::now();
        run(vec.glb, img.data(), flags.data(), true);
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(img.data());
        img = src;
        qo_pp::DEN_SetOneLaneForThisThread(true);
        auto t2 = Clock::now();
        run(one.glb, img.data(), flags.data(), true);
        auto t3 = Clock::now();
        qo_pp::DEN_SetOneLaneForThisThread(false);
        benchmark::DoNotOptimize(img.data());
        tVec += std::chrono::duration<double>(t1 - t0).count();
        tOne += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["vector_speedup"] = tVec > 0 ? tOne / tVec : 0;
    qo_pp::DEN_SetTeamSizeForThisThread(0);
}

// The depth dispatch's temporal step alone (the state started on the warm-up call).
void TemporalLanes(benchmark::State& state, const PP_DYNPARA& p) {
    TimeLanes(state, p, [&](GLB_BUFFERS* glb, uint16_t* d, FLAG_PIXEL* f, bool again) {
        DEN_DeNoise_Depth(glb, d, nullptr, f, kW, kH, kWhole, p.eTDenoiseLvl_Depth,
                          PP_DENOISE_LEVEL_0, p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth,
                          again ? p.eTDenoiseLvl_Depth : PP_DENOISE_LEVEL_0, PP_DENOISE_LEVEL_0,
                          p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth, 1.0f, Ctrl());
    });
}

void BM_TemporalBlendLanes(benchmark::State& state) {
    TemporalLanes(state, Settings(3, 1, 0, 0, 0, 0, 0, 0));
}
BENCHMARK(BM_TemporalBlendLanes)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TemporalMedianLanes(benchmark::State& state) {
    TemporalLanes(state, Settings(5, 0, 0, 0, 0, 0, 0, 0));
}
BENCHMARK(BM_TemporalMedianLanes)->Unit(benchmark::kMillisecond)->UseManualTime();

// The depth dispatch's spatial step alone: the method (1 bilateral, 2 non-local means) at the
// benchmark's level.
void SpatialLanes(benchmark::State& state, int method) {
    const int level = static_cast<int>(state.range(0));
    const PP_DYNPARA p = Settings(0, 0, level, method, 0, 0, 0, 0);
    TimeLanes(state, p, [&](GLB_BUFFERS* glb, uint16_t* d, FLAG_PIXEL* f, bool) {
        DEN_DeNoise_Depth(glb, d, nullptr, f, kW, kH, kWhole, PP_DENOISE_LEVEL_0,
                          p.eSDenoiseLvl_Depth, p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth,
                          PP_DENOISE_LEVEL_0, p.eSDenoiseLvl_Depth, p.eTDenoiseMethod_Depth,
                          p.eSDenoiseMethod_Depth, 1.0f, Ctrl());
    });
}

void BM_NonLocalMeansLanes(benchmark::State& state) {
    SpatialLanes(state, 2);
}
BENCHMARK(BM_NonLocalMeansLanes)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime();

// The runtime's default level is 3: a 4 x 4 window.
void BM_DepthBilateralLanes(benchmark::State& state) {
    SpatialLanes(state, 1);
}
BENCHMARK(BM_DepthBilateralLanes)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime();

// The gray's spatial step with a depth guide: the joint filter and the detail enhancement.
void BM_GrayJointLanes(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const PP_DYNPARA p = Settings(0, 0, 0, 0, 0, 0, level, 1);
    const std::vector<uint16_t> guide = NoisyDepth(20);
    TimeLanes(state, p, [&](GLB_BUFFERS* glb, uint16_t* g, FLAG_PIXEL*, bool) {
        DEN_DeNoise_Gray(glb, g, const_cast<uint16_t*>(guide.data()), kW, kH, PP_DENOISE_LEVEL_0,
                         p.eSDenoiseLvl_Gray, p.eTDenoiseMethod_Gray, p.eSDenoiseMethod_Gray,
                         PP_DENOISE_LEVEL_0, p.eSDenoiseLvl_Gray, p.eTDenoiseMethod_Gray,
                         p.eSDenoiseMethod_Gray, Ctrl());
    });
}
BENCHMARK(BM_GrayJointLanes)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
