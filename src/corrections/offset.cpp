/*
 * Builds and frees the block of the offset correction, with up to four slots that each carry an
 * offset table and a calibration record. Tables are allocated together with the block, records
 * later and one slot at a time. Release goes through all four slots, whatever number was
 * requested.
 */
#include "corrections/offset.h"

#include <algorithm>

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectOffset_Global_Buffer_Pointer* OFS_AllocateFixGlbBuffers(int iFreqsNum) {
    auto* b = AllocateCaliModuleBlock<CorrectOffset_Global_Buffer_Pointer>();
    if (b == nullptr) return nullptr;
    // A count of 0 still gets one slot and a count of 7 gets four, which keeps the index inside
    // the four-entry arrays.
    const int slots = std::clamp(iFreqsNum, 1, 4);
    bool any = false;
    for (int s = 0; s < slots; ++s) {
        b->piOffsetErrLSB[s] = static_cast<int32_t*>(GLB_Calloc(kOfsMaxBlocks, sizeof(int32_t)));
        // A failed table leaves its slot null while the loop goes on, so a returned block can have
        // gaps and the pointer of a slot must be tested before use.
        if (b->piOffsetErrLSB[s] == nullptr) continue;
        b->uiFixBufferBytes += kOfsMaxBlocks * sizeof(int32_t);
        any = true;
    }
    if (!any) {
        // Release needs the address of a void pointer, hence the local copy; it also frees the
        // variables.
        void* p = b;
        OFS_ReleaseGlbBuffers(&p);
        return nullptr;
    }
    return b;
}

BBOOL OFS_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<CorrectOffset_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3) return 0;
    if (EnsureCaliRecord(b->pstCaliParas[iFreqID], b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= OFS_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

void OFS_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectOffset_Global_Buffer_Pointer*>(*ppGlbBuffer);
    for (CaliParas_OFS*& record : b->pstCaliParas) GLB_FreeAndNull(record);
    for (int32_t*& table : b->piOffsetErrLSB) GLB_FreeAndNull(table);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
