#include "mean_filter.h"

#include <cstring>
#include <type_traits>

#include "imgproc/filter_window.h"
#include "imgproc/image_geometry.h"
#include "imgproc/integral_image.h"
#include "imgproc/region_rect.h"
#include "base/simd128.h"
#include "imgproc/window_walk.h"

namespace {

using qo::TryAlloc;

// A window as the four corner indexes of its sum in an integral grid, and its area.
struct WinCorners {
    std::size_t tl, tr, bl, br;
    int area;
};

// Integral grids here have row length G = W + 1 and (W + 1) x (H + 1) entries. Sums wrap modulo
// 2^32; a rectangle sum taken from its four corners is exact whenever the rectangle's own sum
// fits 32 bits (441 pixels of 16 bits always do).
struct Integral {
    std::unique_ptr<int32_t[]> grid;
    int G = 0;

    bool Obtain(int w, int h) {
        G = w + 1;
        grid = TryAlloc<int32_t>(static_cast<std::size_t>(w + 1) * (h + 1));
        return grid != nullptr;
    }
    uint32_t Sum(const WinCorners& c) const {
        const int32_t* g = grid.get();
        return static_cast<uint32_t>(g[c.br]) - static_cast<uint32_t>(g[c.tr]) -
               static_cast<uint32_t>(g[c.bl]) + static_cast<uint32_t>(g[c.tl]);
    }
};

// int(f) truncated towards zero; values past the int range saturate and NaN gives 0 instead of
// the undefined conversion.
int32_t TruncToInt(float f) {
    if (!(f > -2147483648.0f)) return f != f ? 0 : INT32_MIN;
    if (f >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(f);
}

// Running row sum step of the integral image: integer pixels add exactly (char read as signed);
// float pixels go through int(float(sum) + pixel), truncating at every pixel.
template <class T>
uint32_t AddToRowSum(uint32_t sum, T v) {
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<uint32_t>(TruncToInt(static_cast<float>(static_cast<int32_t>(sum)) + v));
    } else if constexpr (std::is_same_v<T, char>) {
        return sum + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(v)));
    } else {
        return sum + static_cast<uint32_t>(static_cast<int32_t>(v));
    }
}

// Entry (y + 1, x + 1) = entry (y, x + 1) + running sum of row y up to x.
template <class T>
void BuildIntegral(const T* img, int w, int h, Integral& in) {
    int32_t* g = in.grid.get();
    std::memset(g, 0, sizeof(int32_t) * in.G);
    for (int y = 0; y < h; ++y) {
        const T* row = img + static_cast<std::size_t>(y) * w;
        const int32_t* above = g + static_cast<std::size_t>(y) * in.G;
        int32_t* cur = g + static_cast<std::size_t>(y + 1) * in.G;
        cur[0] = 0;
        uint32_t run = 0;
        for (int x = 0; x < w; ++x) {
            run = AddToRowSum(run, row[x]);
            cur[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(above[x + 1]) + run);
        }
    }
}

// Checks shared by the box means; on success limits the window and returns the working region.
bool PrepareBoxMean(const void* image, int w, int h, RECT16S roi, int& winW, int& winH,
                    RECT16S& region) {
    if (image == nullptr || !qo::IsFilterableImage(w, h) || !qo::IsFilterWindow(winW, winH)) {
        return false;
    }
    IF_GetLimitedFilterWinSize(&winW, &winH, kFilterWinSizeMax);
    region = GLB_GetLimitedROIRect16S(roi, w, h);
    return true;
}

// Walks the region with the whole window in the centre and the cut window at the border and
// hands each pixel the corners of its window in a grid of row length G, and its area.
template <class Store>
void WalkBoxWindows(RECT16S region, int winW, int winH, int G, Store store) {
    const int rW = winW >> 1, rH = winH >> 1;
    const auto at = [G](int x, int y) { return static_cast<std::size_t>(y) * G + x; };
    qo::ForEachWindow(
        region, rW, rH, winW, winH,
        [&](int x, int y, const RECT16S& cut) {
            store(x, y,
                  WinCorners{at(cut.sXL, cut.sYT), at(cut.sXR + 1, cut.sYT),
                             at(cut.sXL, cut.sYB + 1), at(cut.sXR + 1, cut.sYB + 1),
                             (cut.sYB - cut.sYT + 1) * (cut.sXR - cut.sXL + 1)});
        },
        [&](int y, int xl, int xr) {
            const std::size_t tl = at(xl - rW, y - rH);
            const std::size_t bl = at(xl - rW, y - rH + winH);
            for (int x = xl; x <= xr; ++x) {
                const std::size_t k = static_cast<std::size_t>(x - xl);
                store(x, y, WinCorners{tl + k, tl + k + winW, bl + k, bl + k + winW, winW * winH});
            }
        });
}

template <class T>
void SelectedMean(T* image, int w, int h, RECT16S roi, int winW, int winH, int low, int high,
                  int type) {
    RECT16S region;
    if (!PrepareBoxMean(image, w, h, roi, winW, winH, region)) return;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    auto valid = TryAlloc<T>(n);
    auto flag = TryAlloc<uint8_t>(n);
    Integral sum, count;
    if (!valid || !flag || !sum.Obtain(w, h) || !count.Obtain(w, h)) return;

    // Valid values and their flags inside the region, zeros elsewhere.
    std::memset(valid.get(), 0, sizeof(T) * n);
    std::memset(flag.get(), 0, n);
    for (int y = region.sYT; y <= region.sYB; ++y) {
        for (int x = region.sXL; x <= region.sXR; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const int v = image[i];
            if (low < v && v < high) {
                valid[i] = image[i];
                flag[i] = 1;
            }
        }
    }
    if constexpr (std::is_same_v<T, uint16_t>) {
        int g = sum.G, gh = h + 1;
        IP_CalcIntegralImg_16US(valid.get(), w, h, sum.grid.get(), &g, &gh);
    } else {
        BuildIntegral(valid.get(), w, h, sum);
    }
    BuildIntegral(flag.get(), w, h, count);

    // Each pixel is tested on its own value before filtering; results go to the image while the
    // integrals hold the unfiltered data.
    WalkBoxWindows(region, winW, winH, sum.G, [&](int x, int y, const WinCorners& win) {
        T& px = image[static_cast<std::size_t>(y) * w + x];
        const int v = px;
        const bool process = type == 1   ? (v > low || v < high)
                             : type == 2 ? (v <= low || v >= high)
                                         : true;
        if (!process) return;
        const uint32_t k = count.Sum(win);
        if (k > 0) px = static_cast<T>(sum.Sum(win) / k);
    });
}

// ---- Running mean: one loop per step, written once over a lane type ----------------------------

struct ScalarU32 {
    static constexpr int kLanes = 1;
    using Sum = uint32_t;
    static Sum Zero() { return 0; }
    static Sum Load(const uint32_t* p) { return *p; }
    static void Store(uint32_t* p, Sum v) { *p = v; }
    static Sum Widen(const uint16_t* p) { return *p; }
    // Rounded down and saturated to 0 .. 65535, identical to the vector form.
    static void StoreMean(uint16_t* out, Sum s, float inv) {
        float m = static_cast<float>(s) * inv;
        m = m > 0.0f ? (m < 65535.0f ? m : 65535.0f) : 0.0f;
        *out = static_cast<uint16_t>(m);
    }
};

struct VectorU32 {
    static constexpr int kLanes = 4;
    using Sum = cv::v_uint32x4;
    static Sum Zero() { return cv::v_setzero_u32(); }
    static Sum Load(const uint32_t* p) { return cv::v_load(p); }
    static void Store(uint32_t* p, Sum v) { cv::v_store(p, v); }
    static Sum Widen(const uint16_t* p) { return cv::v_load_expand(p); }
    static void StoreMean(uint16_t* out, Sum s, float inv) {
        // Exact unsigned 32-bit to float: both 16-bit halves convert exactly, one rounding in the
        // final add, as in the scalar conversion.
        const cv::v_float32x4 hi = cv::v_cvt_f32(cv::v_reinterpret_as_s32(s >> 16));
        const cv::v_float32x4 lo =
            cv::v_cvt_f32(cv::v_reinterpret_as_s32(s & cv::v_setall_u32(0xFFFF)));
        cv::v_float32x4 m = (hi * cv::v_setall_f32(65536.0f) + lo) * cv::v_setall_f32(inv);
        m = cv::v_min(cv::v_max(m, cv::v_setall_f32(0.0f)), cv::v_setall_f32(65535.0f));
        const cv::v_int32x4 r = cv::v_floor(m);
        cv::v_store_low(out, cv::v_pack_u(r, r));
    }
};

// iColSum[i] = sum of the rows at column i, for i = x .. end - 1 in steps of the lane width.
template <class L>
int InitColSumRun(uint16_t** rows, int nRows, uint32_t* colSum, int x, int end) {
    for (; x + L::kLanes <= end; x += L::kLanes) {
        typename L::Sum s = L::Zero();
        for (int k = 0; k < nRows; ++k) s = s + L::Widen(rows[k] + x);
        L::Store(colSum + x, s);
    }
    return x;
}

template <class L>
int UpdateColSumRun(uint32_t* colSum, const uint16_t* in, const uint16_t* out, int x, int end) {
    for (; x + L::kLanes <= end; x += L::kLanes) {
        L::Store(colSum + x, L::Load(colSum + x) + L::Widen(in + x) - L::Widen(out + x));
    }
    return x;
}

template <class L>
int RowMeanRun(const uint32_t* colSum, uint16_t* line, float inv, int r, int x, int xr) {
    for (; x + L::kLanes - 1 <= xr; x += L::kLanes) {
        typename L::Sum s = L::Load(colSum + x - r);
        for (int k = -r + 1; k <= r; ++k) s = s + L::Load(colSum + x + k);
        L::StoreMean(line + x - r, s, inv);
    }
    return x;
}

}  // namespace

template <class T>
void IF_ImageMeanFilterINT(T* pImage, int iWidth, int iHeight, RECT16S rsROIRect, int iFilterWinW,
                           int iFilterWinH) {
    RECT16S region;
    if (!PrepareBoxMean(pImage, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH, region)) {
        return;
    }
    Integral in;
    if (!in.Obtain(iWidth, iHeight)) return;
    BuildIntegral(pImage, iWidth, iHeight, in);
    WalkBoxWindows(region, iFilterWinW, iFilterWinH, in.G,
                   [&](int x, int y, const WinCorners& win) {
                       const float mean = static_cast<float>(static_cast<int32_t>(in.Sum(win))) *
                                          (1.0f / static_cast<float>(win.area));
                       T& px = pImage[static_cast<std::size_t>(y) * iWidth + x];
                       if constexpr (std::is_same_v<T, float>) {
                           px = mean;
                       } else {
                           px = static_cast<T>(TruncToInt(mean));  // low bits of the truncated mean
                       }
                   });
}

template void IF_ImageMeanFilterINT<char>(char*, int, int, RECT16S, int, int);
template void IF_ImageMeanFilterINT<signed char>(signed char*, int, int, RECT16S, int, int);
template void IF_ImageMeanFilterINT<short>(short*, int, int, RECT16S, int, int);
template void IF_ImageMeanFilterINT<float>(float*, int, int, RECT16S, int, int);

void IF_ImageMeanFilter16US(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                            int iFilterWinW, int iFilterWinH) {
    RECT16S region;
    if (!PrepareBoxMean(pusImage, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH, region)) {
        return;
    }
    Integral in;
    if (!in.Obtain(iWidth, iHeight)) return;
    int g = in.G, gh = iHeight + 1;
    IP_CalcIntegralImg_16US(pusImage, iWidth, iHeight, in.grid.get(), &g, &gh);
    WalkBoxWindows(region, iFilterWinW, iFilterWinH, in.G,
                   [&](int x, int y, const WinCorners& win) {
                       pusImage[static_cast<std::size_t>(y) * iWidth + x] =
                           static_cast<uint16_t>(in.Sum(win) / static_cast<uint32_t>(win.area));
                   });
}

void IF_ImageMeanFilter8UC_Selected(uint8_t* pucImage, int iWidth, int iHeight, RECT16S rsROIRect,
                                    int iFilterWinW, int iFilterWinH, int iThSkipLowValuesMax,
                                    int iThSkipHighValuesMin, int iFilterType) {
    SelectedMean(pucImage, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH,
                 iThSkipLowValuesMax, iThSkipHighValuesMin, iFilterType);
}

void IF_ImageMeanFilter16US_Selected(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect,
                                     int iFilterWinW, int iFilterWinH, int iThSkipLowValuesMax,
                                     int iThSkipHighValuesMin, int iFilterType) {
    SelectedMean(pusImage, iWidth, iHeight, rsROIRect, iFilterWinW, iFilterWinH,
                 iThSkipLowValuesMax, iThSkipHighValuesMin, iFilterType);
}

void IF_InitColSum(uint16_t** pusRowCopyIdx, uint32_t* iColSum, int iExternWidth, int iNearHeight) {
    if (pusRowCopyIdx == nullptr || iColSum == nullptr || iNearHeight < 0) return;
    for (int k = 0; k < iNearHeight; ++k) {
        if (pusRowCopyIdx[k] == nullptr) return;
    }
    const int x = InitColSumRun<VectorU32>(pusRowCopyIdx, iNearHeight, iColSum, 0, iExternWidth);
    InitColSumRun<ScalarU32>(pusRowCopyIdx, iNearHeight, iColSum, x, iExternWidth);
}

void IF_UpdataColSum(uint32_t* iColSum, uint16_t* pusMoveIn, uint16_t* pusMoveOut, int iExternWidth,
                     int /*iNearHeight*/) {
    if (iColSum == nullptr || pusMoveIn == nullptr || pusMoveOut == nullptr) return;
    const int x = UpdateColSumRun<VectorU32>(iColSum, pusMoveIn, pusMoveOut, 0, iExternWidth);
    UpdateColSumRun<ScalarU32>(iColSum, pusMoveIn, pusMoveOut, x, iExternWidth);
}

void IF_UpdataRowMean(uint32_t* iColSum, uint16_t* pusLinePD, float fNearLenInv, RECT16S rsROIRect,
                      int iExternWidth, int iNearRadiusW) {
    const int r = iNearRadiusW;
    const int xl = rsROIRect.sXL, xr = rsROIRect.sXR;
    if (iColSum == nullptr || pusLinePD == nullptr || r < 0 || xl > xr || xl - r < 0 ||
        xr + r >= iExternWidth) {
        return;
    }
    const int x = RowMeanRun<VectorU32>(iColSum, pusLinePD, fNearLenInv, r, xl, xr);
    RowMeanRun<ScalarU32>(iColSum, pusLinePD, fNearLenInv, r, x, xr);
}

void IF_InitRowCache(uint16_t* pusRowCopy, uint16_t** pusRowCopyIdx, uint16_t* pusImg,
                     int iNearRadiusH, int iNearHeight, int iNearRadiusW, int iNearWidth,
                     int iWidth, int iExternWidth) {
    const int right = iNearWidth - iNearRadiusW - 1;
    if (pusRowCopy == nullptr || pusRowCopyIdx == nullptr || pusImg == nullptr || iWidth < 1 ||
        iNearRadiusH < 0 || iNearRadiusH >= iNearHeight || iNearRadiusW < 0 || right < 0 ||
        iNearRadiusW + iWidth + right > iExternWidth) {
        return;
    }
    for (int k = 0; k < iNearHeight; ++k) {
        pusRowCopyIdx[k] = pusRowCopy + static_cast<std::size_t>(k) * iExternWidth;
    }
    for (int k = iNearRadiusH; k < iNearHeight; ++k) {
        const uint16_t* src = pusImg + static_cast<std::size_t>(k - iNearRadiusH) * iWidth;
        uint16_t* dst = pusRowCopyIdx[k];
        std::fill(dst, dst + iNearRadiusW, src[0]);
        std::memcpy(dst + iNearRadiusW, src, sizeof(uint16_t) * iWidth);
        std::fill(dst + iNearRadiusW + iWidth, dst + iNearRadiusW + iWidth + right,
                  src[iWidth - 1]);
    }
    for (int k = 0; k < iNearRadiusH; ++k) {
        std::memcpy(pusRowCopyIdx[k], pusRowCopyIdx[iNearRadiusH], sizeof(uint16_t) * iExternWidth);
    }
}

void IF_SubImgMeanFilter(uint16_t* pusImage, uint16_t* pusExpandImg, uint16_t** pusRowCache,
                         unsigned int* puiEachColSum, int iWidth, int iHeight, RECT16S rsROIRect,
                         unsigned int* /*puiSuccFlag*/) {
    const RECT16S whole{0, 0, static_cast<int16_t>(iWidth - 1), static_cast<int16_t>(iHeight - 1)};
    if (pusImage == nullptr || pusExpandImg == nullptr || pusRowCache == nullptr ||
        puiEachColSum == nullptr || !qo::IsFilterableImage(iWidth, iHeight) ||
        rsROIRect.sXR - rsROIRect.sXL < 2 || rsROIRect.sYB - rsROIRect.sYT < 2 ||
        !GLB_IsRect16SAInsideB(rsROIRect, whole)) {
        return;
    }
    // Source plane: a copy in pusExpandImg, so results written into the image never enter a
    // later window. When the grown region lies inside the image only its rows are copied (row
    // length iWidth); otherwise the whole image with a one-pixel replicated border.
    RECT16S grown, src;
    GLB_ExpandRect16SIn2Out(rsROIRect, 1, 1, &grown);
    int srcWidth;
    int outShift;  // result of source column x goes to image column x - 1 + outShift
    if (GLB_IsRect16SAInsideB(grown, whole)) {
        srcWidth = iWidth;
        outShift = 1;
        std::memcpy(pusExpandImg, pusImage + static_cast<std::size_t>(grown.sYT) * iWidth,
                    sizeof(uint16_t) * iWidth * (grown.sYB - grown.sYT + 1));
        GLB_ShiftRect16SIn2Out(rsROIRect, 0, -grown.sYT, &src);
    } else {
        srcWidth = iWidth + 2;
        outShift = 0;
        IP_ExpandImageIn2Out(pusImage, iWidth, iHeight, pusExpandImg, iWidth + 2, iHeight + 2);
        GLB_ShiftRect16SIn2Out(rsROIRect, 1, 1, &src);
    }
    auto srcRow = [&](int y) { return pusExpandImg + static_cast<std::size_t>(y) * srcWidth; };
    constexpr float kInvNine = 0.11111111f;

    for (int k = 0; k < 3; ++k) pusRowCache[k] = srcRow(src.sYT - 1 + k);
    IF_InitColSum(pusRowCache, puiEachColSum, srcWidth, 3);
    for (int y = src.sYT; y <= src.sYB; ++y) {
        if (y > src.sYT) {
            pusRowCache[0] = pusRowCache[1];
            pusRowCache[1] = pusRowCache[2];
            pusRowCache[2] = srcRow(y + 1);
            IF_UpdataColSum(puiEachColSum, pusRowCache[2], srcRow(y - 2), srcWidth, 3);
        }
        const int imageRow = y - src.sYT + rsROIRect.sYT;
        IF_UpdataRowMean(puiEachColSum,
                         pusImage + static_cast<std::size_t>(imageRow) * iWidth + outShift,
                         kInvNine, src, srcWidth, 1);
    }
}
