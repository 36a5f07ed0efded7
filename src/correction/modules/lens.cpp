// Lens distortion correction in the correction handle.
#include "calibration_corrections/lens.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectLEN_Global_Buffer_Pointer;
// Connects lens distortion correction to the correction handle through a table of callbacks
// working on the block at pGlbBuffer_LEN. The callbacks that change settings fetch the block with
// CORR_BlockWithVars and do nothing when it returns null. Calibration loading is handed on to
// CaliLoadLEN, along with the sensor status held in the fixed variables.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_LEN;

void* AllocateFix(const GLB_FIXVAR&) { return LEN_AllocateFixGlbBuffers(); }
void InitVars(GLB_BUFFERS& h) { LEN_InitGlbVars(static_cast<Block*>(h.*kBlock)); }

void LoadCali(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v) {
    CaliLoadLEN(h.*kBlock, view, &v.stCaliSensorStatus);
}

// Withdraws the loaded mark but adds its failure bit with an OR, so bits recorded earlier stay
// readable.
void MarkNoCali(GLB_BUFFERS& h, int /*iSlots*/) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->bCaliParaLoadSucc = 0;
        b->pstGlbVars->uiCaliParaLoadSuccFlag |= LEN_FAIL_INVALID_INCALIPARA;
    }
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    // Without a block there is nothing to grow, so 0 is returned before the fixed variables are
    // touched.
    if (!(h.*kBlock != nullptr)) return 0;
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    static_cast<void>(outPixels);
    return CORR_GrownDynBytes(h.*kBlock, [&] { LEN_AllocateDynGlbBuffers(static_cast<Block*>(h.*kBlock), outPixels); });
}

// Overwrites all three switches on each call, so dyn must carry the wanted state of each one and
// not just the one that changed.
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrLen;
        b->pstGlbVars->bEnableFillUnvalidPixels = dyn.ucEnableLenFillInvalidPixels;
        b->pstGlbVars->bEnableCutUnvalidPixels = dyn.ucEnableLenCutInalidPixels;
    }
}

void TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

// Stores the pointer and not the map's contents, so the map must stay alive for as long as the
// block may use it.
void TakeCoorMap(GLB_BUFFERS& h, COOR_MAP* map) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->pstCoorMap = map;
}

}  // namespace

extern const CorrModule kCorrModuleLEN = {
.block = &GLB_BUFFERS::pGlbBuffer_LEN,
.name = "pGlbBuffer_LEN",
.wanted = CORR_Always,
.required = true,
.allocateFix = AllocateFix,
.release = LEN_ReleaseGlbBuffers,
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
