// De-motion blur in the correction handle.
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "depth/demotion_blur.h"

namespace NAMESPACE_CORR {
namespace {
using Block = DMB_GLB_BUFFERS;
// Sets up de-motion blur in the correction handle and runs it as a frame step. The table at the
// end carries the setup hooks, while CRR_RunDeMotionBlur works on a local record that
// MAINC_SetInOutParasDMB fills from the handle. Failures travel through *puiSuccFlag: a bit
// already set there keeps the process from running, yet timings and monitor values are still
// copied out for index f when asked for.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_DMB;

void* AllocateFix(const GLB_FIXVAR&) { return DMB_AllocateFixGlbBuffers(); }

void InitVars(GLB_BUFFERS& h) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->bEnableDeMotionBlur = 0;
        b->pstGlbVars->fMotionBlurThresh = 0.008f;
        b->pstGlbVars->bEnableInitOnce = 1;
    }
}

void AllocateInputSize(GLB_BUFFERS& h, Block* b) {
    DMB_AllocateDynGlbBuffers(b, h.pstGlbFixVars->usInWidth, h.pstGlbFixVars->usInHeight);
}

// Work buffers of the input size while switched on; the block counts all its dynamic bytes.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr || b->pstGlbVars->bEnableDeMotionBlur != 1) return 0;
    AllocateInputSize(h, b);
    return GLB_ModuleDynBytes(b);
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    DMB_GLBVAR& m = *b->pstGlbVars;
    CORR_FollowSwitch(h, h.*kBlock, m.bEnableDeMotionBlur, dyn.ucEnableDeMotionBlur, m.bEnableInitOnce,
                      m.bHasPhaseOffsetCreated, [&] { AllocateInputSize(h, b); }, DMB_ReleaseDynBuffers);
}

}  // namespace

// ---- Input record and frame step

void MAINC_SetInOutParasDMB(DMB_INOUTPARAS* p, GLB_BUFFERS* h, int f, unsigned int* puiSuccFlag,
                            unsigned char log) {
    if (!CRR_RecordsPresent("DMB", "DMB_INOUTPARAS", p, nullptr, p, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    CRR_FillPhaseRecord(p, h->pGlbBuffer_DMB, v, f, puiSuccFlag, log);
    // The background is taken through cInBgId[0] whichever f the phases are filled for.
    p->pusBg = CRR_SubFrame(v, v.cInBgId[0]);
}

void CRR_RunDeMotionBlur(GLB_BUFFERS* h, int f, unsigned int* puiSuccFlag, unsigned char log, DBG_CTIME_RUN* cost,
                         const MonitorPoint* mp, CostTimer& stage) {
    // A monitor point that is absent or not enabled leaves info null, and the copy at the end is
    // then skipped.
    DBG_MONIPNTINFO* info = mp != nullptr && mp->bEnable == 1 ? mp->pstInfo : nullptr;
    DMB_INOUTPARAS dmb{};
    MAINC_SetInOutParasDMB(&dmb, h, f, puiSuccFlag, log);
    CRR_ArmDiagnostics(dmb, cost, info, mp != nullptr ? mp->iIndex : -1);
    // Read after the record is filled, so a bit from the filler or from an earlier step skips the
    // process. The failure bit is added with |=, which keeps the bits of other steps.
    if (*puiSuccFlag == 0) {
        MAINC_TraceRoadStep("DMB", f);
        if (DMB_DeMotionBlurProcess(&dmb, log) != 0) {
            *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_DEMOTION_BLUR;
            RunLog(log, "Fail to run demotion blur process!\n");
        }
    }
    if (cost != nullptr) {
        cost->fCostTimeMS_DMB_Total[f] = stage.Lap();
        cost->fCostTimeMS_DMB_InitOnce[f] = dmb.fCostTimeMS_InitOnce;
        cost->fCostTimeMS_DMB_CalcOffsetMean[f] = dmb.fCostTimeMS_CalcOffsetMean;
        cost->fCostTimeMS_DMB_MotionBlurMarks[f] = dmb.fCostTimeMS_MotionBlurMarks;
        cost->fCostTimeMS_DMB_BlurAreaCorrection[f] = dmb.fCostTimeMS_BlurAreaCorrection;
    }
    // The unsigned compare rejects negative and too large indices in one test: for 640 x 480 the
    // limit is 307200, and an index of -1 becomes 4294967295, so nothing is copied. The null test
    // on info comes first because mp may be null otherwise.
    if (info != nullptr && static_cast<uint32_t>(mp->iIndex) < static_cast<uint32_t>(dmb.usWidth * dmb.usHeight)) {
        info->usMonitor_Phase0_MotionBlued[f] = dmb.usMonitor_Phase0_MotionBlued;
        info->usMonitor_Phase1_MotionBlued[f] = dmb.usMonitor_Phase1_MotionBlued;
        info->usMonitor_Phase2_MotionBlued[f] = dmb.usMonitor_Phase2_MotionBlued;
        info->usMonitor_Phase3_MotionBlued[f] = dmb.usMonitor_Phase3_MotionBlued;
    }
}

extern const CorrModule kCorrModuleDMB = {
    .block = kBlock,
    .name = "pGlbBuffer_DMB",
    .required = false,
    .allocateFix = AllocateFix,
    .release = DMB_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
};

}  // namespace NAMESPACE_CORR
