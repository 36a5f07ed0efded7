// Outlier removal with the runs of 8 in vector lanes against the same rule in scalar lanes, and
// one frame of post-processing confidence against a copy of the depth plane, on 640 x 480.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "postproc/filters/dynamic_buffers.h"
#include "base/team_size.h"
#include "postproc/filters/outlier_removal.h"
#include "postproc/filters/pp_confidence.h"

using namespace NAMESPACE_PP;

namespace {

// Times outlier removal and confidence scoring on a synthetic depth plane, with a plain copy of
// that plane as the yardstick. Scene supplies the input of all three benchmarks. The first two
// allocate a library block, initialise it, add its dynamic buffers, pass it in through the input
// parameters and release it after the loop.
constexpr int kW = 640, kH = 480;

std::vector<uint16_t> Scene() {
    std::mt19937 rng(1);
    std::vector<uint16_t> d(kW * kH);
    // About one pixel in 16 is a stray value in 0 .. 5999; the rest form a flat surface at 1500 ..
    // 1529, so removal has both outliers and smooth runs to work through.
    for (auto& v : d) v = static_cast<uint16_t>(rng() % 16 == 0 ? rng() % 6000 : 1500 + rng() % 30);
    return d;
}

void BM_OutlierRemoval(benchmark::State& state) {
    const auto runs = static_cast<RDO_RunKernel>(state.range(0));
    auto* block = static_cast<RDO_GLB_BUFFERS*>(RDO_AllocateFixGlbBuffers());
    RDO_InitGlbVars(block);
    RDO_AllocateDynGlbBuffers(block, kW, kH);
    const Global_Dynamic_Buffer_Bytes bytes = GLB_DynBufferBytes(kW, kH);
    // The size is in bytes and the elements are 16-bit, hence the half. The same sizes travel with
    // the pointers in stBytes.
    std::vector<uint16_t> exp(bytes.pusExpandImgTemp / 2);
    std::vector<FLAG_PIXEL> expFlag(bytes.pucExpandFlagTemp);
    GLB_DYN_BUFFERS shared{};
    shared.pusExpandImgTemp = exp.data();
    shared.pucExpandFlagTemp = expFlag.data();
    shared.stBytes = bytes;
    RDO_INPARAS in{block, &shared, 0};
    const std::vector<uint16_t> src = Scene();
    std::vector<uint16_t> depth = src;
    std::vector<FLAG_PIXEL> flag(kW * kH);
    for (auto _ : state) {
        // Removal edits the depth in place, so each iteration starts again from the untouched
        // scene; otherwise later ones would time an already filtered plane. The copy is timed too,
        // equally for both kernels, and BM_CopyDepthPlane shows roughly what it costs.
        depth = src;
        RDO_OUTPARAS out{};
        RDO_RemoveDepthOutliers(depth.data(), flag.data(), &in, kW, kH, RECT16S{0, 0, kW - 1, kH - 1},
                                1.0f, PP_DENOISE_LEVEL_3, PP_DENOISE_LEVEL_3, 0, &out, 0,
                                qo::TeamSize(), runs);
        benchmark::DoNotOptimize(depth.data());
    }
    void* p = block;
    RDO_ReleaseGlbBuffers(&p);
}
BENCHMARK(BM_OutlierRemoval)->Arg(RDO_RUNS_VECTOR)->Arg(RDO_RUNS_SCALAR)->Unit(benchmark::kMillisecond);

void BM_Confidence(benchmark::State& state) {
    auto* block = static_cast<CC_GLB_BUFFERS*>(CC_AllocateFixGlbBuffers());
    CC_InitGlbVars(block);
    CC_AllocateDynGlbBuffers(block);
    // Scene has a fixed seed, so the amplitude plane equals the depth plane value for value.
    std::vector<uint16_t> depth = Scene(), amp = Scene();
    std::vector<FLAG_PIXEL> flag(kW * kH);
    std::vector<uint8_t> conf(kW * kH);
    CC_INPARAS in{};
    in.pThisGlbBuffer = block;
    in.pusDepth = depth.data();
    in.pusAmp = amp.data();
    in.pucFlag = flag.data();
    in.iWidth = kW;
    in.iHeight = kH;
    for (auto _ : state) {
        CC_OUTPARAS out{};
        out.pucConfidence = conf.data();
        CC_CalculateConfidence(&in, &out, 0);
        benchmark::DoNotOptimize(conf.data());
    }
    void* p = block;
    CC_ReleaseGlbBuffers(&p);
}
BENCHMARK(BM_Confidence)->Unit(benchmark::kMillisecond);

// Baseline: copying the depth plane once.
void BM_CopyDepthPlane(benchmark::State& state) {
    const std::vector<uint16_t> src = Scene();
    std::vector<uint16_t> dst(src.size());
    for (auto _ : state) {
        // 640 * 480 * 2 = 614400 bytes per iteration.
        std::memcpy(dst.data(), src.data(), src.size() * sizeof(uint16_t));
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_CopyDepthPlane)->Unit(benchmark::kMillisecond);

}  // namespace
