// One frequency of a 640 x 480 frame: phase differences (with or without the 3 x 3 mean) and
// the single-frequency pipeline without calibration tables; and the pipeline's vector path
// against one lane on one thread (x_one_lane).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "depth/calc_depth.h"
#include "depth/phase_diff.h"
#include "depth/sf_pipeline.h"
#include "base/team_size.h"
#include "paired_timing.h"

namespace {

using namespace NAMESPACE_CORR;

constexpr int kWidth = 640, kHeight = 480, kPixels = kWidth * kHeight;

struct Frame {
    Frame() : ph(4, std::vector<uint16_t>(kPixels)), x(kPixels), y(kPixels), lut(kAtan2LutLen), zeroImg(kPixels),
              zeroWig(10), depth(kPixels), amp(kPixels), flag(kPixels) {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> d(0, 4095);
        for (auto& p : ph)
            for (auto& v : p) v = static_cast<uint16_t>(d(rng));
        CD_CalcAtan2LUT_DistLSB(lut.data());
        for (int c = 0; c < kRawWidth; ++c) map.iRoiXMapLUT[c] = c;
        block = PDP_AllocateFixGlbBuffers();
        PDP_AllocateDynGlbBuffers(block, kWidth, kHeight, 1);
        block->pstGlbVars->bEnableInitOnce = 1;
        block->pstGlbVars->pstCoorMap = &map;
        pdp.pThisGlbBuffer = block;
        for (int k = 0; k < 4; ++k) pdp.pusPhases[k] = ph[k].data();
        pdp.psPhaseDiff[0] = x.data();
        pdp.psPhaseDiff[1] = y.data();
        pdp.usWidth = kWidth;
        pdp.usHeight = kHeight;
        pdp.ucModFreqsNum = 1;
        pdp.ucDepthPhaseNum = 4;
        sp.psPhaseDiff[0] = x.data();
        sp.psPhaseDiff[1] = y.data();
        sp.usInWidth = sp.usOutWidth = kWidth;
        sp.usInHeight = sp.usOutHeight = kHeight;
        sp.fUnitOfDepth = 0.05f;
        out = {depth.data(), amp.data(), flag.data()};
        frm.piAtan2LUT = lut.data();
        frm.iThPhSubLow31 = 10;
        frm.piLUTErrLSB = zeroWig.data();
        frm.iLUTErrLSBLen = 10;
        frm.piFPPNErrImageLSB = zeroImg.data();
        frm.iTeamSize = qo::TeamSize();
    }
    ~Frame() {
        void* slot = block;
        PDP_ReleaseGlbBuffers(&slot);
    }
    std::vector<std::vector<uint16_t>> ph;
    std::vector<int16_t> x, y;
    std::vector<int32_t> lut, zeroImg, zeroWig, depth;
    std::vector<uint16_t> amp;
    std::vector<FLAG_PIXEL> flag;
    COOR_MAP map{};
    PDP_GLB_BUFFERS* block;
    PDP_INOUTPARAS pdp{};
    SP_INPARAS sp{};
    SP_OUTPARAS out{};
    SP_FRMPARAS frm{};
};

void BM_OneFrequency(benchmark::State& state) {
    Frame f;
    f.block->pstGlbVars->bEnablePhaseProcess = static_cast<BBOOL>(state.range(0));
    for (auto _ : state) {
        if (PDP_PhaseDiffProcess(&f.pdp, 0) != 0) state.SkipWithError("phase differences failed");
        SP_Pipeline(&f.sp, &f.out, &f.frm);
        benchmark::DoNotOptimize(f.depth.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_OneFrequency)->ArgName("mean3x3")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// On one thread. tables:0 is the frame without calibration (no wiggling table, no
// fixed-pattern image); tables:1 reads both, all zero, as every frame did before the pipeline
// could go without them.
void BM_PipelineOnly(benchmark::State& state) {
    Frame f;
    PDP_PhaseDiffProcess(&f.pdp, 0);
    f.frm.iTeamSize = 1;
    if (state.range(0) == 0) f.frm.piLUTErrLSB = f.frm.piFPPNErrImageLSB = nullptr;
    for (auto _ : state) {
        SP_Pipeline(&f.sp, &f.out, &f.frm);
        benchmark::DoNotOptimize(f.depth.data());
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_PipelineOnly)->ArgName("tables")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frequency without the 3 x 3 mean on one thread, two ways alternating in one loop: the
// difference planes written, then read by the pipeline, against the pipeline forming the
// differences from the four phases itself. x_separate = best separate / best fused. tables as
// in BM_PipelineOnly.
void BM_FusedDifferences(benchmark::State& state) {
    Frame f;
    f.frm.iTeamSize = 1;
    if (state.range(0) == 0) f.frm.piLUTErrLSB = f.frm.piFPPNErrImageLSB = nullptr;
    qo::SetTeamSizeForThisThread(1);
    SP_INPARAS fused = f.sp;
    const uint16_t* terms[4] = {f.ph[0].data(), f.ph[2].data(), f.ph[3].data(), f.ph[1].data()};
    std::copy(terms, terms + 4, fused.pusDiffTerms);
    qo_bench::Best separate, together;
    for (auto _ : state) {
        separate.Add(qo_bench::Seconds([&] {
            PDP_PhaseDiffProcess(&f.pdp, 0);
            SP_Pipeline(&f.sp, &f.out, &f.frm);
        }));
        together.Add(qo_bench::Seconds([&] { SP_Pipeline(&fused, &f.out, &f.frm); }));
        benchmark::DoNotOptimize(f.depth.data());
    }
    qo::SetTeamSizeForThisThread(0);
    state.counters["ms_separate"] = separate.s * 1e3;
    state.counters["ms_fused"] = together.s * 1e3;
    state.counters["x_separate"] = separate.s / together.s;
}
BENCHMARK(BM_FusedDifferences)->ArgName("tables")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The mirror variant is the pipeline's one-lane form of a whole image; through an identity
// coordinate map it reads what the plain variant reads (one index load a pixel more).
void BM_Lanes_Pipeline(benchmark::State& state) {
    Frame f;
    PDP_PhaseDiffProcess(&f.pdp, 0);
    f.frm.iTeamSize = 1;
    std::vector<int32_t> identity(kPixels);
    for (int i = 0; i < kPixels; ++i) identity[i] = i;
    SP_FRMPARAS oneLane = f.frm;
    oneLane.piOut2PhaseCoorMap = identity.data();
    qo_bench::VectorAgainstOneLane(
        state, [&] { SP_Pipeline(&f.sp, &f.out, &f.frm); }, [&] { SP_Pipeline_Mirror(&f.sp, &f.out, &oneLane); });
}
BENCHMARK(BM_Lanes_Pipeline)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A frequency of a calibrated frame as the road runs it, on one thread: differences formed from
// the four phases, a 40001-entry wiggling table, no fixed-pattern image (`calibrated`); `plain`
// is the same frame without calibration.
struct CalibratedFrame {
    CalibratedFrame() : fused(f.sp), table(40001) {
        f.frm.iTeamSize = 1;
        const uint16_t* terms[4] = {f.ph[0].data(), f.ph[2].data(), f.ph[3].data(), f.ph[1].data()};
        std::copy(terms, terms + 4, fused.pusDiffTerms);
        for (int j = 0; j < 40001; ++j) table[j] = static_cast<int32_t>((j * 7919) % 61) - 30;
        calibrated = f.frm;
        calibrated.piLUTErrLSB = table.data();
        calibrated.iLUTErrLSBLen = 40001;
        calibrated.iLUTDistLSB_Start = -20000;
        calibrated.piFPPNErrImageLSB = nullptr;
        plain = f.frm;
        plain.piLUTErrLSB = plain.piFPPNErrImageLSB = nullptr;
    }
    Frame f;
    SP_INPARAS fused;
    std::vector<int32_t> table;
    SP_FRMPARAS calibrated, plain;
};

// The base frequency's pass (raw-phase and error images written too) against the same pass
// without calibration, alternating: x_plain = best calibrated / best plain.
void BM_CalibratedBasePass(benchmark::State& state) {
    CalibratedFrame c;
    std::vector<int32_t> errImg(kPixels), before(kPixels);
    c.calibrated.piWigCorrErrImageLSB = errImg.data();
    c.calibrated.piBaseFreqDepthLSBBeforeWigCorr = before.data();
    qo_bench::Best withTable, without;
    for (auto _ : state) {
        withTable.Add(qo_bench::Seconds([&] { SP_RunPipelineVariant(&c.fused, &c.f.out, &c.calibrated); }));
        without.Add(qo_bench::Seconds([&] { SP_RunPipelineVariant(&c.fused, &c.f.out, &c.plain); }));
        benchmark::DoNotOptimize(c.f.depth.data());
    }
    state.counters["ms_calibrated"] = withTable.s * 1e3;
    state.counters["ms_plain"] = without.s * 1e3;
    state.counters["x_plain"] = withTable.s / without.s;
}
BENCHMARK(BM_CalibratedBasePass)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The other frequency's pass, alternating: the wiggling index and table read per pixel against
// the corrected-phase table, built for each frame and its build timed with it (and alone:
// ms_build). x_index = best per-pixel index / best folded.
void BM_CalibratedOtherPass(benchmark::State& state) {
    CalibratedFrame c;
    std::vector<int32_t> folded(kWigCorrPhaseLUTLen);
    SP_FRMPARAS withFolded = c.calibrated;
    withFolded.piWigCorrPhaseLUT = folded.data();
    const auto build = [&] { SP_BuildWigCorrPhaseLUT(&withFolded, c.fused.fUnitOfDepth, folded.data()); };
    qo_bench::Best index, fold, buildAlone;
    for (auto _ : state) {
        index.Add(qo_bench::Seconds([&] { SP_RunPipelineVariant(&c.fused, &c.f.out, &c.calibrated); }));
        fold.Add(qo_bench::Seconds([&] {
            build();
            SP_RunPipelineVariant(&c.fused, &c.f.out, &withFolded);
        }));
        buildAlone.Add(qo_bench::Seconds(build));
        benchmark::DoNotOptimize(c.f.depth.data());
    }
    state.counters["ms_index"] = index.s * 1e3;
    state.counters["ms_folded"] = fold.s * 1e3;
    state.counters["ms_build"] = buildAlone.s * 1e3;
    state.counters["x_index"] = index.s / fold.s;
}
BENCHMARK(BM_CalibratedOtherPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
