// Multi-frequency fusion in the correction handle (several frequencies only).
#include "correction/modules/correction_module.h"
#include "depth/multi_freq_fusion.h"

namespace NAMESPACE_CORR {
namespace {
using Block = MFF_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_MFF;

bool MultiFreq(const GLB_FIXVAR& v) { return v.ucModFreqsNum > 1; }
void* AllocateFix(const GLB_FIXVAR&) { return MFF_AllocateFixGlbBuffers(); }

void InitVars(GLB_BUFFERS& h) {
    if (MultiFreq(*h.pstGlbFixVars)) MFF_InitGlbVars(h.*kBlock);
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    if (!MultiFreq(*h.pstGlbFixVars)) return 0;
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) { MFF_AllocateDynGlbBuffers(b, outPixels); });
}

// Fusion limits (no block: nothing).
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    MFF_SetPresetMaxDist(h.*kBlock, dyn.usPresetMaxDist);
    MFF_SetFusionErrorExpandMinTsh(h.*kBlock, dyn.fFusionErrorExpandMinTsh);
}

}  // namespace

extern const CorrModule kCorrModuleMFF = {
    .block = kBlock,
    .name = "pGlbBuffer_MFF",
    .wanted = MultiFreq,
    .allocateFix = AllocateFix,
    .release = MFF_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
};

}  // namespace NAMESPACE_CORR
