/*
 * Marks the output pixels outside the calibrated valid area by setting ucIsMask in the flag image.
 * The area comes either as an inclusive column range per row or as a byte image, both held in the
 * calibration record, which must be allocated before them. MASK_CreateMaskImg turns it into one
 * byte per output pixel; MASK_CorrectMaskInvalidPixels keeps that mask between frames and copies
 * it into the flags. In pixel mode CALI_FULL_OFF_ONLY output pixels reach the calibration through
 * the coordinate map, otherwise both share the same coordinates.
 */
#include "calibration_corrections/mask.h"

#include <algorithm>
#include <cstring>

#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {
namespace {

// b must not be null; the callers check it first. Bits add up across calls and are dropped when
// there are no variables to hold them.
void Fail(CorrectMASK_Global_Buffer_Pointer* b, uint32_t bits) {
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
    // Both lists are attempted even if the first fails. One that succeeded stays in the record and
    // is freed with it.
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

void MASK_InitGlbVars(CorrectMASK_Global_Buffer_Pointer* b) {
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    CorrectMASK_Global_Variables& v = *b->pstGlbVars;
    // The enable switch survives the reset, while the load result, pixel mode and map pointer do
    // not, so this belongs before the calibration is loaded.
    const BBOOL enable = v.bEnableCorrect;
    v = CorrectMASK_Global_Variables{};
    v.bEnableInitOnce = 1;
    v.bEnableCorrect = enable;
}

BBOOL MASK_AllocateDynGlbBuffers(CorrectMASK_Global_Buffer_Pointer* b, int iImgLen) {
    if (b == nullptr) return 0;
    const bool ok = AllocateCaliArray(b->pucMaskImg, b->uiDynBufferBytes, iImgLen);
    // Length 0 after a failure makes the size checks in MASK_CreateMaskImg and in the flag copy
    // refuse a non-empty image.
    b->iMaskLen = ok ? iImgLen : 0;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->bHasMaskCreated = 0;
    return ok ? 1 : 0;
}

namespace {

// Calibration rows and columns behind the lists and the image; a table the output cannot be
// read from (larger than the calibration) builds no mask.
struct CaliExtent {
    int width = 0;
    int height = 0;
};
// Without a sensor status the extent is 0 x 0, which ByRows refuses for any H above 0 and
// MapInside for any index.
CaliExtent ExtentOf(const MaskCaliParas& c) {
    if (c.pstCaliSensorStatus == nullptr) return {};
    return {c.pstCaliSensorStatus->usCaliWidth, c.pstCaliSensorStatus->usCaliHeight};
}

// Writes only the outside runs, so the caller must have filled the mask with kMaskInside
// beforehand.
bool ByRows(uint8_t* mask, int W, int H, const uint16_t* xmin, const uint16_t* xmax, CaliExtent e) {
    if (H > e.height) return false;
    for (int r = 0; r < H; ++r) {
        uint8_t* row = mask + static_cast<std::ptrdiff_t>(r) * W;
        // xmin and xmax are both valid columns. With W = 10, xmin = 2 and xmax = 7, columns 0 to 1
        // and 8 to 9 become outside. Limiting xmin to W keeps the fill within this row when the
        // valid range starts beyond the output.
        std::fill(row, row + std::min<int>(xmin[r], W), kMaskOutside);
        if (xmax[r] + 1 < W) std::fill(row + xmax[r] + 1, row + W, kMaskOutside);
    }
    return true;
}

// Output pixel (x, y) is calibration pixel (x, y).
bool ByImage(uint8_t* mask, int W, int H, const uint8_t* cali, CaliExtent e) {
    // The product is taken in 64 bits so that it cannot overflow an int.
    if (!ModuleGridHoldsOutput(e.width, e.height, int64_t{e.width} * e.height, W, H)) return false;
    ModuleTakeOutputFromGrid(mask, W, H, cali, e.width, [](uint8_t m) { return m; });
    return true;
}

// Checks the map entries for W columns and H rows up front, so the mapped loops can index the
// calibration tables without a test per pixel.
bool MapInside(const COOR_MAP& m, int W, int H, CaliExtent e) {
    for (int x = 0; x < W; ++x) {
        if (m.iRoiXMapLUT[x] < 0 || m.iRoiXMapLUT[x] >= e.width) return false;
    }
    for (int y = 0; y < H; ++y) {
        if (m.iRoiYMapLUT[y] < 0 || m.iRoiYMapLUT[y] >= e.height) return false;
    }
    return true;
}

bool ByRowsMapped(uint8_t* mask, int W, int H, const uint16_t* xmin, const uint16_t* xmax, const COOR_MAP& m,
                  CaliExtent e) {
    // The size limits are tested before MapInside because it already reads W and H entries of the
    // lookup tables.
    if (W > kRawWidth || H > kRawHeight || !MapInside(m, W, H, e)) return false;
    for (int y = 0; y < H; ++y) {
        const int cy = m.iRoiYMapLUT[y];
        for (int x = 0; x < W; ++x) {
            const int cx = m.iRoiXMapLUT[x];
            // Both outcomes are written here, unlike in ByRows, as neighbouring output pixels need
            // not map to neighbouring columns. With xmin = 12, a pixel mapped to cx = 10 is
            // outside and one mapped to cx = 12 is inside.
            mask[y * W + x] = cx < xmin[cy] || cx > xmax[cy] ? kMaskOutside : kMaskInside;
        }
    }
    return true;
}

bool ByImageMapped(uint8_t* mask, int W, int H, const uint8_t* cali, const COOR_MAP& m, CaliExtent e) {
    if (W > kRawWidth || H > kRawHeight || !MapInside(m, W, H, e)) return false;
    for (int y = 0; y < H; ++y) {
        const int cy = m.iRoiYMapLUT[y];
        // The calibration image is indexed with its own width: for e.width = 1280, cy = 2 and a
        // mapped column of 5, the byte read is 2565.
        for (int x = 0; x < W; ++x) mask[y * W + x] = cali[cy * e.width + m.iRoiXMapLUT[x]];
    }
    return true;
}

CorrectMASK_Global_Buffer_Pointer* BlockOf(const MaskCorrectInputParas* in) {
    return in != nullptr ? static_cast<CorrectMASK_Global_Buffer_Pointer*>(in->pThisGlbBuffer) : nullptr;
}

}  // namespace

// Returns 1 only when a mask was built from the calibration. The caller keeps bHasMaskCreated;
// this function does not touch it.
BBOOL MASK_CreateMaskImg(const MaskCorrectInputParas* in) {
    CorrectMASK_Global_Buffer_Pointer* b = BlockOf(in);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pstGlbVars->bCaliParaLoadSucc == 0 || b->pucMaskImg == nullptr)
        return 0;
    const int W = in->iWidth;
    const int H = in->iHeight;
    if (!ModuleSizeValid(W, H) || W * H > b->iMaskLen || b->pstCaliParas == nullptr) return 0;
    std::memset(b->pucMaskImg, kMaskInside, static_cast<std::size_t>(W) * H);
    const MaskCaliParas& c = *b->pstCaliParas;
    const CaliExtent e = ExtentOf(c);
    // The file type and its tables must agree: a row-type calibration needs both lists, an
    // image-type one needs the image. If neither holds, no mask is built.
    const bool rows = c.eMaskCaliFileType == MASK_CALI_FILE_TYPE_ROWS && c.pusMaskValidCoorXMinList != nullptr &&
                      c.pusMaskValidCoorXMaxList != nullptr;
    const bool image = c.eMaskCaliFileType == MASK_CALI_FILE_TYPE_IMG && c.pucCaliMaskImg != nullptr;
    if (b->pstGlbVars->eCaliCorrPixelMode != CALI_FULL_OFF_ONLY) {
        if (rows) return ByRows(b->pucMaskImg, W, H, c.pusMaskValidCoorXMinList, c.pusMaskValidCoorXMaxList, e);
        if (image) return ByImage(b->pucMaskImg, W, H, c.pucCaliMaskImg, e);
        return 0;
    }
    const COOR_MAP* m = b->pstGlbVars->pstCoorMap;
    if (m == nullptr) return 0;
    if (rows)
        return ByRowsMapped(b->pucMaskImg, W, H, c.pusMaskValidCoorXMinList, c.pusMaskValidCoorXMaxList, *m, e);
    if (image) return ByImageMapped(b->pucMaskImg, W, H, c.pucCaliMaskImg, *m, e);
    return 0;
}

// Reports no status: when a check refuses the call, the flags stay as they were.
void MASK_CorrectMaskInvalidPixels(FLAG_PIXEL* pucFlag, const MaskCorrectInputParas* in) {
    CorrectMASK_Global_Buffer_Pointer* b = BlockOf(in);
    if (pucFlag == nullptr || b == nullptr || !ModuleSizeValid(in->iWidth, in->iHeight)) return;
    if (b->pstGlbVars == nullptr || b->pstCaliParas == nullptr) return;
    CorrectMASK_Global_Variables& v = *b->pstGlbVars;
    const int mode = static_cast<int>(v.eCaliCorrPixelMode);
    if (v.bCaliParaLoadSucc == 1 && (mode < 1 || mode > 4)) return;
    // The once step drops any earlier mask, so the first call after MASK_InitGlbVars builds a new
    // one.
    if (v.bEnableInitOnce == 1) {
        v.bHasMaskCreated = 0;
        v.bEnableInitOnce = 0;
    }
    // The mask is stored row by row for one width, so a new geometry must come with
    // bThisWorkStatusChanged = 1; the length test below only guards the buffer's end.
    if (v.bHasMaskCreated == 0 || in->bThisWorkStatusChanged == 1) {
        if (MASK_CreateMaskImg(in) == 1) v.bHasMaskCreated = 1;
    }
    const int n = in->iWidth * in->iHeight;
    if (v.bHasMaskCreated != 1 || n > b->iMaskLen) return;
    // Writes 0 as well as 1, so marks from an earlier frame do not linger. Only kMaskOutside
    // counts as masked; any other byte copied from a calibration image counts as inside.
    for (int i = 0; i < n; ++i) pucFlag[i].ucIsMask = b->pucMaskImg[i] == kMaskOutside ? 1 : 0;
}

void MASK_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectMASK_Global_Buffer_Pointer*>(*ppGlbBuffer);
    // The lists and the image are reachable only through the record, so they go before it.
    if (MaskCaliParas* c = b->pstCaliParas) {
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
