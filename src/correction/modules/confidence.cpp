// Confidence in the correction handle.
#include "correction/modules/correction_module.h"
#include "depth/confidence.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CC_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_CC;

void* AllocateFix(const GLB_FIXVAR&) { return CC_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { CC_InitGlbVars(h.*kBlock); }

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    // The result is the growth in dynamic bytes, so a call that allocates nothing new returns 0,
    // as does a handle without the block. The pixel count goes unused because the allocator takes
    // only the block.
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int /*outPixels*/) { CC_AllocateDynGlbBuffers(b); });
}

}  // namespace

extern const CorrModule kCorrModuleCC = {
    .block = kBlock,
    .name = "pGlbBuffer_CC",
    .allocateFix = AllocateFix,
    .release = CC_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
};

}  // namespace NAMESPACE_CORR
