/*
 * Smooths a region of a 16-bit image in place with a bilateral, a guided unilateral or a non-local
 * means filter. Each of the two modules owns a block with weight tables per kind, which are
 * rebuilt only when their parameters change, and with work planes sized at allocation. A call
 * checks block and sizes, refreshes the tables, filters, and then puts the result back through a
 * region copy or detail enhancement. Where a window can reach over the image edge, the expanded
 * planes shared between modules supply the border. A call that cannot run returns silently and
 * leaves the image as it was.
 */
#include "spatial_denoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imgproc/bilateral_filter.h"
#include "imgproc/detail_enhance.h"
#include "imgproc/filter_window.h"
#include "imgproc/image_geometry.h"
#include "imgproc/region_rect.h"
#include "base/lanes.h"
#include "base/simd128.h"
#include "local_base.h"
#include "pixel_lanes.h"

using namespace NAMESPACE_PP;

namespace {

// Fixed-point scale of the weights: 4096 is 1 << 12 and stands for a weight of 1.0. Zoom and shift
// must be changed together.
constexpr int kWeightZoom = 4096;
constexpr int kWeightShift = 12;
constexpr uint8_t kMarked = kDenMarkedFlags;
constexpr int kMaxWinSide = 21;

constexpr uint8_t kBfWinW[kDenoiseLevels] = {3, 3, 4, 4, 5};
constexpr uint8_t kBfWinH[kDenoiseLevels] = {3, 3, 4, 4, 5};
constexpr float kBfSigmaDist[kDenoiseLevels] = {1.5f, 2.0f, 4.0f, 6.0f, 7.0f};
// This table and the length table below are read with the same DEN_LevelIndex(level, kind), so
// their entries must stay in matching order.
constexpr uint16_t kBfSigma[kDenoiseTableLen] = {400,  10, 50,  800,  20, 100, 1200, 30,
                                                 150,  1600, 40, 200, 2000, 50, 250};
constexpr uint16_t kBfLen[kDenoiseTableLen] = {1000, 30,  150, 2000, 60,  300, 3000, 100,
                                               450,  4000, 120, 600, 5000, 150, 750};
constexpr uint8_t kNlmRadius[kDenoiseLevels] = {1, 2, 2, 3, 3};
constexpr uint16_t kNlmSigma[kDenoiseTableLen] = {1000, 5,  50,  2000, 15, 150, 3000, 15,
                                                  150,  4000, 20, 200, 6000, 30, 250};
constexpr uint16_t kNlmLen[kDenoiseTableLen] = {3000, 50,  150, 4000, 150, 450, 5000, 150,
                                                450,  6000, 200, 450, 6000, 200, 600};

// Widened before multiplying, so a large image cannot overflow int.
std::size_t Pixels(int w, int h) {
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

// Region rows of `from` over `to`; pixels outside the region keep their values.
void CopyRegion(const uint16_t* from, uint16_t* to, int w, RECT16S r) {
    for (int y = r.sYT; y <= r.sYB; ++y) {
        // Region bounds are inclusive: columns 2 to 5 are 4 pixels, hence the + 1 in the length.
        const std::size_t o = static_cast<std::size_t>(y) * w + r.sXL;
        std::memcpy(to + o, from + o, sizeof(uint16_t) * (r.sXR - r.sXL + 1));
    }
}

qo::lanes::LanePath LanePathOfThisThread() {
    return DEN_OneLane() ? qo::lanes::LanePath::kScalarOnly : qo::lanes::LanePath::kVector;
}

// Puts the result of an edge-preserving filter back: enhancement or a plain copy of the region.
// `tables` (may be null: the enhancement then makes its own for the call) are the block's.
void FinishSmoothing(uint16_t* image, uint16_t* low, uint16_t* weight, int w, int h, RECT16S r,
                     BBOOL enhance, float detailWeight, const IF_ENHANCE_SCRATCH* tables = nullptr) {
    if (enhance == 1) {
        IF_ImageEnhance(image, low, weight, kWeightShift, w, h, r, detailWeight, tables, LanePathOfThisThread());
    } else {
        CopyRegion(low, image, w, r);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bilateral and joint filter

void* BF_AllocateFixGlbBuffers() {
    return den_detail::AllocateBlock<BF_GLB_BUFFERS, BF_GLBVAR>();
}

// The reset to defaults has to come first, since it would wipe the level tables copied after it.
void BF_InitGlbVars(void* block) {
    auto* b = static_cast<BF_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    BF_GLBVAR& v = *b->pstGlbVars;
    v = BF_GLBVAR{};
    std::copy(std::begin(kBfWinW), std::end(kBfWinW), v.ucFilterWinW);
    std::copy(std::begin(kBfWinH), std::end(kBfWinH), v.ucFilterWinH);
    std::copy(std::begin(kBfSigmaDist), std::end(kBfSigmaDist), v.fSigmaDistWeight);
    std::copy(std::begin(kBfSigma), std::end(kBfSigma), v.usSigmaIntensity);
    std::copy(std::begin(kBfLen), std::end(kBfLen), v.usIntensityGWTLen);
}

// The weight tables hold one slice per kind, so kinds do not overwrite each other's weights. The
// planes hold one entry per pixel of the given size, and smaller images may use them too.
bool BF_AllocateDynGlbBuffers(void* block, int w, int h, GLB_DYN_BUFFERS*) {
    auto* b = static_cast<BF_GLB_BUFFERS*>(block);
    if (b == nullptr || w < 1 || h < 1) return false;
    const std::size_t n = Pixels(w, h);
    bool ok = true;
    den_detail::Obtain(b, b->puiDistGWT, sizeof(uint32_t) * kDenoiseKinds * kBfDistTableLen, ok);
    den_detail::Obtain(b, b->puiIntensityGWT, sizeof(uint32_t) * kDenoiseKinds * kBfIntensityTableLen, ok);
    den_detail::Obtain(b, b->piFilterWinNearCoorShift, sizeof(int32_t) * kBfDistTableLen, ok);
    den_detail::Obtain(b, b->pusLowImg, sizeof(uint16_t) * n, ok);
    den_detail::Obtain(b, b->pusWeightImg, sizeof(uint16_t) * n, ok);
    den_detail::Obtain(b, b->pucNoFlags, sizeof(FLAG_PIXEL) * n, ok);
    den_detail::Obtain(b, b->piEnhanceHist, sizeof(int32_t) * kBfEnhanceEntries, ok);
    den_detail::Obtain(b, b->pusEnhanceMap, sizeof(uint16_t) * kBfEnhanceEntries, ok);
    // Doubles as the usable mark: after a failed request the capacity is 0, so UsableBf rejects
    // images of every size.
    b->iDynPixels = ok ? static_cast<int>(n) : 0;
    return ok;
}

// Runs before buffers are obtained afresh. If the flags stayed set, unchanged parameters would
// look up to date and the filters would read tables that were not filled.
void BF_ClearInitFlags(void* block) {
    auto* b = static_cast<BF_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    std::fill(std::begin(b->pstGlbVars->bHasCreateDistGWT),
              std::end(b->pstGlbVars->bHasCreateDistGWT), 0);
    std::fill(std::begin(b->pstGlbVars->bHasCreateIntensityGWT),
              std::end(b->pstGlbVars->bHasCreateIntensityGWT), 0);
}

void BF_ReleaseDynBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    auto* b = static_cast<BF_GLB_BUFFERS*>(*pp);
    PP_Free(b->puiDistGWT);
    PP_Free(b->puiIntensityGWT);
    PP_Free(b->piFilterWinNearCoorShift);
    PP_Free(b->pusLowImg);
    PP_Free(b->pusWeightImg);
    PP_Free(b->pucNoFlags);
    PP_Free(b->piEnhanceHist);
    PP_Free(b->pusEnhanceMap);
    b->uiDynBufferBytes = 0;
    b->iDynPixels = 0;
}

void BF_ReleaseGlbBuffers(void** pp) {
    den_detail::ReleaseBlock<BF_GLB_BUFFERS>(pp, BF_ReleaseDynBuffers);
}

const Module_Operations kBfModule = {
    .AllocateFixGlbBuffers = BF_AllocateFixGlbBuffers,
    .InitGlbVars = BF_InitGlbVars,
    .AllocateDynGlbBuffers = BF_AllocateDynGlbBuffers,
    .ResetBeforeAllocation = BF_ClearInitFlags,
    .ReleaseDynBuffers = BF_ReleaseDynBuffers,
    .ReleaseGlbBuffers = BF_ReleaseGlbBuffers,
};

void BF_UpdateGaussianDistWeightTable(void* block, uint32_t* table, int winW, int winH,
                                      float sigma, int zoom, int kind) {
    auto* b = static_cast<BF_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr || table == nullptr || kind < 0 ||
        kind >= kDenoiseKinds || winW < 1 || winH < 1 || winW * winH > kBfDistTableLen)
        return;
    BF_GLBVAR& v = *b->pstGlbVars;
    // Neither zoom nor the table pointer takes part in this test, so a kind must keep both from
    // call to call.
    if (v.bHasCreateDistGWT[kind] == 1 &&
        std::fabs(v.fSigmaDistWeight_PreFrm[kind] - sigma) <= 1e-6f &&
        v.ucFilterWinW_PreFrm[kind] == winW && v.ucFilterWinH_PreFrm[kind] == winH)
        return;
    const double s = sigma;
    // The small term keeps the quotient finite for sigma 0; the centre then weighs 1 and its
    // neighbours practically nothing.
    const double p = -1.0 / (2.0 * s * s + 1e-6);
    int m = 0;
    // An even side reaches one pixel further up and left: a side of 4 covers -2 to 1, a side of 5
    // covers -2 to 2.
    for (int dy = -(winH >> 1); dy <= winH - (winH >> 1) - 1; ++dy) {
        for (int dx = -(winW >> 1); dx <= winW - (winW >> 1) - 1; ++dx) {
            table[m++] = static_cast<uint32_t>(std::exp(p * (dx * dx + dy * dy)) * zoom + 0.5);
        }
    }
    v.bHasCreateDistGWT[kind] = 1;
    v.fSigmaDistWeight_PreFrm[kind] = sigma;
    v.ucFilterWinW_PreFrm[kind] = static_cast<uint8_t>(winW);
    v.ucFilterWinH_PreFrm[kind] = static_cast<uint8_t>(winH);
}

namespace {

// Intensity table of the joint kind at the level, brought up to date; returns its length.
int UpdateBfIntensityTable(BF_GLB_BUFFERS& b, int jointKind, int level) {
    BF_GLBVAR& v = *b.pstGlbVars;
    const int idx = DEN_LevelIndex(level, jointKind);
    const int sigma = v.usSigmaIntensity[idx];
    // Capped at the slice size, so that filling one kind's table cannot run into the next kind's.
    const int len = std::min<int>(v.usIntensityGWTLen[idx], kBfIntensityTableLen);
    if (v.bHasCreateIntensityGWT[jointKind] != 1 || v.usSigmaIntensity_PreFrm[jointKind] != sigma ||
        v.usIntensityGWTLen_PreFrm[jointKind] != len) {
        IF_CalcIntensityGaussianWeightTable(b.puiIntensityGWT + jointKind * kBfIntensityTableLen,
                                            len, sigma, kWeightZoom);
        v.bHasCreateIntensityGWT[jointKind] = 1;
        v.usSigmaIntensity_PreFrm[jointKind] = static_cast<uint16_t>(sigma);
        v.usIntensityGWTLen_PreFrm[jointKind] = static_cast<uint16_t>(len);
    }
    return len;
}

// Returns the block only if the buffers the filters rely on are there and the image fits the
// planes. The enhancement tables need no test here, because the capacity is nonzero only when all
// requests succeeded.
BF_GLB_BUFFERS* UsableBf(BF_INPARAS* in, int w, int h) {
    if (in == nullptr) return nullptr;
    auto* b = static_cast<BF_GLB_BUFFERS*>(in->pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr || b->puiDistGWT == nullptr ||
        b->puiIntensityGWT == nullptr || b->piFilterWinNearCoorShift == nullptr ||
        b->pusLowImg == nullptr || b->pusWeightImg == nullptr || b->pucNoFlags == nullptr ||
        Pixels(w, h) > static_cast<std::size_t>(b->iDynPixels))
        return nullptr;
    return b;
}

// The shared expanded planes when they hold the image with a border of `border` pixels.
bool SharedPlanesFit(const GLB_DYN_BUFFERS* d, int w, int h, int border) {
    if (d == nullptr || d->pusExpandImgTemp == nullptr || d->pucExpandFlagTemp == nullptr)
        return false;
    const std::size_t n = static_cast<std::size_t>(w + 2 * border) * (h + 2 * border);
    return d->stBytes.pusExpandImgTemp >= sizeof(uint16_t) * n &&
           d->stBytes.pucExpandFlagTemp >= sizeof(FLAG_PIXEL) * n;
}

}  // namespace

void BF_ImageBilteralFilterDenoise(uint16_t* image, uint16_t* /*joint*/, FLAG_PIXEL* flag,
                                   BF_INPARAS* in, int w, int h, RECT16S roi, uint8_t winW,
                                   uint8_t winH, BBOOL enhance, float detailWeight, int kind,
                                   int jointKind, int level) {
    if (image == nullptr || w < 1 || h < 1 || winW * winH < 2 || in == nullptr || level < 1) return;
    // The joint kind selects the intensity table and the kind selects the distance table. An
    // unknown value falls back to the first slice instead of indexing past the tables.
    if (jointKind < 0 || jointKind >= kDenoiseKinds) jointKind = 0;
    if (kind < 0 || kind >= kDenoiseKinds) kind = 0;
    BF_GLB_BUFFERS* b = UsableBf(in, w, h);
    auto* shared = static_cast<GLB_DYN_BUFFERS*>(in->pGlbDynBuffers);
    // The border asked for is that of the largest window, 21 / 2 = 10, whatever the window of this
    // call, so the answer does not depend on the level.
    if (b == nullptr || !SharedPlanesFit(shared, w, h, kMaxWinSide / 2)) return;
    const int ww = std::min<int>(winW, kMaxWinSide), wh = std::min<int>(winH, kMaxWinSide);
    const RECT16S r = GLB_GetLimitedROIRect16S(roi, w, h);
    // A region smaller than the window in either direction is left unfiltered.
    if (ww > r.sXR - r.sXL + 1 || wh > r.sYB - r.sYT + 1) return;

    const int len = UpdateBfIntensityTable(*b, jointKind, level);
    uint32_t* dist = b->puiDistGWT + kind * kBfDistTableLen;
    BF_UpdateGaussianDistWeightTable(b, dist, ww, wh, b->pstGlbVars->fSigmaDistWeight[DEN_LevelSlot(level)],
                                     kWeightZoom, kind);
    // Without enhancement the smoothed values are the result: the filter writes them over the
    // image itself rather than into the low plane and back.
    const bool plain = enhance != 1;
    IF_ImageBilteralFilter(image, shared->pusExpandImgTemp, flag != nullptr ? flag : b->pucNoFlags,
                           shared->pucExpandFlagTemp, w, h, r, ww, wh, b->piFilterWinNearCoorShift,
                           dist, b->puiIntensityGWT + jointKind * kBfIntensityTableLen, len,
                           kWeightShift, plain ? image : b->pusLowImg, plain ? nullptr : b->pusWeightImg,
                           DEN_TeamSize(), LanePathOfThisThread());
    if (plain) return;
    const IF_ENHANCE_SCRATCH tables{b->piEnhanceHist, b->pusEnhanceMap, kBfEnhanceEntries};
    FinishSmoothing(image, b->pusLowImg, b->pusWeightImg, w, h, r, enhance, detailWeight, &tables);
}

// Weights depend on intensity alone, so there is no distance table and the kind is ignored. Unlike
// the bilateral road, the result goes through the low plane even without enhancement, and
// FinishSmoothing then copies the region back.
void BF_ImageUnilateralFilterDenoise(uint16_t* image, uint16_t* joint, BF_INPARAS* in, int w,
                                     int h, RECT16S roi, uint8_t winW, uint8_t winH,
                                     BBOOL enhance, float detailWeight, int /*kind*/,
                                     int jointKind, int level) {
    if (image == nullptr || w < 1 || h < 1 || winW * winH < 2 || in == nullptr || level < 1) return;
    if (jointKind < 0 || jointKind >= kDenoiseKinds) jointKind = 0;
    BF_GLB_BUFFERS* b = UsableBf(in, w, h);
    if (b == nullptr) return;
    auto* shared = static_cast<GLB_DYN_BUFFERS*>(in->pGlbDynBuffers);
    const int ww = std::min<int>(winW, kMaxWinSide), wh = std::min<int>(winH, kMaxWinSide);
    const RECT16S r = GLB_GetLimitedROIRect16S(roi, w, h);
    const int len = UpdateBfIntensityTable(*b, jointKind, level);
    IF_ImageUnilateralFilter(image, joint, shared != nullptr ? shared->pusExpandImgTemp : nullptr, w,
                             h, r, ww, wh, b->piFilterWinNearCoorShift,
                             b->puiIntensityGWT + jointKind * kBfIntensityTableLen, len,
                             b->pusLowImg, b->pusWeightImg, LanePathOfThisThread());
    const IF_ENHANCE_SCRATCH tables{b->piEnhanceHist, b->pusEnhanceMap, kBfEnhanceEntries};
    FinishSmoothing(image, b->pusLowImg, b->pusWeightImg, w, h, r, enhance, detailWeight, &tables);
}

// ---------------------------------------------------------------------------------------------
// Non-local means

void* NLM_AllocateFixGlbBuffers() {
    return den_detail::AllocateBlock<NLM_GLB_BUFFERS, NLM_GLBVAR>();
}

void NLM_InitGlbVars(void* block) {
    auto* b = static_cast<NLM_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    NLM_GLBVAR& v = *b->pstGlbVars;
    v = NLM_GLBVAR{};
    std::copy(std::begin(kNlmRadius), std::end(kNlmRadius), v.ucSearchWinRadius);
    std::copy(std::begin(kNlmSigma), std::end(kNlmSigma), v.usSigmaIntensity);
    std::copy(std::begin(kNlmLen), std::end(kNlmLen), v.usIntensityGWTLen);
    v.ucBlockRadius = 1;
    std::fill(std::begin(v.ucSearchStepH), std::end(v.ucSearchStepH), 2);
    std::fill(std::begin(v.ucSearchStepW), std::end(v.ucSearchStepW), 2);
}

// The two offset buffers have a fixed size because they depend on the window and not on the image.
// Their contents do depend on the row length and are therefore computed anew in each filter call.
bool NLM_AllocateDynGlbBuffers(void* block, int w, int h, GLB_DYN_BUFFERS*) {
    auto* b = static_cast<NLM_GLB_BUFFERS*>(block);
    if (b == nullptr || w < 1 || h < 1) return false;
    const std::size_t n = Pixels(w, h);
    bool ok = true;
    den_detail::Obtain(b, b->puiIntensityGWT, sizeof(uint32_t) * kDenoiseKinds * kNlmIntensityTableLen, ok);
    den_detail::Obtain(b, b->pusLowImg, sizeof(uint16_t) * n, ok);
    den_detail::Obtain(b, b->pusWeightImg, sizeof(uint16_t) * n, ok);
    den_detail::Obtain(b, b->piSearchIndexShift, sizeof(int32_t) * kNlmSearchPositions, ok);
    den_detail::Obtain(b, b->piSimBlkIndexShift, sizeof(int32_t) * kNlmBlockPositions, ok);
    b->iDynPixels = ok ? static_cast<int>(n) : 0;
    return ok;
}

// Same duty as BF_ClearInitFlags: a freshly obtained table must not pass for a filled one.
void NLM_ClearInitFlags(void* block) {
    auto* b = static_cast<NLM_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    std::fill(std::begin(b->pstGlbVars->bHasCreateIntensityGWT),
              std::end(b->pstGlbVars->bHasCreateIntensityGWT), 0);
}

void NLM_ReleaseDynBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    auto* b = static_cast<NLM_GLB_BUFFERS*>(*pp);
    PP_Free(b->puiIntensityGWT);
    PP_Free(b->pusLowImg);
    PP_Free(b->pusWeightImg);
    PP_Free(b->piSearchIndexShift);
    PP_Free(b->piSimBlkIndexShift);
    b->uiDynBufferBytes = 0;
    b->iDynPixels = 0;
}

void NLM_ReleaseGlbBuffers(void** pp) {
    den_detail::ReleaseBlock<NLM_GLB_BUFFERS>(pp, NLM_ReleaseDynBuffers);
}

const Module_Operations kNlmModule = {
    .AllocateFixGlbBuffers = NLM_AllocateFixGlbBuffers,
    .InitGlbVars = NLM_InitGlbVars,
    .AllocateDynGlbBuffers = NLM_AllocateDynGlbBuffers,
    .ResetBeforeAllocation = NLM_ClearInitFlags,
    .ReleaseDynBuffers = NLM_ReleaseDynBuffers,
    .ReleaseGlbBuffers = NLM_ReleaseGlbBuffers,
};

// The stored sigma has 16 bits. A larger value would not compare equal to it on the next call, and
// the table would be rebuilt each time.
void NLM_UpdateGaussianIntensityWeightTable(void* block, uint32_t* table, uint16_t len, int sigma,
                                            int zoom, int kind) {
    auto* b = static_cast<NLM_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr || table == nullptr || kind < 0 ||
        kind >= kDenoiseKinds)
        return;
    NLM_GLBVAR& v = *b->pstGlbVars;
    if (v.bHasCreateIntensityGWT[kind] == 1 && v.usSigmaIntensity_PreFrm[kind] == sigma &&
        v.usIntensityGWTLen_PreFrm[kind] == len)
        return;
    IF_CalcIntensityGaussianWeightTable(table, len, sigma, zoom);
    v.bHasCreateIntensityGWT[kind] = 1;
    v.usSigmaIntensity_PreFrm[kind] = static_cast<uint16_t>(sigma);
    v.usIntensityGWTLen_PreFrm[kind] = len;
}

namespace {

using namespace pp_lanes;

// One pass of the non-local means over a source plane (the image or its expanded copy).
struct NlmKernel {
    const uint16_t* src;
    const uint8_t* flag;  // null: nothing is marked
    const int* search;
    int nSearch;
    const int* block;  // the 9 offsets of the 3 x 3 block
    const uint32_t* table;
    uint16_t limit;  // weights for D below it; at least 1
    uint16_t* low;
    uint16_t* weight;  // null unless enhancement needs it

    // The end of every pixel, whichever lane type summed its search: identical float operations.
    void Finish(int s, int d, uint32_t sum, uint32_t maxW, float v) const {
        const uint16_t c = src[s];
        if ((flag != nullptr && (flag[s] & kMarked) != 0) || sum == 0) {
            low[d] = c;
        } else {
            // The product goes through a signed 32-bit integer as in the vector form. With weights
            // up to 4096 it stays below 65535 * 4096 = 268431360, so the sign bit is not reached.
            const float num = v + static_cast<float>(static_cast<int32_t>(c * maxW));
            const float q = std::floor(num / static_cast<float>(sum + maxW));
            low[d] = static_cast<uint16_t>(std::clamp(q, 0.0f, 65535.0f));
        }
        // The mean is taken over all search positions, rejected ones included, so a pixel with few
        // similar blocks gets a low weight.
        if (weight != nullptr) weight[d] = static_cast<uint16_t>(std::min<uint32_t>(sum / nSearch, 65535));
    }
};

// Block difference of p and p + s, held at 65535 (only values below the limit matter).
template <class L>
typename L::V BlockDiff(const NlmKernel& k, int p, int s) {
    typename L::V d = Splat<typename L::V>(0);
    for (int b = 0; b < kNlmBlockPositions; ++b) {
        const int q = p + k.block[b];
        d = AddSat(d, AbsDiff(L::Load(k.src + q), L::Load(k.src + q + s)));
    }
    return d;
}

struct NlmScalar {
    static constexpr int kWidth = 1;
    static void Pixel(const NlmKernel& k, int p, int d) {
        uint32_t sum = 0, maxW = 0;
        float v = 0.0f;
        for (int m = 0; m < k.nSearch; ++m) {
            const int s = k.search[m];
            const uint16_t diff = BlockDiff<U16>(k, p, s);
            // The limit is tested before the table is read, which keeps the index inside the
            // table. Marked neighbours contribute nothing, so their values do not spread.
            if (diff >= k.limit || (k.flag != nullptr && (k.flag[p + s] & kMarked) != 0)) continue;
            const uint32_t w = k.table[diff];
            sum += w;
            maxW = std::max(maxW, w);
            v += static_cast<float>(static_cast<int32_t>(w * k.src[p + s]));
        }
        k.Finish(p, d, sum, maxW, v);
    }
};

// Handles eight neighbouring pixels at once, all with the same search offset. The running totals
// need 32 bits and so are split into two halves of four lanes.
struct NlmVector {
    static constexpr int kWidth = 8;
    static void Pixel(const NlmKernel& k, int p, int d) {
        using namespace cv;
        v_uint32x4 sum[2] = {v_setzero_u32(), v_setzero_u32()};
        v_uint32x4 maxW[2] = {v_setzero_u32(), v_setzero_u32()};
        v_float32x4 v[2] = {v_setzero_f32(), v_setzero_f32()};
        const v_uint16x8 limit = v_setall_u16(k.limit);
        for (int m = 0; m < k.nSearch; ++m) {
            const int s = k.search[m];
            const v_uint16x8 diff = BlockDiff<VecU16>(k, p, s);
            v_uint16x8 keep = diff < limit;
            if (k.flag != nullptr)
                keep = keep & ((v_load_expand(k.flag + p + s) & v_setall_u16(kMarked)) == v_setzero_u16());
            alignas(16) uint16_t idx[8];
            // Rejected lanes still perform a table read, so their index is held at limit - 1. With
            // a limit of 150, a difference of 300 reads entry 149, and the mask then turns that
            // weight into 0.
            v_store_aligned(idx, v_min(diff, v_setall_u16(static_cast<uint16_t>(k.limit - 1))));
            alignas(16) uint32_t t[8];
            for (int j = 0; j < 8; ++j) t[j] = k.table[idx[j]];
            v_int32x4 keep0, keep1;  // sign extension turns 0xFFFF into an all-ones 32-bit mask
            v_expand(v_reinterpret_as_s16(keep), keep0, keep1);
            v_uint32x4 val0, val1;
            v_expand(VecU16::Load(k.src + p + s), val0, val1);
            const v_uint32x4 w[2] = {v_load_aligned(t) & v_reinterpret_as_u32(keep0),
                                     v_load_aligned(t + 4) & v_reinterpret_as_u32(keep1)};
            const v_uint32x4 vals[2] = {val0, val1};
            for (int hh = 0; hh < 2; ++hh) {
                sum[hh] = sum[hh] + w[hh];
                maxW[hh] = v_max(maxW[hh], w[hh]);
                // Each product is converted and added in the same order as in the scalar form, so
                // both forms round alike and give the same pixel.
                v[hh] = v[hh] + v_cvt_f32(v_reinterpret_as_s32(w[hh] * vals[hh]));
            }
        }
        alignas(16) uint32_t su[8], mx[8];
        alignas(16) float fv[8];
        for (int hh = 0; hh < 2; ++hh) {
            v_store_aligned(su + 4 * hh, sum[hh]);
            v_store_aligned(mx + 4 * hh, maxW[hh]);
            v_store_aligned(fv + 4 * hh, v[hh]);
        }
        for (int j = 0; j < 8; ++j) k.Finish(p + j, d + j, su[j], mx[j], fv[j]);
    }
};

// Advances in whole steps of the lane width and returns the first column not done. For 21 columns
// the vector form stops at 16 and the scalar form takes the remaining 5.
template <class L>
int NlmSpan(const NlmKernel& k, int s, int d, int x, int n) {
    for (; x + L::kWidth <= n; x += L::kWidth) L::Pixel(k, s + x, d + x);
    return x;
}

}  // namespace

// The kernel reads the source and writes only to the low and weight planes, so rows do not disturb
// each other and can be shared among a team. The image itself changes only in the last step.
void NLM_ImageNonLocalMeansDenoise(uint16_t* image, uint16_t* /*joint*/, FLAG_PIXEL* flag,
                                   NLM_INPARAS* in, int w, int h, RECT16S roi, int searchRadius,
                                   BBOOL enhance, float detailWeight, int kind, int /*jointKind*/,
                                   int level) {
    if (image == nullptr || w < 1 || h < 1 || searchRadius < 1 || level < 1 || in == nullptr) return;
    if (kind < 0 || kind >= kDenoiseKinds) return;  // no table of its own
    auto* b = static_cast<NLM_GLB_BUFFERS*>(in->pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr || b->puiIntensityGWT == nullptr ||
        b->pusLowImg == nullptr || b->pusWeightImg == nullptr || b->piSearchIndexShift == nullptr ||
        b->piSimBlkIndexShift == nullptr || Pixels(w, h) > static_cast<std::size_t>(b->iDynPixels))
        return;
    const int R = std::min(searchRadius, kNlmMaxSearchRadius);
    const NLM_GLBVAR& v = *b->pstGlbVars;
    const int idx = DEN_LevelIndex(level, kind);
    const int sigma = v.usSigmaIntensity[idx];
    const int len = std::min<int>(v.usIntensityGWTLen[idx], kNlmIntensityTableLen);
    uint32_t* table = b->puiIntensityGWT + kind * kNlmIntensityTableLen;
    NLM_UpdateGaussianIntensityWeightTable(b, table, static_cast<uint16_t>(len), sigma, kWeightZoom,
                                           kind);

    RECT16S r = GLB_GetLimitedROIRect16S(roi, w, h);
    // Keeps the region in image coordinates for the output, since r may be moved into the expanded
    // plane below.
    const RECT16S out = r;
    // The search reaches R pixels and the 3 x 3 block one more. For R = 3 the border is 4, and in
    // a 640 wide image a region ending at column 635 or earlier needs no expansion on the right.
    const int border = R + 1;
    const uint16_t* src = image;
    const uint8_t* srcFlag = flag == nullptr ? nullptr : &flag->ucFlagValue;
    int srcW = w;
    if (r.sXL - border < 0 || r.sYT - border < 0 || r.sXR + border > w - 1 ||
        r.sYB + border > h - 1) {
        auto* shared = static_cast<GLB_DYN_BUFFERS*>(in->pGlbDynBuffers);
        if (!SharedPlanesFit(shared, w, h, border)) return;
        srcW = w + 2 * border;
        IP_ExpandImageIn2Out(image, w, h, shared->pusExpandImgTemp, srcW, h + 2 * border);
        src = shared->pusExpandImgTemp;
        if (flag != nullptr) {
            IP_ExpandImageIn2Out(flag, w, h, shared->pucExpandFlagTemp, srcW, h + 2 * border);
            srcFlag = &shared->pucExpandFlagTemp->ucFlagValue;
        }
        // Pixel (0, 0) of the image lies at (border, border) in the expanded plane, so the region
        // moves by the same amount.
        GLB_ShiftRect16SIn2Out(r, border, border, &r);
    }
    int nSearch = 0, nBlock = 0;
    // Offsets are linear distances in the source plane. They must be computed after srcW is
    // settled, because expansion changes the row length.
    IF_CalcCoorShiftInFilterWin_Ellipse(b->piSearchIndexShift, &nSearch, srcW, R, R, 2 * R + 1,
                                        2 * R + 1);
    IF_CalcCoorShiftInFilterWin(b->piSimBlkIndexShift, &nBlock, srcW, 1, 1, 3, 3);
    // Differences of three sigma or more count as unlike. The table length bounds this as well:
    // sigma 5 with length 50 gives 15, sigma 50 with length 150 gives 150.
    const int limit = std::min(3 * sigma, len);
    // The number of search positions is also the divisor of the mean weight, so it must not be 0
    // when the kernel runs.
    if (nSearch < 1 || nBlock != kNlmBlockPositions) return;

    NlmKernel k{src,   srcFlag, b->piSearchIndexShift, nSearch,
                b->piSimBlkIndexShift, table, static_cast<uint16_t>(std::clamp(limit, 1, 65535)),
                b->pusLowImg, enhance == 1 ? b->pusWeightImg : nullptr};
    if (limit < 1) k.table = nullptr;  // no weights at all: every pixel keeps its value
    const int cols = out.sXR - out.sXL + 1;
    // Read once on the calling thread and captured, so that all rows of the call take the same
    // road.
    const bool oneLane = DEN_OneLane();
    // Rows in static bands; a team of one runs them inline.
    qo::lanes::ForEachRow(0, out.sYB - out.sYT, DEN_TeamSize(), [&](int y) {
        const int s = (r.sYT + y) * srcW + r.sXL;
        const int d = (out.sYT + y) * w + out.sXL;
        if (k.table == nullptr) {
            // The low plane has to be filled even when nothing is smoothed, because
            // FinishSmoothing takes the region from there.
            std::memcpy(k.low + d, image + d, sizeof(uint16_t) * cols);
            return;
        }
        const int x = oneLane ? 0 : NlmSpan<NlmVector>(k, s, d, 0, cols);
        NlmSpan<NlmScalar>(k, s, d, x, cols);
    });
    // Has to wait until the rows are finished: without expansion they read the image as their
    // source, and an early write-back would feed smoothed pixels into later searches.
    FinishSmoothing(image, b->pusLowImg, b->pusWeightImg, w, h, out, enhance, detailWeight);
}
