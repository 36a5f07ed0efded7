/*
 * Allocates and frees the memory of the wiggling correction, which keeps four slots. For each slot
 * the record is created first and its error table second, because the table's length is read from
 * the record. Failures are flagged per slot, so one bad slot leaves the flags of the others
 * untouched.
 */
#include "corrections/wiggling.h"

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectWIG_Global_Buffer_Pointer* WIG_AllocateFixGlbBuffers(int /*iFreqsNum*/) {
    return AllocateCaliModuleBlock<CorrectWIG_Global_Buffer_Pointer>();
}

BBOOL WIG_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<CorrectWIG_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3) return 0;
    if (EnsureCaliRecord(b->pstCaliParas[iFreqID], b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= WIG_FAIL_INVALID_CALI_BUFFER | WIG_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL WIG_AllocateThisDynGlbBuffers_CaliLUTErrMM(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<CorrectWIG_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3 || b->pstCaliParas[iFreqID] == nullptr) return 0;
    CaliParas_Wiggling_V3& c = *b->pstCaliParas[iFreqID];
    // usLUTLen must already be filled in when this runs; a freshly created record has to receive
    // its length before its table is requested.
    if (AllocateCaliArray(c.psLUT_ErrMM, b->uiDynBufferBytes, c.usLUTLen)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= WIG_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

void WIG_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectWIG_Global_Buffer_Pointer*>(*ppGlbBuffer);
    for (int s = 0; s < 4; ++s) {
        // The error table hangs off the record and must go first. The null test is needed because
        // slots that never received a record are visited too.
        if (b->pstCaliParas[s] != nullptr) GLB_FreeAndNull(b->pstCaliParas[s]->psLUT_ErrMM);
        GLB_FreeAndNull(b->pstCaliParas[s]);
        GLB_FreeAndNull(b->piLUTErrLSB[s]);
        GLB_FreeAndNull(b->piWigCorrErrImageLSB[s]);
    }
    // This buffer is shared by the slots, so it is freed once, outside the loop.
    GLB_FreeAndNull(b->piBaseFreqDepthLSBBeforeWigCorr);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
