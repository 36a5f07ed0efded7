// Debug and cost-time records in the correction handle.
#include "correction/debug_state.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_DBG;

void* AllocateFix(const GLB_FIXVAR&) { return DBG_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { DBG_InitGlbVars(h.*kBlock); }

// Cost-time records only with a cost-time log.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* fpCostTimeLog) {
    if (fpCostTimeLog == nullptr || h.*kBlock == nullptr) return 0;
    return CORR_GrownDynBytes(h.*kBlock, [&] { DBG_AllocateDynGlbBuffers(h.*kBlock); });
}

}  // namespace

extern const CorrModule kCorrModuleDBG = {
    .block = kBlock,
    .name = "pGlbBuffer_DBG",
    .allocateFix = AllocateFix,
    .release = DBG_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
};

}  // namespace NAMESPACE_CORR
