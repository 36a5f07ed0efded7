/*
 * Runs the noise filters of a depth, gray or amplitude frame in place: first a temporal step, then
 * a spatial one that works on the temporal result. A level of 0 or less skips its step, and the
 * method argument picks the module that does the work. Module blocks and shared planes come from
 * the handle, which is checked against the frame size before either step. Temporal state is kept
 * per frame kind (0 depth, 1 amplitude, 2 gray) and is restarted by clearing that kind's
 * bHasInitOnce entry before the filter call.
 */
#include "denoise_dispatch.h"

#include <algorithm>
#include <cstring>

#include "imgproc/median_filter.h"
#include "pp_modules.h"

using namespace NAMESPACE_PP;

void DEN_SetDefalutCtrlParas(DEN_CTRLPARA* p) {
    if (p == nullptr) return;
    // Through MedianWindow, radius 1 gives a spatial window of 3 at level 1 and of 4 from level 2
    // on.
    p->ucMedianFilterRadius = 1;
    p->bEnableDeStripe = 0;
}

// Like its three siblings, lends the module block and the shared planes to the parameter record
// without passing on ownership. Other fields are left as they are, so the callers here zero the
// record first.
void DEN_SetDenoiseInParasFIR(GLB_BUFFERS* glb, FIR_INPARAS* in) {
    if (glb == nullptr || in == nullptr) return;
    in->pThisGlbBuffer = GLB_ModuleBlock(*glb, kPpModuleFIR);
    in->pGlbDynBuffers = glb->pstGlbDynBuffers;
}

void DEN_SetDenoiseInParasMF(GLB_BUFFERS* glb, MF_INPARAS* in, float unit) {
    if (glb == nullptr || in == nullptr) return;
    in->pThisGlbBuffer = GLB_ModuleBlock(*glb, kPpModuleMF);
    in->pGlbDynBuffers = glb->pstGlbDynBuffers;
    in->fUnitOfDepthMM = unit;
}

void DEN_SetDenoiseInParasBF(GLB_BUFFERS* glb, BF_INPARAS* in) {
    if (glb == nullptr || in == nullptr) return;
    in->pThisGlbBuffer = GLB_ModuleBlock(*glb, kPpModuleBF);
    in->pGlbDynBuffers = glb->pstGlbDynBuffers;
}

void DEN_SetDenoiseInParasNLM(GLB_BUFFERS* glb, NLM_INPARAS* in) {
    if (glb == nullptr || in == nullptr) return;
    in->pThisGlbBuffer = GLB_ModuleBlock(*glb, kPpModuleNLM);
    in->pGlbDynBuffers = glb->pstGlbDynBuffers;
}

// Without selectNear this is a plain median, and flag and th are not used. With it, flags are
// required, and a missing plane leaves the image unfiltered.
void DEN_SpatialMedian(GLB_BUFFERS* glb, uint16_t* image, FLAG_PIXEL* flag, int w, int h,
                       RECT16S roi, int win, bool selectNear, int th) {
    if (glb == nullptr || glb->pstGlbDynBuffers == nullptr || image == nullptr || w < 1 || h < 1)
        return;
    GLB_DYN_BUFFERS& d = *glb->pstGlbDynBuffers;
    const IF_MEDIAN_SCRATCH scratch = GLB_MedianScratch(d);
    if (!selectNear) {
        IF_ImageMedianFilter_PP(image, &scratch, w, h, roi, win, win, DEN_TeamSize());
        return;
    }
    // The median primitive does not read flags, yet marked pixels keep their value: the frame is
    // kept in the far part of the expanded plane (beyond the 10-pixel-border copy the median may
    // make in its front part) and marked pixels are put back.
    if (flag == nullptr || d.pusExpandImgTemp == nullptr) return;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // In values, not bytes: a 640 x 480 frame has front = 660 * 500 = 330000 and n = 307200, so
    // the plane must hold 637200 values, or 1274400 bytes.
    const std::size_t front = static_cast<std::size_t>(w + 20) * (h + 20);
    // Too small a plane skips the filter altogether, since the copy below would run past its end.
    if (d.stBytes.pusExpandImgTemp < sizeof(uint16_t) * (front + n)) return;
    uint16_t* kept = d.pusExpandImgTemp + front;
    // Must come before the median, which overwrites the image in place.
    std::memcpy(kept, image, sizeof(uint16_t) * n);
    IF_ImageMedianFilter_SelectedNear(image, flag, &scratch, w, h, roi, win, win, th, DEN_TeamSize());
    for (std::size_t i = 0; i < n; ++i)
        if ((flag[i].ucFlagValue & kDenMarkedFlags) != 0) image[i] = kept[i];
}

namespace {

// The cast is unchecked, so Block has to match the module id given to GLB_ModuleBlock. A block
// without its variables counts as absent, which lets callers read pstGlbVars after one null test.
template <class Block>
Block* ModuleWithVars(void* p) {
    auto* b = static_cast<Block*>(p);
    return b != nullptr && b->pstGlbVars != nullptr ? b : nullptr;
}

// The temporal step shared by depth and gray: restart the chosen module's state for the kind
// when asked, then filter.
void Temporal(GLB_BUFFERS* glb, uint16_t* image, int w, int h, RECT16S r, int kind, int level,
              PP_TDENOISE_METHOD method, bool restart, float unit) {
    // Only the upper end is limited here; callers come in with a level above 0.
    const int l = std::min(static_cast<int>(level), kDenoiseLevels);
    if (method == PP_TDENOISE_METHOD_MF) {
        auto* b = ModuleWithVars<MF_GLB_BUFFERS>(GLB_ModuleBlock(*glb, kPpModuleMF));
        if (b == nullptr) return;
        // Clears this kind alone, so restarting depth leaves the gray state of the same module
        // running.
        if (restart) b->pstGlbVars->bHasInitOnce[kind] = 0;
        MF_INPARAS in{};
        DEN_SetDenoiseInParasMF(glb, &in, unit);
        MF_ImageMedianFilter(image, &in, w, h, r, kind, l, -1);
    } else if (method == PP_TDENOISE_METHOD_FIR) {
        auto* b = ModuleWithVars<FIR_GLB_BUFFERS>(GLB_ModuleBlock(*glb, kPpModuleFIR));
        if (b == nullptr) return;
        if (restart) b->pstGlbVars->bHasInitOnce[kind] = 0;
        FIR_INPARAS in{};
        DEN_SetDenoiseInParasFIR(glb, &in);
        FIR_ImageFiniteImpulseReponseFilter_Gauss(image, &in, w, h, r, kind, l, -1);
    }
}

// Side of the spatial median window at a level.
int MedianWindow(int level, const DEN_CTRLPARA& ctrl) {
    // Radius 1 gives 3 at level 1, while level 3 would give 5 and is cut to 4.
    return std::min(level + 2 * ctrl.ucMedianFilterRadius, 4);
}

// A valid handle and a frame its planes were made for: the shared planes and module buffers
// hold the init size, so a larger frame is refused rather than read past them.
bool UsableHandle(GLB_BUFFERS* glb, const uint16_t* image, int w, int h) {
    // The order matters: the handle is validated before pstGlbFixVars is read. Each side is
    // compared on its own, so a 640 x 480 handle takes 320 x 240 but refuses 480 x 640, although
    // the pixel count is equal.
    return glb != nullptr && GLB_IsGlbBufferValid(glb, nullptr) && image != nullptr && w >= 1 &&
           h >= 1 && w <= glb->pstGlbFixVars->usWidth && h <= glb->pstGlbFixVars->usHeight;
}

}  // namespace

void DEN_DeNoise_Depth(GLB_BUFFERS* glb, uint16_t* depth, uint16_t* /*amp*/, FLAG_PIXEL* flag,
                       int w, int h, RECT16S roi, PP_DENOISE_LEVEL eT, PP_DENOISE_LEVEL eS,
                       PP_TDENOISE_METHOD eTM, PP_SDENOISE_METHOD eSM, PP_DENOISE_LEVEL eTLast,
                       PP_DENOISE_LEVEL /*eSLast*/, PP_TDENOISE_METHOD eTMLast,
                       PP_SDENOISE_METHOD /*eSMLast*/, float unit, DEN_CTRLPARA ctrl) {
    if (!UsableHandle(glb, depth, w, h)) return;
    if (eT > 0) {
        // Any change of method or level restarts depth, even from level 1 to 2, as does switching
        // the step on after it was off.
        const bool restart = eTLast == 0 || eTM != eTMLast || eT != eTLast;
        Temporal(glb, depth, w, h, roi, 0, eT, eTM, restart, unit);
    }
    if (eS <= 0) return;
    const int level = std::min(static_cast<int>(eS), kDenoiseLevels);
    if (eSM == PP_SDENOISE_METHOD_MF) {
        // NaN counts as a missing unit, like a tiny one.
        const int step = !(unit >= 1e-6f) ? 500 : static_cast<int>(50.0 / unit);
        // The threshold grows with the level and with a finer unit: unit 1 gives step 50 and 100
        // at level 2, unit 0.25 gives 200 and 400, which is the same depth span.
        DEN_SpatialMedian(glb, depth, flag, w, h, roi, MedianWindow(eS, ctrl), true, eS * step);
    } else if (eSM == PP_SDENOISE_METHOD_BF) {
        auto* b = ModuleWithVars<BF_GLB_BUFFERS>(GLB_ModuleBlock(*glb, kPpModuleBF));
        if (b == nullptr) return;
        BF_INPARAS in{};
        DEN_SetDenoiseInParasBF(glb, &in);
        // Taken from the limited level, as the slot indexes the module's per-level window tables.
        const int slot = DEN_LevelSlot(level);
        // The strength factor is 1.0 at level 1 and rises by 0.1 with each further level.
        BF_ImageBilteralFilterDenoise(depth, nullptr, flag, &in, w, h, roi,
                                      b->pstGlbVars->ucFilterWinW[slot],
                                      b->pstGlbVars->ucFilterWinH[slot], 0,
                                      1.0f + 0.1f * (level - 1), 0, 0, level);
    } else if (eSM == PP_SDENOISE_METHOD_NLM) {
        auto* b = ModuleWithVars<NLM_GLB_BUFFERS>(GLB_ModuleBlock(*glb, kPpModuleNLM));
        if (b == nullptr) return;
        NLM_INPARAS in{};
        DEN_SetDenoiseInParasNLM(glb, &in);
        NLM_ImageNonLocalMeansDenoise(depth, nullptr, flag, &in, w, h, roi,
                                      b->pstGlbVars->ucSearchWinRadius[DEN_LevelSlot(level)], 0, 1.0f,
                                      0, 0, level);
    }
}

void DEN_DeNoise_Gray(GLB_BUFFERS* glb, uint16_t* gray, uint16_t* depth, int w, int h,
                      PP_DENOISE_LEVEL eT, PP_DENOISE_LEVEL eS, PP_TDENOISE_METHOD eTM,
                      PP_SDENOISE_METHOD eSM, PP_DENOISE_LEVEL eTLast, PP_DENOISE_LEVEL /*eSLast*/,
                      PP_TDENOISE_METHOD eTMLast, PP_SDENOISE_METHOD /*eSMLast*/,
                      DEN_CTRLPARA ctrl) {
    if (!UsableHandle(glb, gray, w, h)) return;
    // Corners are inclusive, so 640 x 480 becomes {0, 0, 639, 479}.
    const RECT16S whole{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    if (eT > 0) {
        // A change of level alone keeps the gray state.
        const bool restart = eTLast == 0 || eTM != eTMLast;
        // The unit only reaches the median module, and gray has no depth scale, hence the neutral
        // 1.
        Temporal(glb, gray, w, h, whole, 2, eT, eTM, restart, 1.0f);
    }
    if (eS <= 0) return;
    const int level = std::min(static_cast<int>(eS), kDenoiseLevels);
    if (eSM == PP_SDENOISE_METHOD_MF) {
        // Gray has no flags, so near selection must stay off; with it DEN_SpatialMedian would
        // return without filtering.
        DEN_SpatialMedian(glb, gray, nullptr, w, h, whole, MedianWindow(eS, ctrl), false, 0);
    } else if (eSM == PP_SDENOISE_METHOD_BF) {
        auto* b = ModuleWithVars<BF_GLB_BUFFERS>(GLB_ModuleBlock(*glb, kPpModuleBF));
        if (b == nullptr) return;
        BF_INPARAS in{};
        DEN_SetDenoiseInParasBF(glb, &in);
        // With a depth plane, depth guides the smoothing of gray in a fixed 3 x 3 window; without
        // one, gray is filtered on its own with the window sizes of its level.
        if (depth != nullptr) {
            BF_ImageUnilateralFilterDenoise(gray, depth, &in, w, h, whole, 3, 3, 1, 1.2f, 2, 2, level);
        } else {
            const int slot = DEN_LevelSlot(level);
            BF_ImageBilteralFilterDenoise(gray, nullptr, nullptr, &in, w, h, whole,
                                          b->pstGlbVars->ucFilterWinW[slot],
                                          b->pstGlbVars->ucFilterWinH[slot], 1, 1.2f, 2, 2, level);
        }
    } else if (eSM == PP_SDENOISE_METHOD_NLM) {
        auto* b = ModuleWithVars<NLM_GLB_BUFFERS>(GLB_ModuleBlock(*glb, kPpModuleNLM));
        if (b == nullptr) return;
        NLM_INPARAS in{};
        DEN_SetDenoiseInParasNLM(glb, &in);
        NLM_ImageNonLocalMeansDenoise(gray, nullptr, nullptr, &in, w, h, whole,
                                      b->pstGlbVars->ucSearchWinRadius[DEN_LevelSlot(level)], 0, 1.0f,
                                      2, 2, level);
    }
}

// Takes no temporal method: that step is a FIR filter whatever the caller uses for depth and gray.
void DEN_DeNoise_Amplitude(GLB_BUFFERS* glb, uint16_t* amp, uint16_t* /*depth*/, int w, int h,
                           PP_DENOISE_LEVEL eT, PP_DENOISE_LEVEL eS, PP_SDENOISE_METHOD eSM,
                           PP_DENOISE_LEVEL eTLast, PP_DENOISE_LEVEL /*eSLast*/,
                           PP_SDENOISE_METHOD /*eSMLast*/, DEN_CTRLPARA /*ctrl*/) {
    if (!UsableHandle(glb, amp, w, h)) return;
    const RECT16S whole{0, 0, static_cast<int16_t>(w - 1), static_cast<int16_t>(h - 1)};
    if (eT > 0) {
        auto* b = ModuleWithVars<FIR_GLB_BUFFERS>(GLB_ModuleBlock(*glb, kPpModuleFIR));
        // A missing FIR module skips the temporal step only; the spatial step below still runs.
        if (b != nullptr) {
            // Only a step that was off before restarts; going from level 1 to 2 keeps the
            // accumulated state.
            if (eTLast == 0) b->pstGlbVars->bHasInitOnce[1] = 0;
            FIR_INPARAS in{};
            DEN_SetDenoiseInParasFIR(glb, &in);
            FIR_ImageFiniteImpulseReponseFilter_Simple(amp, &in, w, h, whole, 1,
                                                       std::min(static_cast<int>(eT), kDenoiseLevels));
        }
    }
    if (eS <= 0) return;
    if (eSM == PP_SDENOISE_METHOD_MF) {
        // The window is fixed at 3, so neither the level nor the control parameters change this
        // median.
        DEN_SpatialMedian(glb, amp, nullptr, w, h, whole, 3, false, 0);
    } else if (eSM == PP_SDENOISE_METHOD_BF || eSM == PP_SDENOISE_METHOD_NLM) {
        BF_INPARAS in{};
        DEN_SetDenoiseInParasBF(glb, &in);
        // Both remaining methods end here, with the amplitude frame serving as its own guide.
        BF_ImageUnilateralFilterDenoise(amp, amp, &in, w, h, whole, 3, 3, 1, 3.0f, 1, 1,
                                        std::min(static_cast<int>(eS), kDenoiseLevels));
    }
}
