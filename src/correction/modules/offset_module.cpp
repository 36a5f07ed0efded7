// Offset correction in the correction handle.
#include "calibration_corrections/offset.h"
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "depth/sf_pipeline.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectOffset_Global_Buffer_Pointer;
// The same pointer to member serves three uses here: h.*kBlock, the module table's block entry,
// and a template argument of the shared setters, which is why it must be constexpr.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_OFS;

void* AllocateFix(const GLB_FIXVAR& v) { return OFS_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { OFS_InitGlbVars(h.*kBlock); }

void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v, int s, int8_t id, const char*, std::FILE*) {
    CaliLoadOFS(h.*kBlock, view, &v.stCaliSensorStatus, s, id);
}

// The shared helper is given the block type and slot; the lambda adds what only this module built.
// The created mark is cleared along with the offsets, so that zeroed values do not pass for a
// finished table.
void ForgetSlot(GLB_BUFFERS& h, int s) {
    CORR_ForgetSlot<Block>(h, kBlock, s, [s](auto& b, auto& vars) {
        vars.bHasOffsetErrCreated[s] = 0;
        OFS_ZeroThisOffsetErrLSB(&b, s, kOfsMaxBlocks);
    });
}

// The shared builder gets a filler for the input record and the two functions to run with it,
// OFS_InitOnce and OFS_PreCalculate. The records are filled with timing and monitoring off, hence
// the zeros and the point (-1, -1).
CorrPrepared Prepare(GLB_BUFFERS& h, int iMaxFreq, std::FILE* fpLog) {
    return CORR_PreparedIf(CORR_BuildEachFrequency<OFS_INPARAS>(
        h, iMaxFreq, "OFS", [&](OFS_INPARAS* in, uint8_t f) { CRR_SetCorrectInParasOFS(&h, in, f, 0, 0, -1, -1); },
        OFS_InitOnce, OFS_PreCalculate, fpLog));
}

// The pass subtracts no offsets of its own: with the fold switch on the fixed-pattern table,
// taken before, carries the slot's column offsets (FPPN_CalcErrImage_AddOffsetErr). The monitor
// point takes them, and the slot's global offset, back out of it; none without that table.
void TakeFrame(GLB_BUFFERS& h, CorrFrameTake& t) {
    // Everything the monitor point needs must be there: a fixed-pattern table in this frame, the
    // fold switch on, and offsets for this slot. If one is missing, t is left as it came.
    const auto* ofs = CORR_BlockWithVars<Block>(h, kBlock);
    if (t.frm.piFPPNErrImageLSB == nullptr || ofs == nullptr || ofs->pstGlbVars->bEnableCombineCorrectOfsFppn == 0 ||
        ofs->piOffsetErrLSB[t.slot] == nullptr)
        return;
    // The offsets are lent, not copied, so they must stay in place while t is in use. The length
    // given is the table's full kOfsMaxBlocks, not the number of blocks the calibration supplied.
    t.piFoldedOffsetLSB = ofs->piOffsetErrLSB[t.slot];
    t.iFoldedOffsetLen = kOfsMaxBlocks;
    // The column offsets can be present without a calibration record; the global offset in t is
    // then left unchanged.
    if (const CaliParas_OFS* rec = ofs->pstCaliParas[t.slot]; rec != nullptr) t.fOffsetGlobalMM = rec->fOffsetGlobalMM;
}

}  // namespace

// ---- Calibration payload

namespace {

// Gives the shared payload lookup this module's own bit for each common failure. It is constexpr
// because the module table below combines some of its bits in a template argument.
constexpr CommonBits kBitsOFS{OFS_FAIL_INVALID_INCALIPARA, OFS_FAIL_INVALID_CALI_FREQ, OFS_FAIL_INVALID_CALI_MODID,
                              OFS_FAIL_INVALID_CALI_FIRSTBYTEID, OFS_FAIL_INVALID_CALI_VALIDFLAG};

}  // namespace

// Loads one frequency's global and block offsets from the calibration data into its slot. Without
// a block or its variables it returns without a trace, as there is no flag to write to.
void CaliLoadOFS(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status, int iFreqID,
                 signed char id) {
    auto* blk = static_cast<CorrectOffset_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    // Cleared first and set to 1 only by the last statement, so each early return leaves the slot
    // marked as not loaded.
    vars.bCaliParaLoadSucc[s] = 0;
    // The offset entries of the frequencies follow one another from iOFS on: with iOFS at 10, id 2
    // looks at entry 12. A negative id is not added, which would point before the first entry, but
    // is still passed on for the lookup to judge.
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iOFS + (id < 0 ? 0 : id), id,
                                    true, kBitsOFS, flag);
    // The order matters: storage is requested only once the payload has been found, and the record
    // is used only after the allocation has been accepted.
    if (p < 0 || !CaliAllocated(v, OFS_AllocateDynGlbBuffers_CaliParasPointer(blk, s))) return;
    CaliParas_OFS& c = *blk->pstCaliParas[s];
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    c.pstCaliSensorStatus = status;
    CaliBytes b = BytesOf(v);
    const bool v3 = v.eVersion == CALI_PARAS_V3;
    // The V3 layout has a 4-byte global offset and then 16 floats, 68 bytes in all. The other
    // layout puts a count byte after the global offset: a count of 8 takes 5 + 32 = 37 bytes.
    const uint8_t blocks = v3 ? 16 : b.U8(p + 4);
    const uint64_t first = v3 ? 4 : 5;
    // The count itself comes from the data, so the whole length is tested before the floats are
    // read. b.ok also catches a count byte that could not be read.
    if (!b.ok || !b.Fits(p, first + 4ull * blocks)) {
        flag |= OFS_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    c.fOffsetGlobalMM = b.F32(p);
    c.ucBlockOffsetLen = blocks;
    ReadFloats(b, p + first, c.fOffsetBlocksMM, blocks);
    vars.bCaliParaLoadSucc[s] = 1;
}

// This loader and the next differ only in the header type they accept; CaliBlockViewOf turns
// either into the common view.
void CPD3_LoadCaliParasFromIn_OFS(void* g, const char* pc, const CPD3_COMPARA* h, GLB_CALI_SENSOR_STATUS* st, int s,
                                  signed char id) {
    CaliLoadOFS(g, CaliBlockViewOf(pc, h), st, s, id);
}

void CPD3P1_LoadCaliParasFromIn_OFS(void* g, const char* pc, const CPD3P1_COMPARA* h, GLB_CALI_SENSOR_STATUS* st,
                                    int s, signed char id) {
    CaliLoadOFS(g, CaliBlockViewOf(pc, h), st, s, id);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasOFS(GLB_BUFFERS* pstGlbBuffers, OffsetCorrectInputParas* pstInParas, uint8_t ucFreqID,
                              BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPntX,
                              int iMonitorPntY) {
    // A missing record or handle leaves the record as it was, with no failure reported from here.
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const int f = CRR_SlotOf(ucFreqID);
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_OFS;
    // The offset module works its column sums out in its own storage: no other module's table is
    // lent to it as scratch.
    pstInParas->pfOFSTempErrSumOfCaliWidth = nullptr;
    pstInParas->pfOFSTempErrOfCaliWidth = nullptr;
    CRR_SetFrequencyFields(v, pstInParas, f);
    pstInParas->ucEBD2CaliFreqID = v.ucEBD2CaliFreqID[f];
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->bEnableMonitorPnt = bEnableMonitorPnt;
    pstInParas->iMonitorPntX = iMonitorPntX;
    pstInParas->iMonitorPntY = iMonitorPntY;
}

// Applies the offset correction to one frequency's depth image, in place of any folded table. The
// shared depth step takes the record filler, the function to run and the bit this module uses for
// an abnormal result.
void CRR_RunCorrectOFS(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                       unsigned char ucEnableLogFile) {
    CRR_RunDepthStep<OFS_INPARAS, OFS_DINFO>(
        pstGlbBuffers, piDepth, CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL, puiAbnormalFlag, ucEnableLogFile,
        [&](OFS_INPARAS* in) { CRR_SetCorrectInParasOFS(pstGlbBuffers, in, ucFreqID, 0, 0, -1, -1); },
        OFS_CorrectGlobalOffset);
}

// Tells whether the offsets are carried by the fixed-pattern table, by the same switch TakeFrame
// tests. A handle without the offset block answers false; the handle itself must not be null.
bool CRR_OffsetsFoldedIntoFPPN(const GLB_BUFFERS* pstGlbBuffers) {
    const auto* ofs = CORR_BlockWithVars<Block>(*pstGlbBuffers, kBlock);
    return ofs != nullptr && ofs->pstGlbVars->bEnableCombineCorrectOfsFppn != 0;
}

// The shared templates are bound to this block at compile time, so the table holds plain function
// pointers. The unboundFreq mask joins three of the load failure bits: input calibration,
// modulation id and valid flag.
extern const CorrModule kCorrModuleOFS = {
    .block = kBlock,
    .name = "pGlbBuffer_OFS",
    .allocateFix = AllocateFix,
    .release = OFS_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCaliSlot = LoadCaliSlot,
    .forgetSlot = ForgetSlot,
    .markNoCali = CORR_MarkNoCaliSlots<Block, kBlock, OFS_FAIL_INVALID_INCALIPARA>,
    .applyDynamic = CORR_ApplySwitch<Block, kBlock, &CORR_DYNPARA::ucEnableCorrOFS>,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .takeCoorMap = CORR_TakeCoorMap<Block, kBlock>,
    .prepare = Prepare,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL,
    .takeFrame = TakeFrame,
    .tableMissing = CORR_TableMissing<Block, kBlock, &CorrectOffset_Global_Variables::bHasOffsetErrCreated>,
    .unboundFreq = CORR_UnboundFreq<Block, kBlock, kBitsOFS.inCali | kBitsOFS.modId | kBitsOFS.valid>,
};

}  // namespace NAMESPACE_CORR
