// Offset correction in the correction handle.
#include "calibration_corrections/offset.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectOffset_Global_Buffer_Pointer;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_OFS;

// The allocation is given the frequency count, since the calibration records and offset tables are
// kept per frequency slot.
void* AllocateFix(const GLB_FIXVAR& v) { return OFS_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { OFS_InitGlbVars(h.*kBlock); }

// Two indices are at work: s is the slot the values are stored in, id picks the frequency's entry
// in the calibration data.
void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v, int s, int8_t id, const char*, std::FILE*) {
    CaliLoadOFS(h.*kBlock, view, &v.stCaliSensorStatus, s, id);
}

// The slot's record values, load results and once step; `tables` forgets what the module built.
template <class Tables>
void ForgetSlotWith(GLB_BUFFERS& h, int s, Tables&& tables) {
    // Yields null when the block or its variables are absent, and then there is nothing to forget.
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    auto& vars = *b->pstGlbVars;
    // The record is cleared in place and its storage stays with the slot. Setting bEnableInitOnce
    // back to 1 lets the once step run again for new calibration.
    if (auto* rec = b->pstCaliParas[s]; rec != nullptr) *rec = {};
    vars.bCaliParaLoadSucc[s] = 0;
    vars.uiCaliParaLoadSuccFlag[s] = 0;
    vars.bEnableInitOnce[s] = 1;
    // The module's own tables go last, with the block and variables already known to exist.
    tables(*b, vars);
}

// Drops the created mark together with the offsets, so zeroed values are not taken for a built
// table.
void ForgetSlot(GLB_BUFFERS& h, int s) {
    ForgetSlotWith(h, s, [s](auto& b, auto& vars) {
        vars.bHasOffsetErrCreated[s] = 0;
        OFS_ZeroThisOffsetErrLSB(&b, s, kOfsMaxBlocks);
    });
}

void MarkNoCali(GLB_BUFFERS& h, int iSlots) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        for (int s = 0; s < iSlots; ++s) {
            b->pstGlbVars->bCaliParaLoadSucc[s] = 0;
            // The bit is added to those already there, so an earlier load failure of the slot
            // stays readable.
            b->pstGlbVars->uiCaliParaLoadSuccFlag[s] |= OFS_FAIL_INVALID_INCALIPARA;
        }
    }
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    // Only the switch is stored; no table is built or dropped here.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrOFS;
}

void TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

void TakeCoorMap(GLB_BUFFERS& h, COOR_MAP* map) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->pstCoorMap = map;
}

}  // namespace

// Null entries mark the steps this module takes no part in: its calibration is loaded slot by
// slot, and it has no dynamic allocation step.
extern const CorrModule kCorrModuleOFS = {
.block = &GLB_BUFFERS::pGlbBuffer_OFS,
.name = "pGlbBuffer_OFS",
.wanted = CORR_Always,
.required = true,
.allocateFix = AllocateFix,
.release = OFS_ReleaseGlbBuffers,
.initVars = InitVars,
.loadCali = nullptr,
.loadCaliSlot = LoadCaliSlot,
.forgetSlot = ForgetSlot,
.markNoCali = MarkNoCali,
.allocateDyn = nullptr,
.applyDynamic = ApplyDynamic,
.takePixelMode = TakePixelMode,
.takeCoorMap = TakeCoorMap,
};

}  // namespace NAMESPACE_CORR
