/*
 * Cleans up a 16-bit depth image in place when a flat board fills the area around its centre.
 * WB_CorrectWBAbnormalPnts drives each frame: the image first goes through the temporal cache,
 * then a smoothed copy is used to find the board, and the repair writes to the image itself. State
 * between frames (cache position, ring of rectangles, counters) sits in the block's variables, and
 * the detected rectangle travels from step to step in the output struct. A non-zero status word
 * ends the frame early, so a frame that only fills the cache or the ring gets no repair.
 * WB_InitGlbVars and WB_AllocateDynGlbBuffers have to run before the first frame; both arm the
 * reset done by WB_InitOnce.
 */
#include "calibration_corrections/white_board.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/allocator.h"
#include "calibration_corrections/calibration_block.h"
#include "imgproc/median_filter.h"
#include "imgproc/sort_kernels.h"

namespace NAMESPACE_CORR {

namespace {

// The centre band reaches 10 pixels to each side; smaller images have no detection.
constexpr int kCentreRadius = 10;
constexpr int kMinDetectSize = 2 * kCentreRadius + 1;

WB_GLB_BUFFERS* BlockOf(const WB_INPARAS* in) {
    return in != nullptr ? static_cast<WB_GLB_BUFFERS*>(in->pThisGlbBuffer) : nullptr;
}

// Guards every walk over the block's buffers: the frame must have exactly the size they were
// allocated for. Zero sizes are refused separately, because a released block also records 0 x 0
// and would otherwise match.
bool SizeMatches(const WB_GLB_BUFFERS& b, const WB_INPARAS& in) {
    return in.usWidth > 0 && in.usHeight > 0 && b.iBufWidth == in.usWidth && b.iBufHeight == in.usHeight;
}

float Limited(float v, float low, float high) {
    if (v <= low) v = low;
    if (v > high) v = high;
    return v;
}

RECT16S Rect(int xl, int yt, int xr, int yb) {
    return RECT16S{static_cast<int16_t>(xl), static_cast<int16_t>(yt), static_cast<int16_t>(xr),
                   static_cast<int16_t>(yb)};
}

// Mean and deviation of n values from their sums; the variance of single-precision rounding
// could go below 0, so it is held at 0.
void MeanStd(double sum, double sumSq, double n, float* pfMean, float* pfStd) {
    // Needs n above 0. This is the deviation of the whole population, divided by n and not n - 1:
    // the values 2 and 4 give sum 6 and sumSq 20, so mean 3, variance (20 - 18) / 2 = 1 and
    // deviation 1.
    const double mean = sum / n;
    const double var = std::max(0.0, (sumSq - n * mean * mean) / n);
    *pfMean = static_cast<float>(mean);
    *pfStd = static_cast<float>(std::sqrt(var));
}

// Seven-wide running median of the deviations, first and last three kept.
void MedianOf7(float* pfStd, float* pfCopy, int iLen) {
    // The windows read the untouched copy, so a value already replaced does not feed the next
    // window.
    std::copy(pfStd, pfStd + iLen, pfCopy);
    if (iLen <= 6) return;
    for (int x = 0; x + 6 < iLen; ++x) {
        float win[7];
        std::copy(pfCopy + x, pfCopy + x + 7, win);
        IP_BubbleSort_FindMax_FLOAT(win, 7, 1);
        pfStd[x + 3] = win[3];
    }
}

// First failing index walking from the centre towards 0 (0 when none), and from the centre
// upwards (the centre itself when it fails, the last index when none).
void Edges(const float* mean, const float* stdev, int len, int centre, float m, float tM, float tS, int16_t* low,
           int16_t* high) {
    // Both limits are strict, so a deviation equal to tS still passes. The returned edges are the
    // failing positions themselves: with centre 50 and failures at 12, 30 and 90, low becomes 30
    // and high 90. A failing centre gives low = high = centre, which the later size test turns
    // down.
    const auto fails = [&](int i) { return stdev[i] > tS || std::fabs(mean[i] - m) > tM; };
    *low = 0;
    for (int i = centre; i >= 0; --i) {
        if (fails(i)) {
            *low = static_cast<int16_t>(i);
            break;
        }
    }
    *high = static_cast<int16_t>(len - 1);
    for (int i = centre; i < len; ++i) {
        if (fails(i)) {
            *high = static_cast<int16_t>(i);
            break;
        }
    }
}

// Forgets the tracked rectangles but leaves the depth cache alone, so a lost board costs five new
// detections and not a refill of the temporal median.
void ResetRecords(WB_GLBVAR& v) {
    v.ucCurrRecordRectIndex = 0;
    v.iHasRecordedRectFrms = 0;
    v.iContiDetectSuccFrms = 0;
    std::fill(std::begin(v.rsWBRegionRecord), std::end(v.rsWBRegionRecord), RECT16S{0, 0, 0, 0});
}

// Once the ring is full this overwrites the oldest rectangle. The frame counter goes on past
// kWbRecordRects; it serves only to tell whether the ring has been filled since the last reset.
void Record(WB_GLBVAR& v, RECT16S r) {
    v.rsWBRegionRecord[v.ucCurrRecordRectIndex % kWbRecordRects] = r;
    v.iHasRecordedRectFrms += 1;
    v.ucCurrRecordRectIndex = static_cast<uint8_t>((v.ucCurrRecordRectIndex + 1) % kWbRecordRects);
}

}  // namespace

void WB_CalcRegionStd(const uint16_t* pusImage, const WB_INPARAS* pstInParas, RECT16S r, float* pfMean,
                      float* pfStd) {
    if (pusImage == nullptr || pstInParas == nullptr || pfMean == nullptr || pfStd == nullptr) return;
    const int w = pstInParas->usWidth;
    const int h = pstInParas->usHeight;
    // The bounds test comes before the empty test, so an out-of-image rectangle leaves both
    // outputs as they were. Callers that use the result regardless preset them to 0.
    if (r.sXL < 0 || r.sXR < 0 || r.sYT < 0 || r.sYB < 0 || r.sXL >= w || r.sXR >= w || r.sYT >= h || r.sYB >= h) {
        return;
    }
    if (r.sYT > r.sYB || r.sXL > r.sXR) {
        *pfMean = 0.0f;
        *pfStd = 0.0f;
        return;
    }
    // One squared pixel can reach 65535 x 65535, about 4.29e9, which nearly fills 32 bits alone.
    // In 64 bits the sum holds for any rectangle a 16-bit image size allows.
    uint64_t sum = 0;
    uint64_t sumSq = 0;
    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            const uint64_t v = pusImage[static_cast<std::size_t>(y) * w + x];
            sum += v;
            sumSq += v * v;
        }
    }
    // Both corners belong to the rectangle, hence the + 1: columns 10 to 30 are 21 pixels.
    const double n = static_cast<double>(r.sXR - r.sXL + 1) * (r.sYB - r.sYT + 1);
    MeanStd(static_cast<double>(sum), static_cast<double>(sumSq), n, pfMean, pfStd);
}

void WB_CalcMeanAndStd(const uint16_t* pusValues, int iLen, float* pfMean, float* pfStd) {
    if (pusValues == nullptr || iLen < 1 || pfMean == nullptr || pfStd == nullptr) return;
    uint64_t sum = 0;
    uint64_t sumSq = 0;
    for (int i = 0; i < iLen; ++i) {
        sum += pusValues[i];
        sumSq += uint64_t{pusValues[i]} * pusValues[i];
    }
    MeanStd(static_cast<double>(sum), static_cast<double>(sumSq), iLen, pfMean, pfStd);
}

// The length is not compared with the allocation here, so the caller has to keep it within width x
// height. WB_FixAbnormalPnts calls it only after its size check.
void WB_ZeroAbnormalPntFlagImg(void* pThisGlbBuffer, int iLen) {
    auto* b = static_cast<WB_GLB_BUFFERS*>(pThisGlbBuffer);
    if (b == nullptr || b->pucAbnormalPntFlagImg == nullptr || iLen < 1) return;
    std::memset(b->pucAbnormalPntFlagImg, 0, static_cast<std::size_t>(iLen));
}

void WB_InitEachFrame(const uint16_t* pusImage, const WB_INPARAS* /*pstInParas*/, uint32_t* puiSuccFlag,
                      uint32_t* /*puiAbnormalFlag*/) {
    if (pusImage == nullptr) *puiSuccFlag |= WB_FAIL_INVALID_INIMG;
}

// Runs its body once per arming. The cached pixels are not cleared: with the count back at 0 the
// temporal filter waits until each slot in use has been overwritten, so old frames never reach a
// median.
void WB_InitOnce(const WB_INPARAS* pstInParas, uint32_t* /*puiSuccFlag*/, uint32_t* /*puiAbnormalFlag*/) {
    WB_GLB_BUFFERS* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pstGlbVars->bEnableInitOnce == 0) return;
    WB_GLBVAR& v = *b->pstGlbVars;
    v.iHasCachedFrms = 0;
    v.ucCurrCacheFrmIndex = 0;
    v.fCenterMean = 0.0f;
    v.fCenterStd = 0.0f;
    ResetRecords(v);
    v.bEnableInitOnce = 0;
}

// Stores the incoming frame in a ring and, once the ring is full, replaces the image by the
// per-pixel median. Until then the image stays unchanged and the status word stops the later
// steps.
void WB_TemporalFilterByMedian(uint16_t* pusImage, const WB_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    if (pusImage == nullptr) {
        *puiSuccFlag |= WB_FAIL_INVALID_INIMG;
        return;
    }
    if (pstInParas == nullptr) {
        *puiSuccFlag |= WB_FAIL_INVALID_INPARA;
        return;
    }
    WB_GLB_BUFFERS* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    WB_GLBVAR& v = *b->pstGlbVars;
    // The cache holds only the frames it was allocated for, whatever N says now.
    const int frames = std::min<int>(v.ucCacheFrms, b->iCacheFrmsAllocated);
    // A cache of fewer than two frames means no temporal filter, which is not a failure: the frame
    // goes on to detection as it came.
    if (frames < 2) return;
    if (b->pusCacheDepthImgs == nullptr || !SizeMatches(*b, *pstInParas)) return;
    const std::size_t n = static_cast<std::size_t>(pstInParas->usWidth) * pstInParas->usHeight;
    // N may have been lowered since the last frame, leaving the write position outside the ring
    // now in use: position 6 with five frames restarts at 0.
    if (v.ucCurrCacheFrmIndex >= frames) v.ucCurrCacheFrmIndex = 0;
    // The frame is cached before the median overwrites it below, so the ring holds inputs and
    // never its own filtered results.
    std::memcpy(b->pusCacheDepthImgs + v.ucCurrCacheFrmIndex * n, pusImage, n * sizeof(uint16_t));
    v.ucCurrCacheFrmIndex = static_cast<uint8_t>((v.ucCurrCacheFrmIndex + 1) % frames);
    v.iHasCachedFrms += 1;
    // With five frames the first four calls end here and the fifth is the first to deliver a
    // median.
    if (v.iHasCachedFrms < frames) {
        *puiSuccFlag |= WB_FAIL_NOT_ENOUGH_CACHE_FRMS;
        return;
    }
    // Large enough because frames is limited by the allocated count, which
    // WB_AllocateDynGlbBuffers clamps to kWbCacheFrmsMax.
    uint16_t values[kWbCacheFrmsMax];
    for (std::size_t p = 0; p < n; ++p) {
        for (int k = 0; k < frames; ++k) values[k] = b->pusCacheDepthImgs[k * n + p];
        IP_BubbleSort_FindMin_Half(values, frames);
        pusImage[p] = values[frames / 2];
    }
}

// Finds the board from two profiles through the centre band, one over the columns and one over the
// rows, and walks outward on each until mean or deviation leaves its limit. The raw rectangle then
// goes to WB_UpdateWBRegion, which decides whether it counts.
void WB_DetectWBRegion(const uint16_t* pusImage, const WB_INPARAS* in, WB_OUTPARAS* out, uint32_t* puiSuccFlag) {
    WB_GLB_BUFFERS* b = BlockOf(in);
    if (pusImage == nullptr || out == nullptr || b == nullptr || b->pstGlbVars == nullptr) return;
    // Without its profile buffers, or on an image too small for the centre band, nothing can be
    // detected: said so, rather than handing out an empty region as found.
    if (b->pfMeanXOfWidth == nullptr || b->pfStdXOfWidth == nullptr || b->pfStdXCopyOfWidth == nullptr ||
        b->pfMeanYOfHeight == nullptr || b->pfStdYOfHeight == nullptr || b->pfStdYCopyOfHeight == nullptr ||
        !SizeMatches(*b, *in) || in->usWidth < kMinDetectSize || in->usHeight < kMinDetectSize) {
        *puiSuccFlag |= WB_FAIL_DETECT_RECT_FAIL;
        return;
    }
    WB_GLBVAR& v = *b->pstGlbVars;
    const int w = in->usWidth;
    const int h = in->usHeight;
    const int cx = w / 2;
    const int cy = h / 2;
    const int x0 = std::max(cx - kCentreRadius, 0);
    const int x1 = std::min(cx + kCentreRadius, w - 1);
    const int y0 = std::max(cy - kCentreRadius, 0);
    const int y1 = std::min(cy + kCentreRadius, h - 1);
    float m = 0.0f;
    float s = 0.0f;
    WB_CalcRegionStd(pusImage, in, Rect(x0, y0, x1, y1), &m, &s);
    v.fCenterMean = m;
    v.fCenterStd = s;
    // The permitted distance from the centre mean is 5 % of it, held between 900 and 1800: a mean
    // of 10000 gives 500 and so 900, 24000 gives 1200, 40000 gives 2000 and so 1800.
    const float tM = Limited(0.05f * m, 900.0f, 1800.0f);
    // The deviation limit follows the noise measured at the centre: with mean 20000 and deviation
    // 100 the larger of 600 and 300 wins. The cap keeps a very noisy centre from accepting
    // everything.
    const float tS = std::min(std::max(0.03f * m, 3.0f * s), 1800.0f);

    // Each column is judged only by the rows of the centre band, and each row below only by its
    // columns. The profiles thus see a cross through the image and say nothing about the
    // rectangle's corners, which WB_IsValidWBRegion tests later.
    for (int x = 0; x < w; ++x) WB_CalcRegionStd(pusImage, in, Rect(x, y0, x, y1), &b->pfMeanXOfWidth[x], &b->pfStdXOfWidth[x]);
    MedianOf7(b->pfStdXOfWidth, b->pfStdXCopyOfWidth, w);
    for (int y = 0; y < h; ++y) WB_CalcRegionStd(pusImage, in, Rect(x0, y, x1, y), &b->pfMeanYOfHeight[y], &b->pfStdYOfHeight[y]);
    MedianOf7(b->pfStdYOfHeight, b->pfStdYCopyOfHeight, h);

    RECT16S r = Rect(0, 0, w - 1, h - 1);
    Edges(b->pfMeanXOfWidth, b->pfStdXOfWidth, w, cx, m, tM, tS, &r.sXL, &r.sXR);
    Edges(b->pfMeanYOfHeight, b->pfStdYOfHeight, h, cy, m, tM, tS, &r.sYT, &r.sYB);
    // Written before the update step because that step reads the detection from here. The
    // rectangle therefore also stays in the output when the update reports a failure.
    out->rsWBRegion = r;
    WB_UpdateWBRegion(pusImage, in, out, puiSuccFlag);
}

// Compares the new rectangle with the last five accepted ones, edge by edge. It ends in one of
// three ways: still filling the ring, accepted, or rejected with the ring emptied so that tracking
// starts over.
void WB_UpdateWBRegion(const uint16_t* pusImage, const WB_INPARAS* in, WB_OUTPARAS* out, uint32_t* puiSuccFlag) {
    WB_GLB_BUFFERS* b = BlockOf(in);
    if (b == nullptr || b->pstGlbVars == nullptr || out == nullptr) return;
    WB_GLBVAR& v = *b->pstGlbVars;
    const RECT16S det = out->rsWBRegion;
    // The first five rectangles are recorded without any test, so the sixth detection after a
    // reset is the earliest that can succeed.
    if (v.iHasRecordedRectFrms < kWbRecordRects) {
        Record(v, det);
        *puiSuccFlag |= WB_FAIL_NOT_ENOUGH_RECORD_RECT_FRMS;
        return;
    }
    // Pointers to the four edges let the same statistics and comparison run over left, right, top
    // and bottom in one loop.
    int16_t RECT16S::*const coords[4] = {&RECT16S::sXL, &RECT16S::sXR, &RECT16S::sYT, &RECT16S::sYB};
    float mean[4] = {};
    float stdev[4] = {};
    for (int c = 0; c < 4; ++c) {
        uint16_t values[kWbRecordRects];
        for (int k = 0; k < kWbRecordRects; ++k) values[k] = static_cast<uint16_t>(v.rsWBRegionRecord[k].*coords[c]);
        WB_CalcMeanAndStd(values, kWbRecordRects, &mean[c], &stdev[c]);
    }
    // An edge that wanders by more than 10 pixels of deviation within the ring means there is no
    // steady board to compare with.
    if (std::any_of(std::begin(stdev), std::end(stdev), [](float s) { return s > 10.0f; })) {
        ResetRecords(v);
        *puiSuccFlag |= WB_FAIL_DETECT_RECT_FAIL;
        return;
    }
    int within = 0;
    for (int c = 0; c < 4; ++c) {
        // The tolerance is three deviations but at least 5 pixels, and it is strict: with mean 100
        // and deviation 1, an edge at 104 agrees and one at 105 does not.
        const float tol = std::max(3.0f * stdev[c], 5.0f);
        if (std::fabs(static_cast<float>(det.*coords[c]) - mean[c]) < tol) ++within;
    }
    // Three agreeing edges are enough to accept the frame, but only four put the rectangle into
    // the ring and advance the success count. A single drifting edge thus cannot pull the recorded
    // history along.
    if (within >= 3 && WB_IsValidWBRegion(pusImage, in, out) == 0) {
        if (within == 4) {
            Record(v, det);
            v.iContiDetectSuccFrms += 1;
        }
        // From the third full agreement since the last reset, the output is the mean of the ring,
        // truncated to whole pixels, which steadies the region. The means were taken before this
        // frame was recorded; until then the frame's own rectangle stands.
        if (v.iContiDetectSuccFrms >= 3) {
            for (int c = 0; c < 4; ++c) out->rsWBRegion.*coords[c] = static_cast<int16_t>(mean[c]);
        }
        return;
    }
    ResetRecords(v);
    *puiSuccFlag |= WB_FAIL_DETECT_RECT_FAIL;
}

BBOOL WB_IsValidWBRegion(const uint16_t* pusImage, const WB_INPARAS* in, const WB_OUTPARAS* out) {
    WB_GLB_BUFFERS* b = BlockOf(in);
    if (b == nullptr || b->pstGlbVars == nullptr || out == nullptr) return 1;
    const RECT16S r = out->rsWBRegion;
    // The edges are inclusive, so a difference of 100, or 101 pixels, is the smallest accepted
    // size. It also keeps the corner squares below from overlapping.
    if (r.sXR - r.sXL <= 99 || r.sYB - r.sYT <= 99) return 1;
    const int w = in->usWidth;
    const int h = in->usHeight;
    const float centre = b->pstGlbVars->fCenterMean;
    const float tol = Limited(0.1f * centre, 1000.0f, 4000.0f);
    // Each corner is sampled by a 21 x 21 square set in 10 pixels from the edges. For columns 0 to
    // 100 the left squares span 10 to 30 and the right ones 70 to 90.
    const int left[2] = {std::min(r.sXL + 10, w), std::min(r.sXL + 30, w)};
    const int right[2] = {std::max(r.sXR - 30, 0), std::max(r.sXR - 10, 0)};
    const int top[2] = {std::min(r.sYT + 10, h), std::min(r.sYT + 30, h)};
    const int bottom[2] = {std::max(r.sYB - 30, 0), std::max(r.sYB - 10, 0)};
    const RECT16S corners[4] = {Rect(left[0], top[0], left[1], top[1]), Rect(right[0], top[0], right[1], top[1]),
                                Rect(right[0], bottom[0], right[1], bottom[1]),
                                Rect(left[0], bottom[0], left[1], bottom[1])};
    for (const RECT16S& c : corners) {
        float mean = 0.0f;
        float stdev = 0.0f;
        WB_CalcRegionStd(pusImage, in, c, &mean, &stdev);
        if (std::fabs(mean - centre) > tol) return 1;
    }
    return 0;
}

// Works in three passes over the region: mark pixels far from the board's mean, mark those that
// disagree with their surroundings, then fill marked pixels from unmarked neighbours. The flag
// image carries the marks between passes, so it is cleared first.
void WB_FixAbnormalPnts(uint16_t* pusImage, const WB_INPARAS* in, const WB_OUTPARAS* out, uint32_t* /*puiSuccFlag*/) {
    WB_GLB_BUFFERS* b = BlockOf(in);
    if (pusImage == nullptr || out == nullptr || b == nullptr || b->pstGlbVars == nullptr ||
        b->pucAbnormalPntFlagImg == nullptr || !SizeMatches(*b, *in)) {
        return;
    }
    const int w = in->usWidth;
    const int h = in->usHeight;
    const RECT16S r = out->rsWBRegion;
    if (r.sXL < 0 || r.sYT < 0 || r.sXR >= w || r.sYB >= h || r.sXL > r.sXR || r.sYT > r.sYB) return;
    uint8_t* flag = b->pucAbnormalPntFlagImg;
    WB_ZeroAbnormalPntFlagImg(b, w * h);
    const float m = b->pstGlbVars->fCenterMean;
    // t1 bounds the distance to the centre mean, t2 that to a neighbour. For a mean of 30000 they
    // are 900 and 600; for 1000 the lower limits 900 and 70 apply.
    const float t1 = Limited(0.03f * m, 900.0f, 1800.0f);
    const float t2 = Limited(0.02f * m, 70.0f, 900.0f);
    const auto at = [w](int x, int y) { return static_cast<std::size_t>(y) * w + x; };
    // The window of radius rad around (x, y), limited to the region.
    const auto window = [&r](int x, int y, int rad, auto&& visit) {
        for (int yy = std::max<int>(y - rad, r.sYT); yy <= std::min<int>(y + rad, r.sYB); ++yy) {
            for (int xx = std::max<int>(x - rad, r.sXL); xx <= std::min<int>(x + rad, r.sXR); ++xx) visit(xx, yy);
        }
    };

    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            if (std::fabs(static_cast<float>(pusImage[at(x, y)]) - m) > t1) flag[at(x, y)] = 1;
        }
    }
    // This pass compares depths and never looks at a neighbour's mark, so the scan order does not
    // affect its result.
    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            if (flag[at(x, y)] != 0) continue;
            const int centre = pusImage[at(x, y)];
            int count = 0;
            int differ = 0;
            window(x, y, 3, [&](int xx, int yy) {
                ++count;
                if (std::abs(pusImage[at(xx, yy)] - centre) > t2) ++differ;
            });
            // A full 7 x 7 window has 49 pixels, so at least 35 must differ. In a corner of the
            // region the window shrinks to 16 and 12 suffice.
            if (static_cast<float>(differ) > 0.7f * static_cast<float>(count)) flag[at(x, y)] = 1;
        }
    }
    for (int y = r.sYT; y <= r.sYB; ++y) {
        for (int x = r.sXL; x <= r.sXR; ++x) {
            if (flag[at(x, y)] == 0) continue;
            // The 5 x 5 window is tried first to stay close to the pixel, the 7 x 7 one only if
            // fewer than five normal neighbours were found. If both fall short, the pixel keeps
            // its value and its mark.
            for (const auto& [rad, enough] : {std::pair{2, 5}, std::pair{3, 5}}) {
                int64_t sum = 0;
                int count = 0;
                window(x, y, rad, [&](int xx, int yy) {
                    if (flag[at(xx, yy)] != 0) return;
                    sum += pusImage[at(xx, yy)];
                    ++count;
                });
                if (count >= enough) {
                    pusImage[at(x, y)] = static_cast<uint16_t>(sum / count);
                    // Clearing the mark lets later pixels of the scan use this one as a normal
                    // neighbour, so a larger patch is filled progressively from its upper left.
                    flag[at(x, y)] = 0;
                    break;
                }
            }
        }
    }
}

void WB_Correct(uint16_t* pusImage, const WB_INPARAS* in, WB_OUTPARAS* out, uint32_t* puiSuccFlag) {
    WB_GLB_BUFFERS* b = BlockOf(in);
    if (pusImage == nullptr || b == nullptr || b->pstGlbVars == nullptr) return;
    if (b->pusFilteredImage == nullptr || !SizeMatches(*b, *in)) {
        *puiSuccFlag |= WB_FAIL_DETECT_RECT_FAIL;
        return;
    }
    const int w = in->usWidth;
    const int h = in->usHeight;
    // Detection runs on a smoothed copy, so the spatial median never shows in the output; the
    // repair below gets the original image.
    std::memcpy(b->pusFilteredImage, pusImage, static_cast<std::size_t>(w) * h * sizeof(uint16_t));
    IF_ImageMedianFilter(b->pusFilteredImage, w, h, RECT16S{0, 0, 0, 0}, 7, 3);
    WB_DetectWBRegion(b->pusFilteredImage, in, out, puiSuccFlag);
    // Only a clean status word lets the repair run, since otherwise the rectangle in the output is
    // not confirmed.
    if (*puiSuccFlag != 0) return;
    if (b->pstGlbVars->bEnableFixAbormalPnts == 1) WB_FixAbnormalPnts(pusImage, in, out, puiSuccFlag);
}

uint32_t WB_CorrectWBAbnormalPnts(uint16_t* pusImage, const WB_INPARAS* pstInParas, WB_OUTPARAS* pstOutParas) {
    if (pstInParas == nullptr) return WB_FAIL_INVALID_INPARA;
    uint32_t succ = 0;
    uint32_t abn = 0;
    WB_InitEachFrame(pusImage, pstInParas, &succ, &abn);
    if (succ != 0) return succ;
    WB_GLB_BUFFERS* b = BlockOf(pstInParas);
    // With the correction off the image and the output struct stay untouched and the result is 0
    // as well.
    if (b == nullptr || b->pstGlbVars == nullptr || b->pstGlbVars->bEnableCorrect == 0) return WB_SUCCESS;
    WB_InitOnce(pstInParas, &succ, &abn);
    WB_TemporalFilterByMedian(pusImage, pstInParas, &succ);
    if (succ != 0) return succ;
    // The steps hand the rectangle on through the output struct, so one is needed even when the
    // caller wants no result.
    WB_OUTPARAS scratch{};
    WB_Correct(pusImage, pstInParas, pstOutParas != nullptr ? pstOutParas : &scratch, &succ);
    return succ;
}

WB_GLB_BUFFERS* WB_AllocateFixGlbBuffers() { return AllocateCaliModuleBlock<WB_GLB_BUFFERS>(); }

// All variables become 0, so detection and repair are off and N is 0 until someone sets them; only
// the once step is armed.
void WB_InitGlbVars(void* pThisGlbBuffer) {
    auto* b = static_cast<WB_GLB_BUFFERS*>(pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    *b->pstGlbVars = WB_GLBVAR{};
    b->pstGlbVars->bEnableInitOnce = 1;
}

void WB_ReleaseDynBuffers(void* pThisGlbBuffer) {
    auto* b = static_cast<WB_GLB_BUFFERS*>(pThisGlbBuffer);
    if (b == nullptr) return;
    GLB_FreeAndNull(b->pusCacheDepthImgs);
    GLB_FreeAndNull(b->pucAbnormalPntFlagImg);
    GLB_FreeAndNull(b->pusFilteredImage);
    GLB_FreeAndNull(b->pfMeanXOfWidth);
    GLB_FreeAndNull(b->pfStdXOfWidth);
    GLB_FreeAndNull(b->pfStdXCopyOfWidth);
    GLB_FreeAndNull(b->pfMeanYOfHeight);
    GLB_FreeAndNull(b->pfStdYOfHeight);
    GLB_FreeAndNull(b->pfStdYCopyOfHeight);
    // Zero sizes make SizeMatches refuse every frame until new buffers are allocated.
    b->iBufWidth = b->iBufHeight = b->iCacheFrmsAllocated = 0;
    b->uiDynBufferBytes = 0;
}

void WB_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iWidth, int iHeight, int iCacheFrms) {
    auto* b = static_cast<WB_GLB_BUFFERS*>(pThisGlbBuffer);
    if (b == nullptr) return;
    iCacheFrms = std::clamp(iCacheFrms, 0, kWbCacheFrmsMax);
    iWidth = std::max(iWidth, 0);
    iHeight = std::max(iHeight, 0);
    if (b->iBufWidth == iWidth && b->iBufHeight == iHeight && b->iCacheFrmsAllocated == iCacheFrms &&
        b->pusFilteredImage != nullptr) {
        return;  // already what is asked for
    }
    // Another size or cache count: the old cache no longer fits, so everything restarts.
    WB_ReleaseDynBuffers(b);
    if (b->pstGlbVars != nullptr) b->pstGlbVars->bEnableInitOnce = 1;
    const std::size_t n = static_cast<std::size_t>(iWidth) * iHeight;
    // Relies on the pointers being null after the release above: a failed or empty request leaves
    // null, which the users check for, and only memory really obtained is added to the byte count.
    const auto give = [b]<class T>(T*& buffer, std::size_t count) {
        if (count == 0) return;
        buffer = static_cast<T*>(GLB_Calloc(count, sizeof(T)));
        if (buffer != nullptr) b->uiDynBufferBytes += static_cast<uint32_t>(count * sizeof(T));
    };
    give(b->pusCacheDepthImgs, n * iCacheFrms);
    give(b->pucAbnormalPntFlagImg, n);
    give(b->pusFilteredImage, n);
    give(b->pfMeanXOfWidth, static_cast<std::size_t>(iWidth));
    give(b->pfStdXOfWidth, static_cast<std::size_t>(iWidth));
    give(b->pfStdXCopyOfWidth, static_cast<std::size_t>(iWidth));
    give(b->pfMeanYOfHeight, static_cast<std::size_t>(iHeight));
    give(b->pfStdYOfHeight, static_cast<std::size_t>(iHeight));
    give(b->pfStdYCopyOfHeight, static_cast<std::size_t>(iHeight));
    b->iBufWidth = iWidth;
    b->iBufHeight = iHeight;
    // Without a cache the count is 0, so the temporal filter steps aside, and a later identical
    // request no longer matches and tries the allocation again.
    b->iCacheFrmsAllocated = b->pusCacheDepthImgs != nullptr ? iCacheFrms : 0;
}

void WB_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<WB_GLB_BUFFERS*>(*ppGlbBuffer);
    // The inner buffers are reachable only through the block, so they go before it.
    WB_ReleaseDynBuffers(b);
    GLB_Free(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
