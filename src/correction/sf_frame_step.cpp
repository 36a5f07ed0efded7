#include "correction/sf_frame_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/cost_time.h"
#include "base/log_file.h"
#include "base/team_size.h"
#include "correction/correction_driver.h"
#include "correction/debug_state.h"
#include "correction/correction_handle.h"
#include "calibration_corrections/fppn.h"
#include "calibration_corrections/offset.h"
#include "calibration_corrections/temperature.h"
#include "calibration_corrections/wiggling.h"
#include "correction/input_burst.h"
#include "depth/calc_depth.h"

namespace NAMESPACE_CORR {
namespace {

bool RecordsUsable(const SP_INPARAS* in, const SP_OUTPARAS* out) {
    if (in == nullptr || in->pstGlbBuffers == nullptr || in->psPhaseDiff[0] == nullptr ||
        in->psPhaseDiff[1] == nullptr || out == nullptr || out->piOutDepth == nullptr || out->pusOutAmp == nullptr ||
        out->pcOutFlag == nullptr || in->ucFreqID > 3 || in->pstGlbBuffers->pstGlbFixVars == nullptr)
        return false;
    // The phase differences must hold every element the plain and binning variants read.
    const int64_t n = int64_t{in->usOutWidth} * in->usOutHeight;
    const int64_t inLen = int64_t{in->usInWidth} * in->usInHeight;
    return n <= INT32_MAX / 2 && inLen >= (in->bSkipInvalidDigitalBinningCols == 1 ? 2 * n : n);
}

// Whether every entry of a table is 0, reading it in short runs so that a calibrated table
// (nonzero almost from its start) costs a few loads.
bool AllZero(const int32_t* t, int n) {
    constexpr int kRun = 64;
    for (int i = 0; i < n; i += kRun) {
        int32_t any = 0;
        for (int k = i; k < std::min(n, i + kRun); ++k) any |= t[k];
        if (any != 0) return false;
    }
    return true;
}

// The offset block whose column offsets the slot's fixed-pattern table carries (folded in while
// the fold switch is on, FPPN_CalcErrImage_AddOffsetErr); null when it carries none, also when
// there is no fixed-pattern table, which then subtracts nothing.
const CorrectOffset_Global_Buffer_Pointer* FoldedOffsetBlock(const GLB_BUFFERS& h, const SP_FRMPARAS& frm, int slot) {
    const auto* ofs = static_cast<const CorrectOffset_Global_Buffer_Pointer*>(h.pGlbBuffer_OFS);
    if (frm.piFPPNErrImageLSB == nullptr || ofs == nullptr || ofs->pstGlbVars == nullptr ||
        ofs->pstGlbVars->bEnableCombineCorrectOfsFppn == 0 || ofs->piOffsetErrLSB[slot] == nullptr)
        return nullptr;
    return ofs;
}

// The monitored pixel p, 0 < p < N, recomputed alone by the pipeline's one-lane rule: its raw
// table phase, then each error the pass subtracts and the depth after it, in the order wiggling,
// offsets, fixed-pattern phase noise, temperature. The pass subtracts the offsets and the
// fixed-pattern error as one table; the monitor takes the folded offsets back out of it. The
// manual offset and the wrap of negative depths are not part of these values.
void SP_StoreMonitorPoint(const SP_INPARAS* in, const SP_OUTPARAS* out, const SP_FRMPARAS& frm, int slot) {
    DBG_MONIPNTINFO* m = in->pstMonitorPntInfo;
    const int p = in->iMonitorPnt;
    if (m == nullptr || in->bEnableMonitorPnt != 1 || p <= 0 || p >= in->usOutWidth * in->usOutHeight) return;
    const int f = in->ucFreqID;
    const float unit = in->fUnitOfDepth;
    const auto sub = [](int32_t a, int32_t b) {  // wrapping, as the pass subtracts
        return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    };
    const SP_PIXELTRACE t = SP_TracePixel(in, &frm, p);
    m->usMonitor_Amp_Raw[f] = out->pusOutAmp[p];
    m->iMonitor_DepthLSB_Raw[f] = t.iPhaseLSB;
    m->iMonitor_WIG_Err[f] = t.iWigErrLSB;
    m->iMonitor_DepthLSB_WIG[f] = sub(t.iPhaseLSB, t.iWigErrLSB);

    // Offsets: one per output column, none beyond the columns the table holds.
    const int x = p % in->usOutWidth;
    int32_t ofs = 0;
    float globalMM = 0.0f;
    if (const auto* block = FoldedOffsetBlock(*in->pstGlbBuffers, frm, slot); block != nullptr && x < kOfsMaxBlocks) {
        ofs = block->piOffsetErrLSB[slot][x];
        if (const CaliParas_OFS* rec = block->pstCaliParas[slot]; rec != nullptr) globalMM = rec->fOffsetGlobalMM;
    }
    m->iMonitor_OFS_ErrLSB[f] = ofs;
    m->fMonitor_OFS_ErrMM[f] = static_cast<float>(ofs) * unit;
    m->fMonitor_GlbOffset_ErrMM[f] = globalMM;
    m->fMonitor_BlkOffset_ErrMM[f] = m->fMonitor_OFS_ErrMM[f] - globalMM;
    m->iMonitor_DepthLSB_OFS[f] = sub(m->iMonitor_DepthLSB_WIG[f], ofs);
    m->fMonitor_DepthMM_OFS[f] = static_cast<float>(m->iMonitor_DepthLSB_OFS[f]) * unit;

    const int32_t table = frm.piFPPNErrImageLSB != nullptr ? frm.piFPPNErrImageLSB[p] : 0;
    m->iMonitor_FPPN_Err[f] = sub(table, ofs);
    m->iMonitor_DepthLSB_FPPN[f] = sub(m->iMonitor_DepthLSB_OFS[f], m->iMonitor_FPPN_Err[f]);

    m->iMonitor_T_Err_LSB[f] = frm.iTOffsetLSB;
    m->iMonitor_DepthLSB_T[f] = sub(m->iMonitor_DepthLSB_FPPN[f], frm.iTOffsetLSB);
}

}  // namespace

const int32_t* SP_MirrorMapOf(const Global_Buffer_Pointer* pstGlbBuffers) {
    if (pstGlbBuffers == nullptr || pstGlbBuffers->pstGlbFixVars == nullptr || pstGlbBuffers->pstGlbDynBuffers == nullptr)
        return nullptr;
    const CORR_PIXEL_MIRROR_MODE mirror = pstGlbBuffers->pstGlbFixVars->stWorkSensorStatus.ePixelMirrorMode;
    const bool mirrored = mirror == CORR_PIXEL_MIRROR_UD || mirror == CORR_PIXEL_MIRROR_LR || mirror == CORR_PIXEL_MIRROR_UDLR;
    return mirrored ? pstGlbBuffers->pstGlbDynBuffers->piOut2PhaseCoorMap : nullptr;
}

void SP_RunThisFreqPipeline(SP_INPARAS* pstInParas, SP_OUTPARAS* pstOutParas, uint32_t* puiSuccFlag,
                            uint32_t* /*puiAbnormalFlag*/, uint8_t ucEnableLogFile) {
    if (!RecordsUsable(pstInParas, pstOutParas)) return;
    DBG_CTIME_RUN* cost = pstInParas->pstCostTimeRun;
    CostTimer step(cost != nullptr);
    GLB_BUFFERS* handle = pstInParas->pstGlbBuffers;
    const GLB_FIXVAR* fix = handle->pstGlbFixVars;
    const GLB_DYN_BUFFERS* dyn = handle->pstGlbDynBuffers;
    const int f = pstInParas->ucFreqID;

    SP_FRMPARAS frm{};
    frm.iTeamSize = qo::TeamSize();
    frm.piOut2PhaseCoorMap = SP_MirrorMapOf(handle);

    const auto* cd = static_cast<const CD_GLB_BUFFERS*>(handle->pGlbBuffer_CD);
    if (cd == nullptr || cd->pstGlbVars == nullptr || cd->pstGlbVars->bHasAtan2LutCreated != 1 ||
        cd->piAtan2LUT_DistLSB == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_CALC_DEPTH;
        // "depth calculation failed"
        if (ucEnableLogFile == 1)
            qo::AppendLog(kRunLogFile,
                          "\n    CORR_ARITH_FAIL_CALC_DEPTH (of frequency %dth): \xC9\xEE\xB6\xC8\xBC\xC6\xCB\xE3\xCA\xA7\xB0\xDC\n"
                          "    ------ set input or output parameters failure!\n",
                          f);
        return;
    }
    frm.piAtan2LUT = cd->piAtan2LUT_DistLSB;
    frm.iThPhSubLow31 = cd->pstGlbVars->ucThPhSubLow31;

    if (dyn == nullptr || dyn->piZeroWigLUT == nullptr || dyn->piZeroImg == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_ALLOCATE;
        return;
    }
    const int slot = fix->ucEBD2CaliFreqID[f] < 4 ? fix->ucEBD2CaliFreqID[f] : 0;

    // This frame's temperature drift of f, when the module is on and its offset came out clean.
    frm.iTOffsetLSB = 0;
    if (auto* t = static_cast<TCorrect_Global_Buffer_Pointer*>(handle->pGlbBuffer_T);
        t != nullptr && t->pstGlbVars != nullptr && t->pstGlbVars->bEnableCorrect == 1) {
        T_INPARAS tin{};
        CRR_SetCorrectInParasT(handle, &tin, static_cast<uint8_t>(f), 0, 0);
        uint32_t status = 0;
        T_PreCalculate(&tin, &status, nullptr);
        if (status == 0) frm.iTOffsetLSB = t->pstGlbVars->sThisTempOffsetLSB[f];
    }

    // The wiggling table of f's calibration slot; none (nothing subtracted, nothing read) when
    // the module is off or the slot has none. The fusion's base frequency also keeps its raw
    // phase and the subtracted errors for the second correction after fusion.
    if (auto* wig = static_cast<CorrectWIG_Global_Buffer_Pointer*>(handle->pGlbBuffer_WIG);
        wig != nullptr && wig->pstGlbVars != nullptr && wig->pstGlbVars->bEnableCorrect == 1 &&
        wig->piLUTErrLSB[slot] != nullptr && wig->iStep1mmLUTLen[slot] > 0) {
        frm.piLUTErrLSB = wig->piLUTErrLSB[slot];
        frm.iLUTErrLSBLen = wig->iStep1mmLUTLen[slot];
        frm.iLUTDistLSB_Start = wig->iStep1mmLUTXStartMM[slot];
        if (f == fix->ucFusionBaseFreqID && wig->piWigCorrErrImageLSB[slot] != nullptr &&
            wig->piBaseFreqDepthLSBBeforeWigCorr != nullptr) {
            frm.piWigCorrErrImageLSB = wig->piWigCorrErrImageLSB[slot];
            frm.piBaseFreqDepthLSBBeforeWigCorr = wig->piBaseFreqDepthLSBBeforeWigCorr;
        }
        // A slot without calibration keeps an all-zero table, which subtracts nothing: the
        // pipeline's form without a table gives the same depths and the same zero error image
        // without a table read per pixel. The module's mark spares the scan of a table it
        // knows to be zero.
        if (wig->bLUTErrLSBZero[slot] == 1 || AllZero(frm.piLUTErrLSB, frm.iLUTErrLSBLen)) {
            frm.piLUTErrLSB = nullptr;
            frm.bBaseFreqImagesHeld = wig->bWigCorrErrImageZero[slot];
        }
        // What the pass leaves in the error image: zeros without a table.
        if (frm.piWigCorrErrImageLSB != nullptr) wig->bWigCorrErrImageZero[slot] = frm.piLUTErrLSB == nullptr ? 1 : 0;
    }
    // The fixed-pattern phase table of f's slot, which also carries the column offsets; none
    // when the module is off or holds no table for this output.
    frm.piFPPNErrImageLSB =
        FPPN_TableForPipeline(handle->pGlbBuffer_FPPN, slot, pstInParas->usOutWidth * pstInParas->usOutHeight);

    // Manual offset in this frequency's steps. The millimetres are kept per calibration slot; an
    // unbound slot (255) reads slot 0, like every per-slot table.
    const float unit = fix->fThisUnitOfDepthMM[f];
    if (fix->bEnableManualOffsetCorr == 1 && fix->sManualOffsetCorretionMM[slot] != 0) {
        const float steps = static_cast<float>(fix->sManualOffsetCorretionMM[slot]) / unit + 0.5f;
        if (std::fabs(steps) < 1e9f) frm.iManualOffsetLSB = static_cast<int32_t>(steps);  // no unit: no offset
    }

    // A frequency other than the fusion's base reads the phase less its wiggling error from one
    // table, built for this frame's tables and unit.
    if (frm.piLUTErrLSB != nullptr && frm.piWigCorrErrImageLSB == nullptr && dyn->piWigCorrPhaseLUT != nullptr) {
        SP_BuildWigCorrPhaseLUT(&frm, pstInParas->fUnitOfDepth, dyn->piWigCorrPhaseLUT);
        frm.piWigCorrPhaseLUT = dyn->piWigCorrPhaseLUT;
    }

    if (cost != nullptr) cost->fCostTimeMS_SP_InitModuleParas[f] = step.Lap();
    SP_RunPipelineVariant(pstInParas, pstOutParas, &frm);
    if (cost != nullptr) cost->fCostTimeMS_SP_CalcCorr[f] = step.Lap();
    SP_StoreMonitorPoint(pstInParas, pstOutParas, frm, slot);
}

}  // namespace NAMESPACE_CORR
