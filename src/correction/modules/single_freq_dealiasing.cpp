// Single-frequency de-aliasing in the correction handle (one frequency only).
#include "correction/modules/correction_module.h"
#include "depth/single_freq_dealiasing.h"

namespace NAMESPACE_CORR {
namespace {
using Block = SDA_GLB_BUFFERS;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_SDA;

bool SingleFreq(const GLB_FIXVAR& v) { return v.ucModFreqsNum == 1; }
void* AllocateFix(const GLB_FIXVAR&) { return SDA_AllocateFixGlbBuffers(); }

// De-aliasing starts switched on: arm its once step, so the work buffers are allocated with the
// others and the first frame starts its history.
void InitVars(GLB_BUFFERS& h) {
    if (!SingleFreq(*h.pstGlbFixVars)) return;
    SDA_InitGlbVars(h.*kBlock);
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableInitOnce = 1;
}

// The column order holds one entry per output column, as when the dynamic configuration
// switches de-aliasing on.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (!SingleFreq(*h.pstGlbFixVars) || b == nullptr || b->pstGlbVars->bEnableCorrSingleDepth != 1 ||
        b->pstGlbVars->bEnableInitOnce != 1) {
        return 0;
    }
    return CORR_GrownDynBytes(b, [&] { SDA_AllocateDynGlbBuffers(b, h.pstGlbFixVars->usOutWidth); });
}

// The bins and column order are held only while on, and only with one frequency.
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    SDA_GLBVAR& m = *b->pstGlbVars;
    if (dyn.ucEnableCorrSingleDepth == 1) {
        if (m.bEnableCorrSingleDepth == 0 && SingleFreq(*h.pstGlbFixVars)) {
            m.bEnableInitOnce = 1;
            h.uiDynBufferBytes += CORR_GrownDynBytes(b, [&] { SDA_AllocateDynGlbBuffers(b, h.pstGlbFixVars->usOutWidth); });
        }
        m.bEnableCorrSingleDepth = 1;
    } else if (m.bEnableCorrSingleDepth == 1) {
        h.uiDynBufferBytes -= std::min(GLB_ModuleDynBytes(b), h.uiDynBufferBytes);
        SDA_ReleaseDynBuffers(&(h.*kBlock));
        m.bEnableCorrSingleDepth = 0;
    }
}

}  // namespace

extern const CorrModule kCorrModuleSDA = {
    .block = kBlock,
    .name = "pGlbBuffer_SDA",
    .wanted = SingleFreq,
    .allocateFix = AllocateFix,
    .release = SDA_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
};

}  // namespace NAMESPACE_CORR
