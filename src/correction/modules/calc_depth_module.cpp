// Depth calculation in the correction handle.
#include "correction/modules/correction_module.h"
#include "depth/calc_depth.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CD_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_CD;

void* AllocateFix(const GLB_FIXVAR&) { return CD_AllocateFixGlbBuffers(); }

void InitVars(GLB_BUFFERS& h) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->ucThPhSubLow31 = 10;
        b->pstGlbVars->bEnableInitOnce = 1;
    }
}

// A failed once step of the depth calculation stops the pass.
CorrPrepared Prepare(GLB_BUFFERS& h, int /*iMaxFreq*/, std::FILE* fpLog) {
    unsigned int status = 0;
    CD_InitOnce(h.*kBlock, &status, fpLog);
    return status != 0 ? CorrPrepared::kStop : CorrPrepared::kDone;
}

}  // namespace

extern const CorrModule kCorrModuleCD = {
    .block = kBlock,
    .name = "pGlbBuffer_CD",
    .allocateFix = AllocateFix,
    .release = CD_ReleaseGlbBuffers,
    .initVars = InitVars,
    .prepare = Prepare,
};

}  // namespace NAMESPACE_CORR
