// Mask of invalid pixels in the correction handle.
#include "calibration_corrections/mask.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectMASK_Global_Buffer_Pointer;
// Pointer to member rather than to a block: each step applies it to the handle it is given, so no
// handle state is kept here.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_MASK;

void* AllocateFix(const GLB_FIXVAR&) { return MASK_AllocateFixGlbBuffers(); }
// The handle holds the block untyped; the cast relies on AllocateFix having supplied it.
void InitVars(GLB_BUFFERS& h) { MASK_InitGlbVars(static_cast<Block*>(h.*kBlock)); }

// Only the 3.1 layout carries a mask.
void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    // With any other layout the loader is not called, so the load flags keep their earlier values.
    if (view.eVersion == CALI_PARAS_V3_1) CaliLoadMask(h.*kBlock, view, &v.stCaliSensorStatus);
}

void MarkNoCali(GLB_BUFFERS& h, int /*iSlots*/) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->bCaliParaLoadSucc = 0;
        // ORing 0 adds no failure bit: a missing calibration shows only in the cleared
        // bCaliParaLoadSucc.
        b->pstGlbVars->uiCaliParaLoadSuccFlag |= 0;
    }
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    // Without a block there is nothing to size, and the fixed variables are not read. With one,
    // pstGlbFixVars must already be set, as the next line dereferences it unchecked.
    if (!(h.*kBlock != nullptr)) return 0;
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    static_cast<void>(outPixels);
    return CORR_GrownDynBytes(h.*kBlock, [&] { MASK_AllocateDynGlbBuffers(static_cast<Block*>(h.*kBlock), outPixels); });
}

// The mask follows the calibration, not this switch: it is kept for the record only.
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrMask;
}

void TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

void TakeCoorMap(GLB_BUFFERS& h, COOR_MAP* map) {
    // Only the pointer is stored, so the map must stay alive as long as the block may use it.
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->pstCoorMap = map;
}

}  // namespace

// A const object has internal linkage by default; extern makes the table visible to other source
// files. The slot entries are null because the mask loads one calibration, not one per slot.
extern const CorrModule kCorrModuleMASK = {
.block = &GLB_BUFFERS::pGlbBuffer_MASK,
.name = "pGlbBuffer_MASK",
.wanted = CORR_Always,
.required = true,
.allocateFix = AllocateFix,
.release = MASK_ReleaseGlbBuffers,
.initVars = InitVars,
.loadCali = LoadCali,
.loadCaliSlot = nullptr,
.forgetSlot = nullptr,
.markNoCali = MarkNoCali,
.allocateDyn = AllocateDyn,
.applyDynamic = ApplyDynamic,
.takePixelMode = TakePixelMode,
.takeCoorMap = TakeCoorMap,
};

}  // namespace NAMESPACE_CORR
