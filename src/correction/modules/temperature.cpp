// Temperature correction in the correction handle.
#include "calibration_corrections/temperature.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
using Block = TCorrect_Global_Buffer_Pointer;
// As a pointer to member, this names the field once: h.*kBlock reads the handle's own pointer, and
// the helpers take the same constant to find the typed block.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_T;

void* AllocateFix(const GLB_FIXVAR& v) { return T_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { T_InitGlbVars(h.*kBlock); }

void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR&, int s, int8_t id, const char*, std::FILE*) {
    CaliLoadT(h.*kBlock, view, s, id);
}

// The slot's record values, load results and once step; `tables` forgets what the module built.
template <class Tables>
void ForgetSlotWith(GLB_BUFFERS& h, int s, Tables&& tables) {
    // A null result means the block or its variables are absent, so everything below may
    // dereference pstGlbVars unchecked.
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    auto& vars = *b->pstGlbVars;
    // Assigning {} clears the values in place and keeps the allocation. A slot that never got a
    // record skips this, but its flags are still reset below.
    if (auto* rec = b->pstCaliParas[s]; rec != nullptr) *rec = {};
    vars.bCaliParaLoadSucc[s] = 0;
    vars.uiCaliParaLoadSuccFlag[s] = 0;
    // Re-arms the once step, because whatever it set up came from the values just dropped.
    vars.bEnableInitOnce[s] = 1;
    tables(*b, vars);
}

void ForgetSlot(GLB_BUFFERS& h, int s) {
    // The empty step says that only the record and the flags are reset here.
    ForgetSlotWith(h, s, [](auto&, auto&) {});
}

void MarkNoCali(GLB_BUFFERS& h, int iSlots) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        for (int s = 0; s < iSlots; ++s) {
            b->pstGlbVars->bCaliParaLoadSucc[s] = 0;
            // The bit is or-ed in, so failure bits already recorded for the slot stay readable,
            // while the success mark is overwritten.
            b->pstGlbVars->uiCaliParaLoadSuccFlag[s] |= T_FAIL_INVALID_INCALIPARA;
        }
    }
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    // Only the switch changes here. The module registers no allocateDyn, so no buffer size has to
    // follow it.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrT;
}

}  // namespace

// A const at namespace scope would have internal linkage, so extern is what lets other source
// files refer to this entry. The designated initializers must stay in the member order of
// CorrModule.
extern const CorrModule kCorrModuleT = {
.block = &GLB_BUFFERS::pGlbBuffer_T,
.name = "pGlbBuffer_T",
.wanted = CORR_Always,
.required = true,
.allocateFix = AllocateFix,
.release = T_ReleaseGlbBuffers,
.initVars = InitVars,
.loadCali = nullptr,
.loadCaliSlot = LoadCaliSlot,
.forgetSlot = ForgetSlot,
.markNoCali = MarkNoCali,
.allocateDyn = nullptr,
.applyDynamic = ApplyDynamic,
.takePixelMode = nullptr,
.takeCoorMap = nullptr,
};

}  // namespace NAMESPACE_CORR
