#include "depth/registration.h"

#include "depth/module_block.h"

namespace NAMESPACE_CORR {

REG_Global_Buffer_Pointer* REG_AllocateFixGlbBuffers() {
    return AllocateBlockWithVars<REG_Global_Buffer_Pointer, REG_GLBVAR>();
}

BBOOL REG_AllocateDynGlbBuffers_CaliParasPointer(REG_Global_Buffer_Pointer* b) {
    if (b == nullptr) return 0;
    if (b->pstREGCaliParas != nullptr) return 1;
    b->pstREGCaliParas = static_cast<CALIPARAS_REG*>(GLB_Calloc(1, sizeof(CALIPARAS_REG)));
    if (b->pstREGCaliParas != nullptr) {
        b->uiDynBufferBytes += sizeof(CALIPARAS_REG);
        return 1;
    }
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= REG_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

void REG_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<REG_Global_Buffer_Pointer*>(*ppGlbBuffer);
    GLB_FreeAndNull(b->pstREGCaliParas);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
