// Per-frame costs of the correction driver on a VGA image: the 32-to-16-bit depth conversion
// (once per frame, parallel and vectorised) and the bad-point repair with a realistic defect list.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/depth_utils.h"
#include "base/team_size.h"
#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/wiggling.h"
#include "paired_timing.h"

namespace qc = NAMESPACE_CORR;

namespace {
constexpr int kW = 640, kH = 480;
}

static void BM_ConvertFusionDepthINT2US(benchmark::State& state) {
    std::vector<int> depth(kW * kH);
    std::mt19937 rng(1);
    for (int& d : depth) d = static_cast<int>(rng() % 60000) - 10000;
    std::vector<uint16_t> out(kW * kH);
    for (auto _ : state) {
        qc::CRR_ConvertFusionDepth_INT2US(out.data(), depth.data(), kW * kH);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_ConvertFusionDepthINT2US)->UseRealTime();

static void BM_LimitDepthValue32I(benchmark::State& state) {
    std::vector<int> depth(kW * kH);
    std::mt19937 rng(2);
    for (int& d : depth) d = static_cast<int>(rng() % 40000) - 5000;
    std::vector<FLAG_PIXEL> flags(kW * kH);
    for (auto _ : state) {
        std::vector<int> work = depth;
        qc::CRR_LimitDepthValue_32I(work.data(), kW * kH, flags.data());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_LimitDepthValue32I);

// 2000 scattered bad pixels, two bad rows and two bad columns, repaired on an amplitude image.
static void BM_BadPointRepairVGA(benchmark::State& state) {
    qc::CorrectBP_Global_Buffer_Pointer* block = qc::BP_AllocateFixGlbBuffers();
    qc::BP_InitGlbVars(block);
    qc::BP_AllocateDynGlbBuffers_CaliParasPointer(block);
    qc::BP_AllocateDynGlbBuffers_List(block, 2000);
    qc::BP_AllocateDynGlbBuffers(block, kW * kH);
    qc::BPCaliParas_V3& c = *block->pstCaliParas;
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i)
        c.pcoor2sBPList[i] = {static_cast<int16_t>(rng() % kW), static_cast<int16_t>(3000 + rng() % kH)};
    c.uiValidBPCnt = 2000;
    c.psBPRowsList[0] = 1100;
    c.psBPRowsList[1] = 1301;
    c.uiValidBPRowsCnt = 2;
    c.psBPColsList[0] = 1200;
    c.psBPColsList[1] = 1401;
    c.uiValidBPColsCnt = 2;
    block->pstGlbVars->bCaliParaLoadSucc = 1;
    block->pstGlbVars->eCaliCorrPixelMode = qc::CALI_CORR_FULL_OFF;
    qc::BPCorrectInputParas in{};
    in.pThisGlbBuffer = block;
    in.usWidth = kW;
    in.usHeight = kH;
    in.iImageType = 1;
    in.stSensorStatus.usPixelRawResoWidth = kW;
    in.stSensorStatus.usPixelRawResoHeight = kH;
    std::vector<uint16_t> img(kW * kH);
    for (uint16_t& p : img) p = static_cast<uint16_t>(rng() % 4096);
    for (auto _ : state) {
        block->pstGlbVars->bHasThisFrmInitOnce = 0;
        benchmark::DoNotOptimize(qc::BP_CorrectBadPoints(img.data(), &in, nullptr));
    }
    void* p = block;
    qc::BP_ReleaseGlbBuffers(&p);
}
BENCHMARK(BM_BadPointRepairVGA);

// The wiggling correction after fusion on a VGA frame of a ramp scene whose pixels lie 0 to 3
// base cycles away (rings of equal cycle count, as a wall seen at an angle gives), vector blocks
// against the one-lane rule on one thread.
static void BM_WigglingSecondCorrectVGA(benchmark::State& state) {
    qc::CorrectWIG_Global_Buffer_Pointer* block = qc::WIG_AllocateFixGlbBuffers(2);
    qc::WIG_InitGlbVars(block);
    qc::WIG_AllocateDynGlbBuffers(block, 2, kW * kH);
    std::mt19937 rng(4);
    int32_t* T = block->piLUTErrLSB[0];
    for (int j = 0; j < qc::kWigStep1mmLen; ++j) T[j] = static_cast<int32_t>(40.0 * std::sin(j / 300.0));
    std::vector<int32_t> cycles(kW * kH), depth(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int i = y * kW + x;
            const int32_t steps = (x + 2 * y) * 75 + static_cast<int32_t>(rng() % 200);  // 0 .. ~120000
            cycles[i] = steps / 30000;
            block->piBaseFreqDepthLSBBeforeWigCorr[i] = steps % 30000;
            block->piWigCorrErrImageLSB[0][i] = T[20000 + (steps % 30000) / 20];
            depth[i] = steps / 2;
        }
    qo::SetTeamSizeForThisThread(1);
    const auto run = [&](qo::lanes::LanePath path) {
        return [&, path] {
            qc::WIG_SecondCorrectOnLanes(depth.data(), cycles.data(), kW, kH, 0, 0, 0.1f, 0.05f, block, path);
            benchmark::DoNotOptimize(depth.data());
        };
    };
    qo_bench::VectorAgainstOneLane(state, run(qo::lanes::LanePath::kVector), run(qo::lanes::LanePath::kScalarOnly));
    qo::SetTeamSizeForThisThread(0);
    void* p = block;
    qc::WIG_ReleaseGlbBuffers(&p);
}
BENCHMARK(BM_WigglingSecondCorrectVGA)->MinTime(1.0);
