// Wiggling correction in the correction handle.
#include "calibration_corrections/wiggling.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectWIG_Global_Buffer_Pointer;
// Names the handle's field for this module, both for the direct h.*kBlock reads and for the typed
// lookup in CORR_BlockWithVars.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_WIG;

void* AllocateFix(const GLB_FIXVAR& v) { return WIG_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { WIG_InitGlbVars(h.*kBlock); }

void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR&, int s, int8_t id, const char*, std::FILE*) {
    CaliLoadWIG(h.*kBlock, view, s, id);
}

// The slot's record values, load results and once step; `tables` forgets what the module built.
template <class Tables>
void ForgetSlotWith(GLB_BUFFERS& h, int s, Tables&& tables) {
    // With no block or no variables the whole reset is skipped, including the `tables` step.
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    auto& vars = *b->pstGlbVars;
    // This overwrites pointers held in the record too, so anything the record owns has to be freed
    // before this point.
    if (auto* rec = b->pstCaliParas[s]; rec != nullptr) *rec = {};
    vars.bCaliParaLoadSucc[s] = 0;
    vars.uiCaliParaLoadSuccFlag[s] = 0;
    vars.bEnableInitOnce[s] = 1;
    tables(*b, vars);
}

// The slot's error list goes with its values; the record stays allocated for the next load.
void ForgetSlot(GLB_BUFFERS& h, int s) {
    auto* wig = static_cast<Block*>(h.*kBlock);
    // The list is freed before ForgetSlotWith runs, since clearing the record would lose both its
    // pointer and its length.
    if (wig != nullptr && wig->pstCaliParas[s] != nullptr && wig->pstCaliParas[s]->psLUT_ErrMM != nullptr) {
        // The length is still needed to take the list off the block's byte count: 1000 entries of
        // 2 bytes lower it by 2000.
        wig->uiDynBufferBytes -= static_cast<uint32_t>(sizeof(int16_t) * wig->pstCaliParas[s]->usLUTLen);
        GLB_FreeAndNull(wig->pstCaliParas[s]->psLUT_ErrMM);
    }
    // Runs after the record and flags are reset. It marks the 1 mm table as not built and zeroes
    // it, so no errors of the old calibration remain in it.
    ForgetSlotWith(h, s, [s](auto& b, auto& vars) {
        vars.bHasLUTCreated[s] = 0;
        WIG_ZeroThisLUTErrLSB(&b, s, kWigStep1mmLen);
    });
}

void MarkNoCali(GLB_BUFFERS& h, int iSlots) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        for (int s = 0; s < iSlots; ++s) {
            b->pstGlbVars->bCaliParaLoadSucc[s] = 0;
            // Earlier failure bits are kept, as only this one is added.
            b->pstGlbVars->uiCaliParaLoadSuccFlag[s] |= WIG_FAIL_INVALID_INCALIPARA;
        }
    }
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    if (!(h.*kBlock != nullptr)) return 0;
    // Widened to int before multiplying, since a product such as 640 x 480 = 307200 does not fit
    // 16 bits.
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    static_cast<void>(outPixels);
    // Returns only what this call added, so buffers that already existed are not counted twice.
    return CORR_GrownDynBytes(h.*kBlock, [&] { WIG_AllocateDynGlbBuffers(h.*kBlock, h.pstGlbFixVars->ucModFreqsNum, outPixels); });
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    // Switching off keeps the buffers; only the flag changes.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrWig;
}

void TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

void TakeCoorMap(GLB_BUFFERS& h, COOR_MAP* map) {
    // The pointer is stored, not the map's content, so the map must stay alive for as long as the
    // block may use it.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->pstCoorMap = map;
}

}  // namespace

// Besides the callbacks of every slot, this module registers allocateDyn for its images and takes
// the pixel mode and coordinate map. The nullptr entries are steps it does not have.
extern const CorrModule kCorrModuleWIG = {
.block = &GLB_BUFFERS::pGlbBuffer_WIG,
.name = "pGlbBuffer_WIG",
.wanted = CORR_Always,
.required = true,
.allocateFix = AllocateFix,
.release = WIG_ReleaseGlbBuffers,
.initVars = InitVars,
.loadCali = nullptr,
.loadCaliSlot = LoadCaliSlot,
.forgetSlot = ForgetSlot,
.markNoCali = MarkNoCali,
.allocateDyn = AllocateDyn,
.applyDynamic = ApplyDynamic,
.takePixelMode = TakePixelMode,
.takeCoorMap = TakeCoorMap,
};

}  // namespace NAMESPACE_CORR
