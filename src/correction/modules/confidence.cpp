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
    if (!(h.*kBlock != nullptr)) return 0;
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    static_cast<void>(outPixels);
    return CORR_GrownDynBytes(h.*kBlock, [&] { CC_AllocateDynGlbBuffers(h.*kBlock); });
}

}  // namespace

extern const CorrModule kCorrModuleCC = {
    .block = &GLB_BUFFERS::pGlbBuffer_CC,
    .name = "pGlbBuffer_CC",
    .wanted = CORR_Always,
    .required = true,
    .allocateFix = AllocateFix,
    .release = CC_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCali = nullptr,
    .loadCaliSlot = nullptr,
    .forgetSlot = nullptr,
    .markNoCali = nullptr,
    .allocateDyn = AllocateDyn,
    .applyDynamic = nullptr,
    .takePixelMode = nullptr,
    .takeCoorMap = nullptr,
    .printState = nullptr,
};

}  // namespace NAMESPACE_CORR
