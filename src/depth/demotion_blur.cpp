/*
 * Repairs four-phase frames in which a pixel moved between sub-frames, using a level image that
 * persists from frame to frame. DMB_DeMotionBlurProcess drives each frame: it seeds the level
 * image once, then compares the phase sums per pixel, which either marks the pixel or refreshes
 * its level, and finally rewrites the first two phases of marked pixels. The steps share the
 * block's level and mark planes, so the planes must be allocated before the first frame and the
 * marks must be computed before the repair reads them.
 */
#include "depth/demotion_blur.h"

#include <cstdlib>

#include "base/cost_time.h"
#include "depth/module_block.h"

namespace NAMESPACE_CORR {
namespace {

DMB_GLB_BUFFERS* BlockOf(const DMB_INOUTPARAS* rec) {
    return rec == nullptr ? nullptr : static_cast<DMB_GLB_BUFFERS*>(rec->pThisGlbBuffer);
}

// Dereferences rec unchecked, so callers test BlockOf first, which yields null for a null record.
bool HasFourPhases(const DMB_INOUTPARAS* rec) {
    for (const uint16_t* p : rec->pusPhases)
        if (p == nullptr) return false;
    return true;
}

// The record's image must fit the planes allocated for the work size.
bool FitsPlanes(const DMB_INOUTPARAS* rec, const DMB_GLB_BUFFERS* block) {
    // Only the pixel count is compared, not the shape. The 64-bit product cannot overflow, and
    // once it passes, the plain int products in the pixel loops are bounded by iImagePixels too.
    return int64_t{rec->usWidth} * rec->usHeight <= block->iImagePixels;
}

// Shared requirements of the marks and the repair: block, variables, four phases, both planes
// of a size that holds the image.
uint32_t CheckPixelStep(const DMB_INOUTPARAS* rec) {
    const DMB_GLB_BUFFERS* block = BlockOf(rec);
    if (block == nullptr || block->pstGlbVars == nullptr) return DMB_FAIL_INVALID_GLB_VARS_POINTER;
    if (!HasFourPhases(rec) || block->pcOffsetImage == nullptr || block->pstMarkImage == nullptr)
        return DMB_FAIL_INVALID_IN_IMG;
    if (!FitsPlanes(rec, block)) return DMB_FAIL_INVALID_INSIZE;
    return DMB_SUCCESS;
}

}  // namespace

bool DMB_CalcPhaseOffsetMean(DMB_INOUTPARAS* pstInOutParas, int iWidth, int iHeight) {
    DMB_GLB_BUFFERS* block = BlockOf(pstInOutParas);
    if (block == nullptr || block->pstGlbVars == nullptr || block->pcOffsetImage == nullptr ||
        !HasFourPhases(pstInOutParas))
        return false;
    if (iWidth <= 0 || iHeight <= 0) return true;
    if (static_cast<int64_t>(iWidth) * iHeight > block->iImagePixels) return false;
    const int n = iWidth * iHeight;
    const uint16_t* const* ph = pstInOutParas->pusPhases;
    const uint16_t* bg = pstInOutParas->pusBg;
    for (int p = 0; p < n; ++p) {
        // The four phases add up to twice the level, hence the halving below; a background value
        // is halved the same way. Phases summing to 8200 give 4100, whose low byte 4 reads back as
        // 4 + 4096.
        const uint32_t level = bg != nullptr ? bg[p] : uint32_t{ph[0][p]} + ph[1][p] + ph[2][p] + ph[3][p];
        block->pcOffsetImage[p] = static_cast<int8_t>(static_cast<uint8_t>(level >> 1));
    }
    return true;
}

void DMB_InitOnce(DMB_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    DMB_GLB_BUFFERS* block = BlockOf(pstInOutParas);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        *puiSuccFlag |= DMB_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    DMB_GLBVAR* vars = block->pstGlbVars;
    if (vars->bEnableInitOnce != 1) return;
    // An existing level image is kept: the request is then cleared without seeding again.
    if (vars->bHasPhaseOffsetCreated != 1) {
        if (!DMB_CalcPhaseOffsetMean(pstInOutParas, pstInOutParas->usWidth, pstInOutParas->usHeight)) {
            *puiAbnormalFlag |= DMB_FAIL_INVALID_PHASE_OFFSET_FLAG;  // retried next frame
            return;
        }
        // Set only after seeding succeeds, because the repair depends on it.
        vars->bHasPhaseOffsetCreated = 1;
    }
    vars->bEnableInitOnce = 0;
}

void DMB_MotionBlurMarks(DMB_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag) {
    if (const uint32_t st = CheckPixelStep(pstInOutParas); st != DMB_SUCCESS) {
        *puiSuccFlag |= st;
        return;
    }
    DMB_GLB_BUFFERS* block = BlockOf(pstInOutParas);
    const float t = block->pstGlbVars->fMotionBlurThresh;
    const float up = 1.0f + t, down = 1.0f - t;
    const uint16_t* const* ph = pstInOutParas->pusPhases;
    const int n = pstInOutParas->usWidth * pstInOutParas->usHeight;
    for (int p = 0; p < n; ++p) {
        const uint16_t s02 = static_cast<uint16_t>(ph[0][p] + ph[2][p]);
        const uint16_t s13 = static_cast<uint16_t>(ph[1][p] + ph[3][p]);
        const float f02 = s02, f13 = s13;
        // The tolerance is relative to P0 + P2 in both directions. With t = 0.008 and s02 = 4000,
        // the pixel is marked when s13 is above 4032 or below 3968.
        const float diff = s13 > s02 ? f13 - f02 * up : f02 * down - f13;
        FLAG_PIXEL& mark = block->pstMarkImage[p];
        if (static_cast<double>(diff) > 1e-6) {
            mark.ucIsPhSubLow31 = 1;
            // A marked pixel skips the level update, so motion does not leak into the level that
            // the repair is about to use.
            continue;
        }
        mark.ucIsPhSubLow31 = 0;
        // The level follows the mean of both sums with weight 2662/4096 per frame.
        const int32_t m = static_cast<int16_t>((s02 + s13) >> 1);
        const int32_t old = static_cast<uint16_t>(block->pcOffsetImage[p] + 4096);
        // The weights 2662 and 1434 sum to 4096, so the shift by 12 normalises them. A mean of
        // 4100 against an old level of 4096 gives 4098 after truncation, stored as 2.
        block->pcOffsetImage[p] = static_cast<int8_t>(static_cast<uint8_t>((m * 2662 + old * 1434) >> 12));
    }
}

void DMB_BlurAreaCorrection(DMB_INOUTPARAS* pstInOutParas, uint32_t* puiSuccFlag) {
    if (const uint32_t st = CheckPixelStep(pstInOutParas); st != DMB_SUCCESS) {
        *puiSuccFlag |= st;
        return;
    }
    const DMB_GLB_BUFFERS* block = BlockOf(pstInOutParas);
    uint16_t* const* ph = pstInOutParas->pusPhases;
    const int n = pstInOutParas->usWidth * pstInOutParas->usHeight;
    for (int p = 0; p < n; ++p) {
        if (block->pstMarkImage[p].ucIsPhSubLow31 == 0) continue;
        const uint16_t level = static_cast<uint16_t>(block->pcOffsetImage[p] + 4096);
        // P2 and P3 stay untouched and serve as the reference. With level 4100 and P2 = 2500, P0
        // becomes 1600.
        ph[0][p] = static_cast<uint16_t>(level - ph[2][p]);
        ph[1][p] = static_cast<uint16_t>(level - ph[3][p]);
    }
}

uint32_t DMB_DeMotionBlurProcess(DMB_INOUTPARAS* pstInOutParas, uint8_t /*ucEnableLogFile*/) {
    if (pstInOutParas == nullptr) return DMB_FAIL_INVALID_INPARA;
    CostTimer timer(pstInOutParas->bEnableCalcCostTime == 1);
    DMB_GLB_BUFFERS* block = BlockOf(pstInOutParas);
    if (block == nullptr || block->pstGlbVars == nullptr) return DMB_FAIL_INVALID_GLB_VARS_POINTER;
    if (block->pstGlbVars->bEnableDeMotionBlur == 0) return DMB_SUCCESS;

    uint32_t status = DMB_SUCCESS, abnormal = 0;
    DMB_InitOnce(pstInOutParas, &status, &abnormal);  // the abnormal word is not reported
    pstInOutParas->fCostTimeMS_InitOnce = timer.Lap();
    if (status != DMB_SUCCESS) return status | DMB_FAIL_INVALID_INIT_ONCE;
    if (pstInOutParas->ucDepthPhaseNum != 4) return DMB_SUCCESS;

    DMB_MotionBlurMarks(pstInOutParas, &status);
    pstInOutParas->fCostTimeMS_MotionBlurMarks = timer.Lap();
    // The cause and the failing step are reported together: an image larger than the planes gives
    // 32 | 1024 = 1056.
    if (status != DMB_SUCCESS) return status | DMB_FAIL_INVALID_MOTION_BLUR_MARKS;

    // Any other nonzero switch value, or an unseeded level image, still computes marks and updates
    // levels but leaves the phases alone.
    if (block->pstGlbVars->bEnableDeMotionBlur == 1 && block->pstGlbVars->bHasPhaseOffsetCreated == 1) {
        DMB_BlurAreaCorrection(pstInOutParas, &status);
        pstInOutParas->fCostTimeMS_BlurAreaCorrection = timer.Lap();
        if (status != DMB_SUCCESS) return status | DMB_FAIL_INVALID_DE_MOTION_BLUR;
    }
    return DMB_SUCCESS;
}

DMB_GLB_BUFFERS* DMB_AllocateFixGlbBuffers() { return AllocateModuleBlock<DMB_GLB_BUFFERS>(); }

void DMB_AllocateDynGlbBuffers(void* pGlbBuffer, int iWidth, int iHeight) {
    auto* block = static_cast<DMB_GLB_BUFFERS*>(pGlbBuffer);
    if (block == nullptr) return;
    void* slot = block;
    DMB_ReleaseDynBuffers(&slot);  // a second allocation replaces the first
    // The cap keeps the count of two bytes per pixel within 32 bits. A refused size leaves the
    // block without planes, since the old ones are already released.
    if (iWidth <= 0 || iHeight <= 0 || static_cast<int64_t>(iWidth) * iHeight > INT32_MAX / 2) return;
    const int n = iWidth * iHeight;
    block->pcOffsetImage = static_cast<int8_t*>(GLB_Calloc(n, 1));
    block->pstMarkImage = static_cast<FLAG_PIXEL*>(GLB_Calloc(n, sizeof(FLAG_PIXEL)));
    if (block->pcOffsetImage == nullptr || block->pstMarkImage == nullptr) {
        DMB_ReleaseDynBuffers(&slot);
        return;
    }
    // Set only once both planes exist. The seeding flags are not touched here, so a replaced level
    // plane is seeded only if bEnableInitOnce is 1 and bHasPhaseOffsetCreated is not.
    block->iImagePixels = n;
    block->uiDynBufferBytes += 2u * static_cast<uint32_t>(n);
}

void DMB_ReleaseDynBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* block = static_cast<DMB_GLB_BUFFERS*>(*ppGlbBuffer);
    GLB_FreeAndNull(block->pcOffsetImage);
    GLB_FreeAndNull(block->pstMarkImage);
    block->iImagePixels = 0;
    block->uiDynBufferBytes = 0;
}

void DMB_ReleaseGlbBuffers(void** ppGlbBuffer) {
    ReleaseModuleBlock<DMB_GLB_BUFFERS>(ppGlbBuffer, &DMB_GLB_BUFFERS::pcOffsetImage, &DMB_GLB_BUFFERS::pstMarkImage);
}

}  // namespace NAMESPACE_CORR
