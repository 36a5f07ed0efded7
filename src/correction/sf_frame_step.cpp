/*
 * Takes one frequency of a frame from its phase planes to depth, amplitude and flag images.
 * MAINC_RunSFPipeline runs de-motion blur and phase differences, has MAINC_SetInOutParasSP fill
 * the pipeline's records, and goes on only while the success word is 0. SP_RunThisFreqPipeline
 * then collects the frame's tables from the handle and the correction modules, runs the pass and
 * recomputes the monitored pixel. The frequencies share the success word and the handle's work
 * tables, so they run one after another, and an error in one stops the pass of those that follow.
 */
#include "correction/sf_frame_step.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "base/cost_time.h"
#include "base/log_file.h"
#include "base/team_size.h"
#include "correction/correction_driver.h"
#include "correction/debug_state.h"
#include "correction/correction_handle.h"
#include "correction/input_burst.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_steps.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "depth/calc_depth.h"
#include "depth/sf_pipeline.h"

namespace NAMESPACE_CORR {
namespace {

// The arctangent table and pstGlbDynBuffers are not tested here: SP_RunThisFreqPipeline tests them
// itself, because their absence sets a failure bit, while a false from here ends the frequency
// silently.
bool RecordsUsable(const SP_INPARAS* in, const SP_OUTPARAS* out) {
    if (in == nullptr || in->pstGlbBuffers == nullptr || in->psPhaseDiff[0] == nullptr ||
        in->psPhaseDiff[1] == nullptr || out == nullptr || out->piOutDepth == nullptr || out->pusOutAmp == nullptr ||
        out->pcOutFlag == nullptr || in->ucFreqID > 3 || in->pstGlbBuffers->pstGlbFixVars == nullptr)
        return false;
    // The phase differences must hold every element the plain and binning variants read.
    const int64_t n = int64_t{in->usOutWidth} * in->usOutHeight;
    // Taken in 64 bits so that the products cannot overflow. An output of 320 x 240 has n = 76800;
    // with the column skip on, the input must hold 153600 elements. The bound on n keeps 2 * n
    // inside a 32-bit int.
    const int64_t inLen = int64_t{in->usInWidth} * in->usInHeight;
    return n <= INT32_MAX / 2 && inLen >= (in->bSkipInvalidDigitalBinningCols == 1 ? 2 * n : n);
}

// The monitored pixel p, 0 < p < N, recomputed alone by the pipeline's one-lane rule: its raw
// table phase, then each error the pass subtracts and the depth after it, in the order wiggling,
// offsets, fixed-pattern phase noise, temperature. The pass subtracts the offsets and the
// fixed-pattern error as one table; the monitor takes the folded offsets back out of it. The
// manual offset and the wrap of negative depths are not part of these values.
void SP_StoreMonitorPoint(const SP_INPARAS* in, const SP_OUTPARAS* out, const CorrFrameTake& take) {
    const SP_FRMPARAS& frm = take.frm;
    DBG_MONIPNTINFO* m = in->pstMonitorPntInfo;
    const int p = in->iMonitorPnt;
    if (m == nullptr || in->bEnableMonitorPnt != 1 || p <= 0 || p >= in->usOutWidth * in->usOutHeight) return;
    const int f = in->ucFreqID;
    const float unit = in->fUnitOfDepth;
    // Signed overflow is undefined in C++, so the subtraction runs unsigned: sub(INT32_MIN, 1)
    // gives INT32_MAX.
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
    if (take.piFoldedOffsetLSB != nullptr && x < take.iFoldedOffsetLen) {
        ofs = take.piFoldedOffsetLSB[x];
        globalMM = take.fOffsetGlobalMM;
    }
    m->iMonitor_OFS_ErrLSB[f] = ofs;
    m->fMonitor_OFS_ErrMM[f] = static_cast<float>(ofs) * unit;
    m->fMonitor_GlbOffset_ErrMM[f] = globalMM;
    // Splits the column's offset: 120 steps at 0.25 mm are 30 mm; with 25 mm of it global, the
    // block part is 5 mm.
    m->fMonitor_BlkOffset_ErrMM[f] = m->fMonitor_OFS_ErrMM[f] - globalMM;
    m->iMonitor_DepthLSB_OFS[f] = sub(m->iMonitor_DepthLSB_WIG[f], ofs);
    m->fMonitor_DepthMM_OFS[f] = static_cast<float>(m->iMonitor_DepthLSB_OFS[f]) * unit;

    const int32_t table = frm.piFPPNErrImageLSB != nullptr ? frm.piFPPNErrImageLSB[p] : 0;
    // Example: depth after wiggling 1000, offset 120, table entry 150. The offset step gives 880,
    // this error is 30 and the depth after it is 850, the same as 1000 - 150 in one subtraction.
    m->iMonitor_FPPN_Err[f] = sub(table, ofs);
    m->iMonitor_DepthLSB_FPPN[f] = sub(m->iMonitor_DepthLSB_OFS[f], m->iMonitor_FPPN_Err[f]);

    m->iMonitor_T_Err_LSB[f] = frm.iTOffsetLSB;
    m->iMonitor_DepthLSB_T[f] = sub(m->iMonitor_DepthLSB_FPPN[f], frm.iTOffsetLSB);
}

}  // namespace

// MAINC_RunSFPipeline and SP_RunThisFreqPipeline both ask here, so the form in which the
// differences are handed over and the map the pass reads them through rest on one decision. The
// map stays the handle's property.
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

    // Tested before the modules run, so a missing zero table fails the frequency even when every
    // correction has a table of its own. The test also covers the later uses of dyn.
    if (dyn == nullptr || dyn->piZeroWigLUT == nullptr || dyn->piZeroImg == nullptr) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= CORR_ARITH_FAIL_ALLOCATE;
        return;
    }
    // f counts the frame's frequencies, slot those of the calibration: a binding of 2 selects slot
    // 2, while 4 or more falls back to 0.
    const int slot = fix->ucEBD2CaliFreqID[f] < 4 ? fix->ucEBD2CaliFreqID[f] : 0;

    // The modules hand the pass their tables of f's calibration slot.
    CorrFrameTake take{frm, *pstInParas, slot};
    for (const CorrModule* m : CORR_Modules()) {
        if (m->takeFrame != nullptr) m->takeFrame(*handle, take);
    }

    // Manual offset in this frequency's steps. The millimetres are kept per calibration slot; an
    // unbound slot (255) reads slot 0, like every per-slot table.
    const float unit = fix->fThisUnitOfDepthMM[f];
    if (fix->bEnableManualOffsetCorr == 1 && fix->sManualOffsetCorretionMM[slot] != 0) {
        // 10 mm at 0.3 mm a step gives 33.33 + 0.5 = 33.83, which the cast cuts to 33.
        const float steps = static_cast<float>(fix->sManualOffsetCorretionMM[slot]) / unit + 0.5f;
        // A unit of 0 makes steps infinite, and converting a float outside the int32_t range is
        // undefined; the limit of 1e9 turns both away before the cast.
        if (std::fabs(steps) < 1e9f) frm.iManualOffsetLSB = static_cast<int32_t>(steps);  // no unit: no offset
    }

    // A frequency other than the fusion's base reads the phase less its wiggling error from one
    // table, built for this frame's tables and unit.
    if (frm.piLUTErrLSB != nullptr && frm.piWigCorrErrImageLSB == nullptr && dyn->piWigCorrPhaseLUT != nullptr) {
        // The target is one work table of the handle, overwritten by each frequency that comes
        // here, so the pass below must use it before the next frequency starts. It follows the
        // module loop because its conditions test pointers the modules supply.
        SP_BuildWigCorrPhaseLUT(&frm, pstInParas->fUnitOfDepth, dyn->piWigCorrPhaseLUT);
        frm.piWigCorrPhaseLUT = dyn->piWigCorrPhaseLUT;
    }

    if (cost != nullptr) cost->fCostTimeMS_SP_InitModuleParas[f] = step.Lap();
    SP_RunPipelineVariant(pstInParas, pstOutParas, &frm);
    if (cost != nullptr) cost->fCostTimeMS_SP_CalcCorr[f] = step.Lap();
    // Follows the pass since it reads the pass's amplitude at the pixel, and follows the last lap
    // so that its own work is not timed as part of the pass.
    SP_StoreMonitorPoint(pstInParas, pstOutParas, take);
}

void MAINC_SetInOutParasSP(SP_INPARAS* in, SP_OUTPARAS* out, GLB_BUFFERS* h, int32_t* piDepth, uint16_t* pusAmp,
                           FLAG_PIXEL* pucFlag, int f, unsigned int* puiSuccFlag, unsigned char log) {
    if (!CRR_RecordsPresent("SP", "SP_INPARAS", in, "SP_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = SP_INPARAS{};
    *out = SP_OUTPARAS{};
    in->pstGlbBuffers = h;
    // Two planes per frequency, stored side by side: frequency 2 uses elements 4 and 5.
    in->psPhaseDiff[0] = h->psPhaseDiff[2 * f];
    in->psPhaseDiff[1] = h->psPhaseDiff[2 * f + 1];
    in->usInWidth = v.usInWidth;
    in->usInHeight = v.usInHeight;
    in->usOutWidth = v.usOutWidth;
    in->usOutHeight = v.usOutHeight;
    in->ucFreqID = static_cast<uint8_t>(f);
    in->fUnitOfDepth = v.fThisUnitOfDepthMM[f];
    in->iMonitorPnt = -1;
    const CORR_PIXEL_BINNING_MODE binning = v.stWorkSensorStatus.ePixelBinningMode;
    // Example: a 7340 binning 1x2 with 640 input columns and 320 output columns sets 1, which
    // doubles the input length RecordsUsable asks for.
    in->bSkipInvalidDigitalBinningCols =
        (v.eSensorType == SENSOR_TYPE_7340 &&
         (binning == CORR_PIXEL_BINNING_1x2 || binning == CORR_PIXEL_BINNING_2x2) && 2 * v.usOutWidth == v.usInWidth)
            ? 1
            : 0;
    out->piOutDepth = piDepth;
    out->pusOutAmp = pusAmp;
    out->pcOutFlag = pucFlag;

    // A word of its own collects this frequency's findings. Testing *puiSuccFlag below instead
    // would add CORR_ARITH_FAIL_CALC_DEPTH for errors that came from elsewhere.
    unsigned int word = 0;
    for (int i = 0; i < 2; ++i) CRR_PhaseDiffPresent(in->psPhaseDiff[i], f, i, &word, log);
    const struct {
        const void* image;
        unsigned int bit;
        const char* header;
        const char* field;
    } outputs[] = {
        {piDepth, CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER,
         "\nCORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xc9\xee\xb6\xc8\xcd\xbc" "buffer\xd6\xb8\xd5\xeb\n", "pusOutDepth"},
        {pusAmp, CORR_ARITH_FAIL_INVALID_OUT_AMP_POINTER,
         "\nCORR_ARITH_FAIL_INVALID_OUT_AMP_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xb7\xf9\xb6\xc8\xcd\xbc" "buffer\xd6\xb8\xd5\xeb\n", "pusOutAmp"},
        {pucFlag, CORR_ARITH_FAIL_INVALID_OUT_FLAG_POINTER,
         "\nCORR_ARITH_FAIL_INVALID_OUT_FLAG_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xb1\xea\xbc\xc7\xcd\xbc" "buffer\xd6\xb8\xd5\xeb\n", "pcOutFlag"},
    };
    for (const auto& o : outputs) {
        if (o.image != nullptr) continue;
        word |= o.bit;
        RunLog(log, "%s", o.header);
        RunLog(log, "------ Error: in MAINC_SetInOutParasCD(), the output 'pstOutParas->%s' = NULL\n", o.field);
    }
    if (word != 0) {
        word |= CORR_ARITH_FAIL_CALC_DEPTH;
        RunLog(log, "CORR_ARITH_FAIL_CALC_DEPTH (of frequency %dth): \xc9\xee\xb6\xc8\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc\n", f);
        RunLog(log, "    ------ set input or output parameters failure!\n");
    }
    CRR_SetBits(puiSuccFlag, word);
}

void MAINC_RunSFPipeline(GLB_BUFFERS* h, int32_t* piDepth, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, int f,
                         unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char log,
                         DBG_CTIME_RUN* cost, const MonitorPoint* mp) {
    if (h == nullptr || puiSuccFlag == nullptr || f < 0 || f > 3) return;
    DBG_MONIPNTINFO* info = mp != nullptr && mp->bEnable == 1 ? mp->pstInfo : nullptr;
    CostTimer stage(cost != nullptr);
    CRR_RunDeMotionBlur(h, f, puiSuccFlag, log, cost, mp, stage);
    // Nothing but the pipeline below reads the two planes; it forms the differences itself when
    // it reads them in pixel order (a mirror map may name any element of the planes).
    const uint16_t* diffTerms[4] = {};
    CRR_RunPhaseDiff(h, f, SP_MirrorMapOf(h) == nullptr ? 1 : 0, puiSuccFlag, log, cost, mp, stage, diffTerms);

    SP_INPARAS in{};
    SP_OUTPARAS out{};
    MAINC_SetInOutParasSP(&in, &out, h, piDepth, pusAmp, pucFlag, f, puiSuccFlag, log);
    // The cost record, the difference terms and the monitor fields can be set only now, because
    // MAINC_SetInOutParasSP resets the whole record.
    in.pstCostTimeRun = cost;
    std::copy(std::begin(diffTerms), std::end(diffTerms), in.pusDiffTerms);
    if (info != nullptr) {
        in.bEnableMonitorPnt = 1;
        in.iMonitorPnt = mp->iIndex;
        in.pstMonitorPntInfo = info;
    }
    // Catches failures of the two steps above and of the record check, and also bits an earlier
    // frequency left, so that no pass runs on incomplete input.
    if (*puiSuccFlag != 0) return;
    MAINC_TraceRoadStep("SP", f);
    SP_RunThisFreqPipeline(&in, &out, puiSuccFlag, puiAbnormalFlag, log);
    if (cost != nullptr) cost->fCostTimeMS_SP_Total[f] = stage.Lap();
    if (info != nullptr) {
        // The raw steps were stored by SP_StoreMonitorPoint during the call above; 4000 steps of
        // 0.25 mm become 1000 mm.
        info->fMonitor_DepthMM_Raw[f] =
            static_cast<float>(info->iMonitor_DepthLSB_Raw[f]) * h->pstGlbFixVars->fThisUnitOfDepthMM[f];
    }
}

}  // namespace NAMESPACE_CORR
