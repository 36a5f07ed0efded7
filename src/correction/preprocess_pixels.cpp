/*
 * Rewrites 16-bit image planes pixel by pixel, swapping bytes, subtracting a background or
 * recoding around a zero level, and mirrors planes or halves their width. The pixel rules are
 * small functors with a scalar and an eight-lane form, which two loop templates run over the
 * plane, so both forms must give identical results. The exported functions reject null or empty
 * input by returning without writing, then hand over to these templates or to the geometry
 * helpers. No state is kept between calls, and output planes belong to the caller.
 */
#include "correction/preprocess_pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/simd128.h"
#include "imgproc/image_geometry.h"

namespace NAMESPACE_CORR {

namespace {

// One pass over a 16-bit plane, eight pixels per vector step and the index carried into the
// scalar tail. `Op` offers the same rule for one pixel (int arithmetic) and for eight.
template <class Op>
void ForEachPixel(uint16_t* p, int len, const Op& op) {
    // With len = 19, two vector steps cover pixels 0 to 15 and the scalar loop takes 16 to 18, so
    // nothing past len is read or written.
    int i = 0;
    for (; i + 8 <= len; i += 8) cv::v_store(p + i, op(cv::v_load(p + i)));
    for (; i < len; ++i) p[i] = op(p[i]);
}

// Two planes, the first rewritten from both.
template <class Op>
void ForEachPixelPair(uint16_t* p, const uint16_t* q, int len, const Op& op) {
    int i = 0;
    for (; i + 8 <= len; i += 8) cv::v_store(p + i, op(cv::v_load(p + i), cv::v_load(q + i)));
    for (; i < len; ++i) p[i] = op(p[i], q[i]);
}

// Takes 64-bit input so that callers can form sums and differences of any int zero level before
// clamping.
uint16_t Saturate16(long long v) { return static_cast<uint16_t>(std::clamp<long long>(v, 0, 65535)); }

// With shift 4, 0x1234 becomes 0x3412 and then 0x0341. The scalar form masks to 16 bits because
// the left shift runs in a wider type; the vector lanes drop those bits by themselves. The shift
// must stay below 16, which the caller ensures.
struct SwapShift {
    int shift;
    uint16_t operator()(uint16_t p) const {
        return static_cast<uint16_t>(((static_cast<unsigned>(p) << 8 | p >> 8) & 0xFFFFu) >> shift);
    }
    cv::v_uint16x8 operator()(const cv::v_uint16x8& v) const { return ((v << 8) | (v >> 8)) >> shift; }
};

// z + phase - bg in 32 bits, then saturated to 16 bits by the pack. z is pre-clamped to
// [-131072, 131072]: beyond that the result is 0 or 65535 for every input anyway, and the sum
// stays far from int overflow.
struct SubBg {
    int zero;
    // With zero = 2048, phase 1000 and background 1200 give 1848, while phase 100 and background
    // 3000 give -852, stored as 0.
    uint16_t operator()(uint16_t p, uint16_t b) const { return Saturate16(static_cast<long long>(zero) + p - b); }
    cv::v_uint16x8 operator()(const cv::v_uint16x8& p, const cv::v_uint16x8& b) const {
        cv::v_uint32x4 p0, p1, b0, b1;
        cv::v_expand(p, p0, p1);
        cv::v_expand(b, b0, b1);
        const cv::v_int32x4 z = cv::v_setall_s32(zero);
        const cv::v_int32x4 d0 = z + cv::v_reinterpret_as_s32(p0) - cv::v_reinterpret_as_s32(b0);
        const cv::v_int32x4 d1 = z + cv::v_reinterpret_as_s32(p1) - cv::v_reinterpret_as_s32(b1);
        return cv::v_pack_u(d0, d1);
    }
};

// Zero-level coding with z in [0, 65535]: the 16-bit saturating difference is max(x - y, 0),
// the absolute difference |x - y|.
template <bool kInvert, bool kAbs>
struct ZeroCode {
    // For zero = 2048 and p = 3000, the inverted difference is -952: it is stored as 0 when
    // clamped and as 952 when absolute. In absolute mode kInvert makes no difference.
    uint16_t zero;
    uint16_t operator()(uint16_t p) const {
        const int d = kInvert ? int(zero) - int(p) : int(p) - int(zero);
        return static_cast<uint16_t>(kAbs ? std::abs(d) : std::max(d, 0));
    }
    cv::v_uint16x8 operator()(const cv::v_uint16x8& p) const {
        const cv::v_uint16x8 z = cv::v_setall_u16(zero);
        if constexpr (kAbs) return cv::v_absdiff(z, p);
        return kInvert ? z - p : p - z;  // saturating on 16-bit lanes
    }
};

// Codes each pixel as z - p (kInvert) or p - z. Mode 2 takes a remainder by z, mode 1 the absolute
// value, and other modes clamp negatives to 0.
template <bool kInvert>
void CodeZeroValue(uint16_t* img, int len, int z, unsigned char mode) {
    if (img == nullptr || len < 1) return;
    if (mode == 2) {
        // A zero or negative z cannot serve as divisor here, so the image stays as it is.
        if (z < 1) return;
        for (int i = 0; i < len; ++i) {
            const long long d = kInvert ? static_cast<long long>(z) - img[i] : img[i] - static_cast<long long>(z);
            // Adding 65536 keeps the dividend from going negative for z up to 65536. Inverted with
            // z = 4096, pixel 5000 gives -904, then 64632, and the remainder is 3192.
            img[i] = Saturate16((d + 65536) % z);
        }
        return;
    }
    const bool abs = mode == 1;
    // The cast to uint16_t further down would wrap such a z, so the difference is taken in 64
    // bits: inverted with z = 70000, pixel 1000 gives 69000, stored as 65535.
    if (z < 0 || z > 65535) {  // outside the vector lanes' range: the plain rule
        for (int i = 0; i < len; ++i) {
            const long long d = kInvert ? static_cast<long long>(z) - img[i] : img[i] - static_cast<long long>(z);
            img[i] = Saturate16(abs ? std::llabs(d) : std::max(d, 0LL));
        }
        return;
    }
    const auto zero = static_cast<uint16_t>(z);
    if (abs) {
        ForEachPixel(img, len, ZeroCode<kInvert, true>{zero});
    } else {
        ForEachPixel(img, len, ZeroCode<kInvert, false>{zero});
    }
}

// The product is formed in 64 bits so the test itself cannot overflow; the int products w * h in
// the copy code rely on this limit.
bool ValidPlane(int w, int h) {
    return w >= 1 && h >= 1 && static_cast<long long>(w) * h <= kMaxImagePixels;
}

template <class T>
void FlipInPlace(T* img, int w, int h, CORR_PIXEL_MIRROR_MODE mode) {
    if (!ValidPlane(w, h)) return;
    IP_FlipImageItself(img, w, h, MirrorFlipsRows(mode), MirrorFlipsCols(mode));
}

// Every second pixel: out[j] = in[2j] for j < n.
void TakeEvenPixels(const uint16_t* in, uint16_t* out, int n) {
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        cv::v_uint16x8 even, odd;
        cv::v_load_deinterleave(in + 2 * j, even, odd);
        cv::v_store(out + j, even);
    }
    for (; j < n; ++j) out[j] = in[2 * j];
}

}  // namespace

void PRE_SwapImageValueHighLow8Bits(uint16_t* image, int iLen, unsigned char ucRightShiftBits) {
    if (image == nullptr || iLen < 1) return;
    // No bit of a 16-bit value survives such a shift, so zeros are written directly and SwapShift
    // never sees a count outside its range.
    if (ucRightShiftBits >= 16) {
        std::fill(image, image + iLen, uint16_t{0});
        return;
    }
    ForEachPixel(image, iLen, SwapShift{ucRightShiftBits});
}

void PRE_PhaseSubBgPhase(uint16_t* pusPhase, const uint16_t* pusBgPhase, int iLen, int iZeroValue) {
    // An all-zero background leaves the phase plane untouched, which means the zero value is not
    // added either.
    if (pusPhase == nullptr || pusBgPhase == nullptr || iLen < 1 || PRE_IsImgAllZeros(pusBgPhase, iLen)) return;
    ForEachPixelPair(pusPhase, pusBgPhase, iLen, SubBg{std::clamp(iZeroValue, -131072, 131072)});
}

void PRE_InvertImageValues(uint16_t* pusInImg, int iLen, int iZeroValue, unsigned char ucNegativeMode) {
    CodeZeroValue<true>(pusInImg, iLen, iZeroValue, ucNegativeMode);
}

void PRE_MinusZeroValue(uint16_t* pusInImg, int iLen, int iZeroValue, unsigned char ucNegativeMode) {
    CodeZeroValue<false>(pusInImg, iLen, iZeroValue, ucNegativeMode);
}

void PRE_FlipImageItself(uint16_t* pusImg, int iWidth, int iHeight, CORR_PIXEL_MIRROR_MODE eMirrorMode) {
    FlipInPlace(pusImg, iWidth, iHeight, eMirrorMode);
}

void PRE_FlipImageItself(uint8_t* pucImg, int iWidth, int iHeight, CORR_PIXEL_MIRROR_MODE eMirrorMode) {
    FlipInPlace(pucImg, iWidth, iHeight, eMirrorMode);
}

void PRE_FlipImageIn2Out(const uint16_t* pInImg, uint16_t* pOutImg, int iInWidth, int iInHeight,
                         CORR_PIXEL_MIRROR_MODE eMirrorMode) {
    if (pInImg == nullptr || pOutImg == nullptr || !ValidPlane(iInWidth, iInHeight)) return;
    const int w = iInWidth;
    const int h = iInHeight;
    // Rows are written while the input is still being read, so the two planes must not overlap.
    switch (eMirrorMode) {
        case CORR_PIXEL_MIRROR_UD:
            for (int r = 0; r < h; ++r) std::copy(pInImg + r * w, pInImg + (r + 1) * w, pOutImg + (h - 1 - r) * w);
            break;
        case CORR_PIXEL_MIRROR_LR:
            for (int r = 0; r < h; ++r) std::reverse_copy(pInImg + r * w, pInImg + (r + 1) * w, pOutImg + r * w);
            break;
        // Reversing the whole plane flips both directions at once: pixel (r, c) lands at (h - 1 -
        // r, w - 1 - c).
        case CORR_PIXEL_MIRROR_UDLR: std::reverse_copy(pInImg, pInImg + w * h, pOutImg); break;
        default: std::memcpy(pOutImg, pInImg, sizeof(uint16_t) * w * h); break;
    }
}

void PRE_ProcessImageIn2Out(const uint16_t* pusInImg, int iInWidth, int iInHeight, uint16_t* pusOutImg, int iOutWidth,
                            int iOutHeight, CORR_PIXEL_MIRROR_MODE eMirrorMode, CORR_PIXEL_BINNING_MODE eBinningMode) {
    if (pusInImg == nullptr || pusOutImg == nullptr || !ValidPlane(iInWidth, iInHeight)) return;
    // The unsigned cast turns negative modes into large values, so one comparison catches both
    // ends and unknown modes mean no mirroring.
    const auto mirror = static_cast<unsigned>(eMirrorMode) >= 4 ? CORR_PIXEL_MIRROR_OFF : eMirrorMode;
    const bool columnBinning = eBinningMode == CORR_PIXEL_BINNING_1x2 || eBinningMode == CORR_PIXEL_BINNING_2x2;
    // Binning with an output of full width does not enter here and goes on to the plain copy
    // below.
    if (columnBinning && iInWidth == 2 * iOutWidth) {
        if (iInHeight != iOutHeight) return;
        // The plane can be treated as one run because each input row is exactly twice the output
        // row, so row starts stay aligned. Picking comes before mirroring: columns 0 1 2 3 give 0
        // 2 and then 2 0, whereas mirroring first would keep 3 1.
        TakeEvenPixels(pusInImg, pusOutImg, iOutWidth * iOutHeight);
        PRE_FlipImageItself(pusOutImg, iOutWidth, iOutHeight, mirror);
        return;
    }
    // A full-size copy into a smaller (or differently shaped) output would overrun it.
    if (iOutWidth != iInWidth || iOutHeight != iInHeight) return;
    PRE_FlipImageIn2Out(pusInImg, pusOutImg, iInWidth, iInHeight, mirror);
}

bool PRE_IsImgUniform(const uint16_t* pusImg, int iLen) {
    // Null or empty input counts as uniform, so a true result does not prove that there are pixels
    // to read.
    if (pusImg == nullptr || iLen < 1) return true;
    const uint16_t first = pusImg[0];
    return std::all_of(pusImg, pusImg + iLen, [first](uint16_t p) { return p == first; });
}

bool PRE_IsImgAllZeros(const uint16_t* pusImg, int iLen) {
    if (pusImg == nullptr || iLen < 1) return true;
    // Testing the first pixel avoids scanning a plane that starts with a nonzero value.
    return pusImg[0] == 0 && PRE_IsImgUniform(pusImg, iLen);
}

}  // namespace NAMESPACE_CORR
