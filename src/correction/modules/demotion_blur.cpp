// De-motion blur in the correction handle.
#include "correction/modules/correction_module.h"
#include "depth/demotion_blur.h"

namespace NAMESPACE_CORR {
namespace {
using Block = DMB_GLB_BUFFERS;
// Hooks de-motion blur into the correction handle through the function table at the end. InitVars
// leaves the switch at 0, so AllocateDyn takes no work buffers until it reads 1. ApplyDynamic
// hands the requested switch, the allocator and the release function to CORR_FollowSwitch, and
// both paths allocate through AllocateInputSize, which keeps the buffer size the same.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_DMB;

void* AllocateFix(const GLB_FIXVAR&) { return DMB_AllocateFixGlbBuffers(); }

void InitVars(GLB_BUFFERS& h) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->bEnableDeMotionBlur = 0;
        b->pstGlbVars->fMotionBlurThresh = 0.008f;
        b->pstGlbVars->bEnableInitOnce = 1;
    }
}

void AllocateInputSize(GLB_BUFFERS& h, Block* b) {
    DMB_AllocateDynGlbBuffers(b, h.pstGlbFixVars->usInWidth, h.pstGlbFixVars->usInHeight);
}

// Work buffers of the input size while switched on; the block counts all its dynamic bytes.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    // Just the value 1 counts as on; a null block or another switch value reports 0 bytes and
    // allocates nothing.
    if (b == nullptr || b->pstGlbVars->bEnableDeMotionBlur != 1) return 0;
    AllocateInputSize(h, b);
    // Counted after the allocation, so the new buffers are in the sum.
    return GLB_ModuleDynBytes(b);
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    DMB_GLBVAR& m = *b->pstGlbVars;
    CORR_FollowSwitch(h, h.*kBlock, m.bEnableDeMotionBlur, dyn.ucEnableDeMotionBlur, m.bEnableInitOnce,
                      m.bHasPhaseOffsetCreated, [&] { AllocateInputSize(h, b); }, DMB_ReleaseDynBuffers);
}

}  // namespace

extern const CorrModule kCorrModuleDMB = {
    .block = kBlock,
    .name = "pGlbBuffer_DMB",
    .required = false,
    .allocateFix = AllocateFix,
    .release = DMB_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
};

}  // namespace NAMESPACE_CORR
