// Confidence in the correction handle.
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "correction/modules/record_check_logs.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "depth/confidence.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CC_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_CC;

void* AllocateFix(const GLB_FIXVAR&) { return CC_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { CC_InitGlbVars(h.*kBlock); }

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    // The byte count is measured before and after the allocation, so only the growth is returned;
    // without a block it is 0.
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int /*outPixels*/) { CC_AllocateDynGlbBuffers(b); });
}

}  // namespace

// ---- Input record and frame step

void MAINC_SetInOutParasCC(CC_INPARAS* in, CC_OUTPARAS* out, GLB_BUFFERS* h, uint16_t* pusDepth, uint16_t* pusAmp,
                           FLAG_PIXEL* pucFlag, uint8_t ucHasDeAliasing, uint8_t ucHasRepairOutliers,
                           float fUnitOfDepthMM, uint8_t* pucConfidence, unsigned int* puiSuccFlag,
                           unsigned char log) {
    // If this check fails, neither the records nor the status word are written by this function.
    if (!CRR_RecordsPresent("CC", "CC_INPARAS", in, "CC_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = CC_INPARAS{};
    *out = CC_OUTPARAS{};
    // Both records were just reset, so fields not filled here, such as bEnableCalcCostTime, are
    // zero. A caller that needs them must set them after this call.
    in->pThisGlbBuffer = h->pGlbBuffer_CC;
    in->pusDepth = pusDepth;
    in->pusAmp = pusAmp;
    in->pucFlag = pucFlag;
    in->iWidth = v.usOutWidth;
    in->iHeight = v.usOutHeight;
    in->ucModFreqsNum = v.ucModFreqsNum;
    in->ucHasDeAliasing = ucHasDeAliasing;
    in->ucHasRepairOutliers = ucHasRepairOutliers;
    in->fUnitOfDepthMM = fUnitOfDepthMM;
    out->pucConfidence = pucConfidence;

    unsigned int word = 0;
    // One zero side makes the product 0 and is refused, as are more than four frequencies. The
    // unit is compared by magnitude, so a tiny negative value is refused like a tiny positive one.
    if (pusDepth == nullptr || pusAmp == nullptr || pucFlag == nullptr || in->iWidth * in->iHeight == 0 ||
        in->ucModFreqsNum > 4 || std::fabs(fUnitOfDepthMM) < kCrrNearZero) {
        word |= CORR_ARITH_FAIL_CALC_CONFIDENCE;
    }
    // A missing output sets its own bit as well as the general confidence bit, so a test of the
    // general bit alone still catches it.
    if (pucConfidence == nullptr) word |= CORR_ARITH_FAIL_INVALID_OUT_CONFIDENCE_POINTER | CORR_ARITH_FAIL_CALC_CONFIDENCE;
    if (word != 0) DBG_PrintLogFail_CC(log, in, out);
    // The bits are gathered locally and handed over once, after the log has been written.
    CRR_SetBits(puiSuccFlag, word);
}

BBOOL MAIC_RunCalculateConfidence(GLB_BUFFERS* h, uint8_t* pucConfidence, uint16_t* pusDepth, uint16_t* pusAmp,
                                  FLAG_PIXEL* pucFlag, uint8_t ucHasDeAliasing, uint8_t ucHasRepairOutliers,
                                  unsigned int* puiSuccFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    // The step runs only while the frame's status word is still 0. Returning here leaves the
    // confidence image untouched, unlike the later failures, which fill it with 255.
    if (puiSuccFlag == nullptr || *puiSuccFlag != 0 || h == nullptr || h->pstGlbFixVars == nullptr) return 0;
    CC_INPARAS in{};
    CC_OUTPARAS out{};
    unsigned int word = 0;
    // A separate word collects the set-up bits, so they can be tested on their own and then merged
    // into the caller's status.
    MAINC_SetInOutParasCC(&in, &out, h, pusDepth, pusAmp, pucFlag, ucHasDeAliasing, ucHasRepairOutliers,
                          h->pstGlbFixVars->fUnitOfOutDepth, pucConfidence, &word, log);
    *puiSuccFlag |= word;
    if (word != 0) {
        // A null image is one of the reasons for being here, so it must be tested before the fill.
        // The image has one byte per pixel: 320 by 240 fills 76800 bytes.
        if (pucConfidence != nullptr) {
            std::memset(pucConfidence, 255,
                        static_cast<std::size_t>(h->pstGlbFixVars->usOutWidth) * h->pstGlbFixVars->usOutHeight);
        }
        return 0;
    }
    // This must follow the set-up call, which resets the whole record.
    in.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    CostTimer timer(cost != nullptr);
    const CRR_RunLogStream stream(log);
    MAINC_TraceRoadStep("CC");
    if (CC_CalculateConfidence(&in, &out, stream.get()) != CC_SUCCESS) {
        // The module wrote nothing: a failure like a failed set-up, never a confidence image
        // left as it was and called computed.
        *puiSuccFlag |= CORR_ARITH_FAIL_CALC_CONFIDENCE;
        DBG_PrintLogFail_CC(log, &in, &out);
        // No null test is needed here, because a null image already set a bit during set-up and
        // returned above.
        std::memset(pucConfidence, 255,
                    static_cast<std::size_t>(h->pstGlbFixVars->usOutWidth) * h->pstGlbFixVars->usOutHeight);
        return 0;
    }
    // Costs are copied only after a successful calculation; on a failure the caller's record keeps
    // its previous values.
    if (cost != nullptr) {
        cost->fCostTimeMS_CC_Total = timer.Lap();
        cost->bEnableCostTime_CC_ConfidTF = out.bEnableCostTime_ConfidTF;
        cost->bEnableCostTime_CC_ConfidSF = out.bEnableCostTime_ConfidSF;
        cost->bEnableCostTime_CC_RepairLowConfidDepth = out.bEnableCostTime_RepairLowConfidDepth;
        cost->fCostTimeMS_CC_CalcParas = out.fCostTimeMS_CalcParas;
        cost->fCostTimeMS_CC_CalcConfid = out.fCostTimeMS_CalcConfid;
        cost->fCostTimeMS_CC_ModifyAbnorDepthConfid = out.fCostTimeMS_ModifyAbnorDepthConfid;
        cost->fCostTimeMS_CC_ConfidTF = out.fCostTimeMS_ConfidTF;
        cost->fCostTimeMS_CC_ConfidSF = out.fCostTimeMS_ConfidSF;
        cost->fCostTimeMS_CC_RepairLowConfidDepth = out.fCostTimeMS_RepairLowConfidDepth;
    }
    // A return of 1 means the image was computed; each earlier return gives 0.
    return 1;
}

// The frame step has no hook in this record: it is reached by calling MAIC_RunCalculateConfidence
// directly.
extern const CorrModule kCorrModuleCC = {
    .block = kBlock,
    .name = "pGlbBuffer_CC",
    .allocateFix = AllocateFix,
    .release = CC_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
};

}  // namespace NAMESPACE_CORR
