/*
 * Allocates the lens module's fixed block and its calibration record, and releases them together
 * with the two maps the block owns. The record needs the block first, since its pointer is stored
 * there.
 */
#include "corrections/lens.h"

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectLEN_Global_Buffer_Pointer* LEN_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectLEN_Global_Buffer_Pointer>();
}

BBOOL LEN_AllocateDynGlbBuffers_CaliParasPointer(CorrectLEN_Global_Buffer_Pointer* b) {
    if (b == nullptr) return 0;
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= LEN_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

void LEN_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectLEN_Global_Buffer_Pointer*>(*ppGlbBuffer);
    GLB_FreeAndNull(b->pstCaliParas);
    GLB_FreeAndNull(b->pstCoor2sUndistortMap);
    GLB_FreeAndNull(b->pstInterpMap);
    GLB_FreeAndNull(b->pstGlbVars);
    // Freed last because the pointers above are read from it; clearing the caller's pointer makes
    // a repeated release return at the first check.
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
