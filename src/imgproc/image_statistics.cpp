#include "imgproc/image_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "base/lanes.h"
#include "base/simd128.h"

namespace {

using cv::v_uint16x8;
using cv::v_uint32x4;
using cv::v_uint64x2;

constexpr uint8_t kSaturated = 0x02;
constexpr int64_t kIntegerMeanLimit = 65535;  // up to this many pixels a 32-bit sum is exact

const uint8_t* FlagBytes(const FLAG_PIXEL* f) { return reinterpret_cast<const uint8_t*>(f); }

// One row loop for every reduction: 8 pixels per vector step, then the scalar tail, both fed to
// the same accumulator through its vector and scalar Add overloads. kSelect masks saturated
// pixels (the mask is all ones where a pixel is kept).
template <bool kSelect, class Acc>
void ReduceRow(const uint16_t* px, const uint8_t* flags, int n, Acc& caller) {
    // A copy local to the loop: the caller's accumulator may lie anywhere, and the vector types
    // may alias every store, so its lanes would go through memory each step.
    Acc acc = caller;
    int x = 0;
    const v_uint16x8 allKept = cv::v_setall_u16(0xFFFF);
    for (; x + 8 <= n; x += 8) {
        v_uint16x8 kept = allKept;
        if constexpr (kSelect)
            kept = (cv::v_load_expand(flags + x) & cv::v_setall_u16(kSaturated)) == cv::v_setzero_u16();
        acc.Add(cv::v_load(px + x), kept);
    }
    for (; x < n; ++x) acc.Add(px[x], !kSelect || (flags[x] & kSaturated) == 0);
    caller = acc;
}

// Sum, sum of squares and number of skipped pixels, exact in 64 bits. Vector partial sums live in
// 32-bit lanes and are flushed before they can overflow (each lane gains at most 2 * 65535 per
// step and at most 2 skipped pixels).
template <bool kSquares>
class SumAcc {
  public:
    void Add(v_uint16x8 v, v_uint16x8 kept) {
        v = v & kept;
        v_uint32x4 lo, hi;
        cv::v_expand(v, lo, hi);
        sum_ = sum_ + lo + hi;
        cv::v_expand(~kept & cv::v_setall_u16(1), lo, hi);
        skipped_ = skipped_ + lo + hi;
        if constexpr (kSquares) {
            cv::v_mul_expand(v, v, lo, hi);
            v_uint64x2 a, b, c, d;
            cv::v_expand(lo, a, b);
            cv::v_expand(hi, c, d);
            sumSq_ = sumSq_ + a + b + c + d;
        }
        if (++steps_ == kFlushSteps) Flush();
    }
    void Add(uint16_t v, bool kept) {
        if (!kept) {
            ++skippedTotal_;
            return;
        }
        sumTotal_ += v;
        if constexpr (kSquares) sumSqTotal_ += static_cast<uint64_t>(v) * v;
    }
    void Flush() {
        uint32_t lanes[4];
        cv::v_store(lanes, sum_);
        for (uint32_t l : lanes) sumTotal_ += l;
        cv::v_store(lanes, skipped_);
        for (uint32_t l : lanes) skippedTotal_ += l;
        uint64_t sq[2];
        cv::v_store(sq, sumSq_);
        sumSqTotal_ += sq[0] + sq[1];
        sum_ = skipped_ = cv::v_setzero_u32();
        sumSq_ = cv::v_setzero_u64();
        steps_ = 0;
    }
    uint64_t Sum() { Flush(); return sumTotal_; }
    uint64_t SumSq() { Flush(); return sumSqTotal_; }
    int64_t Skipped() { Flush(); return static_cast<int64_t>(skippedTotal_); }

  private:
    static constexpr int kFlushSteps = 16384;  // 16384 * 131070 < 2^32
    v_uint32x4 sum_ = cv::v_setzero_u32(), skipped_ = cv::v_setzero_u32();
    v_uint64x2 sumSq_ = cv::v_setzero_u64();
    int steps_ = 0;
    uint64_t sumTotal_ = 0, sumSqTotal_ = 0, skippedTotal_ = 0;
};

class MinMaxAcc {
  public:
    void Add(v_uint16x8 v, v_uint16x8) {
        vmin_ = cv::v_min(vmin_, v);
        vmax_ = cv::v_max(vmax_, v);
    }
    void Add(uint16_t v, bool) {
        min_ = std::min(min_, v);
        max_ = std::max(max_, v);
    }
    uint16_t Min() const { return std::min<uint16_t>(min_, cv::v_reduce_min(vmin_)); }
    uint16_t Max() const { return std::max<uint16_t>(max_, cv::v_reduce_max(vmax_)); }

  private:
    v_uint16x8 vmin_ = cv::v_setall_u16(0xFFFF), vmax_ = cv::v_setzero_u16();
    uint16_t min_ = 0xFFFF, max_ = 0;
};

// Sum and maximum of every pixel (no selection) in fewer steps than SumAcc and MinMaxAcc: each
// value with its top bit flipped, v - 32768, is a signed 16-bit value in v's order, so the
// maximum is a signed 16-bit max, and a multiply-add with ones sums pairs of them exactly into
// 32-bit lanes; the 32768 taken from each pixel is added back once at the end. A lane gains at
// most 65536 in magnitude per step, so it is flushed into 64 bits well before 2^31.
class SumMaxAcc {
  public:
    void Add(v_uint16x8 v, v_uint16x8) {
        const cv::v_int16x8 s = cv::v_reinterpret_as_s16(v ^ cv::v_setall_u16(0x8000));
        sum_ = sum_ + cv::v_dotprod(s, cv::v_setall_s16(1));
        max_ = cv::v_max(max_, s);
        if (++steps_ == kFlushSteps) Flush();
    }
    void Add(uint16_t v, bool) {
        tailSum_ += v;
        tailMax_ = std::max(tailMax_, v);
    }
    uint64_t Sum() {
        Flush();
        return static_cast<uint64_t>(biasedTotal_ + 32768 * vectorPixels_) + tailSum_;
    }
    uint16_t Max() const {
        const int16_t m = cv::v_reduce_max(max_);
        return std::max(static_cast<uint16_t>(static_cast<uint16_t>(m) ^ 0x8000u), tailMax_);
    }

  private:
    void Flush() {
        int32_t lanes[4];
        cv::v_store(lanes, sum_);
        for (int32_t l : lanes) biasedTotal_ += l;
        vectorPixels_ += 8 * static_cast<int64_t>(steps_);
        sum_ = cv::v_setzero_s32();
        steps_ = 0;
    }
    static constexpr int kFlushSteps = 16384;  // 16384 * 65536 = 2^30
    cv::v_int32x4 sum_ = cv::v_setzero_s32();
    cv::v_int16x8 max_ = cv::v_setall_s16(-32768);
    int steps_ = 0;
    int64_t biasedTotal_ = 0, vectorPixels_ = 0;
    uint64_t tailSum_ = 0;
    uint16_t tailMax_ = 0;
};

// The pixels a region routine takes (box x0..x1, y0..y1 inside the image, possibly empty) and
// the divisor of its means. See the header for the rules.
struct Pixels {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int64_t divisor = 0;
};

// False for an empty region (n < 1).
bool ResolveRegion(int width, int height, RECT16S r, Pixels* p) {
    const int64_t n = (int64_t{r.sXR} - r.sXL + 1) * (int64_t{r.sYB} - r.sYT + 1);
    if (r.sXR < r.sXL || r.sYB < r.sYT || n < 1) return false;
    if (width < 1 || height < 1) {
        p->divisor = n;  // no pixels at all
        return true;
    }
    if (int64_t{width} * height <= n) {
        *p = {0, 0, width - 1, height - 1, n};
        return true;
    }
    p->x0 = std::max<int>(r.sXL, 0);
    p->y0 = std::max<int>(r.sYT, 0);
    p->x1 = std::min<int>(r.sXR, width - 1);
    p->y1 = std::min<int>(r.sYB, height - 1);
    const int64_t inside = p->x1 < p->x0 || p->y1 < p->y0
                               ? 0
                               : int64_t{p->x1 - p->x0 + 1} * (p->y1 - p->y0 + 1);
    p->divisor = inside;
    return true;
}

template <bool kSelect, class Acc>
void ReduceRegion(const uint16_t* img, const FLAG_PIXEL* flag, int width, const Pixels& p, Acc& acc) {
    if (p.x1 < p.x0) return;
    for (int y = p.y0; y <= p.y1; ++y) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * width + p.x0;
        ReduceRow<kSelect>(img + at, kSelect ? FlagBytes(flag) + at : nullptr, p.x1 - p.x0 + 1, acc);
    }
}

// Mean as the region routines form it: exact integer sum, single-precision quotient up to
// 65535 pixels, double-precision quotient rounded to float above.
float RegionMean(uint64_t sum, int64_t divisor, int64_t pixelCount) {
    if (pixelCount <= kIntegerMeanLimit)
        return static_cast<float>(static_cast<uint32_t>(sum)) / static_cast<float>(divisor);
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(divisor));
}

template <bool kSelect>
float MeanOfRegion(const uint16_t* img, const FLAG_PIXEL* flag, int width, int height, RECT16S r) {
    Pixels p;
    if (img == nullptr || (kSelect && flag == nullptr) || !ResolveRegion(width, height, r, &p)) return 0.f;
    if (p.divisor < 1) return 0.f;
    SumAcc<false> acc;
    ReduceRegion<kSelect>(img, flag, width, p, acc);
    const int64_t kept = std::max<int64_t>(p.divisor - acc.Skipped(), 1);
    return RegionMean(acc.Sum(), kept, p.divisor);
}

template <bool kSelect>
float StdOfRegion(const uint16_t* img, const FLAG_PIXEL* flag, int width, int height, RECT16S r) {
    Pixels p;
    if (img == nullptr || (kSelect && flag == nullptr) || !ResolveRegion(width, height, r, &p)) return 0.f;
    if (p.divisor < 1) return 0.f;
    SumAcc<true> acc;
    ReduceRegion<kSelect>(img, flag, width, p, acc);
    const double divisor = static_cast<double>(std::max<int64_t>(p.divisor - acc.Skipped(), 1));
    const float mean = static_cast<float>(static_cast<double>(acc.Sum()) / divisor);
    const double variance = static_cast<double>(acc.SumSq()) / divisor - double{mean} * double{mean};
    return static_cast<float>(std::sqrt(std::max(variance, 0.0)));
}

MinMaxAcc MinMaxOfRegion(const uint16_t* img, int width, int height, RECT16S r) {
    MinMaxAcc acc;
    Pixels p;
    if (ResolveRegion(width, height, r, &p)) ReduceRegion<false>(img, nullptr, width, p, acc);
    return acc;
}

MinMaxAcc MinMaxOf(const uint16_t* img, int len) {
    MinMaxAcc acc;
    if (len > 0) ReduceRow<false>(img, nullptr, len, acc);
    return acc;
}

inline int BinOf(uint16_t v, int shift) { return shift < 1 ? v : v >> (shift & 31); }

void CountInto(const uint16_t* px, int n, int* hist, int len, int shift) {
    for (int i = 0; i < n; ++i) {
        const int bin = BinOf(px[i], shift);
        if (bin < len) ++hist[bin];  // a bin past the end is skipped, never written
    }
}

int ClampBin(int id, int len) {
    if (id >= len) return len < 2 ? 0 : len - 1;
    return id < 0 ? 0 : id;
}

// First bin, walking from `from` to `to` (inclusive, either direction), after whose addition the
// running count exceeds the threshold; `none` when no bin does. The count is 64-bit: a 32-bit sum
// of large bins could overflow.
int FirstBinPast(const int* hist, int from, int to, int threshold, int none) {
    const int step = from <= to ? 1 : -1;
    int64_t count = 0;
    for (int i = from;; i += step) {
        count += hist[i];
        if (count > threshold) return i;
        if (i == to) return none;
    }
}

}  // namespace

float IP_CalcMeanOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect) {
    return MeanOfRegion<false>(pusInImg, nullptr, iWidth, iHeight, rsROIRect);
}

float IP_CalcMeanOfImageROI_Select(uint16_t* pusInImg, FLAG_PIXEL* pstFlag, int iWidth, int iHeight,
                                   RECT16S rsROIRect) {
    return MeanOfRegion<true>(pusInImg, pstFlag, iWidth, iHeight, rsROIRect);
}

float IP_CalcStdOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect) {
    return StdOfRegion<false>(pusInImg, nullptr, iWidth, iHeight, rsROIRect);
}

float IP_CalcStdOfImageROI_Select(uint16_t* pusInImg, FLAG_PIXEL* pstFlag, int iWidth, int iHeight,
                                  RECT16S rsROIRect) {
    return StdOfRegion<true>(pusInImg, pstFlag, iWidth, iHeight, rsROIRect);
}

float IP_CalcMeanOfImage(uint16_t* pusInImg, int iLen) {
    if (pusInImg == nullptr || iLen < 1) return 0.f;
    SumAcc<false> acc;
    ReduceRow<false>(pusInImg, nullptr, iLen, acc);
    // Same float conversion as a 32-bit sum wherever that one did not overflow.
    return static_cast<float>(static_cast<int64_t>(acc.Sum())) / static_cast<float>(iLen);
}

void IP_CalcMeanAndMaxOfImage(uint16_t* pusInImg, int iLen, float* pfMean, uint16_t* pusMax) {
    SumMaxAcc acc;
    if (pusInImg != nullptr && iLen > 0) ReduceRow<false>(pusInImg, nullptr, iLen, acc);
    if (pfMean != nullptr)
        *pfMean = pusInImg == nullptr || iLen < 1
                      ? 0.f
                      : static_cast<float>(static_cast<int64_t>(acc.Sum())) / static_cast<float>(iLen);
    if (pusMax != nullptr) *pusMax = pusInImg == nullptr ? 0 : acc.Max();
}

void IP_CalcMeanAndMaxOfImage(uint16_t* pusInImg, int iLen, float* pfMean, uint16_t* pusMax, int iTeamSize) {
    // Spans of whole vector steps, at most kMaxSpans of them, whose sums and maxima (exact, so
    // the split never shows) wait on the stack.
    constexpr int kMinSpan = 8192, kMaxSpans = 64;
    if (pusInImg == nullptr || iTeamSize <= 1 || iLen < 2 * kMinSpan) {
        IP_CalcMeanAndMaxOfImage(pusInImg, iLen, pfMean, pusMax);
        return;
    }
    const int64_t perSpan = (int64_t{iLen} + kMaxSpans - 1) / kMaxSpans;
    const int span = static_cast<int>(std::max<int64_t>(kMinSpan, (perSpan + 7) / 8 * 8));
    const int spans = static_cast<int>((int64_t{iLen} + span - 1) / span);
    uint64_t sums[kMaxSpans];
    uint16_t maxima[kMaxSpans];
    qo::lanes::ForEach(
        spans, iTeamSize,
        [&](int k) {
            const int from = k * span;
            SumMaxAcc acc;
            ReduceRow<false>(pusInImg + from, nullptr, std::min(span, iLen - from), acc);
            sums[k] = acc.Sum();
            maxima[k] = acc.Max();
        },
        2);
    uint64_t sum = 0;
    uint16_t max = 0;
    for (int k = 0; k < spans; ++k) {
        sum += sums[k];
        max = std::max(max, maxima[k]);
    }
    if (pfMean != nullptr) *pfMean = static_cast<float>(static_cast<int64_t>(sum)) / static_cast<float>(iLen);
    if (pusMax != nullptr) *pusMax = max;
}

uint16_t IP_FindMinOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect) {
    return pusInImg == nullptr ? 0 : MinMaxOfRegion(pusInImg, iWidth, iHeight, rsROIRect).Min();
}

uint16_t IP_FindMaxOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S rsROIRect) {
    return pusInImg == nullptr ? 0 : MinMaxOfRegion(pusInImg, iWidth, iHeight, rsROIRect).Max();
}

uint16_t IP_FindMinOfImage(uint16_t* pusInImg, int iLen) {
    return pusInImg == nullptr ? 0 : MinMaxOf(pusInImg, iLen).Min();
}

uint16_t IP_FindMaxOfImage(uint16_t* pusInImg, int iLen) {
    return pusInImg == nullptr ? 0 : MinMaxOf(pusInImg, iLen).Max();
}

void IP_CalcHistogramOfImage(uint16_t* pusInImg, int iImgLen, int* piHist, int iHistLen,
                             int iBinRightShift) {
    if (pusInImg == nullptr || piHist == nullptr || iHistLen < 1) return;
    std::fill_n(piHist, iHistLen, 0);
    if (iImgLen > 0) CountInto(pusInImg, iImgLen, piHist, iHistLen, iBinRightShift);
}

void IP_CalcHistogramOfImageROI(uint16_t* pusInImg, int iWidth, int iHeight, RECT16S r, int* piHist,
                                int iHistLen, int iBinRightShift) {
    if (pusInImg == nullptr || piHist == nullptr || iHistLen < 1) return;
    const auto inside = [](int v, int size) { return v >= 0 && v < size; };
    const bool allZero = r.sXL == 0 && r.sYT == 0 && r.sXR == 0 && r.sYB == 0;
    int x0 = r.sXL, y0 = r.sYT, x1 = r.sXR, y1 = r.sYB;
    if (allZero || !inside(x0, iWidth) || !inside(x1, iWidth) || !inside(y0, iHeight) ||
        !inside(y1, iHeight)) {
        // Whole image; with a width or height below 1 nothing is counted.
        x0 = y0 = 0;
        x1 = iWidth - 1;
        y1 = iHeight - 1;
    }
    std::fill_n(piHist, iHistLen, 0);
    if (x1 < x0) return;
    for (int y = y0; y <= y1; ++y)
        CountInto(pusInImg + static_cast<std::ptrdiff_t>(y) * iWidth + x0, x1 - x0 + 1, piHist, iHistLen,
                  iBinRightShift);
}

int IP_GetLowBeginPosOfHist(int* piHist, int iLen, int iThLowSkipNum) {
    if (piHist == nullptr || iLen < 1) return 0;
    return FirstBinPast(piHist, 0, iLen - 1, iThLowSkipNum, 0);
}

int IP_GetHighEndPosOfHist(int* piHist, int iLen, int iThHighSkipNum) {
    if (piHist == nullptr) return 0;
    const int top = iLen - 1;
    if (top < 0) return top;
    return FirstBinPast(piHist, top, 0, iThHighSkipNum, top);
}

int IP_GetLowBeginPosOfHistWin(int* piHist, int iLen, int iBeginId, int iEndId, int iThLowSkipNum) {
    if (piHist == nullptr) return 0;
    const int begin = ClampBin(iBeginId, iLen);
    const int end = ClampBin(iEndId, iLen);
    if (end < begin || iLen < 1) return begin;  // an empty histogram has no bin to read
    return FirstBinPast(piHist, begin, end, iThLowSkipNum, begin);
}

int IP_GetHighEndPosOfHistWin(int* piHist, int iLen, int iBeginId, int iEndId, int iThHighSkipNum) {
    if (piHist == nullptr) return 0;
    const int begin = ClampBin(iBeginId, iLen);
    const int end = ClampBin(iEndId, iLen);
    if (end < begin || iLen < 1) return end;
    return FirstBinPast(piHist, end, begin, iThHighSkipNum, end);
}
