// Gray fixed-pattern noise correction in the correction handle.
#include "calibration_corrections/gray_fpn.h"
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectFPN_Global_Buffer_Pointer;
// Plugs gray fixed-pattern correction into the correction handle through kCorrModuleFPN, a table
// of callbacks that reach the module's block through one pointer member of the handle. Calibration
// ends up in CaliLoadFPN, which copies a table of 16-bit errors, one per column or one per pixel,
// into the block and marks it loaded only once the copy is complete. For a frame,
// CRR_RunCorrectFPN builds an input record from the handle's fixed variables and runs the
// correction on the gray image. The block and its variables must exist before a load, which
// otherwise returns without changing anything.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_FPN;

void* AllocateFix(const GLB_FIXVAR&) { return FPN_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { FPN_InitGlbVars(static_cast<Block*>(h.*kBlock)); }

void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    CaliLoadFPN(h.*kBlock, view, &v.stCaliSensorStatus);
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) {
        FPN_AllocateDynGlbBuffers(static_cast<Block*>(b), outPixels);
    });
}

}  // namespace

// ---- Calibration payload

namespace {

constexpr CommonBits kBitsFPN{FPN_FAIL_INVALID_INCALIPARA, 0, FPN_FAIL_INVALID_CALI_MODID,
                              FPN_FAIL_INVALID_CALI_FIRSTBYTEID, FPN_FAIL_INVALID_CALI_VALIDFLAG};

}  // namespace

void CaliLoadFPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectFPN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    // Cleared before the payload is looked at, so each early return below leaves the module marked
    // as not loaded, even if an earlier load had succeeded.
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iFPN, 0, false, kBitsFPN, flag);
    // The allocation is tried only for a usable offset, and it has to come before the next line,
    // which dereferences pstCaliParas.
    if (p < 0 || !CaliAllocated(v, FPN_AllocateDynGlbBuffers_CaliParasPointer(blk))) return;
    CaliParas_GrayFPN& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    const uint64_t W = v.usCaliWidth;
    // Version 3 has no type byte: the type is set here instead of read, and the column values
    // start at p itself. A width of 320 needs 640 bytes.
    if (v.eVersion == CALI_PARAS_V3) {
        c.ucCaliFileType = FPN_CALI_ERR_TYPE_COLS;
        if (!b.Fits(p, 2 * W)) {
            flag |= FPN_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (!CaliAllocated(v, FPN_AllocateDynGlbBuffers_CaliErrImg(blk, static_cast<int>(W)))) return;
        for (uint64_t i = 0; i < W; ++i) c.psCaliFPNErr[i] = b.I16(p + 2 * i);
        vars.bCaliParaLoadSucc = 1;
        return;
    }
    const uint8_t type = b.U8(p);
    c.ucCaliFileType = type;
    if (type >= 4) {
        flag |= FPN_FAIL_INVALID_CALI_FILETYPE;
        return;
    }
    // A type below 4 that is neither columns nor image gets a count of 0 and so falls through to
    // the unknown type at the end.
    const uint64_t count = type == FPN_CALI_ERR_TYPE_COLS ? W : type == FPN_CALI_ERR_TYPE_IMG ? CaliPixels(v) : 0;
    if (count > 0 && count <= kMaxImagePixels) {
        // The type byte sits at p, so value i starts at p + 1 + 2 * i, value 3 at p + 7. The whole
        // table is measured here, before any memory is requested and before the loop reads it.
        if (!b.Fits(p + 1, 2 * count)) {
            flag |= FPN_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        if (CaliAllocated(v, FPN_AllocateDynGlbBuffers_CaliErrImg(blk, static_cast<int>(count)))) {
            for (uint64_t i = 0; i < count; ++i) c.psCaliFPNErr[i] = b.I16(p + 1 + 2 * i);
            vars.bCaliParaLoadSucc = 1;
            return;
        }
    }
    // Reached when the count is 0 or above the limit, or when the table could not be allocated.
    // The type read from the payload is replaced, so the block does not name a table that was
    // never filled.
    c.ucCaliFileType = FPN_CALI_ERR_TYPE_UNKNOWN;
    flag |= FPN_FAIL_INVALID_CALI_ERR;
}

void CPD3_LoadCaliParasFromIn_FPN(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadFPN(g, CaliBlockViewOf(pc, h), st);
}

// pcFPN is ignored: the payload is located from pc and the header alone, through the same view and
// loader as the other layout.
void CPD3P1_LoadCaliParasFromIn_FPN(void* g, const char* pc, const char* /*pcFPN*/, const CPD3P1_COMPARA* h,
                                    GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadFPN(g, CaliBlockViewOf(pc, h), st);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasFPN(GLB_BUFFERS* pstGlbBuffers, FPNCorrectInputParas* pstInParas,
                              BBOOL bEnableCalcCostTime) {
    // CRR_SetGrayModuleRecord dereferences the fixed variables without a test, so they are checked
    // here. When they are missing the record keeps what the caller put in it.
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    CRR_SetGrayModuleRecord(pstGlbBuffers, pstInParas, pstGlbBuffers->pGlbBuffer_FPN, bEnableCalcCostTime);
}

BBOOL CRR_RunCorrectFPN(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, unsigned int* puiAbnormalFlag,
                        unsigned char ucEnableLogFile, DBG_CTIME_RUN* cost) {
    return CRR_RunGrayStep<FPNCorrectInputParas>(
        pstGlbBuffers, pusGray, CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL, puiAbnormalFlag, ucEnableLogFile, cost,
        CRR_SetCorrectInParasFPN, FPN_CorrectFixedPatternNoise,
        &DBG_CTIME_RUN::bEnableCostTime_CorrFPN, &DBG_CTIME_RUN::fCostTimeMS_FPN_Total,
        &DBG_CTIME_RUN::fCostTimeMS_FPN_InitOnce, &DBG_CTIME_RUN::fCostTimeMS_FPN_PreCalculate,
        &DBG_CTIME_RUN::fCostTimeMS_FPN_Correct);
}

// A const object at namespace scope has internal linkage by default; extern lets other source
// files refer to this table.
extern const CorrModule kCorrModuleFPN = {
    .block = kBlock,
    .name = "pGlbBuffer_FPN",
    .allocateFix = AllocateFix,
    .release = FPN_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCali = LoadCali,
    .markNoCali = CORR_MarkNoCali<Block, kBlock, FPN_FAIL_INVALID_INCALIPARA>,
    .allocateDyn = AllocateDyn,
    .applyDynamic = CORR_ApplySwitch<Block, kBlock, &CORR_DYNPARA::ucEnableCorrFPN>,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .takeCoorMap = CORR_TakeCoorMap<Block, kBlock>,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL,
};

}  // namespace NAMESPACE_CORR
