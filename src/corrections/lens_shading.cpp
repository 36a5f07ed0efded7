/*
 * Sets up the shading module's memory in three dependent steps, block, calibration record and gain
 * array, and releases it from the leaves back to the block. Each allocation returns 1 on success
 * and 0 on failure.
 */
#include "corrections/lens_shading.h"

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectLUMA_Global_Buffer_Pointer* LUMA_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectLUMA_Global_Buffer_Pointer>();
}

BBOOL LUMA_AllocateDynGlbBuffers_CaliParasPointer(CorrectLUMA_Global_Buffer_Pointer* b) {
    if (b == nullptr) return 0;
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag |= LUMA_FAIL_INVALID_CALI_BUFFER | LUMA_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL LUMA_AllocateDynGlbBuffers_CaliPara(CorrectLUMA_Global_Buffer_Pointer* b, int iLen) {
    if (b == nullptr || b->pstCaliParas == nullptr) return 0;
    // iLen counts gains, not bytes: a 320 x 240 calibration image with 8 x 8 blocks needs 40 x 30
    // = 1200.
    if (AllocateCaliArray(b->pstCaliParas->fLumaFitParas, b->uiDynBufferBytes, iLen)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= LUMA_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

void LUMA_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectLUMA_Global_Buffer_Pointer*>(*ppGlbBuffer);
    if (b->pstCaliParas != nullptr) {
        // The gains belong to the record and must go before it, while the record's sensor status
        // belongs to the handle and is left alone.
        GLB_FreeAndNull(b->pstCaliParas->fLumaFitParas);
        GLB_FreeAndNull(b->pstCaliParas);
    }
    GLB_FreeAndNull(b->pfLumaErrImg);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
