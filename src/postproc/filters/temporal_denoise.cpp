#include "temporal_denoise.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imgproc/mean_filter.h"
#include "imgproc/region_rect.h"
#include "base/lanes.h"
#include "base/simd128.h"
#include "imgproc/sort_kernels.h"
#include "base/team_size.h"
#include "local_base.h"
#include "pixel_lanes.h"

using namespace NAMESPACE_PP;
using namespace pp_lanes;

namespace NAMESPACE_PP {

namespace {
thread_local int tDenoiseTeam = 0;
thread_local bool tOneLane = false;
}  // namespace

bool DEN_OneLane() noexcept {
    return tOneLane;
}

void DEN_SetOneLaneForThisThread(bool bOneLane) noexcept {
    tOneLane = bOneLane;
}

int DEN_TeamSize() noexcept {
    return tDenoiseTeam >= 1 ? tDenoiseTeam : qo::TeamSize();
}

void DEN_SetTeamSizeForThisThread(int iTeam) noexcept {
    tDenoiseTeam = iTeam < 1 ? 0 : iTeam;
}

}  // namespace NAMESPACE_PP

namespace {

constexpr int kWeightZoom = 4096;  // 12 fraction bits
constexpr int kWeightShift = 12;

// Per-level tables, level-major, kinds depth / amplitude / gray.
constexpr uint16_t kFirSigma[kDenoiseTableLen] = {200, 1, 1, 400, 2, 2, 600, 3, 3,
                                                  800, 8, 8, 1000, 20, 20};
constexpr uint16_t kFirTableLen[kDenoiseTableLen] = {800, 5, 5, 600, 8, 8, 500, 12, 12,
                                                     500, 30, 30, 500, 70, 70};
constexpr uint16_t kFirThMotionMin[kDenoiseKinds] = {800, 8, 24};
constexpr uint16_t kMfThMotionMin[kDenoiseTableLen] = {20, 8, 24, 50, 8, 24, 100, 8, 24,
                                                       200, 8, 48, 10000, 8, 64};
constexpr uint8_t kMfCacheFrames[kDenoiseTableLen] = {3, 3, 3, 5, 5, 5, 7, 7, 7,
                                                      9, 9, 9, 10, 10, 10};

std::size_t Pixels(int w, int h) {
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
}

// body(i) for i in [0, count) in static bands over the team; a team of one runs them inline.
template <class Body>
void ForEachIn(int count, int team, Body&& body) {
    qo::lanes::ForEach(count, team, body, 1);
}

// The region the temporal filters work on: at least 3 x 3 as passed (else nothing is done), then
// the whole image when it is not inside the image or all zeros. Corners come ordered from the
// frame road; a region with swapped corners is smaller than 3 x 3 here and does nothing.
bool TemporalRegion(RECT16S roi, int w, int h, RECT16S* out) {
    if (roi.sXR - roi.sXL <= 1 || roi.sYB - roi.sYT <= 1) return false;
    *out = GLB_GetLimitedROIRect16S(roi, w, h);
    return true;
}

// Work planes the 3 x 3 mean of the differences needs from the shared record.
uint16_t* MeanFilterCopyPlane(const GLB_DYN_BUFFERS* shared, int w, int h) {
    if (shared == nullptr || shared->pusExpandImgTemp == nullptr) return nullptr;
    const std::size_t need = sizeof(uint16_t) * static_cast<std::size_t>(w + 2) * (h + 2);
    return shared->stBytes.pusExpandImgTemp >= need ? shared->pusExpandImgTemp : nullptr;
}

// D = |a - b| over the whole image, then its 3 x 3 mean over the region.
void LocalDifference(const uint16_t* a, const uint16_t* b, uint16_t* diff, int w, int h,
                     RECT16S region, uint16_t* copy, uint16_t** rows, uint32_t* colSums) {
    const int n = static_cast<int>(Pixels(w, h));
    const int team = DEN_TeamSize();
    const int blocks = DEN_OneLane() ? 0 : n / 8;
    ForEachIn(blocks, team, [&](int k) { AbsDiffSpan<VecU16>(a, b, diff, 8 * k, 8 * k + 8); });
    AbsDiffSpan<U16>(a, b, diff, 8 * blocks, n);
    IF_SubImgMeanFilter(diff, copy, rows, colSums, w, h, region, nullptr);
}

// ---- Blend kernel ---------------------------------------------------------------------------

// new = (history x w + current x (4096 - w)) >> 12 with w = table[D], for D not 0 and below the
// table length and (with a skip value) current below it; other pixels keep the current value.
struct GaussBlend {
    const uint16_t* table;
    int len;   // 1 .. kFirWeightTableLen
    int skip;  // < 0: every pixel
    // The one weight of a table whose entries are all alike, else -1. Entries are capped at the
    // history's weight, and where every one meets the cap (the depth's default tables do) the
    // vector runs need no lookup.
    int uniform = -1;

    static int UniformWeight(const uint16_t* table, int len) {
        return std::all_of(table, table + len, [&](uint16_t w) { return w == table[0]; }) ? table[0] : -1;
    }

    template <class V>
    V operator()(V cur, V hist, V d) const {
        V take = AndMask(NotZero(d), Less(d, Splat<V>(static_cast<uint16_t>(len))));
        if (skip >= 0 && skip <= 65535) take = AndMask(take, Less(cur, Splat<V>(skip)));
        if (!Any(take)) return cur;  // still and moving areas need no weights
        return Select(take, MixByWeight(hist, cur, Gather(table, d, static_cast<uint16_t>(len - 1))), cur);
    }

    // Mix12 of the lanes in 16-bit arithmetic: with P = a w + b (4096 - w) split into its high and
    // low 16 bits (the low halves of the two products added with their carry), P >> 12 is
    // (high << 4) | (low >> 12); P < 2^28, so the high half stays below 2^12.
    static uint16_t MixByWeight(uint16_t a, uint16_t b, uint16_t w) { return Mix12(a, b, w); }
    static cv::v_uint16x8 MixByWeight(cv::v_uint16x8 a, cv::v_uint16x8 b, cv::v_uint16x8 w) {
        using namespace cv;
        const v_uint16x8 wc = v_sub_wrap(v_setall_u16(4096), w);
        const v_uint16x8 la = v_mul_wrap(a, w), lb = v_mul_wrap(b, wc);
        const v_uint16x8 low = v_add_wrap(la, lb);
        const v_uint16x8 carry = low < la;  // all ones where the low halves overflowed
        const v_uint16x8 high = v_sub_wrap(v_add_wrap(v_mul_hi(a, w), v_mul_hi(b, wc)), carry);
        return (high << 4) | (low >> 12);
    }
};

template <class L, class Op>
int BlendSpan(const Op& op, uint16_t* img, const uint16_t* ref, const uint16_t* d, int x, int end) {
    for (; x + L::kWidth <= end; x += L::kWidth)
        L::Store(img + x, op(L::Load(img + x), L::Load(ref + x), L::Load(d + x)));
    return x;
}

// Applies op to the region's rows (vector runs from the left column, then the one-pixel tail).
template <class Op>
void BlendRegion(const Op& op, uint16_t* img, const uint16_t* ref, const uint16_t* d, int w,
                 RECT16S r) {
    const int team = DEN_TeamSize();
    const bool oneLane = DEN_OneLane();
    qo::lanes::ForEachRow(r.sYT, r.sYB, team, [&](int y) {
        const std::size_t o = static_cast<std::size_t>(y) * w;
        const int x =
            oneLane ? r.sXL : BlendSpan<VecU16>(op, img + o, ref + o, d + o, r.sXL, r.sXR + 1);
        BlendSpan<U16>(op, img + o, ref + o, d + o, x, r.sXR + 1);
    });
}

// ---- Blend with the local difference held to 16 bits ------------------------------------------
//
// The blend takes a pixel only where the 3 x 3 mean of |image - history| lies below the table's
// length. Differences held at kHeldDiff let the nine of a window add up inside 16 bits
// (9 x 7281 = 65529): a window that holds a held difference sums to at least 7281 with or
// without holding, so its mean is at least 809 either way, and for tables no longer than that
// such a pixel is left alone in both. Every other window is summed exactly, and s / 9 is the
// rounded-down mean the running 3 x 3 filter gives. The history takes the result in the same
// pass, so no copy of the frame follows.
constexpr uint16_t kHeldDiff = 7281;
constexpr int kHeldTableLenMax = kHeldDiff / 9;

inline uint16_t HeldAbsDiff(uint16_t a, uint16_t b) {
    return std::min(AbsDiff(a, b), kHeldDiff);
}
inline cv::v_uint16x8 HeldAbsDiff(cv::v_uint16x8 a, cv::v_uint16x8 b) {
    return cv::v_min(AbsDiff(a, b), cv::v_setall_u16(kHeldDiff));
}

// s / 9 for any 16-bit s: 58255 / 2^19 exceeds 1/9 by less than 1 / (9 x 65536).
inline uint16_t DivideBy9(uint16_t s) {
    return static_cast<uint16_t>(s / 9);
}
inline cv::v_uint16x8 DivideBy9(cv::v_uint16x8 s) {
    return cv::v_mul_hi(s, cv::v_setall_u16(58255)) >> 3;
}

template <class L>
int HeldDiffSpan(const uint16_t* a, const uint16_t* b, uint16_t* out, int x, int end) {
    for (; x + L::kWidth <= end; x += L::kWidth)
        L::Store(out + x, HeldAbsDiff(L::Load(a + x), L::Load(b + x)));
    return x;
}

// Three rows of held differences around the row blended.
struct HeldRows {
    const uint16_t* up;
    const uint16_t* mid;
    const uint16_t* down;

    // Sum of the window's column c, the caller making sure c is inside the row.
    template <class L>
    typename L::V Column(int c) const {
        return AddSat(AddSat(L::Load(up + c), L::Load(mid + c)), L::Load(down + c));
    }
};

// Blends x .. end - 1 (columns x - 1 and end inside the row) as long as a whole lane fits,
// writing the result to the image and the history; returns where it stopped.
template <class L>
int HeldBlendSpan(const GaussBlend& op, const HeldRows& d, uint16_t* img, uint16_t* hist, int x, int end) {
    for (; x + L::kWidth <= end; x += L::kWidth) {
        const typename L::V s = AddSat(AddSat(d.Column<L>(x - 1), d.Column<L>(x)), d.Column<L>(x + 1));
        const typename L::V out = op(L::Load(img + x), L::Load(hist + x), DivideBy9(s));
        L::Store(img + x, out);
        L::Store(hist + x, out);
    }
    return x;
}

// How the vector runs weigh history against the current frame: a weight looked up per pixel, one
// weight for every pixel, or the one weight of half the scale.
enum class HeldMix { kTable, kUniform, kHalf };

// The vector runs of HeldBlendSpan. A mean is at most 7281 and the table no longer than 809, so
// the tests on the mean run on signed lanes (one instruction each in the base set where the
// unsigned forms take two or three); a run's outer window columns are shifted in from the column
// sums of its neighbours, so each column is summed once.
template <HeldMix kMix>
int HeldBlendVector(const GaussBlend& op, const HeldRows& d, uint16_t* img, uint16_t* hist, int x, int end) {
    using namespace cv;
    if (x + 8 > end) return x;
    const v_int16x8 zero = v_setzero_s16(), len = v_setall_s16(static_cast<int16_t>(op.len));
    const bool skip = op.skip >= 0 && op.skip <= 65535;
    const v_uint16x8 skipAt = v_setall_u16(static_cast<uint16_t>(skip ? op.skip : 0));
    v_uint16x8 left = d.Column<VecU16>(x - 1), mid = d.Column<VecU16>(x);
    for (; x + 8 <= end; x += 8) {
        // Columns x + 8 .. x + 15 exist when x + 15 <= end (column end is inside the row).
        const bool next = x + 16 <= end + 1;
        const v_uint16x8 after = next ? d.Column<VecU16>(x + 8) : mid;
        const v_uint16x8 right = next ? v_extract<1>(mid, after) : d.Column<VecU16>(x + 1);
        const v_int16x8 mean = v_reinterpret_as_s16(DivideBy9(left + mid + right));
        left = v_extract<7>(mid, after);
        mid = after;
        const v_uint16x8 cur = v_load(img + x);
        v_uint16x8 take = v_reinterpret_as_u16((mean > zero) & (mean < len));
        if (skip) take = take & (cur < skipAt);
        v_uint16x8 out = cur;
        if (v_check_any(take)) {
            const v_uint16x8 past = v_load(hist + x);
            if constexpr (kMix == HeldMix::kHalf) {
                // (h x 2048 + c x 2048) >> 12 is the mean of h and c rounded down, and
                // (h & c) + ((h ^ c) >> 1) is that mean without leaving 16 bits.
                out = v_select(take, (past & cur) + ((past ^ cur) >> 1), cur);
            } else {
                // A weight of 0 gives the current value back ((c x 4096) >> 12 = c), so
                // clearing the weights of the lanes not taken does the select.
                const v_uint16x8 w = kMix == HeldMix::kUniform
                                         ? v_setall_u16(static_cast<uint16_t>(op.uniform))
                                         : Gather(op.table, v_reinterpret_as_u16(mean), static_cast<uint16_t>(op.len - 1));
                out = GaussBlend::MixByWeight(past, cur, w & take);
            }
        }
        v_store(img + x, out);
        v_store(hist + x, out);
    }
    return x;
}

// One pixel at the image's left or right edge, its missing column replicated.
void HeldBlendEdge(const GaussBlend& op, const HeldRows& d, uint16_t* img, uint16_t* hist, int x, int w) {
    int s = 0;
    for (int c : {std::max(x - 1, 0), x, std::min(x + 1, w - 1)}) s += d.Column<U16>(c);
    const uint16_t out = op(img[x], hist[x], DivideBy9(static_cast<uint16_t>(s)));
    img[x] = hist[x] = out;
}

void HeldBlend(const GaussBlend& op, uint16_t* img, uint16_t* hist, uint16_t* diff, int w, int h,
               RECT16S r) {
    const int n = static_cast<int>(Pixels(w, h));
    const int team = DEN_TeamSize();
    const bool oneLane = DEN_OneLane();
    const int blocks = oneLane ? 0 : n / 8;
    ForEachIn(blocks, team, [&](int k) { HeldDiffSpan<VecU16>(img, hist, diff, 8 * k, 8 * k + 8); });
    HeldDiffSpan<U16>(img, hist, diff, 8 * blocks, n);

    const std::size_t rowBytes = sizeof(uint16_t) * static_cast<std::size_t>(w);
    ForEachIn(h, team, [&](int y) {
        const std::size_t o = static_cast<std::size_t>(y) * w;
        uint16_t* im = img + o;
        uint16_t* hi = hist + o;
        if (y < r.sYT || y > r.sYB) {
            std::memcpy(hi, im, rowBytes);
            return;
        }
        const HeldRows d{diff + static_cast<std::size_t>(std::max(y - 1, 0)) * w, diff + o,
                         diff + static_cast<std::size_t>(std::min(y + 1, h - 1)) * w};
        // Columns 0 and w - 1 lack a neighbour; the rest read both.
        const int xl = std::max<int>(r.sXL, 1), xr = std::min<int>(r.sXR, w - 2);
        if (r.sXL == 0) HeldBlendEdge(op, d, im, hi, 0, w);
        const int x = oneLane                            ? xl
                      : op.uniform == kWeightZoom / 2 ? HeldBlendVector<HeldMix::kHalf>(op, d, im, hi, xl, xr + 1)
                      : op.uniform >= 0               ? HeldBlendVector<HeldMix::kUniform>(op, d, im, hi, xl, xr + 1)
                                                      : HeldBlendVector<HeldMix::kTable>(op, d, im, hi, xl, xr + 1);
        HeldBlendSpan<U16>(op, d, im, hi, x, xr + 1);
        if (r.sXR == w - 1) HeldBlendEdge(op, d, im, hi, w - 1, w);
        std::memcpy(hi, im, sizeof(uint16_t) * r.sXL);
        std::memcpy(hi + r.sXR + 1, im + r.sXR + 1, sizeof(uint16_t) * (w - 1 - r.sXR));
    });
}

// A kind's motion-selected median: the median where D is not 0 and at most th.
struct TakeMedianNear {
    uint16_t th;
    int skip;
    template <class V>
    V operator()(V cur, V median, V d) const {
        V take = AndMask(NotZero(d), LessEq(d, Splat<V>(th)));
        if (skip >= 0 && skip <= 65535) take = AndMask(take, Less(cur, Splat<V>(skip)));
        return Select(take, median, cur);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recursive blend: life cycle

void* FIR_AllocateFixGlbBuffers() {
    return den_detail::AllocateBlock<FIR_GLB_BUFFERS, FIR_GLBVAR>();
}

void FIR_InitGlbVars(void* block) {
    auto* b = static_cast<FIR_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    FIR_GLBVAR& v = *b->pstGlbVars;
    v = FIR_GLBVAR{};
    v.ucFIRWeightMethod = 1;
    v.bEnableFIRDistWeight = 1;
    v.fFIRWeightHistory = 0.5f;
    v.bEnableFIRMotionWeight = 1;
    std::copy(std::begin(kFirThMotionMin), std::end(kFirThMotionMin), v.usFIRThMotionMin);
    std::copy(std::begin(kFirSigma), std::end(kFirSigma), v.usSigmaIntensity);
    std::copy(std::begin(kFirTableLen), std::end(kFirTableLen), v.usIntensityGWTLen);
    std::fill(std::begin(v.ucGaussWeightPowerOrder), std::end(v.ucGaussWeightPowerOrder), 1);
}

bool FIR_AllocateDynGlbBuffers(void* block, int w, int h, GLB_DYN_BUFFERS*) {
    auto* b = static_cast<FIR_GLB_BUFFERS*>(block);
    if (b == nullptr || w < 1 || h < 1) return false;
    const std::size_t n = Pixels(w, h);
    bool ok = true;
    const auto obtain = [&](auto*& p, std::size_t bytes) { den_detail::Obtain(b, p, bytes, ok); };
    obtain(b->pusHistoryImage, sizeof(uint16_t) * kDenoiseKinds * n);
    obtain(b->pusDiffImgSub, sizeof(uint16_t) * n);
    obtain(b->pusIntensityGWT, sizeof(uint16_t) * kDenoiseKinds * kFirWeightTableLen);
    obtain(b->pusRowCache, sizeof(uint16_t*) * 3);
    obtain(b->puiEachColSum, sizeof(uint32_t) * (static_cast<std::size_t>(w) + 2));
    b->iDynPixels = ok ? static_cast<int>(n) : 0;
    return ok;
}

void FIR_ClearInitFlags(void* block) {
    auto* b = static_cast<FIR_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    std::fill(std::begin(b->pstGlbVars->bHasInitOnce), std::end(b->pstGlbVars->bHasInitOnce), 0);
    std::fill(std::begin(b->pstGlbVars->bHasCreateIntensityGWT),
              std::end(b->pstGlbVars->bHasCreateIntensityGWT), 0);
}

void FIR_ReleaseDynBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    auto* b = static_cast<FIR_GLB_BUFFERS*>(*pp);
    PP_Free(b->pusHistoryImage);
    PP_Free(b->pusDiffImgSub);
    PP_Free(b->pusIntensityGWT);
    PP_Free(b->pusRowCache);
    PP_Free(b->puiEachColSum);
    b->uiDynBufferBytes = 0;
    b->iDynPixels = 0;
}

void FIR_ReleaseGlbBuffers(void** pp) {
    den_detail::ReleaseBlock<FIR_GLB_BUFFERS>(pp, FIR_ReleaseDynBuffers);
}

const Module_Operations kFirModule = {
    .AllocateFixGlbBuffers = FIR_AllocateFixGlbBuffers,
    .InitGlbVars = FIR_InitGlbVars,
    .AllocateDynGlbBuffers = FIR_AllocateDynGlbBuffers,
    .ResetBeforeAllocation = FIR_ClearInitFlags,
    .ReleaseDynBuffers = FIR_ReleaseDynBuffers,
    .ReleaseGlbBuffers = FIR_ReleaseGlbBuffers,
};

// ---------------------------------------------------------------------------------------------
// Recursive blend: tables and filters

void FIR_CalcGaussianWeightTable(void* block, uint16_t* table, int len, int sigma, int zoom,
                                 int order) {
    auto* b = static_cast<FIR_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr || table == nullptr || len < 1) return;
    // 2 sigma^2 in integers (64-bit: sigma is a 16-bit table value), the sum in single precision.
    const float twoSigma2 = static_cast<float>(2LL * sigma * sigma) + 1e-6f;
    const double p = -1.0 / twoSigma2;
    const int wmax = static_cast<int>(zoom * b->pstGlbVars->fFIRWeightHistory);
    ForEachIn(len, DEN_TeamSize(), [&](int d) {
        const double e = std::exp(p * static_cast<double>(d) * d);
        const double w = std::pow(2.0 * e / (e + 1.0), order) * zoom + 0.5;
        table[d] = static_cast<uint16_t>(std::clamp(static_cast<long long>(w), 0LL,
                                                    static_cast<long long>(std::max(wmax, 0))));
    });
}

void FIR_UpdateGaussianWeightTable(void* block, uint16_t* table, uint16_t len, int sigma, int zoom,
                                   int order, int kind) {
    auto* b = static_cast<FIR_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr || kind < 0 || kind >= kDenoiseKinds) return;
    FIR_GLBVAR& v = *b->pstGlbVars;
    if (v.bHasCreateIntensityGWT[kind] == 1 && v.usSigmaIntensity_PreFrm[kind] == sigma &&
        v.usIntensityGWTLen_PreFrm[kind] == len && v.ucGaussWeightPowerOrder_PreFrm[kind] == order)
        return;
    FIR_CalcGaussianWeightTable(block, table, len, sigma, zoom, order);
    v.bHasCreateIntensityGWT[kind] = 1;
    v.usSigmaIntensity_PreFrm[kind] = static_cast<uint16_t>(sigma);
    v.usIntensityGWTLen_PreFrm[kind] = len;
    v.ucGaussWeightPowerOrder_PreFrm[kind] = static_cast<uint8_t>(order);
}

void FIR_InitOnce(void* block, const uint16_t* image, int len, int kind) {
    auto* b = static_cast<FIR_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pusHistoryImage == nullptr ||
        image == nullptr || kind < 0 || kind >= kDenoiseKinds || len < 1 || len > b->iDynPixels)
        return;
    if (b->pstGlbVars->bHasInitOnce[kind] == 1) return;
    std::memcpy(b->pusHistoryImage + static_cast<std::size_t>(kind) * b->iDynPixels, image,
                sizeof(uint16_t) * len);
    b->pstGlbVars->bHasInitOnce[kind] = 1;
}

namespace {

// The FIR block ready for a frame of w x h, or null.
FIR_GLB_BUFFERS* UsableFir(const FIR_INPARAS* in, int w, int h) {
    if (in == nullptr) return nullptr;
    auto* b = static_cast<FIR_GLB_BUFFERS*>(in->pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pusHistoryImage == nullptr ||
        b->pusDiffImgSub == nullptr || b->pusIntensityGWT == nullptr ||
        b->pusRowCache == nullptr || b->puiEachColSum == nullptr)
        return nullptr;
    // Planes are made for the init size; a larger frame would be read past them.
    if (Pixels(w, h) > static_cast<std::size_t>(b->iDynPixels)) return nullptr;
    return b;
}

}  // namespace

void FIR_ImageFiniteImpulseReponseFilter_Gauss(uint16_t* image, FIR_INPARAS* in, int w, int h,
                                               RECT16S roi, int kind, int level, int skip) {
    if (image == nullptr || w < 1 || h < 1 || in == nullptr || level < 1 || kind < 0 ||
        kind >= kDenoiseKinds)
        return;
    RECT16S region;
    if (!TemporalRegion(roi, w, h, &region)) return;
    FIR_GLB_BUFFERS* b = UsableFir(in, w, h);
    uint16_t* copy = MeanFilterCopyPlane(static_cast<GLB_DYN_BUFFERS*>(in->pGlbDynBuffers), w, h);
    if (b == nullptr || copy == nullptr) return;
    FIR_GLBVAR& v = *b->pstGlbVars;

    const int idx = DEN_LevelIndex(level, kind);
    const int len = std::clamp<int>(v.usIntensityGWTLen[idx], 1, kFirWeightTableLen);
    uint16_t* table = b->pusIntensityGWT + kind * kFirWeightTableLen;
    FIR_UpdateGaussianWeightTable(b, table, static_cast<uint16_t>(len), v.usSigmaIntensity[idx],
                                  kWeightZoom, v.ucGaussWeightPowerOrder[idx], kind);
    const int n = w * h;
    FIR_InitOnce(b, image, n, kind);
    uint16_t* history = b->pusHistoryImage + static_cast<std::size_t>(kind) * b->iDynPixels;
    const GaussBlend op{table, len, skip, GaussBlend::UniformWeight(table, len)};
    // The running filter leaves a region narrower or lower than 3 pixels (possible when a region
    // outside the image fell back to a tiny image) with the raw differences: that stays its own.
    const bool filtered = region.sXR - region.sXL >= 2 && region.sYB - region.sYT >= 2 &&
                          w <= INT16_MAX && h <= INT16_MAX;
    if (len <= kHeldTableLenMax && filtered) {
        HeldBlend(op, image, history, b->pusDiffImgSub, w, h, region);
        return;
    }
    LocalDifference(image, history, b->pusDiffImgSub, w, h, region, copy, b->pusRowCache,
                    b->puiEachColSum);
    BlendRegion(op, image, history, b->pusDiffImgSub, w, region);
    std::memcpy(history, image, sizeof(uint16_t) * n);
}

void FIR_ImageFiniteImpulseReponseFilter_Simple(uint16_t* image, FIR_INPARAS* in, int w, int h,
                                                RECT16S roi, int kind, int level) {
    if (image == nullptr || w < 1 || h < 1 || in == nullptr || level < 1 || kind < 0 ||
        kind >= kDenoiseKinds)
        return;
    FIR_GLB_BUFFERS* b = UsableFir(in, w, h);
    if (b == nullptr) return;
    const FIR_GLBVAR& v = *b->pstGlbVars;
    const int hw = static_cast<int>(kWeightZoom * v.fFIRWeightHistory + 0.5f);
    const int th = v.usFIRThMotionMin[kind];
    int k = 0, c0 = 0;
    if (th != 0) {
        const float fk = (0 - v.fFIRWeightHistory) / static_cast<float>(th);
        k = static_cast<int>(static_cast<double>(fk) * kWeightZoom + 0.5);
        c0 = static_cast<int>((0.0 - static_cast<double>(th) * fk) * kWeightZoom + 0.5);
    }
    const int n = w * h;
    FIR_InitOnce(b, image, n, kind);
    uint16_t* history = b->pusHistoryImage + static_cast<std::size_t>(kind) * b->iDynPixels;
    const RECT16S r = GLB_GetLimitedROIRect16S(roi, w, h);
    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * w + x;
            const int c = image[p], hv = history[p];
            const int diff = std::abs(c - hv);
            if (diff == 0 || diff > 1000) continue;
            int wt = hw;
            if (v.bEnableFIRMotionWeight == 1) {
                if (diff > th) continue;
                wt = std::clamp(diff * k + c0, 0, kWeightZoom);
            }
            image[p] = static_cast<uint16_t>(((kWeightZoom - wt) * c + hv * wt) >> kWeightShift);
        }
    }
    std::memcpy(history, image, sizeof(uint16_t) * n);
}

// ---------------------------------------------------------------------------------------------
// Median over cached frames: life cycle

void* MF_AllocateFixGlbBuffers() {
    return den_detail::AllocateBlock<MF_GLB_BUFFERS, MF_GLBVAR>();
}

void MF_InitGlbVars(void* block) {
    auto* b = static_cast<MF_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    MF_GLBVAR& v = *b->pstGlbVars;
    v = MF_GLBVAR{};
    std::copy(std::begin(kMfThMotionMin), std::end(kMfThMotionMin), v.usMFThMotionMin);
    std::copy(std::begin(kMfCacheFrames), std::end(kMfCacheFrames), v.ucSetCacheImgFrms);
}

bool MF_AllocateDynGlbBuffers(void* block, int w, int h, GLB_DYN_BUFFERS*) {
    auto* b = static_cast<MF_GLB_BUFFERS*>(block);
    if (b == nullptr || w < 1 || h < 1) return false;
    const std::size_t n = Pixels(w, h);
    // Room for a team of every processor: the frames may run on another thread, with a larger
    // team, than the one configuring (the runtime's worker against its caller).
    const int team = std::max(DEN_TeamSize(), omp_get_num_procs());
    bool ok = true;
    const auto obtain = [&](auto*& p, std::size_t bytes) { den_detail::Obtain(b, p, bytes, ok); };
    obtain(b->pusCacheImage, sizeof(uint16_t) * kDenoiseKinds * kMfCacheSlots * n);
    obtain(b->pusMedianImage, sizeof(uint16_t) * n);
    obtain(b->pusCacheImageAddress, sizeof(uint16_t*) * kMfCacheSlots);
    if (b->pusNearData == nullptr) b->iNearDataThreads = team;
    obtain(b->pusNearData, sizeof(uint16_t) * kMfNearDataPerThread * team);
    obtain(b->pusDiffImgSub, sizeof(uint16_t) * n);
    obtain(b->pusRowCache, sizeof(uint16_t*) * 3);
    obtain(b->puiEachColSum, sizeof(uint32_t) * (static_cast<std::size_t>(w) + 2));
    if (b->pusNearData == nullptr) b->iNearDataThreads = 0;
    b->iDynPixels = ok ? static_cast<int>(n) : 0;
    return ok;
}

void MF_ClearInitFlags(void* block) {
    auto* b = static_cast<MF_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    std::fill(std::begin(b->pstGlbVars->bHasInitOnce), std::end(b->pstGlbVars->bHasInitOnce), 0);
}

void MF_ReleaseDynBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    auto* b = static_cast<MF_GLB_BUFFERS*>(*pp);
    PP_Free(b->pusCacheImage);
    PP_Free(b->pusMedianImage);
    PP_Free(b->pusCacheImageAddress);
    PP_Free(b->pusNearData);
    PP_Free(b->pusDiffImgSub);
    PP_Free(b->pusRowCache);
    PP_Free(b->puiEachColSum);
    b->uiDynBufferBytes = 0;
    b->iDynPixels = 0;
    b->iNearDataThreads = 0;
}

void MF_ReleaseGlbBuffers(void** pp) {
    den_detail::ReleaseBlock<MF_GLB_BUFFERS>(pp, MF_ReleaseDynBuffers);
}

const Module_Operations kMfModule = {
    .AllocateFixGlbBuffers = MF_AllocateFixGlbBuffers,
    .InitGlbVars = MF_InitGlbVars,
    .AllocateDynGlbBuffers = MF_AllocateDynGlbBuffers,
    .ResetBeforeAllocation = MF_ClearInitFlags,
    .ReleaseDynBuffers = MF_ReleaseDynBuffers,
    .ReleaseGlbBuffers = MF_ReleaseGlbBuffers,
};

// ---------------------------------------------------------------------------------------------
// Median over cached frames: filters

namespace {

int MfKind(int kind) {
    return kind < 0 || kind >= kDenoiseKinds ? 0 : kind;
}

uint16_t* Slot(const MF_GLB_BUFFERS& b, int kind, int s) {
    return b.pusCacheImage + (static_cast<std::size_t>(kind) * kMfCacheSlots + s) * b.iDynPixels;
}

// Median of the gathered slots at pixel x (lane wide), using the caller's scratch.
template <class L>
int MedianSpan(const qo::MedianKernels& k, uint16_t* const* slots, int n, uint16_t* out,
               std::size_t row, int x, int end, uint16_t* buf) {
    for (; x + L::kWidth <= end; x += L::kWidth) {
        for (int j = 0; j < n; ++j) L::Store(buf + L::kWidth * j, L::Load(slots[j] + row + x));
        L::Store(out + row + x, MedianOf<L>(k, buf, n));
    }
    return x;
}

}  // namespace

void MF_InitOnce(void* block, int len, int kind, uint8_t frames) {
    auto* b = static_cast<MF_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pusCacheImage == nullptr || len < 1 ||
        len > b->iDynPixels)
        return;
    kind = MfKind(kind);
    MF_GLBVAR& v = *b->pstGlbVars;
    if (v.bHasInitOnce[kind] == 1) return;
    const int slots = std::min<int>(frames, kMfCacheSlots);
    for (int s = 0; s < slots; ++s) std::memset(Slot(*b, kind, s), 0, sizeof(uint16_t) * len);
    v.ucCurrCacheFrmIndex[kind] = 0;
    v.iHasCachedFrms[kind] = 0;
    v.bHasInitOnce[kind] = 1;
}

void MF_TemporalFilterByMedian(const uint16_t* image, uint16_t* median, MF_INPARAS* in, int w,
                               int h, RECT16S region, int kind, uint8_t frames,
                               unsigned int* succ) {
    unsigned int bits = 0;
    if (image == nullptr || median == nullptr) bits |= MF_FAIL_INVALID_INIMG;
    if (in == nullptr) bits |= MF_FAIL_INVALID_INPARA;
    auto* b = in == nullptr ? nullptr : static_cast<MF_GLB_BUFFERS*>(in->pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr) bits |= MF_FAIL_INVALID_GLBVARS_POINTER;
    if (b != nullptr && (b->pusCacheImage == nullptr || b->pusCacheImageAddress == nullptr ||
                         b->pusNearData == nullptr || b->iNearDataThreads < 1 ||
                         Pixels(w, h) > static_cast<std::size_t>(b->iDynPixels)))
        bits |= MF_FAIL_INVALID_CACHE_IMGAE_POINTER;
    const int cap = std::min<int>(frames, kMfCacheSlots);
    if (bits == 0 && cap < 1) bits |= MF_FAIL_INVALID_SET_CACHE_FRMS;
    if (bits != 0) {
        if (succ != nullptr) *succ |= bits;
        return;
    }
    kind = MfKind(kind);
    MF_GLBVAR& v = *b->pstGlbVars;
    const int len = w * h;
    // A level change without a reset keeps the ring index, which may then lie beyond the new
    // count: the frame still goes to that slot (all ten always exist) and the index wraps.
    const int cur = v.ucCurrCacheFrmIndex[kind] % kMfCacheSlots;
    std::memcpy(Slot(*b, kind, cur), image, sizeof(uint16_t) * len);
    v.ucCurrCacheFrmIndex[kind] = static_cast<uint8_t>((cur + 1) % cap);
    if (v.iHasCachedFrms[kind] < 0x7fffffff) ++v.iHasCachedFrms[kind];
    const int n = std::min(v.iHasCachedFrms[kind], cap);
    if (n < 2) {
        if (succ != nullptr) *succ |= MF_FAIL_INVALID_SET_CACHE_FRMS;
        return;
    }

    // With ten slots the one the next frame overwrites is the oldest: the median covers the
    // nine newest, through the nine-value kernel (the ten-value one would read a scratch place
    // no slot was gathered into whenever that slot is not slot 0).
    uint16_t** slots = b->pusCacheImageAddress;
    int count = 0;
    const int skipSlot = n == kMfCacheSlots ? v.ucCurrCacheFrmIndex[kind] : -1;
    for (int s = 0; s < n; ++s)
        if (s != skipSlot) slots[count++] = Slot(*b, kind, s);
    const qo::MedianKernels k = qo::SelectMedianKernels(count);

    // The median is needed wherever the 3 x 3 mean of the region reads a difference.
    RECT16S g;
    GLB_ExpandRect16SIn2Out(region, 1, 1, &g);
    g.sXL = std::max<int16_t>(g.sXL, 0);
    g.sYT = std::max<int16_t>(g.sYT, 0);
    g.sXR = static_cast<int16_t>(std::min<int>(g.sXR, w - 1));
    g.sYB = static_cast<int16_t>(std::min<int>(g.sYB, h - 1));
    const int team = std::min(DEN_TeamSize(), b->iNearDataThreads);
    const bool oneLane = DEN_OneLane();
    uint16_t* near = b->pusNearData;
    // One row with its band's slice `buf` of the scratch; rows are independent.
    const auto medianRow = [&](uint16_t* buf, int y) {
        uint16_t one[kMfCacheSlots];
        const std::size_t row = static_cast<std::size_t>(y) * w;
        // Runs of 8 start at the region's left column; the grown ring is single pixels.
        const int end = region.sXR + 1;
        const int x = oneLane ? region.sXL
                              : MedianSpan<VecU16>(k, slots, count, median, row, region.sXL, end, buf);
        MedianSpan<U16>(k, slots, count, median, row, x, end, one);
        if (g.sXL < region.sXL) MedianSpan<U16>(k, slots, count, median, row, g.sXL, region.sXL, one);
        if (g.sXR > region.sXR) MedianSpan<U16>(k, slots, count, median, row, end, g.sXR + 1, one);
    };
    qo::lanes::ForEachRowOfBand(g.sYT, g.sYB, team, [&](int band, int y) {
        medianRow(near + static_cast<std::size_t>(band) * kMfNearDataPerThread, y);
    });
}

int MF_MotionThreshold(const MF_GLBVAR& v, int level, int kind, float unit) {
    kind = MfKind(kind);
    const int th = v.usMFThMotionMin[DEN_LevelIndex(level, kind)];
    if (kind != 0) return th;
    const float q = static_cast<float>(th) / unit;
    if (!(q <= 65535.0f)) return 65535;  // also an infinite or undefined quotient
    return q < 0.0f ? 0 : static_cast<int>(q);
}

void MF_ImageMedianFilter(uint16_t* image, MF_INPARAS* in, int w, int h, RECT16S roi, int kind,
                          int level, int skip) {
    if (image == nullptr || w < 1 || h < 1 || in == nullptr || level < 1) return;
    RECT16S region;
    if (!TemporalRegion(roi, w, h, &region)) return;
    auto* b = static_cast<MF_GLB_BUFFERS*>(in->pThisGlbBuffer);
    uint16_t* copy = MeanFilterCopyPlane(static_cast<GLB_DYN_BUFFERS*>(in->pGlbDynBuffers), w, h);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pusMedianImage == nullptr ||
        b->pusDiffImgSub == nullptr || b->pusRowCache == nullptr || b->puiEachColSum == nullptr ||
        copy == nullptr || Pixels(w, h) > static_cast<std::size_t>(b->iDynPixels))
        return;
    kind = MfKind(kind);
    const MF_GLBVAR& v = *b->pstGlbVars;
    const int idx = DEN_LevelIndex(level, kind);
    const uint8_t frames = static_cast<uint8_t>(std::min<int>(v.ucSetCacheImgFrms[idx], kMfCacheSlots));
    const int th = MF_MotionThreshold(v, level, kind, in->fUnitOfDepthMM);

    MF_InitOnce(b, w * h, kind, frames);
    unsigned int status = MF_SUCCESS;
    MF_TemporalFilterByMedian(image, b->pusMedianImage, in, w, h, region, kind, frames, &status);
    if (status != MF_SUCCESS) return;
    LocalDifference(image, b->pusMedianImage, b->pusDiffImgSub, w, h, region, copy,
                    b->pusRowCache, b->puiEachColSum);
    BlendRegion(TakeMedianNear{static_cast<uint16_t>(th), skip}, image, b->pusMedianImage,
                b->pusDiffImgSub, w, region);
}
