// Auto exposure in the correction handle.
#include "correction/modules/correction_module.h"
#include "depth/auto_exposure.h"

namespace NAMESPACE_CORR {
namespace {
using Block = AE_GLB_BUFFERS;
// Pointer to the handle member that holds this module's block; h.*kBlock reads that slot in
// whichever handle is passed in.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_AE;

void* AllocateFix(const GLB_FIXVAR&) { return AE_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { AE_InitGlbVars(h.*kBlock); }

// The phase-mean image borrows the first amplitude work image.
unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    if (h.*kBlock == nullptr) return 0;
    // pstGlbFixVars must already be set here, as it is read unchecked. An output of 320 by 240
    // gives 76800 pixels.
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    // Stays null while the handle has no dynamic buffers, so the loan depends on those being in
    // place first.
    uint16_t* lent = h.pstGlbDynBuffers != nullptr ? h.pstGlbDynBuffers->pusAmps[0] : nullptr;
    return CORR_GrownDynBytes(h.*kBlock, [&] { AE_AllocateDynGlbBuffers(h.*kBlock, outPixels, lent); });
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    AE_GLBVAR& m = *b->pstGlbVars;
    m.bEnableCorrect = dyn.ucEnableAE;
    // Corners must not exceed 32767 to survive the cast to int16_t; 40000 would become -25536.
    m.rsAERoiRect = RECT16S{static_cast<int16_t>(dyn.usAERoiXMin), static_cast<int16_t>(dyn.usAERoiYMin),
                            static_cast<int16_t>(dyn.usAERoiXMax), static_cast<int16_t>(dyn.usAERoiYMax)};
    m.usOverExposurePhaseThres = dyn.usAEOverExposureThres;
    m.usOptimalAmpl = dyn.usAEOptAmpThres;
    m.usContrastThres = dyn.usAEContrast;
}

}  // namespace

// The extern is needed because a const at namespace scope otherwise has internal linkage.
extern const CorrModule kCorrModuleAE = {
    .block = kBlock,
    .name = "pGlbBuffer_AE",
    .allocateFix = AllocateFix,
    .release = AE_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
};

}  // namespace NAMESPACE_CORR
