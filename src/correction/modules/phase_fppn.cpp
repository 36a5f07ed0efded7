// Two-phase reference correction in the correction handle (two-phase use cases only).
#include "calibration_corrections/phase_fppn.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectPHASE_FPPN_Global_Buffer_Pointer;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_PhaseFPPN;

// Exactly two phases: a handle with 1 or 4 does not want this module.
bool TwoPhases(const GLB_FIXVAR& v) { return v.ucDepthPhaseNum == 2; }
void* AllocateFix(const GLB_FIXVAR&) { return PHASE_FPPN_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { PHASE_FPPN_InitGlbVars(h.*kBlock); }

// Only the 3.1 layout carries the reference, and only a use case with phases reads it.
void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    // The other layouts are passed over without an error, and the block keeps its initial state.
    // The status is lent by address from the handle's fixed variables.
    if (view.eVersion == CALI_PARAS_V3_1 && v.ucDepthPhaseNum != 0) {
        CaliLoadPhaseFPPN(h.*kBlock, view, &v.stCaliSensorStatus);
    }
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    // The block is tested along with the phase count, because the allocation below works on it
    // directly.
    if (!(h.pstGlbFixVars->ucDepthPhaseNum == 2 && h.*kBlock != nullptr)) return 0;
    // The buffers follow the output size: 320 x 240 gives 76800 pixels.
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    static_cast<void>(outPixels);
    return CORR_GrownDynBytes(h.*kBlock, [&] { PHASE_FPPN_AllocateDynGlbBuffers(h.*kBlock, outPixels); });
}

void TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    // Without a block or its variables the mode is dropped.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

void TakeCoorMap(GLB_BUFFERS& h, COOR_MAP* map) {
    // Only the pointer is kept, so the map must live as long as the block uses it.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->pstCoorMap = map;
}

}  // namespace

// The module is not required, and its null entries are steps it has no part in: calibration comes
// through loadCali as a whole, with nothing loaded or forgotten per frequency slot.
extern const CorrModule kCorrModulePhaseFPPN = {
.block = &GLB_BUFFERS::pGlbBuffer_PhaseFPPN,
.name = "pGlbBuffer_PhaseFPPN",
.wanted = TwoPhases,
.required = false,
.allocateFix = AllocateFix,
.release = PHASE_FPPN_ReleaseGlbBuffers,
.initVars = InitVars,
.loadCali = LoadCali,
.loadCaliSlot = nullptr,
.forgetSlot = nullptr,
.markNoCali = nullptr,
.allocateDyn = AllocateDyn,
.applyDynamic = nullptr,
.takePixelMode = TakePixelMode,
.takeCoorMap = TakeCoorMap,
};

}  // namespace NAMESPACE_CORR
