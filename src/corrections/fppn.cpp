/*
 * Manages the memory of the phase-pattern module as a tree: a fixed block at the root, a
 * calibration record per frequency slot, and one image pair shared by the slots. The fixed block
 * must exist first, because both later allocation steps store their pointers in it and report
 * failures through its variables. Release takes down the whole tree.
 */
#include "corrections/fppn.h"

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectFPPN_Global_Buffer_Pointer* FPPN_AllocateFixGlbBuffers(int /*iFreqsNum*/) {
    return AllocateCaliModuleBlock<CorrectFPPN_Global_Buffer_Pointer>();
}

BBOOL FPPN_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3) return 0;
    if (EnsureCaliRecord(b->pstCaliParas[iFreqID], b->uiDynBufferBytes)) return 1;
    // A failure adds 65536 | 128 = 65664 to this slot's flags; bits set earlier stay.
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |=
            FPPN_FAIL_INVALID_CALI_BUFFER | FPPN_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL FPPN_AllocateDynGlbBuffers_CaliErrImg(void* pGlbBuffer, int iFreqID, int iBytes) {
    auto* b = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr) return 0;
    auto* image = static_cast<uint8_t*>(b->pCaliErrImageMM);
    auto* filtered = static_cast<uint8_t*>(b->pCaliErrImageMMFilter);
    const bool ok = AllocateCaliArray(image, b->uiDynBufferBytes, iBytes) &&
                    AllocateCaliArray(filtered, b->uiDynBufferBytes, iBytes);
    // Stored back even on failure: if the first image was allocated and the second was not, the
    // block must still own the first so that release can free it.
    b->pCaliErrImageMM = image;
    b->pCaliErrImageMMFilter = filtered;
    if (ok) return 1;
    if (b->pstGlbVars != nullptr && iFreqID >= 0 && iFreqID <= 3)
        b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= FPPN_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

void FPPN_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(*ppGlbBuffer);
    for (int s = 0; s < 4; ++s) {
        // A record's image pointers refer to the shared pair, so they are not freed here but once,
        // through the block, below.
        GLB_FreeAndNull(b->pstCaliParas[s]);
        GLB_FreeAndNull(b->piErrImageLSB32I[s]);
        GLB_FreeAndNull(b->piErrImageLSB32I_Filter[s]);
    }
    GLB_FreeAndNull(b->pCaliErrImageMM);
    GLB_FreeAndNull(b->pCaliErrImageMMFilter);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
