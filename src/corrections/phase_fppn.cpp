/*
 * Allocates and frees the memory of the phase FPPN correction. The block comes first, then its
 * calibration record, then the value array inside that record; each step returns 0 when the one
 * before it is absent. Failed allocations leave their bits in the load flag if the variables
 * exist.
 */
#include "corrections/phase_fppn.h"

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectPHASE_FPPN_Global_Buffer_Pointer* PHASE_FPPN_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectPHASE_FPPN_Global_Buffer_Pointer>();
}

BBOOL PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer) {
    auto* b = static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr) return 0;
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag |=
            PHASE_FPPN_FAIL_INVALID_CALI_BUFFER | PHASE_FPPN_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL PHASE_FPPN_AllocateDynGlbBuffers_CaliPara(void* pGlbBuffer, int iLen) {
    auto* b = static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(pGlbBuffer);
    // A missing record is a wrong call order rather than a failed allocation, so it sets no bit.
    if (b == nullptr || b->pstCaliParas == nullptr) return 0;
    if (AllocateCaliArray(b->pstCaliParas->usPhaseFPPNParas, b->uiDynBufferBytes, iLen)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= PHASE_FPPN_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

void PHASE_FPPN_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(*ppGlbBuffer);
    if (b->pstCaliParas != nullptr) {
        // The record holds the only pointer to the calibration values, so they go first. The
        // sensor status it also points to belongs to the handle and is left alone.
        GLB_FreeAndNull(b->pstCaliParas->usPhaseFPPNParas);
        GLB_FreeAndNull(b->pstCaliParas);
    }
    GLB_FreeAndNull(b->usPhaseFPPN);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
