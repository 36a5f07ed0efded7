// Single-frequency de-aliasing in the correction handle (one frequency only).
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "correction/modules/record_check_logs.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "depth/single_freq_dealiasing.h"

namespace NAMESPACE_CORR {
namespace {
using Block = SDA_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_SDA;

bool SingleFreq(const GLB_FIXVAR& v) { return v.ucModFreqsNum == 1; }
void* AllocateFix(const GLB_FIXVAR&) { return SDA_AllocateFixGlbBuffers(); }

// De-aliasing starts switched on: arm its once step, so the work buffers are allocated with the
// others and the first frame starts its history.
void InitVars(GLB_BUFFERS& h) {
    if (!SingleFreq(*h.pstGlbFixVars)) return;
    SDA_InitGlbVars(h.*kBlock);
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableInitOnce = 1;
}

// The column order holds one entry per output column, as when the dynamic configuration
// switches de-aliasing on.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (!SingleFreq(*h.pstGlbFixVars) || b == nullptr || b->pstGlbVars->bEnableCorrSingleDepth != 1 ||
        b->pstGlbVars->bEnableInitOnce != 1) {
        return 0;
    }
    return CORR_GrownDynBytes(b, [&] { SDA_AllocateDynGlbBuffers(b, h.pstGlbFixVars->usOutWidth); });
}

// The bins and column order are held only while on, and only with one frequency.
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    SDA_GLBVAR& m = *b->pstGlbVars;
    if (dyn.ucEnableCorrSingleDepth == 1) {
        if (m.bEnableCorrSingleDepth == 0 && SingleFreq(*h.pstGlbFixVars)) {
            m.bEnableInitOnce = 1;
            h.uiDynBufferBytes += CORR_GrownDynBytes(b, [&] { SDA_AllocateDynGlbBuffers(b, h.pstGlbFixVars->usOutWidth); });
        }
        m.bEnableCorrSingleDepth = 1;
    } else if (m.bEnableCorrSingleDepth == 1) {
        h.uiDynBufferBytes -= std::min(GLB_ModuleDynBytes(b), h.uiDynBufferBytes);
        SDA_ReleaseDynBuffers(&(h.*kBlock));
        m.bEnableCorrSingleDepth = 0;
    }
}

}  // namespace

// ---- Input record and frame step

void MAINC_SetInOutParasSDA(SDA_INPARAS* in, SDA_OUTPARAS* out, GLB_BUFFERS* h, uint16_t* pusDepth,
                            uint16_t* pusAmp, float fUnitOfDepthMM, int iMaxDistLSB, BBOOL bEnableCalcCostTime,
                            unsigned int* puiSuccFlag, unsigned char log) {
    if (!CRR_RecordsPresent("SDA", "SDA_INPARAS", in, "SDA_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = SDA_INPARAS{};
    *out = SDA_OUTPARAS{};
    in->pThisGlbBuffer = h->pGlbBuffer_SDA;
    in->pusDepth = pusDepth;
    in->pusAmp = pusAmp;
    in->iWidth = v.usOutWidth;
    in->iHeight = v.usOutHeight;
    in->fUnitOfDepthMM = fUnitOfDepthMM;
    in->iMaxDistLSB = iMaxDistLSB;
    in->bEnableCalcCostTime = bEnableCalcCostTime;
    if (pusDepth != nullptr && pusAmp != nullptr && in->iWidth * in->iHeight != 0 &&
        std::fabs(fUnitOfDepthMM) >= kCrrNearZero && iMaxDistLSB <= 65535) {
        return;
    }
    CRR_SetBits(puiSuccFlag, CORR_ARITH_FAIL_CORR_SINGLE_DEPTH);
    DBG_PrintLogFail_SDA(log, in);
}

void MAINC_RunSFDepthDeAliasing(GLB_BUFFERS* h, uint16_t* pusDepth, uint16_t* pusAmp, float fUnitOfDepthMM,
                                unsigned int* puiSuccFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (h == nullptr || puiSuccFlag == nullptr || *puiSuccFlag != 0) return;
    const auto* sda = static_cast<const SDA_GLB_BUFFERS*>(h->pGlbBuffer_SDA);
    if (sda == nullptr || sda->pstGlbVars == nullptr || sda->pstGlbVars->bEnableCorrSingleDepth != 1) return;
    SDA_INPARAS in{};
    SDA_OUTPARAS out{};
    constexpr int kOneCycleLSB = 30000;
    MAINC_SetInOutParasSDA(&in, &out, h, pusDepth, pusAmp, fUnitOfDepthMM, kOneCycleLSB, cost != nullptr ? 1 : 0,
                           puiSuccFlag, log);
    if (*puiSuccFlag != 0) return;
    CostTimer timer(cost != nullptr);
    const CRR_RunLogStream stream(log);
    // A module whose bins could not be allocated does nothing; only a module that can work shows
    // in the road's trace.
    if (sda->pusDepthAmpCurve != nullptr) MAINC_TraceRoadStep("SDA");
    SDA_SFDepthDeAliasing(&in, &out, stream.get());
    if (cost != nullptr) {
        cost->bEnableCostTime_SDA = 1;
        cost->fCostTimeMS_SDA_Total = timer.Lap();
        cost->fCostTimeMS_SDA_Init = out.fCostTimeMS_Init;
        cost->fCostTimeMS_SDA_JudgeAliasing = out.fCostTimeMS_JudgeAliasing;
        cost->fCostTimeMS_SDA_AliasingCorr = out.fCostTimeMS_AliasingCorr;
        cost->fCostTimeMS_SDA_AliasingCorrSecond = out.fCostTimeMS_AliasingCorrSecond;
    }
}

extern const CorrModule kCorrModuleSDA = {
    .block = kBlock,
    .name = "pGlbBuffer_SDA",
    .wanted = SingleFreq,
    .allocateFix = AllocateFix,
    .release = SDA_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
};

}  // namespace NAMESPACE_CORR
