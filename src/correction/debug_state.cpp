#include "correction/debug_state.h"

#include <cstring>

namespace NAMESPACE_CORR {

void* DBG_AllocateFixGlbBuffers() {
    auto* block = static_cast<DBG_GLB_BUFFERS*>(GLB_Calloc(1, sizeof(DBG_GLB_BUFFERS)));
    if (block == nullptr) return nullptr;
    block->pstGlbVars = static_cast<DBG_GLBVAR*>(GLB_Calloc(1, sizeof(DBG_GLBVAR)));
    if (block->pstGlbVars == nullptr) {
        GLB_Free(block);
        return nullptr;
    }
    block->uiFixBufferBytes = sizeof(DBG_GLB_BUFFERS) + sizeof(DBG_GLBVAR);
    return block;
}

void DBG_InitGlbVars(void* pThisGlbBuffer) {
    auto* block = static_cast<DBG_GLB_BUFFERS*>(pThisGlbBuffer);
    if (block == nullptr || block->pstGlbVars == nullptr) return;
    std::memset(block->pstGlbVars, 0, sizeof(DBG_GLBVAR));
}

void DBG_ReleaseGlbBuffers(void** pGlbBuffer) {
    if (pGlbBuffer == nullptr || *pGlbBuffer == nullptr) return;
    auto* block = static_cast<DBG_GLB_BUFFERS*>(*pGlbBuffer);
    if (block->pstGlbVars != nullptr) {
        for (CORRD_OIMG& img : block->pstGlbVars->pstDebugImgs) GLB_FreeAndNull(img.pcBuffer);
    }
    GLB_FreeAndNull(block->pstGlbVars);
    GLB_FreeAndNull(block->pstGlbVarsDyn);
    GLB_Free(block);
    *pGlbBuffer = nullptr;
}

DBG_GLBVAR* DBG_GetGlbVars(void* pGlbBuffer) {
    const auto* h = static_cast<const GLB_BUFFERS*>(pGlbBuffer);
    if (h == nullptr || h->pstGlbFixVars == nullptr || h->pGlbBuffer_DBG == nullptr) return nullptr;
    return static_cast<DBG_GLB_BUFFERS*>(h->pGlbBuffer_DBG)->pstGlbVars;
}

}  // namespace NAMESPACE_CORR
