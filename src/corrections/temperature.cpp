/*
 * Allocates and frees the memory of the temperature correction: one block with variables, and a
 * calibration record per slot that is created on request. Records own no further memory, so
 * release frees them directly, then the variables and the block.
 */
#include "corrections/temperature.h"

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {

TCorrect_Global_Buffer_Pointer* T_AllocateFixGlbBuffers(int /*iFreqsNum*/) {
    return AllocateCaliModuleBlock<TCorrect_Global_Buffer_Pointer>();
}

BBOOL T_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<TCorrect_Global_Buffer_Pointer*>(pGlbBuffer);
    // The slot is tested before it indexes the four-entry record and flag arrays.
    if (b == nullptr || iFreqID < 0 || iFreqID > 3) return 0;
    if (EnsureCaliRecord(b->pstCaliParas[iFreqID], b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= T_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

void T_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<TCorrect_Global_Buffer_Pointer*>(*ppGlbBuffer);
    for (CaliParas_TemperatureV3*& record : b->pstCaliParas) GLB_FreeAndNull(record);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
