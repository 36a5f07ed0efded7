// Bad-point correction in the correction handle.
#include "calibration_corrections/bad_points.h"
#include "correction/calibration_payload_steps.h"
#include "correction/debug_state.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectBP_Global_Buffer_Pointer;
// It has to be constexpr because the record at the end passes it as a template argument to shared
// hooks such as CORR_MarkNoCali.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_BP;

void* AllocateFix(const GLB_FIXVAR&) { return BP_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { BP_InitGlbVars(static_cast<Block*>(h.*kBlock)); }

void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    // The loaded parameters keep this address rather than a copy of the status, so v must outlive
    // their use.
    CaliLoadBP(h.*kBlock, view, &v.stCaliSensorStatus);
}

// The bad-point block counts all its dynamic bytes here, its list included.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = static_cast<Block*>(h.*kBlock);
    if (b == nullptr) return 0;
    BP_AllocateDynGlbBuffers(b, h.pstGlbFixVars->usOutWidth * h.pstGlbFixVars->usOutHeight);
    return GLB_ModuleDynBytes(b);
}

// The once step and the pre-calculation do not read the image class; their bits stay the
// module's own.
CorrPrepared Prepare(GLB_BUFFERS& h, int /*iMaxFreq*/, std::FILE* /*fpLog*/) {
    // A handle without this block is not an error here: the pass goes on as if there were nothing
    // to build.
    if (h.*kBlock == nullptr) return CorrPrepared::kDone;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    BPCorrectInputParas in{};
    CRR_SetCorrectInParasBP(&in, h.*kBlock, v.usOutWidth, v.usOutHeight, v.stWorkSensorStatus,
                            v.bThisWorkStatusChanged, 0, 0);
    uint32_t succ = 0, abnormal = 0;
    BP_InitOnce(&in, &succ, &abnormal);
    // A nonzero succ holds failure bits, so the pre-calculation runs only after a once step that
    // left none. The bits of either step stay local, and the hook returns kDone in both cases.
    if (succ == 0) BP_PreCalculate(&in, &succ);
    return CorrPrepared::kDone;
}

// The module does its per-frame once step at most once in each frame.
void StartFrame(GLB_BUFFERS& h) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bHasThisFrmInitOnce = 0;
}

}  // namespace

// ---- Calibration payload

namespace {

constexpr CommonBits kBitsBP{BP_FAIL_INVALID_INCALIPARA, 0, BP_FAIL_INVALID_CALI_MODID,
                             BP_FAIL_INVALID_CALI_FIRSTBYTEID, BP_FAIL_INVALID_CALI_VALIDFLAG};

// Bad-point list walk: entries (a, b) of two i16. a >= 0 a point (column a, row code b), -2 a
// row b, -3 a column b; the list ends at the first entry that breaks a rule.
constexpr uint32_t kBPMaxPoints = 4096;
constexpr uint32_t kBPMaxRows = 240;
constexpr uint32_t kBPMaxCols = 320;

// The counters in c double as write positions, and uiListLen must already match the allocated
// lists. Stopping early keeps what was stored so far. With width 320, the entries (5, 7), (-2,
// 12), (-3, 40), (320, 9) store one point, row 12 and column 40, then end the walk because 320 is
// not below the width.
void WalkBadPoints(CaliBytes& b, uint64_t off, int n, uint16_t width, BPCaliParas_V3& c) {
    for (int i = 0; i < n; ++i) {
        // An entry takes four bytes, so entry 3 has its first value at off + 12 and its second at
        // off + 14.
        const int16_t a = b.I16(off + 4u * static_cast<uint64_t>(i));
        const int16_t v = b.I16(off + 4u * static_cast<uint64_t>(i) + 2);
        // The second value is an index for all three kinds of entry, so a negative one ends the
        // walk before the kind is looked at.
        if (v < 0) return;
        if (a >= 0) {
            // These tests must come before the write: the fixed cap and the allocated length are
            // separate limits, and the smaller one wins.
            if (a >= width || c.uiValidBPCnt >= kBPMaxPoints || c.uiValidBPCnt >= c.uiListLen) return;
            c.pcoor2sBPList[c.uiValidBPCnt++] = {a, v};
        } else if (a == -2) {
            if (c.uiValidBPRowsCnt >= kBPMaxRows || c.uiValidBPRowsCnt >= c.uiListLen) return;
            c.psBPRowsList[c.uiValidBPRowsCnt++] = v;
        } else if (a == -3) {
            if (c.uiValidBPColsCnt >= kBPMaxCols || c.uiValidBPColsCnt >= c.uiListLen) return;
            c.psBPColsList[c.uiValidBPColsCnt++] = v;
        } else {
            return;
        }
    }
}

}  // namespace

void CaliLoadBP(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectBP_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    // Success is cleared first, so each early return below leaves the module marked as not loaded,
    // even if an earlier calibration had succeeded.
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iBP, 0, false, kBitsBP,
                                    vars.uiCaliParaLoadSuccFlag);
    // The order matters: a negative offset means no usable payload and skips the allocation, and
    // the parameter block must exist before it is dereferenced below.
    if (p < 0 || !CaliAllocated(v, BP_AllocateDynGlbBuffers_CaliParasPointer(blk))) return;
    CaliBytes b = BytesOf(v);
    const uint16_t n = b.U16(p);
    // The payload is a 16-bit count followed by that many four-byte entries. A count of 3 needs 12
    // bytes starting at p + 2. Checking this before the list is allocated keeps a count larger
    // than the data from sizing it.
    if (!b.ok || !b.Fits(p + 2, 4ull * n)) {
        vars.uiCaliParaLoadSuccFlag |= BP_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    BPCaliParas_V3& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    // The lists are sized from the stored count, and this has to succeed before the walk writes
    // into them.
    if (!CaliAllocated(v, BP_AllocateDynGlbBuffers_List(blk, n))) return;
    WalkBadPoints(b, p + 2, n, v.usCaliWidth, c);
    // Set only after the walk. A list that ended early at a rule-breaking entry still counts as
    // loaded, with the entries before it.
    vars.bCaliParaLoadSucc = 1;
}

// Both versioned loaders only turn their own header type into the common block view, so the checks
// and the list walk exist once, in CaliLoadBP.
void CPD3_LoadCaliParasFromIn_BP(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadBP(g, CaliBlockViewOf(pc, h), st);
}

void CPD3P1_LoadCaliParasFromIn_BP(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadBP(g, CaliBlockViewOf(pc, h), st);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasBP(BPCorrectInputParas* pstInParas, void* pGlbBuffer_BP, uint16_t usWidth,
                             uint16_t usHeight, GLB_WORK_SENSOR_STATUS stSensorStatus,
                             BBOOL bThisWorkStatusChanged, int iImageType, BBOOL bEnableCalcCostTime) {
    // Only the record itself is checked; the block pointer is stored as given, null included.
    if (pstInParas == nullptr) return;
    pstInParas->pThisGlbBuffer = pGlbBuffer_BP;
    pstInParas->usWidth = usWidth;
    pstInParas->usHeight = usHeight;
    pstInParas->stSensorStatus = stSensorStatus;
    pstInParas->bThisWorkStatusChanged = bThisWorkStatusChanged;
    pstInParas->iImageType = iImageType;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
}

void CRR_RunCorrectBP(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusImage, IMAGE_TYPE eImageType,
                      unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, BBOOL /*bAfterFusion*/,
                      DBG_CTIME_RUN* cost) {
    if (!CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    BPCorrectInputParas in{};
    // The image class is derived from the image type, and timing is requested only when the caller
    // supplied a cost record.
    CRR_SetCorrectInParasBP(&in, pstGlbBuffers->pGlbBuffer_BP, v.usOutWidth, v.usOutHeight, v.stWorkSensorStatus,
                            v.bThisWorkStatusChanged, CRR_BadPixelClassOf(eImageType), cost != nullptr ? 1 : 0);
    BPDebugInfo info{};
    // A nonzero result is reported through the abnormal word, but the function carries on, so the
    // timings are still copied after a failure.
    if (BP_CorrectBadPoints(pusImage, &in, &info) != 0)
        CRR_ReportModuleFailure(CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, eImageType, puiAbnormalFlag, ucEnableLogFile);
    // The slot indexes the cost arrays, so a negative one, for an image type without a slot, must
    // return before the writes.
    const int k = CRR_CostSlotOf(eImageType);
    if (cost == nullptr || k < 0) return;
    cost->bEnableCostTime_CorrBP = 1;
    cost->fCostTimeMS_BP_Total[k] = info.fCostTimeMS_Total;
    cost->fCostTimeMS_BP_PreCalculate[k] = info.fCostTimeMS_PreCalculate;
    cost->fCostTimeMS_BP_Correct[k] = info.fCostTimeMS_Correct;
    cost->fCostTimeMS_BP_BPDetectAuto[k] = info.fCostTimeMS_BPDetectAuto;
}

// Hooks not named here keep the defaults of CorrModule, so the block is always wanted and
// required. The abnormal bit must stay the one CRR_RunCorrectBP reports.
extern const CorrModule kCorrModuleBP = {
    .block = kBlock,
    .name = "pGlbBuffer_BP",
    .allocateFix = AllocateFix,
    .release = BP_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCali = LoadCali,
    .markNoCali = CORR_MarkNoCali<Block, kBlock, BP_FAIL_INVALID_INCALIPARA>,
    .allocateDyn = AllocateDyn,
    .applyDynamic = CORR_ApplySwitch<Block, kBlock, &CORR_DYNPARA::ucEnableCorrBP>,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .prepare = Prepare,
    .startFrame = StartFrame,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL,
};

}  // namespace NAMESPACE_CORR
