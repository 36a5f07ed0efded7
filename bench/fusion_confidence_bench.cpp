// Multi-frequency fusion and confidence of one VGA frame (640 x 480, 60 and 100 MHz), the
// per-frame work the correction library adds after the per-frequency depth.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "depth/confidence.h"
#include "depth/multi_freq_fusion.h"

namespace {

using namespace NAMESPACE_CORR;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixels = kWidth * kHeight;

// A slanted wall from 0.3 m to 4.5 m seen at 60 and 100 MHz, with a dark band.
struct VgaFrame {
    float freqs[2] = {100.0f, 60.0f};  // frame order
    float sorted[2] = {60.0f, 100.0f};
    int32_t ids[2] = {1, 0};
    std::vector<int32_t> depth[2];
    std::vector<uint16_t> amp[2];
    std::vector<FLAG_PIXEL> flag[2];
    std::vector<int32_t> fusedDepth = std::vector<int32_t>(kPixels);
    std::vector<uint16_t> fusedAmp = std::vector<uint16_t>(kPixels);
    std::vector<FLAG_PIXEL> fusedFlag = std::vector<FLAG_PIXEL>(kPixels);
    std::vector<uint16_t> outDepth = std::vector<uint16_t>(kPixels);
    std::vector<uint8_t> conf = std::vector<uint8_t>(kPixels);
    MFF_GLB_BUFFERS* mff = MFF_AllocateFixGlbBuffers();
    CC_GLB_BUFFERS* cc = CC_AllocateFixGlbBuffers();
    MFF_INPARAS mffIn{};
    MFF_OUTPARAS mffOut{};
    CC_INPARAS ccIn{};
    CC_OUTPARAS ccOut{};

    VgaFrame() {
        for (int j = 0; j < 2; ++j) {
            depth[j].resize(kPixels);
            amp[j].resize(kPixels);
            flag[j].assign(kPixels, FLAG_PIXEL{});
            const double range = 150000.0071246177 / freqs[j];
            for (int i = 0; i < kPixels; ++i) {
                const double mm = 300.0 + 4200.0 * (i % kWidth) / kWidth + (i / kWidth);
                const double cycles = mm / range;
                depth[j][i] = static_cast<int32_t>((cycles - std::floor(cycles)) * 30000.0) % 30000;
                amp[j][i] = static_cast<uint16_t>((i / kWidth) % 60 < 5 ? 8 : 40 + i % 400);
            }
        }
        MFF_InitGlbVars(mff);
        MFF_AllocateDynGlbBuffers(mff, kPixels);
        mffIn.pThisGlbBuffer = mff;
        for (int j = 0; j < 2; ++j) {
            mffIn.piDepth[j] = depth[j].data();
            mffIn.pusAmp[j] = amp[j].data();
            mffIn.pucFlag[j] = flag[j].data();
            mffIn.fFreqsMHZ[j] = freqs[j];
        }
        mffIn.iWidth = kWidth;
        mffIn.iHeight = kHeight;
        mffIn.ucWorkFreqsNum = 2;
        mffIn.iMaxFreqMHz = 300;
        mffIn.pfSortedModFreqsRealMHz = sorted;
        mffIn.piSortedModFreqsIDArray = ids;
        mffOut.piDepth = fusedDepth.data();
        mffOut.pusAmp = fusedAmp.data();
        mffOut.pucFlag = fusedFlag.data();

        CC_InitGlbVars(cc);
        CC_AllocateDynGlbBuffers(cc);
        ccIn.pThisGlbBuffer = cc;
        ccIn.pusDepth = outDepth.data();
        ccIn.pusAmp = fusedAmp.data();
        ccIn.pucFlag = fusedFlag.data();
        ccIn.iWidth = kWidth;
        ccIn.iHeight = kHeight;
        ccIn.ucModFreqsNum = 2;
        ccOut.pucConfidence = conf.data();
    }
    ~VgaFrame() {
        void* p = mff;
        MFF_ReleaseGlbBuffers(&p);
        p = cc;
        CC_ReleaseGlbBuffers(&p);
    }

    void Fuse() {
        MFF_MultiFreqsFusion(&mffIn, &mffOut, nullptr);
        for (int i = 0; i < kPixels; ++i) outDepth[i] = static_cast<uint16_t>(fusedDepth[i]);
        ccIn.ucHasDeAliasing = mffOut.bIsMultiDepthFusionSucc;
    }
    void Score() { CC_CalculateConfidence(&ccIn, &ccOut, nullptr); }
};

void BM_Fusion_VGA(benchmark::State& state) {
    VgaFrame f;
    for (auto _ : state) {
        f.Fuse();
        benchmark::DoNotOptimize(f.fusedDepth.data());
    }
    if (!f.mffOut.bIsDepthValid) state.SkipWithError("fusion failed");
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Fusion_VGA)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Confidence_VGA(benchmark::State& state) {
    VgaFrame f;
    f.Fuse();
    for (auto _ : state) {
        f.Score();
        benchmark::DoNotOptimize(f.conf.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Confidence_VGA)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FusionAndConfidence_VGA(benchmark::State& state) {
    VgaFrame f;
    for (auto _ : state) {
        f.Fuse();
        f.Score();
        benchmark::DoNotOptimize(f.conf.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_FusionAndConfidence_VGA)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
