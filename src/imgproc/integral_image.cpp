#include "imgproc/integral_image.h"

#include <algorithm>
#include <cstddef>

#include "base/lanes.h"
#include "base/team_size.h"

namespace qo {

void CalcIntegralImage(const uint16_t* image, int width, int height, int* grid, int gridWidth,
                       int teamSize) {
    if (image == nullptr || grid == nullptr || width < 1 || height < 1 || gridWidth <= width)
        return;
    // Unsigned arithmetic: the sums of a large bright image pass 2^32 and must wrap, which
    // signed int may not do. int and unsigned int may alias each other.
    auto* out = reinterpret_cast<uint32_t*>(grid);
    const std::ptrdiff_t stride = gridWidth;
    std::fill_n(out, gridWidth, 0u);

    // Two steps. First every grid row y + 1 gets the prefix sums of image row y (rows
    // independent). Then each strip of columns is accumulated from the top down on one thread,
    // so every entry is finished only after the entry above it, whatever the team.
    constexpr int kStrip = 64;
    const int strips = (width + kStrip - 1) / kStrip;
    lanes::ForEachRow(0, height - 1, teamSize, [&](int y) {
        const uint16_t* src = image + static_cast<std::ptrdiff_t>(y) * width;
        uint32_t* dst = out + (y + 1) * stride;
        uint32_t acc = 0;
        dst[0] = 0;
        for (int x = 0; x < width; ++x) {
            acc += src[x];
            dst[x + 1] = acc;
        }
    });
    lanes::ForEach(strips, teamSize, [&](int b) {
        const int x0 = 1 + b * kStrip;
        const int x1 = std::min(x0 + kStrip, width + 1);
        for (int y = 2; y <= height; ++y) {
            const uint32_t* above = out + (y - 1) * stride;
            uint32_t* row = out + y * stride;
            for (int x = x0; x < x1; ++x) row[x] += above[x];
        }
    }, 1);
}

}  // namespace qo

void IP_CalcIntegralImg_16US(unsigned short* pusImage, int iWidth, int iHeight, int* piIntImage,
                             int* piIntWidth, int* piIntHeight) {
    if (piIntWidth == nullptr || piIntHeight == nullptr) return;
    qo::CalcIntegralImage(pusImage, iWidth, iHeight, piIntImage, *piIntWidth, qo::TeamSize());
}
