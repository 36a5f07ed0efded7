/*
 * Works on caller-owned buffers whose rows lie back to back, so the stride equals the width and
 * buffer capacity cannot be checked. Row offsets are formed in ptrdiff_t because y * width can
 * exceed int on large planes. HalfMargin places the smaller image during expansion, and ClampInto
 * keeps the drawn outline and the processing region inside the image. The templates are defined
 * here rather than in the header, so a new pixel type needs its own explicit instantiation.
 */
#include "imgproc/image_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Half the size difference rounded up, formed in single precision as the filters expect.
int HalfMargin(int outSize, int inSize) {
    // A difference of 5 gives 3.0 and so 3; a difference of 4 gives 2.5, truncated to 2. An odd
    // difference thus puts the extra pixel at the left or top. Truncation rounds this way only for
    // differences of at least 0, which the caller checks first.
    return static_cast<int>(static_cast<float>(outSize - inSize) * 0.5f + 0.5f);
}

// The result is not negative even for a size of 0, but it is a valid index only when size is at
// least 1.
int ClampInto(int v, int size) {
    if (v >= size) return size <= 1 ? 0 : size - 1;
    return v < 0 ? 0 : v;
}

}  // namespace

// The buffers must not overlap, since output rows would overwrite input still to be read.
// Expanding 3 x 2 to 6 x 3 gives ox = 2 and oy = 1: the row a b c becomes a a a b c c, and output
// row 0 repeats row 1.
template <class T>
void IP_ExpandImageIn2Out(T* pusInImg, int iInWidth, int iInHeight, T* pusOutImg, int iOutWidth,
                          int iOutHeight) {
    if (pusInImg == nullptr || pusOutImg == nullptr || iOutWidth < iInWidth || iOutHeight < iInHeight ||
        iInWidth < 1 || iInHeight < 1)
        return;
    const std::ptrdiff_t outStride = iOutWidth;
    if (iOutWidth == iInWidth && iOutHeight == iInHeight) {
        std::copy_n(pusInImg, outStride * iOutHeight, pusOutImg);
        return;
    }
    const int ox = HalfMargin(iOutWidth, iInWidth);
    const int oy = HalfMargin(iOutHeight, iInHeight);
    for (int y = 0; y < iInHeight; ++y) {
        const T* src = pusInImg + static_cast<std::ptrdiff_t>(y) * iInWidth;
        T* dst = pusOutImg + (oy + y) * outStride;
        std::copy_n(src, iInWidth, dst + ox);
        std::fill_n(dst, ox, src[0]);
        std::fill(dst + ox + iInWidth, dst + iOutWidth, src[iInWidth - 1]);
    }
    // The top and bottom margins copy finished output rows, so this must follow the loop above;
    // the side margins are then already filled and the corners come out right.
    const T* top = pusOutImg + oy * outStride;
    const T* bottom = pusOutImg + (oy + iInHeight - 1) * outStride;
    for (int y = 0; y < oy; ++y) std::copy_n(top, iOutWidth, pusOutImg + y * outStride);
    for (int y = oy + iInHeight; y < iOutHeight; ++y) std::copy_n(bottom, iOutWidth, pusOutImg + y * outStride);
}

template void IP_ExpandImageIn2Out<uint16_t>(uint16_t*, int, int, uint16_t*, int, int);
template void IP_ExpandImageIn2Out<int16_t>(int16_t*, int, int, int16_t*, int, int);
template void IP_ExpandImageIn2Out<int32_t>(int32_t*, int, int, int32_t*, int, int);
template void IP_ExpandImageIn2Out<FLAG_PIXEL>(FLAG_PIXEL*, int, int, FLAG_PIXEL*, int, int);

template <class T>
void IP_FlipImageItself(T* pImage, int iWidth, int iHeight, bool bFlipRows, bool bFlipCols) {
    if (pImage == nullptr || iWidth < 1 || iHeight < 1) return;
    const std::ptrdiff_t w = iWidth;
    if (bFlipRows && bFlipCols) {
        // Pixel (r, c) moves to (iHeight - 1 - r, iWidth - 1 - c), which is the same as reversing
        // the plane as one array.
        std::reverse(pImage, pImage + w * iHeight);
    } else if (bFlipRows) {
        // Stops at half the height because going on would swap the rows back; an odd height leaves
        // the middle row in place.
        for (int r = 0; r < iHeight / 2; ++r)
            std::swap_ranges(pImage + r * w, pImage + (r + 1) * w, pImage + (iHeight - 1 - r) * w);
    } else if (bFlipCols) {
        for (int r = 0; r < iHeight; ++r) std::reverse(pImage + r * w, pImage + (r + 1) * w);
    }
}

template void IP_FlipImageItself<uint16_t>(uint16_t*, int, int, bool, bool);
template void IP_FlipImageItself<uint8_t>(uint8_t*, int, int, bool, bool);

void IP_CropImageIn2Out(uint16_t* pusInImg, int iInWidth, int iInHeight, uint16_t* pusOutImg,
                        int* piOutWidth, int* piOutHeight, RECT16S r) {
    if (pusInImg == nullptr || pusOutImg == nullptr) return;
    // All zeros stands for no crop, so the single top left pixel cannot be requested this way.
    const bool allZero = r.sXL == 0 && r.sYT == 0 && r.sXR == 0 && r.sYB == 0;
    const bool outside = r.sXL < 0 || r.sXR < 0 || r.sYT < 0 || r.sYB < 0 || r.sXL >= iInWidth ||
                         r.sXR >= iInWidth || r.sYT >= iInHeight || r.sYB >= iInHeight;
    if (allZero || outside) {
        if (iInWidth > 0 && iInHeight > 0)
            std::copy_n(pusInImg, static_cast<std::ptrdiff_t>(iInWidth) * iInHeight, pusOutImg);
        // The size outputs are untouched here, so a caller that reads them afterwards must preset
        // them to the input size.
        return;
    }
    const int w = std::max(r.sXR - r.sXL + 1, 0);
    const int h = std::max(r.sYB - r.sYT + 1, 0);
    if (w > 0) {
        // Output rows are packed w apart, not iInWidth apart.
        for (int y = 0; y < h; ++y)
            std::copy_n(pusInImg + static_cast<std::ptrdiff_t>(r.sYT + y) * iInWidth + r.sXL, w,
                        pusOutImg + static_cast<std::ptrdiff_t>(y) * w);
    }
    // If either dimension is empty both are reported as 0, so the caller does not see a width
    // without rows.
    if (piOutWidth != nullptr) *piOutWidth = h > 0 ? w : 0;
    if (piOutHeight != nullptr) *piOutHeight = w > 0 ? h : 0;
}

void IP_DrawRect(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsRect, uint16_t usColor) {
    if (pusImage == nullptr || iWidth < 1 || iHeight < 1) return;
    // A rectangle wholly outside collapses onto the nearest edge: columns 12..15 in a width of 10
    // both become 9.
    const int left = ClampInto(rsRect.sXL, iWidth), right = ClampInto(rsRect.sXR, iWidth);
    const int top = ClampInto(rsRect.sYT, iHeight), bottom = ClampInto(rsRect.sYB, iHeight);
    const std::ptrdiff_t stride = iWidth;
    for (int y = top; y <= bottom; ++y) {
        pusImage[y * stride + left] = usColor;
        pusImage[y * stride + right] = usColor;
    }
    // std::fill needs an ordered range; with inverted columns only the vertical lines are drawn.
    if (left <= right) {
        std::fill(pusImage + top * stride + left, pusImage + top * stride + right + 1, usColor);
        std::fill(pusImage + bottom * stride + left, pusImage + bottom * stride + right + 1, usColor);
    }
}

RECT16S GLB_CalcArithROIRect(int iWidth, int iHeight, int iProcWidth, int iProcHeight,
                             unsigned char* pucIsCrop) {
    auto setCrop = [pucIsCrop](unsigned char v) {
        if (pucIsCrop != nullptr) *pucIsCrop = v;
    };
    auto s16 = [](int v) { return static_cast<int16_t>(std::clamp(v, 0, 32767)); };
    if (iWidth < 1 || iHeight < 1) {
        setCrop(0);
        return {0, 0, 0, 0};
    }
    // Exceeding the processing size in one direction is enough to crop. For a 100 x 50 image and
    // 80 x 60, columns become 10..89, while rows -5..54 are clamped to 0..49.
    if (iProcWidth < 1 || iProcHeight < 1 || (iWidth <= iProcWidth && iHeight <= iProcHeight)) {
        setCrop(0);
        return {0, 0, s16(iWidth - 1), s16(iHeight - 1)};
    }
    setCrop(1);
    // The halves are divided separately, which differs from halving the difference: width 4 with
    // size 3 starts at 2 - 1 = 1, not 0.
    const int xl = iWidth / 2 - iProcWidth / 2;
    const int yt = iHeight / 2 - iProcHeight / 2;
    const int xr = xl + iProcWidth - 1;
    const int yb = yt + iProcHeight - 1;
    return {s16(ClampInto(xl, iWidth)), s16(ClampInto(yt, iHeight)), s16(ClampInto(xr, iWidth)),
            s16(ClampInto(yb, iHeight))};
}

// Width 5 gives h = 2 and the order 2, 1, 0, 3, 4.
void IP_ReorderColCoors_Center2End(unsigned short* pusXCoorSort, int iWidth) {
    if (pusXCoorSort == nullptr || iWidth < 1) return;
    const int h = iWidth / 2;
    for (int i = 0; i <= h; ++i) pusXCoorSort[i] = static_cast<unsigned short>(h - i);
    for (int i = h + 1; i < iWidth; ++i) pusXCoorSort[i] = static_cast<unsigned short>(i);
}

void IP_SubImage_16US(uint16_t* pusInImgA, uint16_t* pusInImgB, int16_t* psOutImg, int iLen) {
    if (pusInImgA == nullptr || pusInImgB == nullptr || psOutImg == nullptr || iLen < 1) return;
    // Subtracting in int avoids unsigned wrap-around, and the clamp is needed since differences
    // span -65535 .. 65535.
    for (int i = 0; i < iLen; ++i)
        psOutImg[i] = static_cast<int16_t>(std::clamp(int{pusInImgA[i]} - int{pusInImgB[i]}, -32768, 32767));
}

void IP_SetImageValue_UC(uint8_t* pucImage, int iLen, uint8_t ucValue) {
    if (pucImage == nullptr || iLen < 1) return;
    std::memset(pucImage, ucValue, static_cast<size_t>(iLen));
}

void IP_SolveLinearEquation_32F(float fX1, float fY1, float fX2, float fY2, float* pfK, float* pfB) {
    if (pfK == nullptr || pfB == nullptr) return;
    float dx = fX2 - fX1;
    // The strict test leaves dx above -1e-6, so the widened value is positive and the division is
    // defined. A tiny negative dx therefore changes sign.
    if (std::fabs(dx) < 1e-6f) dx += 1e-6f;
    const float k = (fY2 - fY1) / dx;
    *pfK = k;
    *pfB = fY1 - k * fX1;
}

void IP_SolveLinearEquation_32I(int iX1, int iY1, int iX2, int iY2, float* pfK, float* pfB) {
    if (pfK == nullptr || pfB == nullptr) return;
    // Differences in 64 bits: the int difference of extreme coordinates would overflow.
    const float dy = static_cast<float>(int64_t{iY2} - iY1);
    // Points (2, 1) and (2, 4) give slope 3 and intercept 1 - 3 * 2 = -5, a line that still passes
    // through the first point.
    if (iX2 == iX1) {
        *pfK = dy;
        *pfB = static_cast<float>(iY1) - dy * static_cast<float>(iX2);
        return;
    }
    const float k = dy / static_cast<float>(int64_t{iX2} - iX1);
    *pfK = k;
    *pfB = static_cast<float>(iY1) - k * static_cast<float>(iX1);
}

void IP_CalcGammaLUT16US(unsigned int* puiWeightTable, int iTableLen, float fGamma, int iXIntZoom,
                         int iYIntZoom) {
    if (puiWeightTable == nullptr) return;
    const float g = 1.0f / fGamma;
    const float s = 1.0f / static_cast<float>(iXIntZoom);
    for (int i = 0; i < iTableLen; ++i) {
        // With fGamma = 2, iXIntZoom = 4 and iYIntZoom = 100, entry 1 is 0.25 ^ 0.5 * 100 + 0.5 =
        // 50.5, stored as 50. Entries past iXIntZoom continue the curve: entry 9 is 150.
        const double v = static_cast<double>(std::pow(static_cast<float>(i) * s, g)) * iYIntZoom + 0.5;
        // NaN and values outside the unsigned range would make the conversion undefined.
        puiWeightTable[i] = !(v > 0.0) ? 0u : v >= static_cast<double>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(v);
    }
}
