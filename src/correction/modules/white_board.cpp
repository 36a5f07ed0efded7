// White-board detection and repair in the correction handle.
#include "calibration_corrections/white_board.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"

namespace NAMESPACE_CORR {
namespace {
using Block = WB_GLB_BUFFERS;
// Lets the generic helpers reach this module's field of the handle without knowing its name.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_WB;

void* AllocateFix(const GLB_FIXVAR&) { return WB_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { WB_InitGlbVars(h.*kBlock); }

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    // While the module is off nothing is allocated, and 0 tells the caller that no bytes were
    // added.
    if (b == nullptr || b->pstGlbVars->bEnableCorrect != 1) return 0;
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    // The frame count for the cache comes from the module's variables, so it must be set before
    // this runs. The result is the growth measured around the lambda.
    return CORR_GrownDynBytes(
        b, [&] { WB_AllocateDynGlbBuffers(b, v.usOutWidth, v.usOutHeight, b->pstGlbVars->ucCacheFrms); });
}

}  // namespace

// ---- Input record and frame step

void CRR_SetCorrectInParasWB(GLB_BUFFERS* pstGlbBuffers, WBCorrectInputParas* pstInParas) {
    // Without a record or the handle's fixed variables nothing is written, so the caller's values
    // stay.
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_WB;
    pstInParas->usWidth = pstGlbBuffers->pstGlbFixVars->usOutWidth;
    pstInParas->usHeight = pstGlbBuffers->pstGlbFixVars->usOutHeight;
}

// The extern gives this const external linkage. Only set-up, release and allocation are registered
// for this module.
extern const CorrModule kCorrModuleWB = {
    .block = kBlock,
    .name = "pGlbBuffer_WB",
    .allocateFix = AllocateFix,
    .release = WB_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
};

}  // namespace NAMESPACE_CORR
