// Two-phase reference correction in the correction handle (two-phase use cases only).
#include "calibration_corrections/phase_fppn.h"
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "depth/phase_diff.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectPHASE_FPPN_Global_Buffer_Pointer;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_PhaseFPPN;

bool TwoPhases(const GLB_FIXVAR& v) { return v.ucDepthPhaseNum == 2; }
void* AllocateFix(const GLB_FIXVAR&) { return PHASE_FPPN_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { PHASE_FPPN_InitGlbVars(h.*kBlock); }

// Only the 3.1 layout carries the reference, and only a use case with phases reads it.
void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    if (view.eVersion == CALI_PARAS_V3_1 && v.ucDepthPhaseNum != 0) {
        CaliLoadPhaseFPPN(h.*kBlock, view, &v.stCaliSensorStatus);
    }
}

// The table serves the phase images: of the input size, twice the output width under column
// binning.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    if (!(h.pstGlbFixVars->ucDepthPhaseNum == 2)) return 0;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) {
        PHASE_FPPN_AllocateDynGlbBuffers(b, std::max(outPixels, int{v.usInWidth} * v.usInHeight));
    });
}

// The two-phase reference, read by the phase differences of every frame. The once step's bits
// (a calibration without a usable reference) do not fail the pass: the build then gives the 2048
// reference, and every frame reports the missing one (CRR_ReportUnbuiltTables).
CorrPrepared Prepare(GLB_BUFFERS& h, int /*iMaxFreq*/, std::FILE* fpLog) {
    if (!TwoPhases(*h.pstGlbFixVars) || h.*kBlock == nullptr) return CorrPrepared::kDone;
    PHASE_FPPN_INPARAS in{};
    CRR_SetCorrectInParasPhaseFPPN(&h, &in, 0);
    uint32_t loaded = 0, abnormal = 0;
    PHASE_FPPN_InitOnce(&in, &loaded, &abnormal);
    uint32_t built = 0;
    PHASE_FPPN_PreCalculate(&in, &built);
    return CORR_PreparedIf(CORR_TableBuilt("PHASE_FPPN", 0, built, fpLog));
}

// A two-phase handle whose calibration has the place for the phase reference (the reader took
// it or reported why not) but whose table does not hold it: its phase differences run against
// the 2048 level.
bool TableMissing(const GLB_BUFFERS& h) {
    const auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (!TwoPhases(*h.pstGlbFixVars) || b == nullptr) return false;
    const PHASE_FPPN_GLBVAR& v = *b->pstGlbVars;
    const bool expected = v.bCaliParaLoadSucc == 1 || v.uiCaliParaLoadSuccFlag != 0;
    return expected && v.bRefFromCali != 1;
}

// The two-phase reference of the phase differences: the block always, its levels only once built
// (the table's allocated zeros would pass for real levels, while without any the two-phase
// differences fail the frame), laid out at the size of the phase images, in the order the sensor
// reads them out under this frame's mirror.
void TakePhaseDiff(const GLB_BUFFERS& h, PDP_INOUTPARAS& p) {
    p.pGlbBuffer_PhaseFPPN = h.*kBlock;
    const auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    p.pusPhaseFPPN =
        PHASE_FPPN_ReferenceForMirror(h.*kBlock, v.stWorkSensorStatus.ePixelMirrorMode, v.usInWidth, v.usInHeight);
    p.iPhaseFPPNLen = p.pusPhaseFPPN != nullptr ? b->iPhaseFPPNLen : 0;
}

}  // namespace

// ---- Calibration payload

namespace {

constexpr CommonBits kBitsPhaseFPPN{PHASE_FPPN_FAIL_INVALID_INCALIPARA, 0, PHASE_FPPN_FAIL_INVALID_CALI_MODID,
                                    PHASE_FPPN_FAIL_INVALID_CALI_FIRSTBYTEID,
                                    PHASE_FPPN_FAIL_INVALID_CALI_VALIDFLAG};

}  // namespace

void CaliLoadPhaseFPPN(void* pThisGlbBuffer, const CaliBlockView& v, GLB_CALI_SENSOR_STATUS* status) {
    auto* blk = static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag;
    vars.bCaliParaLoadSucc = 0;
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iPhaseFPPN, 0, false,
                                    kBitsPhaseFPPN, flag);
    if (p < 0 || !CaliAllocated(v, PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(blk))) return;
    CaliParas_PhaseFPPN& c = *blk->pstCaliParas;
    c.pstCaliSensorStatus = status;
    if (!GeometryValid(v, flag, PHASE_FPPN_FAIL_INVALID_CALI_RESO, PHASE_FPPN_FAIL_INVALID_CALI_RAW_RESO,
                       PHASE_FPPN_FAIL_INVALID_CALI_START_RAW_XY)) {
        return;
    }
    const uint64_t pixels = CaliPixels(v);
    CaliBytes b = BytesOf(v);
    if (!b.Fits(p, 2 * pixels)) {
        flag |= PHASE_FPPN_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    c.ucIs2PhaseMode = v.ucIs2PhaseMode;
    if (!CaliAllocated(v, PHASE_FPPN_AllocateDynGlbBuffers_CaliPara(blk, static_cast<int>(pixels)))) {
        flag |= PHASE_FPPN_FAIL_INVALID_CALI_LUMA_PARAS;
        return;
    }
    for (uint64_t i = 0; i < pixels; ++i) c.usPhaseFPPNParas[i] = b.U16(p + 2 * i);
    vars.bCaliParaLoadSucc = 1;
}

void CPD3P1_LoadCaliParasFromIn_PhaseFPPN(void* g, const char* pc, const CPD3P1_COMPARA* h,
                                          GLB_CALI_SENSOR_STATUS* st) {
    CaliLoadPhaseFPPN(g, CaliBlockViewOf(pc, h), st);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasPhaseFPPN(GLB_BUFFERS* pstGlbBuffers, PhaseFPPNCorrectInputParas* pstInParas,
                                    BBOOL bEnableCalcCostTime) {
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_PhaseFPPN;
    pstInParas->usWidth = v.usOutWidth;
    pstInParas->usHeight = v.usOutHeight;
    pstInParas->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    pstInParas->ucFreaPhaseNum = v.ucDepthPhaseNum;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->usPhaseWidth = v.usInWidth;
}

extern const CorrModule kCorrModulePhaseFPPN = {
    .block = kBlock,
    .name = "pGlbBuffer_PhaseFPPN",
    .wanted = TwoPhases,
    .required = false,
    .allocateFix = AllocateFix,
    .release = PHASE_FPPN_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCali = LoadCali,
    .allocateDyn = AllocateDyn,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .takeCoorMap = CORR_TakeCoorMap<Block, kBlock>,
    .prepare = Prepare,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL,
    .takePhaseDiff = TakePhaseDiff,
    .tableMissing = TableMissing,
};

}  // namespace NAMESPACE_CORR
