/*
 * Builds and releases the gray module's memory in a fixed order: the block, then its calibration
 * record, then the error array that hangs from the record. Failures are ORed into the block's load
 * flags when its variables exist.
 */
#include "corrections/gray_fpn.h"

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectFPN_Global_Buffer_Pointer* FPN_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectFPN_Global_Buffer_Pointer>();
}

BBOOL FPN_AllocateDynGlbBuffers_CaliParasPointer(CorrectFPN_Global_Buffer_Pointer* b) {
    if (b == nullptr) return 0;
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag |= FPN_FAIL_INVALID_CALI_BUFFER | FPN_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL FPN_AllocateDynGlbBuffers_CaliErrImg(CorrectFPN_Global_Buffer_Pointer* b, int iLen) {
    // Without a record there is nowhere to keep the array, so the call returns 0 and sets no flag
    // bit.
    if (b == nullptr || b->pstCaliParas == nullptr) return 0;
    if (AllocateCaliArray(b->pstCaliParas->psCaliFPNErr, b->uiDynBufferBytes, iLen)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= FPN_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

void FPN_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectFPN_Global_Buffer_Pointer*>(*ppGlbBuffer);
    if (b->pstCaliParas != nullptr) {
        // The array is reachable only through the record, so it goes first; freeing the record
        // before it would lose the pointer.
        GLB_FreeAndNull(b->pstCaliParas->psCaliFPNErr);
        GLB_FreeAndNull(b->pstCaliParas);
    }
    GLB_FreeAndNull(b->psFPNErrImg);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
