// Fixed-pattern phase noise correction in the correction handle.
#include "calibration_corrections/fppn.h"
#include "correction/modules/correction_module.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectFPPN_Global_Buffer_Pointer;
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_FPPN;

void* AllocateFix(const GLB_FIXVAR& v) { return FPPN_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { FPPN_InitGlbVars(h.*kBlock); }

void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR& v, int s, int8_t id, const char* pcFPPN,
                  std::FILE* fpLog) {
    CaliLoadFPPN(h.*kBlock, view, &v.stCaliSensorStatus, s, id, pcFPPN, fpLog);
}

// The slot's record values, load results and once step; `tables` forgets what the module built.
template <class Tables>
void ForgetSlotWith(GLB_BUFFERS& h, int s, Tables&& tables) {
    auto* b = CORR_BlockWithVars<Block>(h, kBlock);
    if (b == nullptr) return;
    auto& vars = *b->pstGlbVars;
    if (auto* rec = b->pstCaliParas[s]; rec != nullptr) *rec = {};
    vars.bCaliParaLoadSucc[s] = 0;
    vars.uiCaliParaLoadSuccFlag[s] = 0;
    vars.bEnableInitOnce[s] = 1;
    tables(*b, vars);
}

void ForgetSlot(GLB_BUFFERS& h, int s) {
    ForgetSlotWith(h, s, [s](auto& b, auto& vars) {
        vars.bHasErrImgCreated[s] = 0;
        FPPN_ZeroThisErrImageLSB32I(&b, s, b.iErrImageLen);
        FPPN_ZeroThisErrImageLSB32I_Filter(&b, s, b.iErrImageLen);
    });
}

void MarkNoCali(GLB_BUFFERS& h, int iSlots) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) {
        for (int s = 0; s < iSlots; ++s) {
            b->pstGlbVars->bCaliParaLoadSucc[s] = 0;
            b->pstGlbVars->uiCaliParaLoadSuccFlag[s] |= FPPN_FAIL_INVALID_INCALIPARA;
        }
    }
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    if (!(h.*kBlock != nullptr)) return 0;
    const int outPixels = static_cast<int>(h.pstGlbFixVars->usOutWidth) * h.pstGlbFixVars->usOutHeight;
    static_cast<void>(outPixels);
    return CORR_GrownDynBytes(h.*kBlock, [&] { FPPN_AllocateDynGlbBuffers(h.*kBlock, h.pstGlbFixVars->ucModFreqsNum, outPixels); });
}

void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->bEnableCorrect = dyn.ucEnableCorrFPPN;
}

void TakePixelMode(GLB_BUFFERS& h, CALI_CORR_PIXEL_MODE mode) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->eCaliCorrPixelMode = mode;
}

void TakeCoorMap(GLB_BUFFERS& h, COOR_MAP* map) {
    if (auto* b = CORR_BlockWithVars<Block>(h, kBlock); b != nullptr) b->pstGlbVars->pstCoorMap = map;
}

}  // namespace

extern const CorrModule kCorrModuleFPPN = {
.block = &GLB_BUFFERS::pGlbBuffer_FPPN,
.name = "pGlbBuffer_FPPN",
.wanted = CORR_Always,
.required = true,
.allocateFix = AllocateFix,
.release = FPPN_ReleaseGlbBuffers,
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
