/*
 * Each frame is sorted into depth bins, and two candidate thresholds are read from them: the
 * valley of the smoothed amplitude curve and the valley of the smoothed pixel count.
 * SDA_SFDepthDeAliasing picks one, blends it into the learned value, updates the evidence counter
 * and, while that stays above 0, shifts the near pixels before SDA_IterCorrectAliasingPixels looks
 * at the remaining ones. SDA_GLBVAR carries the learning between frames, while the per-bin buffers
 * are scratch space. The block's dynamic buffers must be allocated before the first frame, since a
 * frame without the per-bin ones returns at once.
 */
#include "depth/single_freq_dealiasing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/allocator.h"
#include "base/cost_time.h"
#include "depth/module_block.h"
#include "imgproc/filter_window.h"
#include "imgproc/image_geometry.h"
#include "imgproc/image_statistics.h"

namespace NAMESPACE_CORR {

namespace {

// A unit this close to 0 cannot be divided by: the threshold is then learned in steps instead of
// millimetres, and the second pass is skipped.
constexpr float kNearZero = 1e-6f;
constexpr int kBinShift = 7;  // 128 steps per bin
// The cap limits how long correction outlasts aliasing: from 10, nine clean frames are still
// corrected while the counter falls to 1, and the tenth is not.
constexpr int8_t kEvidenceMax = 10;
constexpr int kCleanRunReset = 999;  // more clean frames than this restart the threshold

// The column order is left out on purpose: without it only the second pass is skipped, while the
// first still works.
bool HasBinBuffers(const SDA_GLB_BUFFERS& b) {
    return b.pusDepthAmpCurve != nullptr && b.piDepthAmpCurveFilterSum != nullptr &&
           b.pusDepthAmpCurveFilter != nullptr && b.piDepthHist != nullptr && b.piDepthHistFilterSum != nullptr;
}

// First index in 0 .. last with the smallest value (later equal values do not replace it).
template <class T>
int FirstMinIndex(const T* values, int last) {
    int best = 0;
    for (int i = 1; i <= last; ++i) {
        if (values[i] < values[best]) best = i;
    }
    return best;
}

// The threshold bin from the smoothed curve: the lowest curve sum before the curve's peak,
// moved along a shallow valley and across a plateau.
int CurveThresholdBin(const int32_t* curveSum, const uint16_t* curveFilter, int limit, int minIdx, int maxIdx,
                      int minMean) {
    int jmin = FirstMinIndex(curveSum, limit);
    if (jmin < maxIdx && curveFilter[jmin] != 0) {
        const int j0 = jmin;
        int runMax = 0;
        for (int j = j0; j <= maxIdx - 1; ++j) {
            if (curveFilter[j] == 0) break;
            runMax = std::max<int>(runMax, curveFilter[j]);
            // Skipping five bins at both ends keeps the 11-bin window inside j0 .. maxIdx, so lo
            // never points before the array.
            if (j < j0 + 5 || j > maxIdx - 5) continue;
            const uint16_t* lo = curveFilter + j - 5;
            const bool localMin = *std::min_element(lo, lo + 11) == curveFilter[j];
            // A later local minimum wins if it is nearly as low as the global one and no real hump
            // lies between. With minMean 100, a value of 109 is accepted while runMax is at most
            // 119; once runMax reaches 120, no later bin can qualify.
            if (localMin && curveFilter[j] - minMean <= 9 && runMax - minMean < 20) jmin = j;
        }
    }
    const int j1 = jmin;
    // The plateau is followed for at most 20 bins and compared with its starting bin, not its
    // predecessor, so a slow ramp cannot drag the threshold along. From 40, the values 41, 39, 41,
    // 42 end the walk at the second 41.
    for (int k = j1 + 1; k <= std::min(j1 + 20, maxIdx); ++k) {
        if (curveSum[k] < 1 || static_cast<int>(curveFilter[k]) - static_cast<int>(curveFilter[j1]) > 1) break;
        jmin = k;
    }
    // This can only trigger when the lowest bin overall lies beyond the searched range; otherwise
    // the search began at minIdx and the moves above add at most 10.
    if (jmin != minIdx && curveFilter[jmin] - minMean >= 15) jmin = minIdx;
    return jmin;
}

// Blends this frame's threshold bin into the learned threshold; returns this frame's threshold
// in steps. A falling threshold moves 70 % of the way per frame, a rising one 7 %.
uint16_t BlendThreshold(SDA_GLBVAR& v, int t, bool firstFrame, float u) {
    const int thDepth = t << kBinShift;
    // Moving from 2000 to 1000 gives 2000 * 0.3 + 1000 * 0.7 = 1300, while 1000 to 2000 gives only
    // 1070. On a first frame prev equals the new value, so the weight has no effect.
    const auto weightPrev = [firstFrame](bool prevAbove) { return !firstFrame && prevAbove ? 0.3f : 0.93f; };
    uint16_t thLSB = 0;
    if (std::fabs(u) > kNearZero) {
        const float thMM = static_cast<float>(thDepth) * u;
        const float prev = firstFrame ? thMM : v.fThAliasDepthMaxMM_PreFrm;
        const float wPrev = weightPrev(prev > thMM);
        const float blended = prev * wPrev + thMM * (1.0f - wPrev);
        const float steps = blended / u;
        thLSB = steps > 65535.0f ? 65535 : static_cast<uint16_t>(std::max(0.0f, steps));
        // The unrounded millimetre value is what the next frame blends from, so fractions of a
        // step are not lost and the learned distance survives a change of unit.
        v.fThAliasDepthMaxMM_PreFrm = blended;
    } else {
        const float prev = firstFrame ? static_cast<float>(thDepth) : static_cast<float>(v.usThAliasDepthMax_PreFrm);
        const float wPrev = weightPrev(prev > static_cast<float>(thDepth));
        const float b = prev * wPrev + static_cast<float>(thDepth) * (1.0f - wPrev);
        thLSB = b > 65535.0f ? 65535 : static_cast<uint16_t>(std::max(0.0f, b));
        v.fThAliasDepthMaxMM_PreFrm = static_cast<float>(thLSB) * u;
    }
    v.usThAliasDepthMax_PreFrm = thLSB;
    return thLSB;
}

}  // namespace

void SDA_InitGlbVars(void* pThisGlbBuffer) {
    auto* blk = static_cast<SDA_GLB_BUFFERS*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    SDA_GLBVAR& v = *blk->pstGlbVars;
    // bEnableInitOnce and the frame count are left as they are.
    v.bEnableCorrSingleDepth = 1;
    v.cDepthAliasingFrmCnt = 0;
    v.iDepthUnaliasContiFrmCnt = 0;
    v.usThAliasDepthMax_PreFrm = 0;
    v.fThAliasDepthMaxMM_PreFrm = 0.0f;
}

void SDA_InitOnce(const SDA_INPARAS* pstInParas, FILE* fpLog) {
    auto* blk = pstInParas != nullptr ? static_cast<SDA_GLB_BUFFERS*>(pstInParas->pThisGlbBuffer) : nullptr;
    if (blk == nullptr || blk->pstGlbVars == nullptr) {
        if (fpLog != nullptr) {
            std::fputs("\n------ When processing single frequency deAliasing:\n", fpLog);
            std::fputs("       Error: 'SDA_GLBVAR* pstGlbVars' = NULL\n", fpLog);
        }
        return;
    }
    // The flag is a one-shot request: a nonzero value resets the learned state once and is then
    // cleared, so later frames keep what they have learned.
    if (blk->pstGlbVars->bEnableInitOnce == 0) return;
    SDA_InitGlbVars(blk);
    blk->pstGlbVars->bEnableInitOnce = 0;
}

void SDA_SFDepthDeAliasing(const SDA_INPARAS* pstInParas, SDA_OUTPARAS* pstOutParas, FILE* fpLog) {
    if (pstInParas == nullptr) return;
    auto* blk = static_cast<SDA_GLB_BUFFERS*>(pstInParas->pThisGlbBuffer);
    uint16_t* depth = pstInParas->pusDepth;
    const uint16_t* amp = pstInParas->pusAmp;
    if (blk == nullptr || blk->pstGlbVars == nullptr || depth == nullptr || amp == nullptr || !HasBinBuffers(*blk)) {
        return;
    }
    const int w = pstInParas->iWidth;
    const int h = pstInParas->iHeight;
    const int L = pstInParas->iMaxDistLSB;
    // The bins cover L <= kSdaMaxDistLSB only; a larger cycle would index past them.
    if (w < 1 || h < 1 || L < 1 || L > kSdaMaxDistLSB) return;
    const float u = pstInParas->fUnitOfDepthMM;
    CostTimer timer(pstInParas->bEnableCalcCostTime == 1);
    // Steps that do not run keep a time of 0. The early returns above leave pstOutParas unwritten.
    SDA_OUTPARAS times{};

    SDA_InitOnce(pstInParas, fpLog);
    SDA_GLBVAR& v = *blk->pstGlbVars;
    // The bin holding L itself is included: L = 30079 gives 234 + 1 = 235 bins, exactly the buffer
    // size.
    const int B = (L >> kBinShift) + 1;
    const int Bl = L >> kBinShift;
    uint16_t* curve = blk->pusDepthAmpCurve;
    int32_t* curveSum = blk->piDepthAmpCurveFilterSum;
    uint16_t* curveFilter = blk->pusDepthAmpCurveFilter;
    int32_t* hist = blk->piDepthHist;
    int32_t* histSum = blk->piDepthHistFilterSum;
    std::fill_n(curve, B, uint16_t{0});
    std::fill_n(hist, B, 0);
    // Counting must follow SDA_InitOnce and precede the threshold choice: a count of 1 marks the
    // frame that has no earlier threshold to blend with.
    v.iDepthAliasCorrFrmCnt += 1;
    const bool firstFrame = v.iDepthAliasCorrFrmCnt == 1;
    times.fCostTimeMS_Init = timer.Lap();

    // Depths beyond the last bin cannot belong to this cycle's histogram: left out.
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t p = 0; p < n; ++p) {
        const int b = depth[p] >> kBinShift;
        if (b >= B) continue;
        // The curve keeps the brightest pixel of a bin, not the mean, so one strong return is
        // enough to raise it.
        curve[b] = std::max(curve[b], amp[p]);
        hist[b] += 1;
    }
    const int lo = IP_GetLowBeginPosOfHist(hist, B, 10);
    const int hi = IP_GetHighEndPosOfHist(hist, B, 10);
    const auto span = static_cast<uint16_t>(hi * 128 + 1 - lo * 128);

    int minIdx = 0;
    int maxIdx = 0;
    for (int i = 0; i < B; ++i) {
        int left = 0;
        int right = 0;
        IF_GetArrayNearWin_Full(i, B, 4, 8, &left, &right);
        int32_t cs = 0;
        int32_t hs = 0;
        for (int k = left; k <= right; ++k) {
            cs += curve[k];
            hs += hist[k];
        }
        curveSum[i] = cs;
        // Eight 16-bit amplitudes sum to at most 8 * 65535, so an eighth of the sum still fits 16
        // bits.
        curveFilter[i] = static_cast<uint16_t>(cs >> 3);
        histSum[i] = hs;
        // Strict comparisons keep the first of equal bins, as FirstMinIndex does;
        // CurveThresholdBin relies on both agreeing.
        if (cs < curveSum[minIdx]) minIdx = i;
        if (cs > curveSum[maxIdx]) maxIdx = i;
    }
    const int minMean = curveSum[minIdx] >> 3;
    // Both searches stop just before the curve's peak; with the peak in bin 0, only that bin is
    // left.
    const int limit = std::max(maxIdx - 1, 0);
    const int jmin = CurveThresholdBin(curveSum, curveFilter, limit, minIdx, maxIdx, minMean);
    const int hmin = FirstMinIndex(histSum, limit);

    int t = 0;
    if (firstFrame) {
        // With no history the amplitude valley is preferred. The histogram valley is taken only if
        // the curve there is more than 9 above its minimum and the two windowed pixel counts
        // differ by more than 10.
        const bool histFar = std::abs(curveFilter[hmin] - minMean) > 9 && std::abs(histSum[jmin] - histSum[hmin]) > 10;
        t = histFar ? hmin : jmin;
    } else {
        const int prevBin = v.usThAliasDepthMax_PreFrm >> kBinShift;
        // The candidate nearer to the learned bin wins, which keeps the threshold steady; a tie
        // goes to the histogram. With prevBin 10, hmin 14 and jmin 8, the distances are 4 and 2,
        // so jmin is used.
        t = std::abs(prevBin - hmin) > std::abs(prevBin - jmin) ? jmin : hmin;
    }
    const uint16_t thLSB = BlendThreshold(v, t, firstFrame, u);

    int occupied = 0;
    // Occupancy is measured from this frame's own bin t, not from the blended threshold. With B =
    // 59 and t = 9, at least 20 of the 50 bins must hold a pixel.
    for (int k = t; k <= Bl; ++k) occupied += hist[k] > 0 ? 1 : 0;
    // The histogram must stretch over about 90 % of the cycle: for L = 7500, roughly 6750 steps.
    const auto spanMin = static_cast<uint16_t>(static_cast<int>(static_cast<float>(L) * 0.9f));
    const bool aliasing = spanMin <= span &&
                          static_cast<float>(occupied) / (static_cast<float>(B - t) + 1e-6f) >= 0.4f && thLSB != 0;
    if (aliasing) {
        v.cDepthAliasingFrmCnt = static_cast<int8_t>(std::min<int>(v.cDepthAliasingFrmCnt + 1, kEvidenceMax));
        v.iDepthUnaliasContiFrmCnt = 0;
    } else {
        v.cDepthAliasingFrmCnt = static_cast<int8_t>(std::max<int>(v.cDepthAliasingFrmCnt - 1, 0));
        v.iDepthUnaliasContiFrmCnt += 1;
        // Reached from the 1000th clean frame in a row; each further clean frame resets again, so
        // old history no longer holds the threshold back.
        if (v.iDepthUnaliasContiFrmCnt > kCleanRunReset) {
            // The next frame starts the threshold afresh; the clean run itself keeps counting.
            v.fThAliasDepthMaxMM_PreFrm = 0.0f;
            v.iDepthAliasCorrFrmCnt = 0;
            v.usThAliasDepthMax_PreFrm = 0;
        }
    }
    times.fCostTimeMS_JudgeAliasing = timer.Lap();
    if (v.cDepthAliasingFrmCnt >= 1) {
        // First pass: everything nearer than the threshold lies one cycle farther. thLSB is below
        // B * 128 here, so depth + L stays inside 16 bits.
        int corrected = 0;
        int64_t ampSum = 0;
        for (std::size_t p = 0; p < n; ++p) {
            if (depth[p] >= thLSB) continue;
            depth[p] = static_cast<uint16_t>(depth[p] + L);
            ++corrected;
            ampSum += amp[p];
        }
        // The mean amplitude of the shifted pixels becomes the second pass's measure of how weak a
        // wrapped pixel is.
        const int meanAmp = corrected > 0 ? static_cast<int>(ampSum / corrected) : 0;
        times.fCostTimeMS_AliasingCorr = timer.Lap();
        if (corrected >= 1) {
            SDA_IterCorrectAliasingPixels(depth, amp, w, h, thLSB, meanAmp, u, L, &corrected, blk);
        }
        times.fCostTimeMS_AliasingCorrSecond = timer.Lap();
    }
    if (pstOutParas != nullptr) *pstOutParas = times;
}

void SDA_IterCorrectAliasingPixels(uint16_t* pusDepth, const uint16_t* pusAmp, int iImgWidth, int iImgHeight,
                                   uint16_t usThAliasDepthMax, int iAliasAmpMean, float fUnitOfDepth,
                                   int iMaxDistLSB, int* piAliasPixelsCnt, SDA_GLB_BUFFERS* pstGlbBuffers) {
    if (pusDepth == nullptr || pusAmp == nullptr || std::fabs(fUnitOfDepth) <= kNearZero || pstGlbBuffers == nullptr ||
        pstGlbBuffers->pusSecCorretXSort == nullptr || iImgWidth < 1 || iImgHeight < 1) {
        return;
    }
    // The column order was allocated for the output width; a wider image would run past it.
    if (iImgWidth > pstGlbBuffers->iSecCorretXSortLen || iImgWidth > 65536) return;
    uint16_t* order = pstGlbBuffers->pusSecCorretXSort;
    // The order is rebuilt on each call because the width may differ from the last one. Its
    // entries are 16-bit column numbers, hence the width limit of 65536.
    IP_ReorderColCoors_Center2End(order, iImgWidth);

    const int64_t L = iMaxDistLSB;
    // Clamping first keeps the float-to-integer conversion in range when a tiny unit makes the
    // quotient huge.
    const auto truncated = [](float x) { return static_cast<int64_t>(std::clamp(x, -2.0e9f, 2.0e9f)); };
    // With a unit of 0.25 mm the band reaches 1200 steps above the threshold, and the depth limits
    // below become 120 and 400 steps.
    const int64_t upper = usThAliasDepthMax + truncated(300.0f / fUnitOfDepth);
    const float ampScaled = static_cast<float>(iAliasAmpMean) * 1.5f;
    // A mean of 400 gives a limit of 600; a mean of 800 would give 1200 and is held at 1000.
    const int64_t ampLimit = ampScaled > 1000.0f ? 1000 : truncated(ampScaled);
    const int64_t nearLim = truncated(30.0f / fUnitOfDepth);
    const int64_t farLim = truncated(100.0f / fUnitOfDepth);

    const int w = iImgWidth;
    const int h = iImgHeight;
    for (int r = 0; r < h; ++r) {
        const int r0 = std::max(r - 1, 0);
        const int r1 = std::min(r + 1, h - 1);
        // Corrections are written at once, so later columns of this row and the next row see them
        // as neighbours. Changing the visiting order changes the result.
        for (int i = 0; i < w; ++i) {
            const int c = order[i];
            const std::size_t p = static_cast<std::size_t>(r) * w + c;
            const int64_t d = pusDepth[p];
            if (d > L || d > upper) continue;
            const int c0 = std::max(c - 1, 0);
            const int c1 = std::min(c + 1, w - 1);
            // N is the number of neighbours that exist: 8 inside the image, 5 on an edge, 3 in a
            // corner.
            const int N = (r1 - r0 + 1) * (c1 - c0 + 1) - 1;
            int m = 0;
            int64_t sumD = 0;
            int64_t sumA = 0;
            for (int y = r0; y <= r1; ++y) {
                for (int x = c0; x <= c1; ++x) {
                    const std::size_t q = static_cast<std::size_t>(y) * w + x;
                    // A depth above L marks a neighbour as lying in the farther cycle. The centre
                    // pixel is at most L, so it never counts itself.
                    if (pusDepth[q] <= L) continue;
                    ++m;
                    sumD += pusDepth[q];
                    sumA += pusAmp[q];
                }
            }
            if (m == 0) continue;
            const int64_t meanD = sumD / m;
            const int64_t meanA = sumA / m;
            const int64_t a = pusAmp[p];
            const int64_t ampDiff = a > meanA ? a - meanA : meanA - a;
            // A difference of 3 to 9 needs more support: at least 3 such neighbours of 8, or 1 of
            // 5. Anything larger fails.
            const bool ampOK = ampDiff <= 2 || (ampDiff >= 3 && ampDiff <= 9 && m >= (N >> 1) - 1);
            const bool lowAmp = a < ampLimit;
            const int64_t dNew = d + L;
            const int64_t diff = dNew > meanD ? dNew - meanD : meanD - dNew;
            // With at most two neighbours still in the near cycle, the pixel is shifted without
            // further tests. In a corner a single far neighbour is therefore enough, since 3 - 1 =
            // 2.
            const bool many = N - m > 2;
            // At the border, where fewer neighbours back the mean, the depth must agree within 30
            // mm instead of 100 mm.
            const int64_t lim = N < 8 ? nearLim : farLim;
            if (!many || (diff < lim && lowAmp && ampOK)) {
                // The frame entry keeps L at 30079 or less, so dNew is at most 60158 and fits 16
                // bits.
                pusDepth[p] = static_cast<uint16_t>(dNew);
                if (piAliasPixelsCnt != nullptr) *piAliasPixelsCnt += 1;
            }
        }
    }
}

SDA_GLB_BUFFERS* SDA_AllocateFixGlbBuffers() { return AllocateModuleBlock<SDA_GLB_BUFFERS>(); }

void SDA_AllocateDynGlbBuffers(void* pGlbBuffer, int iWidth) {
    auto* blk = static_cast<SDA_GLB_BUFFERS*>(pGlbBuffer);
    if (blk == nullptr) return;
    // A failed allocation leaves the pointer null and the byte count unchanged, so a later call
    // tries that buffer again.
    const auto missing = [blk]<class T>(T*& buffer, std::size_t count) {
        if (buffer != nullptr) return;
        buffer = static_cast<T*>(GLB_Calloc(count, sizeof(T)));
        if (buffer != nullptr) blk->uiDynBufferBytes += static_cast<uint32_t>(count * sizeof(T));
    };
    missing(blk->pusDepthAmpCurve, kSdaBinsMax);
    missing(blk->piDepthAmpCurveFilterSum, kSdaBinsMax);
    missing(blk->pusDepthAmpCurveFilter, kSdaBinsMax);
    missing(blk->piDepthHist, kSdaBinsMax);
    missing(blk->piDepthHistFilterSum, kSdaBinsMax);
    // An existing column order is not enlarged. For a wider image, release the dynamic buffers
    // first, then allocate with the new width.
    if (iWidth > 0 && blk->pusSecCorretXSort == nullptr) {
        missing(blk->pusSecCorretXSort, static_cast<std::size_t>(iWidth));
        if (blk->pusSecCorretXSort != nullptr) blk->iSecCorretXSortLen = iWidth;
    }
}

// The block and its learned variables stay; the length and byte count return to 0 so that a new
// allocation counts from the start.
void SDA_ReleaseDynBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* blk = static_cast<SDA_GLB_BUFFERS*>(*ppGlbBuffer);
    GLB_FreeAndNull(blk->pusDepthAmpCurve);
    GLB_FreeAndNull(blk->piDepthAmpCurveFilterSum);
    GLB_FreeAndNull(blk->pusDepthAmpCurveFilter);
    GLB_FreeAndNull(blk->piDepthHist);
    GLB_FreeAndNull(blk->piDepthHistFilterSum);
    GLB_FreeAndNull(blk->pusSecCorretXSort);
    blk->iSecCorretXSortLen = 0;
    blk->uiDynBufferBytes = 0;
}

void SDA_ReleaseGlbBuffers(void** ppGlbBuffer) {
    // Every dynamic buffer is named here, in SDA_ReleaseDynBuffers and in
    // SDA_AllocateDynGlbBuffers; a new one has to be added to all three.
    ReleaseModuleBlock<SDA_GLB_BUFFERS>(ppGlbBuffer, &SDA_GLB_BUFFERS::pusDepthAmpCurve,
                                        &SDA_GLB_BUFFERS::piDepthAmpCurveFilterSum,
                                        &SDA_GLB_BUFFERS::pusDepthAmpCurveFilter, &SDA_GLB_BUFFERS::piDepthHist,
                                        &SDA_GLB_BUFFERS::piDepthHistFilterSum, &SDA_GLB_BUFFERS::pusSecCorretXSort);
}

}  // namespace NAMESPACE_CORR
