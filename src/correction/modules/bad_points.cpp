// Bad-point correction in the correction handle.
#include "calibration_corrections/bad_points.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectBP_Global_Buffer_Pointer;
// The handle stores module blocks as void pointers, so the hooks below reach theirs through this
// member pointer and cast it to Block.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_BP;

void* AllocateFix(const GLB_FIXVAR&) { return BP_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { BP_InitGlbVars(static_cast<Block*>(h.*kBlock)); }

void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    CaliLoadBP(h.*kBlock, view, &v.stCaliSensorStatus);
}

void MarkNoCali(GLB_BUFFERS& h, int /*iSlots*/) {
    // Without the block or its variables there is nowhere to record the result, so the call does
    // nothing.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->bCaliParaLoadSucc = 0;
        // The bit is ORed in, so reasons recorded earlier stay readable beside it.
        b->pstGlbVars->uiCaliParaLoadSuccFlag |= BP_FAIL_INVALID_INCALIPARA;
    }
}

// The bad-point block counts all its dynamic bytes here, its list included.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = static_cast<Block*>(h.*kBlock);
    if (b == nullptr) return 0;
    // The argument is a pixel count, not bytes: an output of 320 by 240 passes 76800.
    BP_AllocateDynGlbBuffers(b, h.pstGlbFixVars->usOutWidth * h.pstGlbFixVars->usOutHeight);
    return GLB_ModuleDynBytes(b);
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    // The switch value is copied unchanged, and by the rule in correction_module.h only exactly 1
    // counts as on.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrBP;
}

void TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

}  // namespace

// A const at namespace scope is local to its file unless declared extern, and the module list must
// reach this record by name.
extern const CorrModule kCorrModuleBP = {
.block = &GLB_BUFFERS::pGlbBuffer_BP,
.name = "pGlbBuffer_BP",
.wanted = CORR_Always,
.required = true,
.allocateFix = AllocateFix,
.release = BP_ReleaseGlbBuffers,
.initVars = InitVars,
.loadCali = LoadCali,
.loadCaliSlot = nullptr,
.forgetSlot = nullptr,
.markNoCali = MarkNoCali,
.allocateDyn = AllocateDyn,
.applyDynamic = ApplyDynamic,
.takePixelMode = TakePixelMode,
.takeCoorMap = nullptr,
};

}  // namespace NAMESPACE_CORR
