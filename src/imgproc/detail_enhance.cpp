#include "imgproc/detail_enhance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imgproc/image_geometry.h"
#include "imgproc/image_statistics.h"
#include "imgproc/lane_arithmetic.h"
#include "imgproc/region_rect.h"
#include "imgproc/window_walk.h"
#include "base/simd128.h"

namespace {

// Settings of the weight adjustment.
constexpr float fThHistMaxCutRatio = 0.3f;     // of the histogram's peak count
constexpr float fThHistLowCutRatio = 0.3f;     // of the image's pixel count
constexpr float fThWeightMaxCutRatio = 0.98f;  // of the distance from the first occupied bin to the peak
// Least distance in bins from the first occupied bin to the peak and to both cuts.
constexpr uint16_t usThHistBeginMaxIdDistMin = 500;
constexpr double dWeightPowerOrder = 0.5;

// The fullest bin of iFrom .. iTo, the later one winning ties.
int PeakBin(const int* piHist, int iFrom, int iTo) {
    int iPeak = iFrom;
    for (int i = iFrom; i <= iTo; ++i)
        if (piHist[i] >= piHist[iPeak]) iPeak = i;
    return iPeak;
}

// The integer part of a float, held inside int32 (a NaN counts as 0) so the conversion is defined.
int64_t TruncToInt32(float f) {
    if (!(f == f)) return 0;
    if (f <= -2147483648.0f) return INT32_MIN;
    if (f >= 2147483647.0f) return INT32_MAX;
    return static_cast<int64_t>(f);
}

// The enhancement of one pixel with input I, low value L and adjusted weight w.
uint16_t EnhancedPixel(int I, int L, int w, int Z, int s, float fDetailWeight) {
    if (I == L || w == Z) return static_cast<uint16_t>(L);
    const int64_t iThisDetailWeight = TruncToInt32(static_cast<float>(Z - w) * fDetailWeight);
    const int64_t iThisDetail = I - L;
    // 64-bit: the same value as the 32-bit form wherever that did not overflow.
    const int64_t v = (iThisDetailWeight * iThisDetail + (static_cast<int64_t>(L) << s)) >> s;
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
}

}  // namespace

void IF_AdjustWeightImage(uint16_t* pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iWeightIntZoom) {
    IF_AdjustWeightImage(pusWeightImg, iWidth, iHeight, rsROIRect, iWeightIntZoom, nullptr);
}

namespace {

// The tables of one adjustment: the caller's when they are large enough, else owned for the call.
struct AdjustTables {
    std::unique_ptr<int[]> ownHist;
    std::unique_ptr<uint16_t[]> ownMap;
    int* hist = nullptr;
    uint16_t* map = nullptr;

    // False when tables of Z + 1 entries could not be had.
    bool Obtain(int Z, const IF_ENHANCE_SCRATCH* pstScratch) {
        if (pstScratch != nullptr && pstScratch->piWeightHist != nullptr &&
            pstScratch->pusWeightAdjustMap != nullptr && pstScratch->iEntries >= Z + 1) {
            hist = pstScratch->piWeightHist;
            map = pstScratch->pusWeightAdjustMap;
            return true;
        }
        ownHist = qo::TryAlloc<int>(Z + 1);
        ownMap = qo::TryAlloc<uint16_t>(Z + 1);
        hist = ownHist.get();
        map = ownMap.get();
        return hist != nullptr && map != nullptr;
    }
};

// Builds the adjustment's map of weights 0 .. Z (Z + 1 entries) from the histogram of the
// region's weights, a weight above Z counted as Z. The weights are only read.
void BuildWeightMap(const uint16_t* pusWeightImg, int iWidth, int iHeight, RECT16S roi, int Z, int* hist,
                    uint16_t* map) {
    // Pixels in turn go to the histogram and to 16-bit counts (in the map's storage and, for the
    // weights the library's filters give, two more on the stack; the map is built after), so
    // counts of one bin in a row do not wait on each other; the 16-bit counts are added in before
    // they could overflow.
    constexpr int kStackZ = 4096;
    alignas(16) uint16_t more[2][kStackZ + 1];
    const bool four = Z <= kStackZ;
    const int ways = four ? 4 : 2;
    std::fill_n(hist, Z + 1, 0);
    std::fill_n(map, Z + 1, uint16_t{0});
    if (four) {
        std::fill_n(more[0], Z + 1, uint16_t{0});
        std::fill_n(more[1], Z + 1, uint16_t{0});
    }
    int pending = 0;  // the most any one 16-bit count table has taken since the last flush
    const auto flush = [&] {
        for (int i = 0; i <= Z; ++i) hist[i] += map[i];
        std::fill_n(map, Z + 1, uint16_t{0});
        if (four) {
            for (int i = 0; i <= Z; ++i) hist[i] += more[0][i] + more[1][i];
            std::fill_n(more[0], Z + 1, uint16_t{0});
            std::fill_n(more[1], Z + 1, uint16_t{0});
        }
        pending = 0;
    };
    const int cols = roi.sXR - roi.sXL + 1;
    const int perRow = (cols + ways - 1) / ways;
    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        const uint16_t* row = pusWeightImg + static_cast<size_t>(y) * iWidth;
        if (pending + perRow > 65535) flush();
        int x = roi.sXL;
        if (four) {
            for (; x + 3 <= roi.sXR; x += 4) {
                ++hist[std::min<int>(row[x], Z)];
                ++map[std::min<int>(row[x + 1], Z)];
                ++more[0][std::min<int>(row[x + 2], Z)];
                ++more[1][std::min<int>(row[x + 3], Z)];
            }
        } else {
            for (; x < roi.sXR; x += 2) {
                ++hist[std::min<int>(row[x], Z)];
                ++map[std::min<int>(row[x + 1], Z)];
            }
        }
        for (; x <= roi.sXR; ++x) ++hist[std::min<int>(row[x], Z)];
        pending += perRow;
    }
    flush();

    const int iHistBeginId = IP_GetLowBeginPosOfHist(hist, Z + 1, 0);
    int iHistMaxId = PeakBin(hist, iHistBeginId, Z);
    if (iHistMaxId - iHistBeginId < usThHistBeginMaxIdDistMin)
        iHistMaxId = PeakBin(hist, std::min(iHistBeginId + usThHistBeginMaxIdDistMin, Z), Z);
    const int iHistMax = hist[iHistMaxId];

    const int iThMaxCut = static_cast<int>(fThHistMaxCutRatio * static_cast<float>(iHistMax));
    int iHistMaxCutId = iHistMaxId;
    for (int i = iHistMaxId - 1; i >= iHistBeginId; --i) {
        if (hist[i] < iThMaxCut) {
            iHistMaxCutId = i;
            break;
        }
    }
    iHistMaxCutId = std::max(iHistMaxCutId, iHistBeginId + usThHistBeginMaxIdDistMin);

    // The whole image's pixel count, whatever the region.
    const int iThLowCut =
        static_cast<int>(fThHistLowCutRatio * static_cast<float>(iWidth) * static_cast<float>(iHeight));
    const int iHistLowCutId = std::max(IP_GetLowBeginPosOfHistWin(hist, Z + 1, iHistBeginId, Z, iThLowCut),
                                       iHistBeginId + usThHistBeginMaxIdDistMin);

    const int iPeakCut =
        static_cast<int>(fThWeightMaxCutRatio * static_cast<float>(iHistMaxId - iHistBeginId) +
                         static_cast<float>(iHistBeginId));
    // At most iHistMaxId <= Z, so the map below never runs past its Z + 1 entries.
    const int iThWeightCut = std::min({iHistMaxCutId, iHistLowCutId, iPeakCut});

    float fWeightLinearMapK = 0.0f;
    float fWeightLinearMapB = 0.0f;
    IP_SolveLinearEquation_32F(static_cast<float>(iHistBeginId), 0.0f, static_cast<float>(iThWeightCut),
                               static_cast<float>(Z), &fWeightLinearMapK, &fWeightLinearMapB);

    for (int i = 0; i < iHistBeginId; ++i) map[i] = 0;
    for (int i = iThWeightCut; i <= Z; ++i) map[i] = static_cast<uint16_t>(Z);
    // For Z a power of two the square root gives the same entries as the power 0.5, though not
    // always the same double (checked over every non-negative float and every such Z): the scale
    // is exact and no integer lies between neighbouring doubles. Other Z keep the power.
    static_assert(dWeightPowerOrder == 0.5);
    const bool rootIsPower = (Z & (Z - 1)) == 0;
    for (int i = iHistBeginId; i < iThWeightCut; ++i) {
        const float x =
            (static_cast<float>(i) * fWeightLinearMapK + fWeightLinearMapB) / static_cast<float>(Z);
        // x >= 0 on this line; the guard only keeps the power away from a NaN.
        const double base = static_cast<double>(std::max(x, 0.0f));
        const double v = (rootIsPower ? std::sqrt(base) : std::pow(base, dWeightPowerOrder)) * Z;
        map[i] = v > 65535.0 ? 65535 : static_cast<uint16_t>(v);
    }
}

}  // namespace

void IF_AdjustWeightImage(uint16_t* pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iWeightIntZoom, const IF_ENHANCE_SCRATCH* pstScratch) {
    if (pusWeightImg == nullptr || !qo::IsFilterableImage(iWidth, iHeight)) return;
    const int Z = iWeightIntZoom;
    if (Z < 1 || Z > UINT16_MAX) return;
    AdjustTables t;
    if (!t.Obtain(Z, pstScratch)) return;
    const RECT16S roi = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    BuildWeightMap(pusWeightImg, iWidth, iHeight, roi, Z, t.hist, t.map);
    // A weight above Z has no bin and no map entry; it is taken as Z, which the map sends to Z.
    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        uint16_t* row = pusWeightImg + static_cast<size_t>(y) * iWidth;
        for (int x = roi.sXL; x <= roi.sXR; ++x) row[x] = t.map[std::min<int>(row[x], Z)];
    }
}

namespace {

// The enhancement's table for a weight 0 .. Z: its adjusted weight w' in the low half of an entry
// and, in the high half, the detail factor trunc((Z - w') x detail) of that weight as a 16-bit
// two's complement, 0 where w' = Z. With the factor 0 the rule below gives L, as it must for
// w' = Z; for I = L it gives L too. So every pixel takes one lookup and one formula.
struct EnhanceKernel {
    const uint16_t* low;
    uint16_t* img;
    uint16_t* weight;
    const uint32_t* entry;
    int Z;
    int shift;
    // Weights from here to Z all take the entry (Z, 0): the pixel becomes L with weight Z.
    int flatFrom;
};

uint32_t EnhanceEntry(uint16_t map, uint16_t factor) {
    return map | static_cast<uint32_t>(factor) << 16;
}

void EnhanceScalar(const EnhanceKernel& k, std::size_t p) {
    const uint32_t e = k.entry[std::min<int>(k.weight[p], k.Z)];
    k.weight[p] = static_cast<uint16_t>(e);
    const int64_t L = k.low[p];
    const int64_t v = (static_cast<int16_t>(e >> 16) * (k.img[p] - L) + (L << k.shift)) >> k.shift;
    k.img[p] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
}

// Eight pixels in 32-bit lanes: with factors of at most kMaxVectorFactor in magnitude, factor x
// (I - L) + L x 2^s stays inside int32 for s <= 12, so the arithmetic shift floors as the 64-bit
// one does; the lanes also take 2^s - factor as a signed 16-bit value.
constexpr int32_t kMaxVectorFactor = 28672;  // (2^31 - 65535 x 2^12) / 65535, rounded down
constexpr int kEnhanceChunk = 512;

// Pixels p .. p + n - 1 (n a multiple of 8, at most kEnhanceChunk): the weights' indices are
// stored and their entries looked up as plain loads (see LookUp16), then split into the adjusted
// weights (the low halves) and the factors (the high halves) and the formula runs on lanes.
void EnhanceVectorChunk(const EnhanceKernel& k, std::size_t p, int n) {
    using namespace cv;
    static_assert(std::endian::native == std::endian::little, "an entry's low half comes first");
    alignas(16) uint16_t idx[kEnhanceChunk];
    alignas(16) uint32_t e[kEnhanceChunk];
    // Indices are at most Z <= 4096: their least comes from the signed minimum.
    v_int16x8 least = v_setall_s16(INT16_MAX);
    for (int j = 0; j < n; j += 8) {
        const v_uint16x8 i = v_min(v_load(k.weight + p + j), v_setall_u16(static_cast<uint16_t>(k.Z)));
        v_store_aligned(idx + j, i);
        least = v_min(least, v_reinterpret_as_s16(i));
    }
    if (v_reduce_min(least) >= k.flatFrom) {  // a flat stretch: no lookups, no formula
        for (int j = 0; j < n; j += 8) v_store(k.weight + p + j, v_setall_u16(static_cast<uint16_t>(k.Z)));
        std::memcpy(k.img + p, k.low + p, sizeof(uint16_t) * static_cast<std::size_t>(n));
        return;
    }
    const uint32_t* __restrict entry = k.entry;
    for (int j = 0; j < n; ++j) e[j] = entry[idx[j]];
    for (int j = 0; j < n; j += 8) {
        v_uint16x8 w, f;
        v_load_deinterleave(reinterpret_cast<const uint16_t*>(e + j), w, f);
        v_store(k.weight + p + j, w);
        // The whole sum as one multiply-add of 16-bit pairs with I and L less 2^15 (their top
        // bits flipped): (f, 2^s - f) . (I - 2^15, L - 2^15) = f x (I - L) + L x 2^s - 2^(15 + s).
        // 2^s - f fits 16 bits for the factors allowed, and the sum stays inside int32. Taking
        // 2^(15 + s) off before the shift takes 2^15 off after it, so the signed saturating pack
        // clamps to 0 .. 65535 and flipping the top bit back gives the 16-bit result.
        const v_int16x8 fs = v_reinterpret_as_s16(f);
        const v_uint16x8 flip = v_setall_u16(0x8000);
        v_int16x8 fa, fb, xa, xb;
        v_zip(fs, v_setall_s16(static_cast<int16_t>(1 << k.shift)) - fs, fa, fb);
        v_zip(v_reinterpret_as_s16(v_load(k.img + p + j) ^ flip), v_reinterpret_as_s16(v_load(k.low + p + j) ^ flip),
              xa, xb);
        const v_int16x8 out = v_pack(v_dotprod(fa, xa) >> k.shift, v_dotprod(fb, xb) >> k.shift);
        v_store(k.img + p + j, v_reinterpret_as_u16(out) ^ flip);
    }
}

}  // namespace

void IF_ImageEnhance(uint16_t* pusImage, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iWeightShiftLeft,
                     int iWidth, int iHeight, RECT16S rsROIRect, float fDetailWeight) {
    IF_ImageEnhance(pusImage, pusLowImg, pusWeightImg, iWeightShiftLeft, iWidth, iHeight, rsROIRect,
                    fDetailWeight, nullptr);
}

void IF_ImageEnhance(uint16_t* pusImage, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iWeightShiftLeft,
                     int iWidth, int iHeight, RECT16S rsROIRect, float fDetailWeight,
                     const IF_ENHANCE_SCRATCH* pstScratch) {
    IF_ImageEnhance(pusImage, pusLowImg, pusWeightImg, iWeightShiftLeft, iWidth, iHeight, rsROIRect, fDetailWeight,
                    pstScratch, qo::lanes::LanePath::kVector);
}

void IF_ImageEnhance(uint16_t* pusImage, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iWeightShiftLeft,
                     int iWidth, int iHeight, RECT16S rsROIRect, float fDetailWeight,
                     const IF_ENHANCE_SCRATCH* pstScratch, qo::lanes::LanePath ePath) {
    if (pusImage == nullptr || pusLowImg == nullptr || pusWeightImg == nullptr) return;
    if (!qo::IsFilterableImage(iWidth, iHeight)) return;
    // Z = 2^s must fit the 16-bit weights and their map.
    if (iWeightShiftLeft < 0 || iWeightShiftLeft > 15) return;
    const int s = iWeightShiftLeft;
    const int Z = 1 << s;
    const RECT16S roi = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    AdjustTables t;
    if (!t.Obtain(Z, pstScratch)) {
        // No tables: the weights stay as they are and the formula runs on them.
        for (int y = roi.sYT; y <= roi.sYB; ++y)
            for (int x = roi.sXL; x <= roi.sXR; ++x) {
                const size_t p = static_cast<size_t>(y) * iWidth + x;
                pusImage[p] = EnhancedPixel(pusImage[p], pusLowImg[p], pusWeightImg[p], Z, s, fDetailWeight);
            }
        return;
    }
    BuildWeightMap(pusWeightImg, iWidth, iHeight, roi, Z, t.hist, t.map);

    // Factors of the adjusted weights; the vector lanes need them within kMaxVectorFactor.
    const auto factorOf = [&](int i) -> int64_t {
        const int w = t.map[i];
        return w == Z ? 0 : TruncToInt32(static_cast<float>(Z - w) * fDetailWeight);
    };
    bool packed = true;
    int64_t widest = 0;
    for (int i = 0; i <= Z; ++i) {
        const int64_t f = factorOf(i);
        widest = std::max(widest, f < 0 ? -f : f);
        packed = packed && f >= INT16_MIN && f <= INT16_MAX;
    }
    if (!packed) {
        // The histogram is spent: its Z + 1 entries take the 32-bit factors.
        for (int i = 0; i <= Z; ++i) t.hist[i] = static_cast<int32_t>(factorOf(i));
        for (int y = roi.sYT; y <= roi.sYB; ++y) {
            const size_t row = static_cast<size_t>(y) * iWidth;
            for (int x = roi.sXL; x <= roi.sXR; ++x) {
                const int i = std::min<int>(pusWeightImg[row + x], Z);
                pusWeightImg[row + x] = t.map[i];
                const int64_t L = pusLowImg[row + x];
                const int64_t v = (int64_t{t.hist[i]} * (pusImage[row + x] - L) + (L << s)) >> s;
                pusImage[row + x] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
            }
        }
        return;
    }
    // The histogram's storage takes the entries (one 32-bit entry per bin).
    static_assert(sizeof(*t.hist) == sizeof(uint32_t));
    auto* entry = reinterpret_cast<uint32_t*>(t.hist);
    for (int i = 0; i <= Z; ++i) entry[i] = EnhanceEntry(t.map[i], static_cast<uint16_t>(factorOf(i)));

    int flatFrom = Z + 1;
    while (flatFrom > 0 && entry[flatFrom - 1] == EnhanceEntry(static_cast<uint16_t>(Z), 0)) --flatFrom;
    const EnhanceKernel k{pusLowImg, pusImage, pusWeightImg, entry, Z, s, flatFrom};
    const bool vector = ePath == qo::lanes::LanePath::kVector && s <= 12 && widest <= kMaxVectorFactor &&
                        widest <= INT16_MAX - Z;
    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * iWidth;
        int x = roi.sXL;
        while (vector && x + 7 <= roi.sXR) {
            const int n = std::min(kEnhanceChunk, (roi.sXR + 1 - x) / 8 * 8);
            EnhanceVectorChunk(k, row + x, n);
            x += n;
        }
        for (; x <= roi.sXR; ++x) EnhanceScalar(k, row + x);
    }
}
