// Temperature correction in the correction handle.
#include <cmath>

#include "calibration_corrections/temperature.h"
#include "correction/calibration_payload_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "depth/sf_pipeline.h"

namespace NAMESPACE_CORR {
namespace {
using Block = TCorrect_Global_Buffer_Pointer;
// Shared by the functions below and passed as a template argument in the registration, which is
// why it has to be a constant expression.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_T;

void* AllocateFix(const GLB_FIXVAR& v) { return T_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { T_InitGlbVars(h.*kBlock); }

void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR&, int s, int8_t id, const char*, std::FILE*) {
    CaliLoadT(h.*kBlock, view, s, id);
}

void ForgetSlot(GLB_BUFFERS& h, int s) {
    // The shared helper does the resetting; the empty lambda adds no step of this module's own.
    CORR_ForgetSlot<Block>(h, kBlock, s, [](auto&, auto&) {});
}

// The handle's driver type follows slot 0's temperature record (unknown without one).
void SlotsLoaded(const GLB_BUFFERS& h, GLB_FIXVAR& v) {
    // Block pointers are held untyped in the handle, hence the cast. The null test comes first so
    // that slot 0 is read only from a block that exists.
    const auto* t = static_cast<const Block*>(h.*kBlock);
    const bool none = t == nullptr || t->pstCaliParas[0] == nullptr;
    v.eTDriverType = none ? T_DRIVER_UNKNOWN : t->pstCaliParas[0]->eTDriverType;
}

// This frame's temperature drift of the frequency, when the module is on and its offset came out
// clean.
void TakeFrame(GLB_BUFFERS& h, CorrFrameTake& t) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    // Leaving here, or with a nonzero status below, keeps t.frm.iTOffsetLSB as the caller set it.
    if (b == nullptr || b->pstGlbVars->bEnableCorrect != 1) return;
    T_INPARAS tin{};
    CRR_SetCorrectInParasT(&h, &tin, t.in.ucFreqID, 0, 0);
    uint32_t status = 0;
    // The offset is not returned: it is left in the block's sThisTempOffsetLSB and picked up on
    // the next line, only when status stayed 0.
    T_PreCalculate(&tin, &status, nullptr);
    if (status == 0) t.frm.iTOffsetLSB = b->pstGlbVars->sThisTempOffsetLSB[t.in.ucFreqID];
}

}  // namespace

// ---- Calibration payload

namespace {

// This module's own bits for the load failures that the modules have in common. PayloadOffset
// reports through them into the slot's flag word, and the registration below builds its
// unboundFreq mask from three of them.
constexpr CommonBits kBitsT{T_FAIL_INVALID_INCALIPARA, T_FAIL_INVALID_CALI_FREQ, T_FAIL_INVALID_CALI_MODID,
                            T_FAIL_INVALID_CALI_FIRSTBYTEID, T_FAIL_INVALID_CALI_VALIDFLAG};

}  // namespace

// Loads one slot's temperature record from a calibration block of either layout. The success mark
// is cleared first and set only on the last line, so every early return leaves the slot unloaded;
// refusals of the content also leave their reason in the slot's flag word.
void CaliLoadT(void* pThisGlbBuffer, const CaliBlockView& v, int iFreqID, signed char id) {
    auto* blk = static_cast<TCorrect_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    vars.bCaliParaLoadSucc[s] = 0;
    // A negative id is raised to 0 only for the module index, so the index never falls before the
    // module's first entry. With iT at 4, id 2 gives 6 and id -1 gives 4; the unchanged id is
    // passed separately.
    const int64_t p =
        PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iT + (id < 0 ? 0 : id), id, true, kBitsT, flag);
    // The order matters: the record is allocated only once the payload has been located, and it is
    // dereferenced only after that allocation succeeded.
    if (p < 0 || !CaliAllocated(v, T_AllocateDynGlbBuffers_CaliParasPointer(blk, s))) return;
    CaliParas_TemperatureV3& c = *blk->pstCaliParas[s];
    // The unclamped id is the index here, so it must be valid by this point.
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    CaliBytes b = BytesOf(v);
    const bool v3 = v.eVersion == CALI_PARAS_V3;
    // One size check covers all reads below. The V3 layout has 18 bytes before ten 4-byte floats,
    // 18 + 40 = 58; the other has 11 bytes before them, 11 + 40 = 51. Changing a field means
    // changing these totals.
    if (!b.Fits(p, v3 ? 58 : 51)) {
        flag |= T_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    if (v3) {
        // V3 packs both types into one byte: bit 0 is the sensor and bit 1 the driver, so a value
        // of 2 gives sensor 0 and driver 1. Masking to one bit leaves nothing to range-check.
        const uint8_t types = b.U8(p);
        c.eTSensorType = static_cast<T_SENSOR_TYPE>(types & 1);
        c.eTDriverType = static_cast<T_DRIVER_TYPE>((types >> 1) & 1);
        c.fTSensor = b.F32(p + 1);
        c.fTDriver = b.F32(p + 5);
        // The bytes from p + 9 to p + 12 are passed over; this layout carries its own precision
        // after them.
        c.fErrPrecisionMM = b.F32(p + 13);
        c.ucFitMode = b.U8(p + 17);
        ReadFloats(b, p + 18, c.fTempFitParas, 10);
    } else {
        const uint8_t sensor = b.U8(p);
        const uint8_t driver = b.U8(p + 1);
        // Here each type has a whole byte, so values outside the accepted ranges, 0 to 1 for the
        // sensor and 0 to 3 for the driver, are refused before the casts to the enums.
        if (sensor >= 2 || driver >= 4) {
            flag |= T_FAIL_INVALID_CALI_TEMPTYPE;
            return;
        }
        c.eTSensorType = static_cast<T_SENSOR_TYPE>(sensor);
        c.eTDriverType = static_cast<T_DRIVER_TYPE>(driver);
        c.fTSensor = b.F32(p + 2);
        c.fTDriver = b.F32(p + 6);
        // This layout has no precision in the module's payload, so the value of the whole block is
        // used.
        c.fErrPrecisionMM = v.fErrPrecisionMM;
        c.ucFitMode = b.U8(p + 10);
        ReadFloats(b, p + 11, c.fTempFitParas, 10);
    }
    // The comparison is negated on purpose: with a NaN it is false, so NaN is refused together
    // with magnitudes that are too small. Negative values of sufficient size pass.
    if (!(std::fabs(c.fErrPrecisionMM) >= kMinMagnitude)) {
        flag |= T_FAIL_INVALID_CALI_ERRPRECISION;
        return;
    }
    // Modes 0 to 3 are accepted.
    if (c.ucFitMode >= 4) {
        flag |= T_FAIL_INVALID_CALI_FITMODE;
        return;
    }
    // Set only here, after every check, so a slot marked loaded has a completely read record.
    vars.bCaliParaLoadSucc[s] = 1;
}

// Wraps the header and payload in a view, so that both header kinds go through the one loader
// above.
void CPD3_LoadCaliParasFromIn_T(void* g, const char* pc, const CPD3_COMPARA* h, int s, signed char id) {
    CaliLoadT(g, CaliBlockViewOf(pc, h), s, id);
}

void CPD3P1_LoadCaliParasFromIn_T(void* g, const char* pc, const CPD3P1_COMPARA* h, int s, signed char id) {
    CaliLoadT(g, CaliBlockViewOf(pc, h), s, id);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasT(GLB_BUFFERS* pstGlbBuffers, TCorrectInputParas* pstInParas, uint8_t ucFreqID,
                            BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt) {
    // On this return the record is left untouched, so callers should pass one that is already
    // initialised, as TakeFrame does.
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    // All per-frequency fields below use this mapped slot rather than the raw frequency id, so
    // they belong to the same frequency.
    const int f = CRR_SlotOf(ucFreqID);
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_T;
    CRR_SetFrequencyFields(v, pstInParas, f);
    pstInParas->fTSensorDEG = v.fTSensorDEG[f];
    pstInParas->fTDriverDEG = v.fTDriverDEG[f];
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->bEnableMonitorPnt = bEnableMonitorPnt;
}

void CRR_RunCorrectT(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                     unsigned char ucEnableLogFile) {
    // The shared runner receives two callables: the lambda fills the input record for this
    // frequency, with timing and monitoring off, and T_CorrectTemperatureShift is the correction
    // itself. The lambda captures by reference, so it is valid only during this call.
    CRR_RunDepthStep<T_INPARAS, T_DINFO>(
        pstGlbBuffers, piDepth, CORR_ARITH_ABNORMAL_CORRECT_T_FAIL, puiAbnormalFlag, ucEnableLogFile,
        [&](T_INPARAS* in) { CRR_SetCorrectInParasT(pstGlbBuffers, in, ucFreqID, 0, 0); }, T_CorrectTemperatureShift);
}

// Members not named here take their defaults from CorrModule, so a callback added to that type
// needs no change here unless this module supplies one.
extern const CorrModule kCorrModuleT = {
    .block = kBlock,
    .name = "pGlbBuffer_T",
    .allocateFix = AllocateFix,
    .release = T_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCaliSlot = LoadCaliSlot,
    .slotsLoaded = SlotsLoaded,
    .forgetSlot = ForgetSlot,
    .markNoCali = CORR_MarkNoCaliSlots<Block, kBlock, T_FAIL_INVALID_INCALIPARA>,
    .applyDynamic = CORR_ApplySwitch<Block, kBlock, &CORR_DYNPARA::ucEnableCorrT>,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_T_FAIL,
    .takeFrame = TakeFrame,
    // The temperature records are read by the frequency's own slot.
    .unboundFreq = CORR_UnboundFreq<Block, kBlock, kBitsT.inCali | kBitsT.modId | kBitsT.valid, true>,
};

}  // namespace NAMESPACE_CORR
