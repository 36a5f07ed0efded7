// Phase-difference processing in the correction handle.
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "depth/phase_diff.h"

namespace NAMESPACE_CORR {
namespace {
using Block = PDP_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_PDP;

void* AllocateFix(const GLB_FIXVAR&) { return PDP_AllocateFixGlbBuffers(); }

// Everything starts afresh but the phase edges, which follow the coordinate map.
void InitVars(GLB_BUFFERS& h) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    // The edge mark is saved across the reset two lines down and then put back, so edges already
    // built for the current map are not counted as missing.
    const BBOOL edgesBuilt = b->pstGlbVars->bHasPhaseEdgeCreated;
    *b->pstGlbVars = PDP_GLBVAR{};
    b->pstGlbVars->bHasPhaseEdgeCreated = edgesBuilt;
    b->pstGlbVars->bEnableInitOnce = 1;
    b->pstGlbVars->bEnablePhaseProcess = 1;
}

// Shared by the allocation step and the dynamic switch, so both request the same input width,
// height and frequency count.
void AllocateInputSize(GLB_BUFFERS& h, Block* b) {
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    PDP_AllocateDynGlbBuffers(b, v.usInWidth, v.usInHeight, v.ucModFreqsNum);
}

// Work buffers of the input size while switched on; the block counts all its dynamic bytes.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    // Tests the switch as it stands in the block, which InitVars sets to 1 and ApplyDynamic may
    // change.
    if (b == nullptr || b->pstGlbVars->bEnablePhaseProcess != 1) return 0;
    AllocateInputSize(h, b);
    return GLB_ModuleDynBytes(b);
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    PDP_GLBVAR& m = *b->pstGlbVars;
    // The switch and both state flags are members of the block's variables. The lambda captures by
    // reference and is meant for use during this call only.
    CORR_FollowSwitch(h, h.*kBlock, m.bEnablePhaseProcess, dyn.ucEnableDeALI, m.bEnableInitOnce,
                      m.bHasPhaseEdgeCreated, [&] { AllocateInputSize(h, b); }, PDP_ReleaseDynBuffers);
}

void TakeCoorMap(GLB_BUFFERS& h, const GLB_FIXVAR& v, COOR_MAP* map) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    // Stored ahead of the edge call, which receives the block but not the map.
    b->pstGlbVars->pstCoorMap = map;
    PDP_CreatePhaseEdgeFlag(b, v.stWorkSensorStatus.ePixelPhaseMode, v.stCaliSensorStatus.eCaliBinningMode, v.usInWidth);
}

}  // namespace

// ---- Input record and frame step

void MAINC_SetInOutParasPDP(PDP_INOUTPARAS* p, GLB_BUFFERS* h, int f, unsigned int* puiSuccFlag,
                            unsigned char log) {
    // One record serves as input and output, so it is passed in both places and the second name is
    // null.
    if (!CRR_RecordsPresent("PDP", "PDP_INOUTPARAS", p, nullptr, p, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    CRR_FillPhaseRecord(p, h->pGlbBuffer_PDP, v, f, puiSuccFlag, log);
    // Modules with something to add to the phase step do so here, in table order. The phase images
    // and the two modes are set after the loop, so a hook can't override them.
    for (const CorrModule* m : CORR_Modules()) {
        if (m->takePhaseDiff != nullptr) m->takePhaseDiff(*h, *p);
    }
    // The handle keeps two difference images per frequency, side by side: frequency 0 uses entries
    // 0 and 1, frequency 1 uses 2 and 3.
    p->psPhaseDiff[0] = h->psPhaseDiff[2 * f];
    p->psPhaseDiff[1] = h->psPhaseDiff[2 * f + 1];
    p->ePixelPhaseMode = v.stWorkSensorStatus.ePixelPhaseMode;
    p->eCaliBinningMode = v.stCaliSensorStatus.eCaliBinningMode;
    // Both images are checked, and the check can raise a bit in puiSuccFlag, which keeps
    // CRR_RunPhaseDiff from running the step.
    for (int i = 0; i < 2; ++i) CRR_PhaseDiffPresent(p->psPhaseDiff[i], f, i, puiSuccFlag, log);
}

// Runs the phase step for one frequency and copies its timings, monitor values and term pointers
// to the caller. puiSuccFlag must not be null, as it is read directly.
void CRR_RunPhaseDiff(GLB_BUFFERS* h, int f, BBOOL bLeaveDiffsToPipeline, unsigned int* puiSuccFlag, unsigned char log,
                      DBG_CTIME_RUN* cost, const MonitorPoint* mp, CostTimer& stage,
                      const uint16_t* (&pusDiffTerms)[4]) {
    // Null unless a monitor point is given and enabled, so a later test of info also proves that
    // mp can be read.
    DBG_MONIPNTINFO* info = mp != nullptr && mp->bEnable == 1 ? mp->pstInfo : nullptr;
    // Cleared at the start, so what is copied out after a skipped run is zeros and null pointers,
    // unless the setup filled it in.
    PDP_INOUTPARAS pdp{};
    MAINC_SetInOutParasPDP(&pdp, h, f, puiSuccFlag, log);
    CRR_ArmDiagnostics(pdp, cost, info, mp != nullptr ? mp->iIndex : -1);
    pdp.bLeaveDiffsToPipeline = bLeaveDiffsToPipeline;
    // Failures from earlier in the frame skip the step as well as those of the setup just above. A
    // nonzero return adds this step's bit and keeps the others.
    if (*puiSuccFlag == 0) {
        MAINC_TraceRoadStep("PDP", f);
        if (PDP_PhaseDiffProcess(&pdp, log) != 0) *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_PHASE_DIFF;
    }
    if (cost != nullptr) {
        // The total comes from the caller's timer and is taken even when the step was skipped; the
        // three parts are what the step wrote into its record.
        cost->fCostTimeMS_PDP_Total[f] = stage.Lap();
        cost->fCostTimeMS_PDP_InitOnce[f] = pdp.fCostTimeMS_InitOnce;
        cost->fCostTimeMS_PDP_CalcPhaseDiff[f] = pdp.fCostTimeMS_CalcPhaseDiff;
        cost->fCostTimeMS_PDP_PhaseDiffFilter[f] = pdp.fCostTimeMS_PhaseDiffFilter;
    }
    // The casts to unsigned make one comparison cover both ends: index -1 becomes 4294967295 and
    // is refused. For a 640 x 480 image, 307199 is the last index accepted. An unfilled record has
    // size 0 and accepts none.
    if (info != nullptr && static_cast<uint32_t>(mp->iIndex) < static_cast<uint32_t>(pdp.usWidth * pdp.usHeight)) {
        info->usMonitor_Phase0[f] = pdp.usMonitor_Phase0;
        info->usMonitor_Phase1[f] = pdp.usMonitor_Phase1;
        info->usMonitor_Phase2[f] = pdp.usMonitor_Phase2;
        info->usMonitor_Phase3[f] = pdp.usMonitor_Phase3;
        info->sMonitor_PhaseDiff31[f] = pdp.sMonitor_PhaseDiff31;
        info->sMonitor_PhaseDiff42[f] = pdp.sMonitor_PhaseDiff42;
        info->sMonitor_PhaseDiff31_Filter[f] = pdp.sMonitor_PhaseDiff31_Filter;
        info->sMonitor_PhaseDiff42_Filter[f] = pdp.sMonitor_PhaseDiff42_Filter;
    }
    // Copies four pointers, not the data behind them, and does so after a failure too. The
    // parameter is a reference to an array of exactly four, so the lengths are checked by the
    // compiler.
    std::copy(std::begin(pdp.pusDiffTerms), std::end(pdp.pusDiffTerms), pusDiffTerms);
}

// The table holds only the handle's life-cycle steps; the frame step is not an entry here and is
// called directly as CRR_RunPhaseDiff.
extern const CorrModule kCorrModulePDP = {
    .block = kBlock,
    .name = "pGlbBuffer_PDP",
    .allocateFix = AllocateFix,
    .release = PDP_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
    .takeCoorMap = TakeCoorMap,
};

}  // namespace NAMESPACE_CORR
