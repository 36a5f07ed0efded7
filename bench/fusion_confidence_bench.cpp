// Multi-frequency fusion, confidence and point cloud of one VGA frame (640 x 480, 60 and
// 100 MHz), the per-frame work the correction library adds after the per-frequency depth; and
// each of their kernels' vector path against its one-lane twin on one thread (x_one_lane).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "depth/confidence.h"
#include "depth/confidence_detail.h"
#include "depth/multi_freq_fusion.h"
#include "depth/multi_freq_fusion_detail.h"
#include "depth/point_cloud.h"
#include "depth/point_cloud_detail.h"
#include "paired_timing.h"

namespace {

using namespace NAMESPACE_CORR;
using qo::lanes::LanePath;

// Times fusion, confidence scoring and the point cloud on one synthetic two-frequency wall.
// VgaFrame owns the planes and the library blocks and wires them together by raw pointers: Fuse
// fills the fused planes and the 16-bit depth, Score reads those, and VgaPoints reads the depth
// and confidence they leave, so the order is Fuse, Score, VgaPoints. Three benchmarks time Fuse
// and Score as a caller would run them; the BM_Lanes ones call single kernels from the detail
// namespaces, handing VectorAgainstOneLane two closures that differ only in the LanePath.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixels = kWidth * kHeight;

// A slanted wall from 0.3 m to 4.5 m seen at 60 and 100 MHz, with a dark band.
struct VgaFrame {
    float freqs[2] = {100.0f, 60.0f};  // frame order
    float sorted[2] = {60.0f, 100.0f};
    // Gives the frame index of each entry of sorted: sorted[0] is 60 MHz, which is freqs[ids[0]] =
    // freqs[1].
    int32_t ids[2] = {1, 0};
    std::vector<int32_t> depth[2];
    std::vector<uint16_t> amp[2];
    std::vector<FLAG_PIXEL> flag[2];
    // These initializers run before the constructor body, which stores the data() pointers in the
    // parameter blocks. The vectors must therefore keep their size afterwards, and the object must
    // stay in place: a copy would still point at the first object's planes and release its blocks
    // a second time.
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
            // Millimetres covered by one phase cycle: about 1500 at 100 MHz and 2500 at 60 MHz.
            const double range = 150000.0071246177 / freqs[j];
            for (int i = 0; i < kPixels; ++i) {
                const double mm = 300.0 + 4200.0 * (i % kWidth) / kWidth + (i / kWidth);
                const double cycles = mm / range;
                // Only the fraction of a cycle is kept, scaled to 0 .. 29999, as a wrapped
                // measurement would give it. Column 320 of the top row lies at 2400 mm: 1.6 cycles
                // at 100 MHz and 0.96 at 60 MHz, stored as 17999 and 28799, because the range is a
                // hair above the round figure and the cast truncates.
                depth[j][i] = static_cast<int32_t>((cycles - std::floor(cycles)) * 30000.0) % 30000;
                // The first 5 rows of each 60 get amplitude 8, which makes 8 bands or 40 dark
                // rows; the others run from 40 to 439.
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
        // Confidence reads what Fuse writes: the narrowed depth here and the fused amplitude and
        // flags below. Until Fuse has run, all three planes hold only their initial zeros.
        ccIn.pusDepth = outDepth.data();
        ccIn.pusAmp = fusedAmp.data();
        ccIn.pucFlag = fusedFlag.data();
        ccIn.iWidth = kWidth;
        ccIn.iHeight = kHeight;
        ccIn.ucModFreqsNum = 2;
        ccOut.pucConfidence = conf.data();
    }
    ~VgaFrame() {
        // The release functions take the address of a void*, so each block goes through a local;
        // the members keep their old values and must not be used after this.
        void* p = mff;
        MFF_ReleaseGlbBuffers(&p);
        p = cc;
        CC_ReleaseGlbBuffers(&p);
    }

    void Fuse() {
        MFF_MultiFreqsFusion(&mffIn, &mffOut, nullptr);
        // Confidence and the point cloud take 16-bit depth while fusion writes 32-bit. This
        // narrowing loop is part of what the fusion benchmarks time.
        for (int i = 0; i < kPixels; ++i) outDepth[i] = static_cast<uint16_t>(fusedDepth[i]);
        ccIn.ucHasDeAliasing = mffOut.bIsMultiDepthFusionSucc;
    }
    void Score() { CC_CalculateConfidence(&ccIn, &ccOut, nullptr); }
};

// The point cloud of the fused depth, its map built once.
struct VgaPoints {
    std::vector<float> dx = std::vector<float>(kWidth), dx2 = std::vector<float>(kWidth);
    std::vector<float> dy = std::vector<float>(kHeight), dy2 = std::vector<float>(kHeight);
    std::vector<PC32F> points = std::vector<PC32F>(kPixels);
    CPC_GLB_BUFFERS* cpc = CPC_AllocateFixGlbBuffers();
    CPC_INPARAS in{};
    CPC_OUTPARAS out{};

    // Keeps pointers into f's planes, so f must outlive this object; in BM_Lanes_PointCloud f is
    // declared first and hence destroyed last.
    explicit VgaPoints(const VgaFrame& f) {
        CPC_InitGlbVars(cpc);
        CPC_AllocateDynGlbBuffers(cpc, kPixels);
        in.pThisGlbBuffer = cpc;
        in.pfDX_Div_FX_OfWidth = dx.data();
        in.pfDX2_Div_FX2_OfWidth = dx2.data();
        in.pfDY_Div_FY_OfHeight = dy.data();
        in.pfDY2_Div_FY2_OfHeight = dy2.data();
        in.pusDepth = f.outDepth.data();
        in.pucConfidence = f.conf.data();
        in.iWidth = kWidth;
        in.iHeight = kHeight;
        // At 0.1 mm a step, 16 bits reach 6553.5 mm, beyond the wall's farthest point of about
        // 4972 mm (last column, bottom row).
        in.fUnitOfDepthMM = 0.1f;
        in.fFocusX = in.fFocusY = 520.0f;
        // Midpoints of the column indices 0 .. 639 and the row indices 0 .. 479.
        in.fCenterX = 319.5f;
        in.fCenterY = 239.5f;
        in.fZoomCoef = 1.0f;
        in.eOutPCDataType = PC_TYPE_PC32F;
        out.pcOutPointCloudBuffer = reinterpret_cast<char*>(points.data());
        // One full run through the public entry point, outside any timing, so that the kernel
        // timed later finds the map ready.
        CPC_CalculatePointCloud(&in, &out, nullptr);
    }
    ~VgaPoints() {
        void* p = cpc;
        CPC_ReleaseGlbBuffers(&p);
    }
};

void BM_Fusion_VGA(benchmark::State& state) {
    VgaFrame f;
    for (auto _ : state) {
        f.Fuse();
        benchmark::DoNotOptimize(f.fusedDepth.data());
    }
    // Looks at the result of the last iteration only; the input is the same in each.
    if (!f.mffOut.bIsDepthValid) state.SkipWithError("fusion failed");
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_Fusion_VGA)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Confidence_VGA(benchmark::State& state) {
    VgaFrame f;
    // Fused once outside the loop, so that only scoring is timed and it works on real depth
    // instead of zeros.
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

// Vector path against one lane, every kernel on one thread.

void BM_Lanes_FusionAmpFlag(benchmark::State& state) {
    VgaFrame f;
    const auto run = [&](LanePath path) {
        mff_detail::MultiFreqsFusion_AmpFlag(&f.mffIn, &f.mffOut, kWidth, kHeight, 1, path);
    };
    qo_bench::VectorAgainstOneLane(state, [&] { run(LanePath::kVector); }, [&] { run(LanePath::kScalarOnly); });
}
BENCHMARK(BM_Lanes_FusionAmpFlag)->Unit(benchmark::kMillisecond);

// The fused depth of f, vector path against one lane.
void FusedDepthAgainstOneLane(benchmark::State& state, VgaFrame& f) {
    // A full pass first, so the depth kernel is handed amplitude and flag planes that fusion has
    // already filled.
    f.Fuse();
    float unit = 0.0f;
    BBOOL succ = 0;
    const auto run = [&](LanePath path) {
        mff_detail::FastMultiFreqsFusion_Depth(&f.mffIn, f.fusedDepth.data(), f.fusedFlag.data(), f.fusedAmp.data(),
                                               &unit, &succ, 1, path);
    };
    qo_bench::VectorAgainstOneLane(state, [&] { run(LanePath::kVector); }, [&] { run(LanePath::kScalarOnly); });
    if (!succ) state.SkipWithError("fusion failed");
}

void BM_Lanes_FusionDepth(benchmark::State& state) {
    VgaFrame f;
    FusedDepthAgainstOneLane(state, f);
}
BENCHMARK(BM_Lanes_FusionDepth)->Unit(benchmark::kMillisecond);

// The same wall seen at 120 and 80 MHz (maximum 240 MHz: 3750 mm, a search over -1 .. 2 ranges
// of 80 MHz), the pair of the whole-frame benchmark.
void BM_Lanes_FusionDepth_120_80(benchmark::State& state) {
    VgaFrame f;
    f.freqs[0] = 120.0f;
    f.freqs[1] = 80.0f;
    // mffIn points at this array, so writing it in place is enough, whereas fFreqsMHZ holds copies
    // and is set again below. ids stays {1, 0}, as the lower frequency is still frame 1.
    f.sorted[0] = 80.0f;
    f.sorted[1] = 120.0f;
    for (int j = 0; j < 2; ++j) {
        const double range = 150000.0071246177 / f.freqs[j];
        for (int i = 0; i < kPixels; ++i) {
            const double cycles = (300.0 + 4200.0 * (i % kWidth) / kWidth + (i / kWidth)) / range;
            // Written into the existing buffers, so the pointers in mffIn stay good. One cycle is
            // now 1250 or 1875 mm: the pixel at 2400 mm gives 1.92 and 1.28 cycles, stored as
            // 27599 and 8399.
            f.depth[j][i] = static_cast<int32_t>((cycles - std::floor(cycles)) * 30000.0) % 30000;
        }
        f.mffIn.fFreqsMHZ[j] = f.freqs[j];
    }
    f.mffIn.iMaxFreqMHz = 240;
    FusedDepthAgainstOneLane(state, f);
}
BENCHMARK(BM_Lanes_FusionDepth_120_80)->Unit(benchmark::kMillisecond);

void BM_Lanes_Confidence(benchmark::State& state) {
    VgaFrame f;
    f.Fuse();
    const auto run = [&](LanePath path) { cc_detail::CalcConfidence(&f.ccIn, &f.ccOut, 1, path); };
    qo_bench::VectorAgainstOneLane(state, [&] { run(LanePath::kVector); }, [&] { run(LanePath::kScalarOnly); });
}
BENCHMARK(BM_Lanes_Confidence)->Unit(benchmark::kMillisecond);

// The points move 26 bytes a pixel (map and point 12 each, depth 2) for three multiplies: the
// vector path runs near the speed of the caches that hold them, so few lane shuffles matter.
void BM_Lanes_PointCloud(benchmark::State& state) {
    VgaFrame f;
    f.Fuse();
    f.Score();
    VgaPoints pc(f);
    const auto run = [&](LanePath path) { cpc_detail::CalcPointCloud(&pc.in, &pc.out, 1, path); };
    qo_bench::VectorAgainstOneLane(state, [&] { run(LanePath::kVector); }, [&] { run(LanePath::kScalarOnly); });
    if (!pc.out.bIsOutPointCloudValid) state.SkipWithError("no point cloud");
}
BENCHMARK(BM_Lanes_PointCloud)->Unit(benchmark::kMillisecond);

}  // namespace
