#include "imgproc/detail_enhance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "imgproc/image_geometry.h"
#include "imgproc/image_statistics.h"
#include "imgproc/region_rect.h"
#include "imgproc/window_walk.h"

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

}  // namespace

void IF_AdjustWeightImage(uint16_t* pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iWeightIntZoom) {
    IF_AdjustWeightImage(pusWeightImg, iWidth, iHeight, rsROIRect, iWeightIntZoom, nullptr);
}

void IF_AdjustWeightImage(uint16_t* pusWeightImg, int iWidth, int iHeight, RECT16S rsROIRect,
                          int iWeightIntZoom, const IF_ENHANCE_SCRATCH* pstScratch) {
    if (pusWeightImg == nullptr || !qo::IsFilterableImage(iWidth, iHeight)) return;
    const int Z = iWeightIntZoom;
    if (Z < 1 || Z > UINT16_MAX) return;
    const bool lent = pstScratch != nullptr && pstScratch->piWeightHist != nullptr &&
                      pstScratch->pusWeightAdjustMap != nullptr && pstScratch->iEntries >= Z + 1;
    std::unique_ptr<int[]> ownHist;
    std::unique_ptr<uint16_t[]> ownMap;
    if (!lent) {
        ownHist = qo::TryAlloc<int>(Z + 1);
        ownMap = qo::TryAlloc<uint16_t>(Z + 1);
        if (!ownHist || !ownMap) return;
    }

    const RECT16S roi = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    // A weight above Z has no bin and no map entry; it is taken as Z, which the map sends to Z.
    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        uint16_t* row = pusWeightImg + static_cast<size_t>(y) * iWidth;
        for (int x = roi.sXL; x <= roi.sXR; ++x) row[x] = static_cast<uint16_t>(std::min<int>(row[x], Z));
    }
    int* hist = lent ? pstScratch->piWeightHist : ownHist.get();
    IP_CalcHistogramOfImageROI(pusWeightImg, iWidth, iHeight, roi, hist, Z + 1, 0);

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

    uint16_t* map = lent ? pstScratch->pusWeightAdjustMap : ownMap.get();
    for (int i = 0; i < iHistBeginId; ++i) map[i] = 0;
    for (int i = iThWeightCut; i <= Z; ++i) map[i] = static_cast<uint16_t>(Z);
    for (int i = iHistBeginId; i < iThWeightCut; ++i) {
        const float x =
            (static_cast<float>(i) * fWeightLinearMapK + fWeightLinearMapB) / static_cast<float>(Z);
        // x >= 0 on this line; the guard only keeps the power away from a NaN.
        const double v = std::pow(static_cast<double>(std::max(x, 0.0f)), dWeightPowerOrder) * Z;
        map[i] = v > 65535.0 ? 65535 : static_cast<uint16_t>(v);
    }

    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        uint16_t* row = pusWeightImg + static_cast<size_t>(y) * iWidth;
        for (int x = roi.sXL; x <= roi.sXR; ++x) row[x] = map[row[x]];
    }
}

void IF_ImageEnhance(uint16_t* pusImage, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iWeightShiftLeft,
                     int iWidth, int iHeight, RECT16S rsROIRect, float fDetailWeight) {
    IF_ImageEnhance(pusImage, pusLowImg, pusWeightImg, iWeightShiftLeft, iWidth, iHeight, rsROIRect,
                    fDetailWeight, nullptr);
}

void IF_ImageEnhance(uint16_t* pusImage, uint16_t* pusLowImg, uint16_t* pusWeightImg, int iWeightShiftLeft,
                     int iWidth, int iHeight, RECT16S rsROIRect, float fDetailWeight,
                     const IF_ENHANCE_SCRATCH* pstScratch) {
    if (pusImage == nullptr || pusLowImg == nullptr || pusWeightImg == nullptr) return;
    if (!qo::IsFilterableImage(iWidth, iHeight)) return;
    // Z = 2^s must fit the 16-bit weights and their map.
    if (iWeightShiftLeft < 0 || iWeightShiftLeft > 15) return;
    const int s = iWeightShiftLeft;
    const int Z = 1 << s;
    const RECT16S roi = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    IF_AdjustWeightImage(pusWeightImg, iWidth, iHeight, roi, Z, pstScratch);

    for (int y = roi.sYT; y <= roi.sYB; ++y) {
        const size_t row = static_cast<size_t>(y) * iWidth;
        for (int x = roi.sXL; x <= roi.sXR; ++x) {
            const int I = pusImage[row + x];
            const int L = pusLowImg[row + x];
            const int w = pusWeightImg[row + x];
            if (I == L || w == Z) {
                pusImage[row + x] = static_cast<uint16_t>(L);
                continue;
            }
            const int64_t iThisDetailWeight = TruncToInt32(static_cast<float>(Z - w) * fDetailWeight);
            const int64_t iThisDetail = I - L;
            // 64-bit: the same value as the 32-bit form wherever that did not overflow.
            const int64_t v = (iThisDetailWeight * iThisDetail + (static_cast<int64_t>(L) << s)) >> s;
            pusImage[row + x] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
        }
    }
}
