/*
 * Turns two phase-difference images into an uncorrected phase, stored as depth, and an amplitude
 * for each output pixel. The per-pixel rule lives in depth_lanes, so the single-pixel helpers and
 * the image loops draw on the same header. The image road first runs the once step, which fills
 * the arctangent table in the module block, then checks table and sizes before it touches an
 * output image. The block must therefore be allocated, with bEnableInitOnce set, before the first
 * frame; later frames reuse the table.
 */
#include "depth/calc_depth.h"

#include <cmath>
#include <cstdlib>

#include "base/log_file.h"
#include "base/cost_time.h"
#include "depth/depth_lanes.h"
#include "depth/module_block.h"

namespace NAMESPACE_CORR {

// The factor is 30000 / (2 pi), steps per radian, and adding 0.5 before the cast rounds, as no
// entry is negative. The last entry, i = 4095, is atan(1) = pi / 4, which gives 3750.
void CD_CalcAtan2LUT_DistLSB(int32_t* piAtan2LUT) {
    if (piAtan2LUT == nullptr) return;
    for (int i = 0; i < kAtan2LutLen; ++i)
        piAtan2LUT[i] = static_cast<int32_t>(std::atan2(static_cast<double>(i), 4095.0) * 4774.64829275686 + 0.5);
}

// The table must already be filled by CD_CalcAtan2LUT_DistLSB.
int32_t CD_CalcDistByPhaseDiff(int32_t iX, int32_t iY, const int32_t* piAtan2LUT) {
    return depth_lanes::TablePhase(iX, iY, piAtan2LUT);
}

uint16_t CD_CalcAmplitude(int32_t iX, int32_t iY) { return depth_lanes::Amplitude(iX, iY); }

CD_GLB_BUFFERS* CD_AllocateFixGlbBuffers() {
    return AllocateModuleBlock<CD_GLB_BUFFERS>(FixedTable(&CD_GLB_BUFFERS::piAtan2LUT_DistLSB, kAtan2LutLen));
}

void CD_ReleaseGlbBuffers(void** ppGlbBuffer) {
    ReleaseModuleBlock<CD_GLB_BUFFERS>(ppGlbBuffer, &CD_GLB_BUFFERS::piAtan2LUT_DistLSB);
}

void CD_InitOnce(void* pThisGlbBuffer, uint32_t* puiSuccFlag, std::FILE* fpLog) {
    auto* block = static_cast<CD_GLB_BUFFERS*>(pThisGlbBuffer);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CD_FAIL_INVALID_GLB_VARS_POINTER;
        // "invalid pointer to the global variable record"
        qo::StreamLog(fpLog, "\n------ CD_FAIL_INVALID_GLB_VARS_POINTER: "
                             "\xCE\xDE\xD0\xA7\xB5\xC4\xC8\xAB\xBE\xD6\xB1\xE4\xC1\xBF\xBD\xE1\xB9\xB9\xCC\xE5\xD6\xB8\xD5\xEB\n");
        qo::StreamLog(fpLog, "       Error: 'CD_GLBVAR* pstGlbVars' = NULL\n");
        return;
    }
    CD_GLBVAR* vars = block->pstGlbVars;
    // With the request flag at 0 the call leaves the table and its flags as they are, so it can
    // run every frame at little cost.
    if (vars->bEnableInitOnce == 0) return;
    CD_CalcAtan2LUT_DistLSB(block->piAtan2LUT_DistLSB);
    // A block without a table raises no status bit here; the 0 stored in this flag is what makes
    // the depth road refuse the frame.
    vars->bHasAtan2LutCreated = block->piAtan2LUT_DistLSB != nullptr ? 1 : 0;
    vars->ucThPhSubLow31 = 10;
    vars->bEnableInitOnce = 0;
}

namespace {

// Uncorrected phase and amplitude of output pixels [from, to): output pixel p reads element p,
// or element 2p of digitally binned rows.
template <class L, bool kBinning>
void DepthAndAmpPixels(const int16_t* ps31, const int16_t* ps42, int32_t* depth, uint16_t* amp, int from, int to,
                       const int32_t* lut) {
    // The range length must be a multiple of L::kLanes, since each step writes a full group of
    // lanes.
    for (int p = from; p < to; p += L::kLanes) {
        typename L::I x, y;
        if constexpr (kBinning) {
            x = L::LoadDiffEven(ps31 + 2 * p);
            y = L::LoadDiffEven(ps42 + 2 * p);
        } else {
            x = L::LoadDiff(ps31 + p);
            y = L::LoadDiff(ps42 + p);
        }
        L::StoreAmp(amp + p, x, y);
        L::Store(depth + p, L::Phase(x, y, lut));
    }
}

template <bool kBinning>
void DepthAndAmp(const int16_t* ps31, const int16_t* ps42, int32_t* depth, uint16_t* amp, int n, const int32_t* lut) {
    // The vector prefix keeps the block layout of the binning kernels (16 input elements per
    // 8 output pixels); the rest is done by the scalar rule rather than left unwritten.
    const int nVec = kBinning ? n & ~15 : n & ~3;
    // With n = 100 the vector pass covers 96 pixels when binning and all 100 otherwise; the scalar
    // pass takes the remaining 4 or none.
    DepthAndAmpPixels<depth_lanes::VectorLane, kBinning>(ps31, ps42, depth, amp, 0, nVec, lut);
    DepthAndAmpPixels<depth_lanes::ScalarLane, kBinning>(ps31, ps42, depth, amp, nVec, n, lut);
}

}  // namespace

uint32_t CD_CalculateDepth_4Phase(CD_INPARAS* pstInParas, CD_OUTPARAS* pstOutParas, std::FILE* fpLog) {
    if (pstInParas == nullptr || pstOutParas == nullptr) return CD_FAIL_INVALID_IN_IMG;
    const bool timing = pstInParas->bEnableCalcCostTime == 1;
    CostTimer timer(timing);
    pstOutParas->fThisMaxDistMM = 0.0f;
    pstOutParas->fCostTimeMS_InitOnce = 0.0f;
    pstOutParas->fCostTimeMS_InitEachFrame = 0.0f;
    pstOutParas->fCostTimeMS_PreCalculate = 0.0f;
    pstOutParas->fCostTimeMS_CalcDepthAndAmp = 0.0f;
    pstOutParas->fCostTimeMS_InitEachFrame = timer.Lap();

    uint32_t status = CD_SUCCESS;
    CD_InitOnce(pstInParas->pThisGlbBuffer, &status, fpLog);
    pstOutParas->fCostTimeMS_InitOnce = timer.Lap();
    // An early return leaves both output images unwritten, while the timing fields have already
    // been reset.
    if (status != CD_SUCCESS) return status;

    const auto* block = static_cast<const CD_GLB_BUFFERS*>(pstInParas->pThisGlbBuffer);
    if (block->pstGlbVars->bHasAtan2LutCreated != 1 || block->piAtan2LUT_DistLSB == nullptr) {
        // "lookup table not generated"
        qo::StreamLog(fpLog, "\n    CD_FAIL_NO_CREATE_ATAN_LUT: \xB2\xE9\xD5\xD2\xB1\xED\xCE\xB4\xC9\xFA\xB3\xC9\n");
        return CD_FAIL_NO_CREATE_ATAN_LUT;
    }
    const int16_t* ps31 = pstInParas->psPhaseDiff[0];
    const int16_t* ps42 = pstInParas->psPhaseDiff[1];
    // Widened before multiplying, because two 16-bit sides can reach about 4.29e9, beyond int.
    const int64_t n = int64_t{pstInParas->usOutWidth} * pstInParas->usOutHeight;
    const bool binning = pstInParas->bSkipInvalidDigitalBinningCols == 1;
    // Binned rows need two input elements per output pixel: a 320 x 240 output has n = 76800 and
    // needs 153600. Holding n to INT32_MAX / 2 keeps the index 2 * p within int.
    const int64_t inLen = int64_t{pstInParas->usInWidth} * pstInParas->usInHeight;
    // The phase differences must hold every element the output reads.
    if (ps31 == nullptr || ps42 == nullptr || pstOutParas->piOutDepth == nullptr || pstOutParas->pusOutAmp == nullptr ||
        n > INT32_MAX / 2 || inLen < (binning ? 2 * n : n))
        return CD_FAIL_INVALID_IN_IMG;
    const int32_t* lut = block->piAtan2LUT_DistLSB;
    if (binning)
        DepthAndAmp<true>(ps31, ps42, pstOutParas->piOutDepth, pstOutParas->pusOutAmp, static_cast<int>(n), lut);
    else
        DepthAndAmp<false>(ps31, ps42, pstOutParas->piOutDepth, pstOutParas->pusOutAmp, static_cast<int>(n), lut);
    // A monitor index outside the output image is ignored, and the two monitor fields then keep
    // their previous values.
    if (pstInParas->bEnableMonitorPnt == 1 && pstInParas->iMonitorPnt >= 0 && pstInParas->iMonitorPnt < n) {
        pstOutParas->usMonitor_Amp_Raw = pstOutParas->pusOutAmp[pstInParas->iMonitorPnt];
        pstOutParas->iMonitor_DepthLSB_Raw = pstOutParas->piOutDepth[pstInParas->iMonitorPnt];
    }
    pstOutParas->fCostTimeMS_CalcDepthAndAmp = timer.Lap();
    return status;
}

}  // namespace NAMESPACE_CORR
