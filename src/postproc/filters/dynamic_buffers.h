// Shared work planes of the post-processing library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qo_namespaces.h"
#include "imgproc/median_filter.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

// Byte counts the planes are allocated with for a W x H frame (N = W x H; the expanded planes
// carry a 10-pixel border on every side). Filters taking the record as scratch stay inside them.
struct Global_Dynamic_Buffer_Bytes {
    std::size_t pusDepth, pucFlag, pusExpandImgTemp, pucExpandFlagTemp, pucConfidenceTemp,
        pcPointCloudTemp, pusTemp;
};

constexpr Global_Dynamic_Buffer_Bytes GLB_DynBufferBytes(int iWidth, int iHeight) {
    const std::size_t n = static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight);
    const std::size_t expanded =
        static_cast<std::size_t>(iWidth + 20) * static_cast<std::size_t>(iHeight + 20);
    return {4 * n, expanded, 4 * expanded, expanded, n, 16 * n, 2 * n};
}

// Work planes allocated once by the post-processing handle for its frame size W x H and owned
// by it; they keep no meaning between calls. The image primitives receive the record as an
// untyped scratch pointer and use only pusExpandImgTemp, pucConfidenceTemp, pcPointCloudTemp and
// pusTemp, assuming at least GLB_DynBufferBytes for the image they filter; the handle allocates
// GLB_DynPlaneBytes (never less) and writes what each plane really holds into stBytes, after the
// pointers so the pointer layout the primitives read stays as it is. A plane that could not be
// allocated is null with 0 bytes.
typedef struct Global_Dynamic_Buffer_Pointer {
    uint16_t* pusDepth;             // depth plane when the input depth is DEPTH16
    FLAG_PIXEL* pucFlag;            // flag plane when the caller gives none
    uint16_t* pusExpandImgTemp;     // border-expanded copy of an image (10-pixel border)
    FLAG_PIXEL* pucExpandFlagTemp;  // border-expanded flags
    uint8_t* pucConfidenceTemp;     // confidence plane when the caller gives none
    char* pcPointCloudTemp;         // median window scratch (always allocated)
    uint16_t* pusTemp;              // neighbour-offset table, row index lists
    Global_Dynamic_Buffer_Bytes stBytes;
} Global_Dynamic_Buffer_Pointer, GLB_DYN_BUFFERS;

// Every window filter limits its window to 441 positions (21 x 21). The median keeps a table of
// one 32-bit offset per position and, per thread, 9 values per position (8 lanes and one for
// the scalar tail); the fly-pixel repair keeps one offset table.
constexpr int kMaxWindowPositions = 441;
constexpr std::size_t kWindowTableBytes = 4 * kMaxWindowPositions;
constexpr std::size_t kMedianBandBytes = 2 * 9 * kMaxWindowPositions;

// Bytes the handle allocates: each plane is the larger of its image size and the worst window
// need, the per-thread parts for a team of `iTeamSize` threads (the team the filters run with),
// so small images still hold the tables of the largest windows.
constexpr Global_Dynamic_Buffer_Bytes GLB_DynPlaneBytes(int iWidth, int iHeight, int iTeamSize) {
    Global_Dynamic_Buffer_Bytes b = GLB_DynBufferBytes(iWidth, iHeight);
    const std::size_t team = iTeamSize < 1 ? 1 : static_cast<std::size_t>(iTeamSize);
    const auto atLeast = [](std::size_t have, std::size_t need) {
        return have < need ? need : have;
    };
    b.pucConfidenceTemp = atLeast(b.pucConfidenceTemp, kWindowTableBytes);
    b.pcPointCloudTemp = atLeast(b.pcPointCloudTemp, kMedianBandBytes * team);
    b.pusTemp = atLeast(b.pusTemp, kWindowTableBytes + kMedianBandBytes * team);
    return b;
}

// The image primitives' median scratch over these planes: the border copy, the offset table and
// the per-band window buffers, each with the bytes it was allocated with.
inline IF_MEDIAN_SCRATCH GLB_MedianScratch(const Global_Dynamic_Buffer_Pointer& d) {
    return IF_MEDIAN_SCRATCH{d.pusExpandImgTemp,  d.stBytes.pusExpandImgTemp,
                             d.pucConfidenceTemp, d.stBytes.pucConfidenceTemp,
                             d.pcPointCloudTemp,  d.stBytes.pcPointCloudTemp};
}

}  // namespace NAMESPACE_PP
