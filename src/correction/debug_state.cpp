/*
 * Provides the stopwatch behind the cost times and manages the lifetime of the diagnostics block.
 * The fixed part is allocated first, the cost-time records are added to it on demand, and one
 * release call frees both. The allocation, init and release routines work on the block itself,
 * while the two getters start from the whole correction handle and return NULL if a link on the
 * way is missing.
 */
#include "correction/debug_state.h"

#include <cstring>

#include "base/cost_time.h"

namespace NAMESPACE_CORR {

void DBG_StartCostTime(COSTTIME* pstCostTime) {
    if (pstCostTime == nullptr) return;
    const int64_t now = qo::CostClockUSec();
    pstCostTime->iBeginTimeSec = now / 1000000;
    pstCostTime->iBeginTimeUSec = now % 1000000;
}

// The begin fields stay, so repeated stops measure from the same start. The microsecond difference
// may be negative and the seconds make up for it: from 1 s 900000 us to 2 s 100000 us is 1000000 -
// 800000 = 200000 us, or 200 ms.
float DBG_StopCostTime(COSTTIME* pstCostTime) {
    if (pstCostTime == nullptr) return 0.0f;
    const int64_t now = qo::CostClockUSec();
    pstCostTime->iEndTimeSec = now / 1000000;
    pstCostTime->iEndTimeUSec = now % 1000000;
    const int64_t us = (pstCostTime->iEndTimeSec - pstCostTime->iBeginTimeSec) * 1000000 +
                       (pstCostTime->iEndTimeUSec - pstCostTime->iBeginTimeUSec);
    return static_cast<float>(us) / 1000.0f;
}

float DBG_StopAndRestartCostTime(COSTTIME* pstCostTime) {
    const float ms = DBG_StopCostTime(pstCostTime);
    if (pstCostTime != nullptr) {
        // The end is copied instead of reading the clock again, so no time is lost between
        // adjoining spans.
        pstCostTime->iBeginTimeSec = pstCostTime->iEndTimeSec;
        pstCostTime->iBeginTimeUSec = pstCostTime->iEndTimeUSec;
    }
    return ms;
}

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

void DBG_AllocateDynGlbBuffers(void* pGlbBuffer) {
    auto* block = static_cast<DBG_GLB_BUFFERS*>(pGlbBuffer);
    // Existing records are kept, so a second call neither leaks them nor counts their bytes twice.
    if (block == nullptr || block->pstGlbVarsDyn != nullptr) return;
    block->pstGlbVarsDyn = static_cast<DBG_GLBVAR_DYN*>(GLB_Calloc(1, sizeof(DBG_GLBVAR_DYN)));
    if (block->pstGlbVarsDyn != nullptr) block->uiDynBufferBytes += sizeof(DBG_GLBVAR_DYN);
}

void DBG_InitGlbVars(void* pThisGlbBuffer) {
    auto* block = static_cast<DBG_GLB_BUFFERS*>(pThisGlbBuffer);
    if (block == nullptr) return;
    // This also clears the image buffer pointers without freeing them, so it has to run before the
    // debug images own buffers.
    if (block->pstGlbVars != nullptr) std::memset(block->pstGlbVars, 0, sizeof(DBG_GLBVAR));
    if (DBG_GLBVAR_DYN* d = block->pstGlbVarsDyn; d != nullptr) {
        d->stCostTimeInit = DBG_CTIME_INIT{};
        d->stCostTimeDyn = DBG_CTIME_DYN{};
        d->stCostTimeRun = DBG_CTIME_RUN{};
        // A zero count makes the next DBG_UpdateRunCostTime start the statistics afresh from its
        // frame.
        d->uiCostTimeRunCnt = 0;
        d->stCostTimeRun_Min = DBG_CTIME_RUN{};
        d->stCostTimeRun_Max = DBG_CTIME_RUN{};
        d->stCostTimeRun_Sum = DBG_CTIME_RUN{};
    }
}

void DBG_ReleaseGlbBuffers(void** pGlbBuffer) {
    if (pGlbBuffer == nullptr || *pGlbBuffer == nullptr) return;
    auto* block = static_cast<DBG_GLB_BUFFERS*>(*pGlbBuffer);
    // The image descriptors live inside the variables, so their buffers have to go before the
    // variables do, and the block that holds both pointers goes last.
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

DBG_GLBVAR_DYN* DBG_GetGlbVarsDyn(void* pGlbBuffer) {
    const auto* h = static_cast<const GLB_BUFFERS*>(pGlbBuffer);
    if (h == nullptr || h->pstGlbFixVars == nullptr || h->pGlbBuffer_DBG == nullptr) return nullptr;
    return static_cast<DBG_GLB_BUFFERS*>(h->pGlbBuffer_DBG)->pstGlbVarsDyn;
}

}  // namespace NAMESPACE_CORR
