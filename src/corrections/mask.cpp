/*
 * Allocates and frees the memory of the mask correction: a block, one calibration record, and
 * three arrays that hang off the record. The record has to exist before its arrays can be
 * allocated; without it those calls return 0 and set no bit. A failed allocation also returns 0
 * and adds its bits to the load flag in the variables. Release runs from the arrays inward and
 * clears the caller's pointer.
 */
#include "corrections/mask.h"

#include "corrections/calibration_block.h"

namespace NAMESPACE_CORR {
namespace {

void Fail(CorrectMASK_Global_Buffer_Pointer* b, uint32_t bits) {
    // Bits are only added, so several failures accumulate; without variables the 0 returned by the
    // caller is the only report.
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= bits;
}

}  // namespace

CorrectMASK_Global_Buffer_Pointer* MASK_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectMASK_Global_Buffer_Pointer>();
}

BBOOL MASK_AllocateDynGlbBuffers_CaliParasPointer(CorrectMASK_Global_Buffer_Pointer* b) {
    if (b == nullptr) return 0;
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    Fail(b, MASK_FAIL_INVALID_CALI_BUFFER | MASK_FAIL_INVALID_CALIPARA_POINTER);
    return 0;
}

BBOOL MASK_AllocateDynGlbBuffers_MaskValidCoorXLists(CorrectMASK_Global_Buffer_Pointer* b, int iLen) {
    if (b == nullptr || b->pstCaliParas == nullptr) return 0;
    MaskCaliParas& c = *b->pstCaliParas;
    // Both calls run before either result is tested, so a failure of the first list does not skip
    // the second.
    const bool minOk = AllocateCaliArray(c.pusMaskValidCoorXMinList, b->uiDynBufferBytes, iLen);
    const bool maxOk = AllocateCaliArray(c.pusMaskValidCoorXMaxList, b->uiDynBufferBytes, iLen);
    if (minOk && maxOk) return 1;
    Fail(b, MASK_FAIL_INVALID_CALI_BUFFER);
    return 0;
}

BBOOL MASK_AllocateDynGlbBuffers_CaliMaskImg(CorrectMASK_Global_Buffer_Pointer* b, int iLen) {
    if (b == nullptr || b->pstCaliParas == nullptr) return 0;
    if (AllocateCaliArray(b->pstCaliParas->pucCaliMaskImg, b->uiDynBufferBytes, iLen)) return 1;
    Fail(b, MASK_FAIL_INVALID_CALI_BUFFER);
    return 0;
}

void MASK_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectMASK_Global_Buffer_Pointer*>(*ppGlbBuffer);
    if (MaskCaliParas* c = b->pstCaliParas) {
        // The arrays are reachable only through the record, so they must be freed before it.
        GLB_FreeAndNull(c->pusMaskValidCoorXMinList);
        GLB_FreeAndNull(c->pusMaskValidCoorXMaxList);
        GLB_FreeAndNull(c->pucCaliMaskImg);
        GLB_FreeAndNull(b->pstCaliParas);
    }
    GLB_FreeAndNull(b->pucMaskImg);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
