/*
 * Turns the phase images of one frequency into two signed 16-bit difference planes and, when
 * switched on, smooths both in place with an edge-aware 3 x 3 mean. PDP_PhaseDiffProcess runs the
 * steps in order: the one-time column edge codes, the choice and checks of the four source planes,
 * the differences, then the mean. Both phase modes are reduced to the same four terms, so one
 * kernel and one monitor routine serve them. The mean works on buffers held in the module block,
 * which must have been allocated for at least the frame's size and frequency; a failed step stops
 * the run and adds its own status bit.
 */
#include "depth/phase_diff.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "base/cost_time.h"
#include "depth/module_block.h"
#include "depth/depth_lanes.h"
#include "base/lanes.h"
#include "imgproc/image_geometry.h"
#include "base/simd128.h"
#include "base/team_size.h"

namespace NAMESPACE_CORR {
namespace {

constexpr int kCaliColumnBlock = 40;  // calibration columns per phase block
// The nearest float lies a hair above 1/9, so an evenly filled window keeps its value: nine
// samples of 7 sum to 63, and 63 * kNineInv rounds to exactly 7.0 rather than falling just below
// it.
constexpr float kNineInv = 0.11111111f;

// Null comes back for a null record and also for a record without a block, so one test in the
// caller covers both.
PDP_GLB_BUFFERS* BlockOf(const PDP_INOUTPARAS* rec) {
    return rec == nullptr ? nullptr : static_cast<PDP_GLB_BUFFERS*>(rec->pThisGlbBuffer);
}

// Eight (vector) or one (scalar) pixels of the saturating differences.
struct DiffScalar {
    static constexpr int kLanes = 1;
    static void Run(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* d, int16_t* x,
                    int16_t* y, int p) {
        x[p] = PDP_PhaseDiff(a[p], b[p]);
        y[p] = PDP_PhaseDiff(c[p], d[p]);
    }
};

struct DiffVector {
    static constexpr int kLanes = 8;
    // The loads and stores accept any address, so p need not be aligned; a call touches elements p
    // to p + 7 of all six arrays, which must exist.
    static void Run(const uint16_t* a, const uint16_t* b, const uint16_t* c, const uint16_t* d, int16_t* x,
                    int16_t* y, int p) {
        cv::v_store(x + p, PDP_PhaseDiff(cv::v_load(a + p), cv::v_load(b + p)));
        cv::v_store(y + p, PDP_PhaseDiff(cv::v_load(c + p), cv::v_load(d + p)));
    }
};

// Output columns [from, to) of one row from the column sums of the expanded image: output
// column x is expanded column x + 1 with left neighbour x and right neighbour x + 2.
template <class L>
void RowMeanColumns(const int32_t* colSum, int16_t* line, const int16_t* edge, float k, int from, int to) {
    // The loop steps by whole lanes, so to - from has to be a multiple of L::kLanes, or the last
    // step would write past the range.
    for (int x = from; x < to; x += L::kLanes) {
        const typename L::I e = L::LoadDiff(edge + x);
        const typename L::I left = L::Load(colSum + x);
        const typename L::I centre = L::Load(colSum + x + 1);
        const typename L::I right = L::Load(colSum + x + 2);
        // A neighbour across a block edge is replaced by the centre column, not dropped, so the
        // sum always holds nine samples and k stays 1/9. With code 2 and column sums 30, 60, 90
        // the result is 60 + 60 + 90 = 210, not 180.
        const typename L::I sum = L::SelectIfBits(e, 2, centre, left) + centre + L::SelectIfBits(e, 1, centre, right);
        L::StoreMulTruncS16(line + x, sum, k);
    }
}

// The monitored pixel's four phases (the two-phase reference twice) and differences, from the
// terms (A, B, C, D) = (P0, P2 or R, P3 or R, P1).
void MonitorDiffs(PDP_INOUTPARAS* rec, const uint16_t* const t[4]) {
    if (rec->bEnableMonitorPnt != 1) return;
    // The product is formed in 64 bits because two 16-bit sizes can exceed int.
    const int64_t n = int64_t{rec->usWidth} * rec->usHeight;
    const int p = rec->iMonitorPnt;
    if (p < 0 || p >= n) return;
    // The terms are in subtraction order, not phase order, which is why phase 1 comes from t[3]
    // and phase 2 from t[1].
    rec->usMonitor_Phase0 = t[0][p];
    rec->usMonitor_Phase1 = t[3][p];
    rec->usMonitor_Phase2 = t[1][p];
    rec->usMonitor_Phase3 = t[2][p];
    // Recomputed from the source planes instead of read from psPhaseDiff, so the values are also
    // right when the planes were never written.
    rec->sMonitor_PhaseDiff31 = PDP_PhaseDiff(t[0][p], t[1][p]);
    rec->sMonitor_PhaseDiff42 = PDP_PhaseDiff(t[2][p], t[3][p]);
}

// The checks of the four-phase mode; on success t = (P0, P2, P3, P1).
uint32_t FourPhaseTerms(const PDP_INOUTPARAS* rec, const uint16_t* t[4]) {
    for (const uint16_t* p : rec->pusPhases)
        if (p == nullptr) return PDP_FAIL_INVALID_IN_PHASE_IMG;
    const int64_t n = int64_t{rec->usWidth} * rec->usHeight;
    // The upper limit lets later code multiply width by height in plain int; 65535 x 65535, for
    // example, is refused here.
    if (n == 0 || n > INT32_MAX / 2) return PDP_FAIL_INVALID_INSIZE;
    // Tested even if the differences end up being left to the caller, so the status does not
    // depend on that choice.
    if (rec->psPhaseDiff[0] == nullptr || rec->psPhaseDiff[1] == nullptr) return PDP_FAIL_INVALID_PHASE_DIFF_BUFFER;
    const uint16_t* const* ph = rec->pusPhases;
    // This order makes t[0] - t[1] equal P0 - P2 and t[2] - t[3] equal P3 - P1.
    t[0] = ph[0], t[1] = ph[2], t[2] = ph[3], t[3] = ph[1];
    return PDP_SUCCESS;
}

// The checks of the two-phase mode; on success t = (P0, R, R, P1).
uint32_t TwoPhaseTerms(const PDP_INOUTPARAS* rec, const uint16_t* t[4]) {
    const uint16_t* ref = rec->pusPhaseFPPN;
    const int64_t n = int64_t{rec->usWidth} * rec->usHeight;
    if (ref == nullptr || rec->pusPhases[0] == nullptr || rec->pusPhases[1] == nullptr)
        return PDP_FAIL_INVALID_IN_PHASE_IMG;
    if (n == 0 || n > INT32_MAX / 2) return PDP_FAIL_INVALID_INSIZE;
    if (rec->psPhaseDiff[0] == nullptr || rec->psPhaseDiff[1] == nullptr) return PDP_FAIL_INVALID_PHASE_DIFF_BUFFER;
    // The reference must hold a level for every element of the phase images.
    if (rec->iPhaseFPPNLen < n) return PDP_FAIL_INVALID_IN_PHASE_IMG;
    // The reference is subtracted in the first pair and subtracted from in the second, giving P0 -
    // R and R - P1 through the same kernel as the four-phase mode.
    t[0] = rec->pusPhases[0], t[1] = ref, t[2] = ref, t[3] = rec->pusPhases[1];
    return PDP_SUCCESS;
}

// Both planes from the terms of a mode, and the monitored pixel.
void DiffImages(PDP_INOUTPARAS* rec, uint32_t (*terms)(const PDP_INOUTPARAS*, const uint16_t* [4]),
                uint32_t* puiSuccFlag) {
    // Filled only when the terms function succeeds, so nothing may read it before the status test
    // below.
    const uint16_t* t[4];
    if (const uint32_t st = terms(rec, t); st != PDP_SUCCESS) {
        *puiSuccFlag |= st;
        return;
    }
    // The int product cannot overflow, because both terms functions refuse more than INT32_MAX / 2
    // pixels.
    PDP_CalcPhaseDiffPair(t[0], t[1], t[2], t[3], rec->psPhaseDiff[0], rec->psPhaseDiff[1],
                          rec->usWidth * rec->usHeight, qo::TeamSize());
    MonitorDiffs(rec, t);
}

}  // namespace

void PDP_CalcPhaseDiffPair(const uint16_t* pusA, const uint16_t* pusB, const uint16_t* pusC, const uint16_t* pusD,
                           int16_t* psX, int16_t* psY, int iLen, int iTeamSize) {
    if (iLen <= 0) return;
    // Each output pixel depends only on the inputs at the same index, so blocks can be shared
    // among the team in any order. A length of 19 gives vector blocks at 0 and 8 and single pixels
    // 16, 17 and 18.
    qo::lanes::ForBlocksThenTail<DiffVector::kLanes>(
        iLen, iTeamSize, qo::lanes::LanePath::kVector,
        [&](int p) { DiffVector::Run(pusA, pusB, pusC, pusD, psX, psY, p); },
        [&](int p) { DiffScalar::Run(pusA, pusB, pusC, pusD, psX, psY, p); });
}

void PDP_CalcPhaseDiffImg_4Phase(PDP_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, uint8_t /*ucEnableLogFile*/) {
    DiffImages(pstInOutParas, FourPhaseTerms, puiSuccFlag);
}

void PDP_CalcPhaseDiffImg_2Phase(PDP_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag,
                                 uint8_t /*ucEnableLogFile*/) {
    DiffImages(pstInOutParas, TwoPhaseTerms, puiSuccFlag);
}

// Gives each column the sum of its first iNearHeight cached rows, the starting state that
// PDP_UpdataColSum then slides downwards.
void PDP_InitColSum(int16_t** psRowCopyIdx, int32_t* iColSum, int iExternWidth, int iNearHeight) {
    for (int j = 0; j < iExternWidth; ++j) {
        int32_t s = 0;
        for (int k = 0; k < iNearHeight; ++k) s += psRowCopyIdx[k][j];
        iColSum[j] = s;
    }
}

void PDP_UpdataColSum(int32_t* iColSum, const int16_t* psMoveIn, const int16_t* psMoveOut, int iExternWidth,
                      int /*iNearHeight*/) {
    // Swapping one row keeps the sums equal to a fresh PDP_InitColSum over the current rows, at a
    // cost that does not grow with the window height. The arithmetic is integer, so no rounding
    // error builds up from row to row.
    for (int j = 0; j < iExternWidth; ++j) iColSum[j] += psMoveIn[j] - psMoveOut[j];
}

void PDP_UpdataRowMean(const int32_t* iColSum, int16_t* psLinePD, const int16_t* piPhaseEdgeFlag, float fNearLenInv,
                       RECT16S rsROIRect, int /*iExternWidth*/, int iNearRadiusW) {
    // Output columns of the region, in the coordinates of the unexpanded row.
    const int from = rsROIRect.sXL - iNearRadiusW;
    // The right bound of the region is inclusive, hence the + 1: a region of columns 1 to 10 with
    // radius 1 becomes output columns 0 to 9. RowMeanColumns has a fixed three-column window, so
    // the radius has to be 1.
    const int to = rsROIRect.sXR - iNearRadiusW + 1;
    // Rounds the column count down to a multiple of four; of 10 columns, 8 take the vector lanes
    // and the scalar lane finishes 8 and 9.
    const int vecEnd = from + ((to - from) & ~3);
    RowMeanColumns<depth_lanes::VectorLane>(iColSum, psLinePD, piPhaseEdgeFlag, fNearLenInv, from, vecEnd);
    RowMeanColumns<depth_lanes::ScalarLane>(iColSum, psLinePD, piPhaseEdgeFlag, fNearLenInv, vecEnd, to);
}

void PDP_ImgMeanFilter(int16_t* psImage, int16_t* psExpandImg, int16_t** psRowCache, int32_t* piEachColSum,
                       const int16_t* piPhaseEdgeFlag, RECT16S rsROIRect, int iWidth, int iHeight, int iWidthUsed,
                       int iHeightUsed) {
    IP_ExpandImageIn2Out<int16_t>(psImage, iWidth, iHeight, psExpandImg, iWidthUsed, iHeightUsed);
    // Output row r is centred on row r + 1 of the copy, so its window is copy rows r, r + 1 and r
    // + 2; row 0 starts with copy rows 0 to 2.
    for (int k = 0; k < 3; ++k) psRowCache[k] = psExpandImg + k * iWidthUsed;
    PDP_InitColSum(psRowCache, piEachColSum, iWidthUsed, 3);
    // The copy holds the unfiltered values, so each row is written in place.
    PDP_UpdataRowMean(piEachColSum, psImage, piPhaseEdgeFlag, kNineInv, rsROIRect, iWidthUsed, 1);
    for (int r = 1; r < iHeight; ++r) {
        // The outgoing row is saved before the pointers move up, since the column sums still need
        // to subtract it.
        const int16_t* leaving = psRowCache[0];
        psRowCache[0] = psRowCache[1];
        psRowCache[1] = psRowCache[2];
        // For the last output row this is copy row iHeight + 1, the final replicated row, so the
        // copy needs iHeight + 2 rows.
        psRowCache[2] = psExpandImg + (r + 2) * iWidthUsed;
        PDP_UpdataColSum(piEachColSum, psRowCache[2], leaving, iWidthUsed, 3);
        PDP_UpdataRowMean(piEachColSum, psImage + r * iWidth, piPhaseEdgeFlag, kNineInv, rsROIRect, iWidthUsed, 1);
    }
}

void PDP_PhaseDiffImgMeanFilter(PDP_INOUTPARAS* pstInOutParas, int /*iFilterWinW*/, int /*iFilterWinH*/,
                                uint32_t* puiSuccFlag, uint8_t /*ucEnableLogFile*/) {
    detail::PhaseDiffImgMeanFilter(pstInOutParas, puiSuccFlag, qo::TeamSize());
}

void detail::PhaseDiffImgMeanFilter(PDP_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, int iTeamSize) {
    // The block is used without a null test, so callers must have checked it, as
    // PDP_PhaseDiffProcess does.
    PDP_GLB_BUFFERS* block = BlockOf(pstInOutParas);
    const int w = pstInOutParas->usWidth, h = pstInOutParas->usHeight, f = pstInOutParas->ucFreqID;
    const int wUsed = w + 2, hUsed = h + 2;
    // The fields named Bytes hold element counts. An image smaller than the allocation passes,
    // because its copy is packed with its own width while the sets stay spaced by the allocated
    // size. A frequency index at or above the allocated number would address sets that do not
    // exist.
    if (block->piPhaseEdgeFlag == nullptr || block->psExpandImg == nullptr || block->psRowCache == nullptr ||
        block->piEachColSum == nullptr || f >= block->ucBufferFreqsNum ||
        static_cast<uint32_t>(wUsed) > block->uiEachColSumBufferBytes ||
        static_cast<int64_t>(wUsed) * hUsed > block->uiExpandImgBufferBytes) {
        *puiSuccFlag |= PDP_FAIL_INVALID_ALLOCAT_BUFFER;
        return;
    }
    if (w == 0 || h == 0 || pstInOutParas->psPhaseDiff[0] == nullptr || pstInOutParas->psPhaseDiff[1] == nullptr) {
        *puiSuccFlag |= PDP_FAIL_INVALID_PHASE_DIFF_BUFFER;
        return;
    }
    // The width fits int16_t because the column-sum check above limits it to the allocated width,
    // at most 32765.
    const RECT16S roi = {1, 1, static_cast<int16_t>(w), static_cast<int16_t>(h)};
    // Both images, each with its own buffer set, whatever the team size.
    qo::lanes::ForEach(
        2, std::min(iTeamSize, 2),
        [&](int i) {
            // Frequency 1 uses sets 2 and 3, for example. The two tasks share only the edge codes,
            // which they just read.
            const int set = 2 * f + i;
            PDP_ImgMeanFilter(pstInOutParas->psPhaseDiff[i], block->psExpandImg + set * block->uiExpandImgBufferBytes,
                              block->psRowCache + set * block->uiRowCacheBufferBytes,
                              block->piEachColSum + set * block->uiEachColSumBufferBytes, block->piPhaseEdgeFlag, roi,
                              w, h, wUsed, hUsed);
        },
        /*minUnits=*/2);
    const int p = pstInOutParas->iMonitorPnt;
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends:
    // -1 becomes 4294967295.
    if (pstInOutParas->bEnableMonitorPnt == 1 && static_cast<uint32_t>(p) < static_cast<uint32_t>(w * h)) {
        pstInOutParas->sMonitor_PhaseDiff31_Filter = pstInOutParas->psPhaseDiff[0][p];
        pstInOutParas->sMonitor_PhaseDiff42_Filter = pstInOutParas->psPhaseDiff[1][p];
    }
}

bool PDP_CreatePhaseEdgeFlag(void* pThisGlbBuffer, CORR_PIXEL_PHASE_MODE /*ePixelPhaseMode*/,
                             CORR_PIXEL_BINNING_MODE eCaliBinningMode, int iWidth) {
    auto* block = static_cast<PDP_GLB_BUFFERS*>(pThisGlbBuffer);
    if (block == nullptr || block->pstGlbVars == nullptr || block->pstGlbVars->pstCoorMap == nullptr ||
        block->piPhaseEdgeFlag == nullptr)
        return false;
    // The code buffer holds the allocated width, the map kRawWidth columns.
    const int capacity = static_cast<int>(block->uiEachColSumBufferBytes) - 2;
    if (iWidth < 1 || iWidth > capacity || iWidth > kRawWidth) return false;
    const int* cols = block->pstGlbVars->pstCoorMap->iRoiXMapLUT;
    const int zoom = eCaliBinningMode == CORR_PIXEL_BINNING_2x2 ? 2 : 1;
    // Integer division gives the block number. Without binning, calibration columns 39 and 40 fall
    // in blocks 0 and 1; with 2 x 2 binning the same step lies between 19 (38 / 40 = 0) and 20 (40
    // / 40 = 1).
    auto blockOf = [&](int x) { return cols[x] * zoom / kCaliColumnBlock; };
    int16_t* code = block->piPhaseEdgeFlag;
    // The outermost columns have a neighbour only in the replicated border, which already repeats
    // their own value, and the loop below must not look up a map column outside the image.
    code[0] = 0;
    code[iWidth - 1] = 0;
    for (int x = 1; x < iWidth - 1; ++x) {
        const int b = blockOf(x);
        // If the block changes between columns 39 and 40, column 39 gets 1 and column 40 gets 2; a
        // column that differs from both neighbours gets 3.
        code[x] = static_cast<int16_t>(2 * (blockOf(x - 1) != b) + (blockOf(x + 1) != b));
    }
    // This flag both permits the mean filter and stops PDP_InitOnce from building the codes again.
    block->pstGlbVars->bHasPhaseEdgeCreated = 1;
    return true;
}

void PDP_InitOnce(PDP_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    PDP_GLB_BUFFERS* block = BlockOf(pstInOutParas);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        *puiSuccFlag |= PDP_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    PDP_GLBVAR* vars = block->pstGlbVars;
    if (vars->bEnableInitOnce != 1) return;
    // Codes that already exist are kept. A failure goes to the abnormal word only, so the frame
    // carries on without the mean, and bEnableInitOnce stays set.
    if (vars->bHasPhaseEdgeCreated != 1 &&
        !PDP_CreatePhaseEdgeFlag(block, pstInOutParas->ePixelPhaseMode, pstInOutParas->eCaliBinningMode,
                                 pstInOutParas->usWidth)) {
        *puiAbnormalFlag |= PDP_FAIL_INVALID_THIS_GLB_BUFFER;  // retried next frame
        return;
    }
    vars->bEnableInitOnce = 0;
}

uint32_t PDP_PhaseDiffProcess(PDP_INOUTPARAS* pstInOutParas, uint8_t ucEnableLogFile) {
    if (pstInOutParas == nullptr) return PDP_FAIL_INVALID_INPARA;
    CostTimer timer(pstInOutParas->bEnableCalcCostTime == 1);
    PDP_GLB_BUFFERS* block = BlockOf(pstInOutParas);
    if (block == nullptr || block->pstGlbVars == nullptr) return PDP_FAIL_INVALID_GLB_VARS_POINTER;

    uint32_t status = PDP_SUCCESS, abnormal = 0;
    PDP_InitOnce(pstInOutParas, &status, &abnormal);  // the abnormal word is not reported
    pstInOutParas->fCostTimeMS_InitOnce = timer.Lap();
    if (status != PDP_SUCCESS) return status | PDP_FAIL_INVALID_INIT_ONCE;

    const bool fourPhase = pstInOutParas->ucDepthPhaseNum == 4;
    // Evaluated after PDP_InitOnce so that codes created in this very frame already count.
    const bool filter = block->pstGlbVars->bEnablePhaseProcess == 1 && block->pstGlbVars->bHasPhaseEdgeCreated == 1;
    // Cleared on each frame so the caller cannot take pointers left from an earlier one for
    // current terms.
    std::fill(std::begin(pstInOutParas->pusDiffTerms), std::end(pstInOutParas->pusDiffTerms), nullptr);
    // With the mean on, the planes have to be written whatever the caller asked for, because the
    // filter works in place on them.
    if (pstInOutParas->bLeaveDiffsToPipeline == 1 && !filter) {
        const uint16_t* t[4];
        status |= fourPhase ? FourPhaseTerms(pstInOutParas, t) : TwoPhaseTerms(pstInOutParas, t);
        if (status == PDP_SUCCESS) {
            std::copy(t, t + 4, pstInOutParas->pusDiffTerms);
            MonitorDiffs(pstInOutParas, t);
        }
    } else if (fourPhase) {
        PDP_CalcPhaseDiffImg_4Phase(pstInOutParas, &status, ucEnableLogFile);
    } else {
        PDP_CalcPhaseDiffImg_2Phase(pstInOutParas, &status, ucEnableLogFile);
    }
    pstInOutParas->fCostTimeMS_CalcPhaseDiff = timer.Lap();
    if (status != PDP_SUCCESS) return status | PDP_FAIL_INVALID_CALC_PHASE_DIFF;

    if (filter) {
        PDP_PhaseDiffImgMeanFilter(pstInOutParas, 1, 1, &status, ucEnableLogFile);
        pstInOutParas->fCostTimeMS_PhaseDiffFilter = timer.Lap();
        if (status != PDP_SUCCESS) return status | PDP_FAIL_INVALID_PHASE_DIFF_FILTER;
    }
    return PDP_SUCCESS;
}

PDP_GLB_BUFFERS* PDP_AllocateFixGlbBuffers() { return AllocateModuleBlock<PDP_GLB_BUFFERS>(); }

void PDP_AllocateDynGlbBuffers(void* pGlbBuffer, int iWidth, int iHeight, uint8_t ucModFreqsNum) {
    auto* block = static_cast<PDP_GLB_BUFFERS*>(pGlbBuffer);
    if (block == nullptr) return;
    // The release function takes the address of a block pointer; it empties the block but leaves
    // the pointer itself alone.
    void* slot = block;
    PDP_ReleaseDynBuffers(&slot);  // a second allocation replaces the first
    // The limit keeps the width plus its two border columns within int16_t (32765 + 2 = 32767) and
    // the expanded pixel count within 32 bits. A refused size leaves the block without dynamic
    // buffers.
    if (iWidth < 1 || iHeight < 1 || iWidth > 32765 || iHeight > 32765 || ucModFreqsNum < 1 || ucModFreqsNum > 4)
        return;
    // Each frequency needs one set for x and one for y. At 640 x 480 with two frequencies that is
    // 4 sets of 642 * 482 = 309444 expanded pixels.
    const int sets = 2 * ucModFreqsNum;
    const uint32_t expanded = static_cast<uint32_t>(iWidth + 2) * static_cast<uint32_t>(iHeight + 2);
    const uint32_t colSums = static_cast<uint32_t>(iWidth + 2);
    block->piPhaseEdgeFlag = static_cast<int16_t*>(GLB_Calloc(iWidth, sizeof(int16_t)));
    block->psExpandImg = static_cast<int16_t*>(GLB_Calloc(static_cast<size_t>(sets) * expanded, sizeof(int16_t)));
    block->psRowCache = static_cast<int16_t**>(GLB_Calloc(static_cast<size_t>(sets) * 3, sizeof(int16_t*)));
    block->piEachColSum = static_cast<int32_t*>(GLB_Calloc(static_cast<size_t>(sets) * colSums, sizeof(int32_t)));
    // The strides are stored even if an allocation failed; the users test the buffer pointers
    // themselves, so a partial set is rejected there.
    block->uiExpandImgBufferBytes = expanded;
    block->uiRowCacheBufferBytes = 3;
    block->uiEachColSumBufferBytes = colSums;
    block->ucBufferFreqsNum = ucModFreqsNum;
    if (block->piPhaseEdgeFlag != nullptr) block->uiDynBufferBytes += static_cast<uint32_t>(iWidth);
    if (block->psExpandImg != nullptr) block->uiDynBufferBytes += expanded;
    if (block->psRowCache != nullptr) block->uiDynBufferBytes += 3;
    if (block->piEachColSum != nullptr) block->uiDynBufferBytes += colSums;
}

void PDP_ReleaseDynBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* block = static_cast<PDP_GLB_BUFFERS*>(*ppGlbBuffer);
    GLB_FreeAndNull(block->piPhaseEdgeFlag);
    GLB_FreeAndNull(block->psExpandImg);
    GLB_FreeAndNull(block->psRowCache);
    GLB_FreeAndNull(block->piEachColSum);
    // Zero counts make the size checks of the filter and of the edge codes fail until new buffers
    // are allocated.
    block->uiExpandImgBufferBytes = block->uiRowCacheBufferBytes = block->uiEachColSumBufferBytes = 0;
    block->ucBufferFreqsNum = 0;
    block->uiDynBufferBytes = 0;
}

void PDP_ReleaseGlbBuffers(void** ppGlbBuffer) {
    // The list names the same four buffers that PDP_ReleaseDynBuffers frees; a new dynamic buffer
    // has to be added in both places.
    ReleaseModuleBlock<PDP_GLB_BUFFERS>(ppGlbBuffer, &PDP_GLB_BUFFERS::piPhaseEdgeFlag, &PDP_GLB_BUFFERS::psExpandImg,
                                        &PDP_GLB_BUFFERS::psRowCache, &PDP_GLB_BUFFERS::piEachColSum);
}

}  // namespace NAMESPACE_CORR
