// Shared work planes of the post-processing library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

// Work planes allocated once by the post-processing handle for its frame size W x H and owned
// by it; they keep no meaning between calls. The image primitives receive the record as an
// untyped scratch pointer and use only pusExpandImgTemp, pucConfidenceTemp, pcPointCloudTemp and
// pusTemp, sized by GLB_DynBufferBytes for the image they filter.
typedef struct Global_Dynamic_Buffer_Pointer {
    uint16_t* pusDepth;             // depth plane when the input depth is DEPTH16
    FLAG_PIXEL* pucFlag;            // flag plane when the caller gives none
    uint16_t* pusExpandImgTemp;     // border-expanded copy of an image (10-pixel border)
    FLAG_PIXEL* pucExpandFlagTemp;  // border-expanded flags
    uint8_t* pucConfidenceTemp;     // confidence plane when the caller gives none
    char* pcPointCloudTemp;         // only when the point cloud is enabled at init, else null
    uint16_t* pusTemp;              // neighbour-offset table, row index lists
} Global_Dynamic_Buffer_Pointer, GLB_DYN_BUFFERS;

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

}  // namespace NAMESPACE_PP
