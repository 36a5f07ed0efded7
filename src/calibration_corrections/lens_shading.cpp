/*
 * Turns block-wise calibration gains into one gain per output pixel and multiplies a 16-bit image
 * by them in place. Set-up comes first: the fixed block and its variables, then the calibration
 * record, then the block gains inside that record, and the gain image for the output size.
 * LUMA_CorrectLensShadingNoise then runs per frame; it has LUMA_CalcLUMAImgByBlockErr build the
 * gain image when none stands or the working state changed, and otherwise reuses the stored one.
 * Allocation failures collect in uiCaliParaLoadSuccFlag until a correction call reports them.
 */
#include "calibration_corrections/lens_shading.h"

#include <algorithm>
#include <cmath>

#include "base/cost_time.h"
#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {

CorrectLUMA_Global_Buffer_Pointer* LUMA_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectLUMA_Global_Buffer_Pointer>();
}

BBOOL LUMA_AllocateDynGlbBuffers_CaliParasPointer(CorrectLUMA_Global_Buffer_Pointer* b) {
    if (b == nullptr) return 0;
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    // Without the variables there is nowhere to keep the bits, so the caller learns of the failure
    // from the return value alone.
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag |= LUMA_FAIL_INVALID_CALI_BUFFER | LUMA_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL LUMA_AllocateDynGlbBuffers_CaliPara(CorrectLUMA_Global_Buffer_Pointer* b, int iLen) {
    if (b == nullptr || b->pstCaliParas == nullptr) return 0;
    if (AllocateCaliArray(b->pstCaliParas->fLumaFitParas, b->uiDynBufferBytes, iLen)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= LUMA_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

// Frees from the inside out: the gains are reached through the record and the record through the
// block, so a pointer is used before its holder goes. pstCaliSensorStatus is left alone because
// the handle owns it. The caller's pointer ends as null, which makes a second call return at once.
void LUMA_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectLUMA_Global_Buffer_Pointer*>(*ppGlbBuffer);
    if (b->pstCaliParas != nullptr) {
        GLB_FreeAndNull(b->pstCaliParas->fLumaFitParas);
        GLB_FreeAndNull(b->pstCaliParas);
    }
    GLB_FreeAndNull(b->pfLumaErrImg);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

void LUMA_InitGlbVars(CorrectLUMA_Global_Buffer_Pointer* b) {
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    CorrectLuma_Global_Variables& v = *b->pstGlbVars;
    // The whole record is zeroed, including bCaliParaLoadSucc, the pixel mode and the coordinate
    // map pointer, so a call after the calibration was loaded would discard that state.
    v = CorrectLuma_Global_Variables{};
    v.bEnableInitOnce = 1;
    v.bEnableCorrect = 1;
}

BBOOL LUMA_AllocateDynGlbBuffers(CorrectLUMA_Global_Buffer_Pointer* b, int iImgLen) {
    if (b == nullptr) return 0;
    const bool ok = AllocateCaliArray(b->pfLumaErrImg, b->uiDynBufferBytes, iImgLen);
    // A failed allocation records length 0, so the later size checks refuse a non-empty image. The
    // created flag drops too, as the new buffer holds no gains yet.
    b->iGainImgLen = ok ? iImgLen : 0;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->bHasLumaErrImgCreated = 0;
    return ok ? 1 : 0;
}

namespace {

CorrectLUMA_Global_Buffer_Pointer* BlockOf(const LumaCorrectInputParas* in) {
    return in != nullptr ? static_cast<CorrectLUMA_Global_Buffer_Pointer*>(in->pThisGlbBuffer) : nullptr;
}

}  // namespace

// Works in two stages: pixels at least half a block from the borders are interpolated first, then
// the border strips are extended from them. It only fills the gain image and leaves
// bHasLumaErrImgCreated to the caller.
BBOOL LUMA_CalcLUMAImgByBlockErr(const LumaCorrectInputParas* in, uint32_t* succ) {
    CorrectLUMA_Global_Buffer_Pointer* b = BlockOf(in);
    if (b == nullptr || b->pstCaliParas == nullptr || b->pfLumaErrImg == nullptr || succ == nullptr) return 0;
    const CaliParas_GrayLuma& c = *b->pstCaliParas;
    const int bx = c.ucBlockXpixel;
    const int by = c.ucBlockYpixel;
    if (c.ucCaliFileType != LUMA_CALI_ERR_TYPE_BLOCK || bx == 0 || by == 0 || c.fLumaFitParas == nullptr ||
        c.pstCaliSensorStatus == nullptr) {
        return 0;
    }
    const int W = in->usWidth;
    const int H = in->usHeight;
    if (W * H > b->iGainImgLen) return 0;
    const int nBX = W / bx;
    const int nBY = H / by;
    // The gains are stored row by row of the calibration's block grid.
    const int caliBX = c.pstCaliSensorStatus->usCaliWidth / bx;
    const int caliBY = c.pstCaliSensorStatus->usCaliHeight / by;
    // Two blocks each way also keep the border loops below within the interpolated area, since
    // they read up to one and a half blocks in from the edge.
    if (nBX < 2 || nBY < 2 || nBX > caliBX || nBY > caliBY) {
        *succ |= LUMA_FAIL_INVALID_CALI_LUMA_PARAS;
        return 0;
    }
    const int hx = bx / 2;
    const int hy = by / 2;
    const float* g = c.fLumaFitParas;
    float* G = b->pfLumaErrImg;
    const float fbx = static_cast<float>(bx);
    const float fby = static_cast<float>(by);
    for (int y = hy; y <= H - hy - 1; ++y) {
        // Block centres at or before the pixel; an odd or non-dividing block size can put the next
        // centre past the grid, where the last one stands in.
        const int j0 = std::clamp(static_cast<int>(std::ceil(static_cast<float>(y + 1) / fby - 0.5f)) - 1, 0, nBY - 1);
        const int j1 = std::min(j0 + 1, nBY - 1);
        // Weight of block row j0, falling with the distance from its centre. For by = 32 the first
        // centre lies at 15.5: y = 16 gives j0 = 0 and wy = 0.984375, y = 47 still gives j0 = 0
        // with wy = 0.015625, and y = 48 moves on to j0 = 1.
        const float wy = 1.0f - (static_cast<float>(y) - (static_cast<float>(j0 * by) + (static_cast<float>(hy) - 0.5f))) / fby;
        for (int x = hx; x <= W - hx - 1; ++x) {
            const int i0 = std::clamp(static_cast<int>(std::ceil(static_cast<float>(x + 1) / fbx - 0.5f)) - 1, 0, nBX - 1);
            const int i1 = std::min(i0 + 1, nBX - 1);
            const float wx = 1.0f - (static_cast<float>(x) - (static_cast<float>(i0 * bx) + (static_cast<float>(hx) - 0.5f))) / fbx;
            // The stride is the calibration's, not the output's. With 32-pixel blocks, a
            // calibration 1280 wide and an output 640 wide, a row holds 40 gains of which the
            // first 20 are used; stepping by 20 would mix rows.
            const float g00 = g[j0 * caliBX + i0];
            const float g01 = g[j0 * caliBX + i1];
            const float g10 = g[j1 * caliBX + i0];
            const float g11 = g[j1 * caliBX + i1];
            G[y * W + x] = wy * wx * g00 + wy * (1.0f - wx) * g01 + (1.0f - wy) * wx * g10 + (1.0f - wy) * (1.0f - wx) * g11;
        }
        float* row = G + static_cast<std::ptrdiff_t>(y) * W;
        // Straight-line extension from the samples half a block and a whole block further in. With
        // bx = 32, row[0] = 2 * row[16] - row[32], so gains of 1.10 and 1.08 give 1.12.
        for (int x = 0; x < hx; ++x) row[x] = 2.0f * row[x + hx] - row[x + bx];
        for (int x = W - hx; x < W; ++x) row[x] = 2.0f * row[x - hx] - row[x - bx];
    }
    // Has to run after the rows are complete from edge to edge: the corners are extended from
    // values that were themselves extended sideways.
    for (int y = 0; y < hy; ++y) {
        for (int x = 0; x < W; ++x) G[y * W + x] = 2.0f * G[(y + hy) * W + x] - G[(y + by) * W + x];
    }
    for (int y = H - hy; y < H; ++y) {
        for (int x = 0; x < W; ++x) G[y * W + x] = 2.0f * G[(y - hy) * W + x] - G[(y - by) * W + x];
    }
    return 1;
}

uint32_t LUMA_CorrectLensShadingNoise(uint16_t* pusImage, const LumaCorrectInputParas* in,
                                      CORR_PIXEL_GRAYBG_MODE* /*peOutImageValueMode*/, LumaDebugInfo* pstDebugInfo) {
    if (in == nullptr) return LUMA_FAIL_INVALID_INPARA;
    LumaDebugInfo ignored{};
    LumaDebugInfo& info = pstDebugInfo != nullptr ? *pstDebugInfo : ignored;
    info = LumaDebugInfo{};
    const bool timed = in->bEnableCalcCostTime == 1;
    CostTimer total(timed), step(timed);
    uint32_t succ = 0;
    CorrectLUMA_Global_Buffer_Pointer* b = BlockOf(in);
    if (pusImage == nullptr) succ |= LUMA_FAIL_INVALID_INIMG;
    if (b == nullptr) succ |= LUMA_FAIL_INVALID_GLB_BUFFER;
    if (!ModuleSizeValid(in->usWidth, in->usHeight)) succ |= LUMA_FAIL_INVALID_INSIZE;
    if (b == nullptr || b->pstGlbVars == nullptr) return succ | LUMA_FAIL_INVALID_GLB_VARS_POINTER;
    CorrectLuma_Global_Variables& v = *b->pstGlbVars;
    const int mode = static_cast<int>(v.eCaliCorrPixelMode);
    if (v.bCaliParaLoadSucc == 1 && (mode < 1 || mode > 4)) succ |= LUMA_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
    if (b->pstCaliParas == nullptr) succ |= LUMA_FAIL_INVALID_CALIPARA_POINTER;
    info.fCostTimeMS_InitEach = step.Lap();
    const auto finish = [&] {
        v.stInParasLastFrame = *in;
        return succ;
    };
    if (succ != 0) return finish();
    // Comes after the input checks, so bad inputs are reported even with correction off. The once
    // step stays armed for the first enabled call.
    if (v.bEnableCorrect == 0) return 0;

    // The first enabled call drops any earlier gain image and reports the bits left by loading and
    // allocation; later calls repeat those bits only while the calibration is not loaded.
    if (v.bEnableInitOnce == 1) {
        succ |= v.uiCaliParaLoadSuccFlag;
        v.bEnableInitOnce = 0;
        v.bHasLumaErrImgCreated = 0;
        v.stInParasLastFrame = *in;
    } else if (v.bCaliParaLoadSucc == 0) {
        succ |= v.uiCaliParaLoadSuccFlag;
    }
    info.fCostTimeMS_InitOnce = step.Lap();
    if (succ != 0) return finish();

    // The gains are laid out for one width, and the length test below cannot tell 640 x 480 from
    // 480 x 640, so a change of geometry must come with bThisWorkStatusChanged = 1.
    if (v.bHasLumaErrImgCreated == 0 || in->bThisWorkStatusChanged == 1) {
        if (b->pstCaliParas->ucCaliFileType != LUMA_CALI_ERR_TYPE_BLOCK) {
            v.bHasLumaErrImgCreated = 0;
        } else if (v.eCaliCorrPixelMode == CALI_FULL_OFF_ONLY) {
            // No gain image can be built through the coordinate map: say so rather than hand back
            // an uncorrected image as corrected.
            v.bHasLumaErrImgCreated = 0;
            succ |= LUMA_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
        } else {
            v.bHasLumaErrImgCreated = LUMA_CalcLUMAImgByBlockErr(in, &succ);
        }
    }
    info.fCostTimeMS_PreCalculate = step.Lap();
    if (succ != 0) return finish();

    const int n = in->usWidth * in->usHeight;
    if (v.bHasLumaErrImgCreated == 1 && n <= b->iGainImgLen) {
        const float* G = b->pfLumaErrImg;
        for (int i = 0; i < n; ++i) {
            // For example 1001 * 1.25 = 1251.25 is stored as 1251. The limit below is the largest
            // float under 2^31, which keeps the integer conversion defined.
            const float p = static_cast<float>(pusImage[i]) * G[i];
            // Truncated toward zero as a 32-bit integer; gains that are not numbers or overflow give 0.
            const int32_t q = p > 0.0f && p < 2147483520.0f ? static_cast<int32_t>(p) : 0;
            pusImage[i] = static_cast<uint16_t>(q);
        }
    }
    info.fCostTimeMS_Correct = step.Lap();
    info.fCostTimeMS_Total = total.Lap();
    return finish();
}

}  // namespace NAMESPACE_CORR
