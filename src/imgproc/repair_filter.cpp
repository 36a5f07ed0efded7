#include "imgproc/repair_filter.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "imgproc/filter_window.h"
#include "imgproc/lane_arithmetic.h"
#include "imgproc/region_rect.h"
#include "base/lanes.h"
#include "base/team_size.h"
#include "imgproc/window_source.h"
#include "imgproc/window_walk.h"

namespace {

// Flag bits by value: bits 3 and 4 mean different things on the correction side and in
// post-processing, so the named bit-fields would mislead here.
constexpr uint8_t kPhSubLow31 = 0x01;
constexpr uint8_t kCorrNegative = 0x08;
constexpr uint8_t kFusionExpand = 0x10;
constexpr uint8_t kFlyPixel = 0x40;

constexpr uint8_t kFlyInvalid = kCorrNegative | kFusionExpand | kFlyPixel;
constexpr uint8_t kLowConfiInvalid = kPhSubLow31 | kFlyPixel;

struct RepairSetup {
    WindowSource src;
    RECT16S roi;  // image coordinates
    const int* off;
    int len;
};

// Common set-up of both repairs; false when the planes are to stay unchanged.
bool SetUpRepair(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag, FLAG_PIXEL* pstExpandFlag,
                 int* piCoorShift, int iWidth, int iHeight, RECT16S rsROIRect, int iRadiusW, int iRadiusH,
                 RepairSetup* pSetup) {
    if (pusImage == nullptr || pusExpandImg == nullptr || pstFlag == nullptr || pstExpandFlag == nullptr ||
        piCoorShift == nullptr)
        return false;
    // Each radius on its own: two negative radii would pass a test on their product.
    if (!qo::IsFilterableImage(iWidth, iHeight) || iRadiusW < 1 || iRadiusH < 1) return false;
    const int64_t winW = 2 * static_cast<int64_t>(iRadiusW) + 1;
    const int64_t winH = 2 * static_cast<int64_t>(iRadiusH) + 1;
    if (winW > rsROIRect.sXR - rsROIRect.sXL + 1 || winH > rsROIRect.sYB - rsROIRect.sYT + 1) return false;

    int iWinW = static_cast<int>(winW);
    int iWinH = static_cast<int>(winH);
    IF_GetLimitedFilterWinSize(&iWinW, &iWinH, kFilterWinSizeMax);
    pSetup->roi = GLB_GetLimitedROIRect16S(rsROIRect, iWidth, iHeight);
    pSetup->src = SelectWindowSource(pusImage, pusExpandImg, pstFlag, pstExpandFlag, iWidth, iHeight,
                                     pSetup->roi, iWinW, iWinH);
    int iLen = 0;
    IF_CalcCoorShiftInFilterWin_SkipCenter(piCoorShift, &iLen, pSetup->src.iWidth, iWinW >> 1, iWinH >> 1,
                                           iWinW, iWinH);
    pSetup->off = piCoorShift;
    pSetup->len = iLen;
    return true;
}

// Where the source is the image's own flag plane, a thread may set the fly bit of a pixel while
// another reads that byte as a neighbour; the reader finds it invalid either way, but the accesses are
// made atomic (relaxed, plain byte moves) so that this is not a data race.
uint8_t LoadFlag(const uint8_t* p) {
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(p)).load(std::memory_order_relaxed);
}

// First column x' in x .. right edge of the region in row y whose source flag has any of `bits`,
// or one past the edge: rows where few pixels are marked are crossed 16 flags at a time.
int NextMarked(const RepairSetup& k, int x, int y, uint8_t bits) {
    if (x > k.roi.sXR) return x;
    return x + qo::lanes::FirstWithAnyBit(k.src.pucFlag + k.src.Index(x, y), k.roi.sXR + 1 - x, bits);
}

// Rows in static bands; a team of one runs them inline.
template <class RowFn>
void ForEachRegionRow(const RECT16S& roi, int iTeamSize, RowFn fn) {
    qo::lanes::ForEachRow(roi.sYT, roi.sYB, iTeamSize, fn);
}

}  // namespace

void IF_ImageMaxFilter16US_RepairFlyPoint(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                          FLAG_PIXEL* pstExpandFlag, int* piFilterWinNearCoorShift,
                                          int iWidth, int iHeight, RECT16S rsROIRect, int iFilterRadiusW,
                                          int iFilterRadiusH, int iTeamSize) {
    RepairSetup k;
    if (!SetUpRepair(pusImage, pusExpandImg, pstFlag, pstExpandFlag, piFilterWinNearCoorShift, iWidth,
                     iHeight, rsROIRect, iFilterRadiusW, iFilterRadiusH, &k))
        return;
    uint8_t* flagOut = &pstFlag->ucFlagValue;
    // A pixel being repaired carries 0x10, so it is never a valid neighbour: no result enters
    // another pixel's window, whatever the order of pixels and threads.
    ForEachRegionRow(k.roi, iTeamSize, [&](int y) {
        // Only this thread writes the flags of row y, so its own row is scanned with plain loads.
        for (int x = NextMarked(k, k.roi.sXL, y, kFusionExpand); x <= k.roi.sXR;
             x = NextMarked(k, x + 1, y, kFusionExpand)) {
            const int s = k.src.Index(x, y);
            int count = 0;
            uint16_t usMaxData = 0;
            uint16_t usMinData = UINT16_MAX;
            for (int m = 0; m < k.len; ++m) {
                const int q = s + k.off[m];
                if (LoadFlag(k.src.pucFlag + q) & kFlyInvalid) continue;
                const uint16_t v = k.src.pusImage[q];
                if (v > usMaxData) usMaxData = v;
                if (v < usMinData) usMinData = v;
                ++count;
            }
            const int d = y * iWidth + x;
            if (count == 0) {
                std::atomic_ref<uint8_t> own(flagOut[d]);
                own.store(own.load(std::memory_order_relaxed) | kFlyPixel, std::memory_order_relaxed);
                continue;
            }
            const int v = k.src.pusImage[s];
            pusImage[d] = std::abs(v - usMaxData) < std::abs(v - usMinData) ? usMaxData : usMinData;
        }
    });
}

void IF_ImageMaxFilter16US_RepairLowConfi(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                          FLAG_PIXEL* pstExpandFlag, uint8_t* pucConfidence,
                                          int* piFilterWinNearCoorShift, int iWidth, int iHeight,
                                          RECT16S rsROIRect, int iFilterRadiusW, int iFilterRadiusH,
                                          uint8_t ucThRepairLowConfidence, int iTeamSize) {
    if (pucConfidence == nullptr) return;
    RepairSetup k;
    if (!SetUpRepair(pusImage, pusExpandImg, pstFlag, pstExpandFlag, piFilterWinNearCoorShift, iWidth,
                     iHeight, rsROIRect, iFilterRadiusW, iFilterRadiusH, &k))
        return;
    // Flags never change here and a repaired pixel carries 0x01, so it is never read as a
    // neighbour's value.
    ForEachRegionRow(k.roi, iTeamSize, [&](int y) {
        for (int x = NextMarked(k, k.roi.sXL, y, kPhSubLow31); x <= k.roi.sXR;
             x = NextMarked(k, x + 1, y, kPhSubLow31)) {
            const int s = k.src.Index(x, y);
            uint16_t usMaxData = 0;
            for (int m = 0; m < k.len; ++m) {
                const int q = s + k.off[m];
                if (k.src.pucFlag[q] & kLowConfiInvalid) continue;
                if (k.src.pusImage[q] > usMaxData) usMaxData = k.src.pusImage[q];
            }
            if (usMaxData == 0) continue;
            const int d = y * iWidth + x;
            pusImage[d] = usMaxData;
            pucConfidence[d] = ucThRepairLowConfidence;
        }
    });
}

void IF_ImageMaxFilter16US_RepairFlyPoint(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                          FLAG_PIXEL* pstExpandFlag, int* piFilterWinNearCoorShift,
                                          int iWidth, int iHeight, RECT16S rsROIRect, int iFilterRadiusW,
                                          int iFilterRadiusH) {
    IF_ImageMaxFilter16US_RepairFlyPoint(pusImage, pusExpandImg, pstFlag, pstExpandFlag,
                                         piFilterWinNearCoorShift, iWidth, iHeight, rsROIRect, iFilterRadiusW,
                                         iFilterRadiusH, qo::TeamSize());
}

void IF_ImageMaxFilter16US_RepairLowConfi(uint16_t* pusImage, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                          FLAG_PIXEL* pstExpandFlag, uint8_t* pucConfidence,
                                          int* piFilterWinNearCoorShift, int iWidth, int iHeight,
                                          RECT16S rsROIRect, int iFilterRadiusW, int iFilterRadiusH,
                                          uint8_t ucThRepairLowConfidence) {
    IF_ImageMaxFilter16US_RepairLowConfi(pusImage, pusExpandImg, pstFlag, pstExpandFlag, pucConfidence,
                                         piFilterWinNearCoorShift, iWidth, iHeight, rsROIRect, iFilterRadiusW,
                                         iFilterRadiusH, ucThRepairLowConfidence, qo::TeamSize());
}
