// Life-cycle helpers of the depth modules' blocks. A block starts with its fixed and dynamic byte
// counts and a pointer to its variables (the handle reads the counts at those places); every
// allocation goes through the handle's allocator, zeroed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "correction/global_state.h"

namespace NAMESPACE_CORR {

// A zeroed block with zeroed variables, its fixed count covering both; null (nothing held)
// when either allocation fails.
template <class Block, class Vars>
Block* AllocateBlockWithVars() {
    auto* blk = static_cast<Block*>(GLB_Calloc(1, sizeof(Block)));
    if (!blk) return nullptr;
    blk->pstGlbVars = static_cast<Vars*>(GLB_Calloc(1, sizeof(Vars)));
    if (!blk->pstGlbVars) {
        GLB_Free(blk);
        return nullptr;
    }
    blk->uiFixBufferBytes = static_cast<uint32_t>(sizeof(Block) + sizeof(Vars));
    return blk;
}

// Gives a block's per-image buffer `len` entries. A buffer it already has is freed first, so a
// second allocation replaces the first instead of adding to the byte count; a failed
// allocation leaves no buffer. len <= 0 changes nothing.
template <class T>
void ReplaceImageBuffer(T*& image, int32_t& imageLen, uint32_t& dynBytes, int len) {
    if (len <= 0) return;
    if (image) {
        dynBytes -= static_cast<uint32_t>(sizeof(T) * static_cast<std::size_t>(imageLen));
        GLB_Free(image);
        image = nullptr;
        imageLen = 0;
    }
    image = static_cast<T*>(GLB_Calloc(static_cast<std::size_t>(len), sizeof(T)));
    if (!image) return;
    imageLen = len;
    dynBytes += static_cast<uint32_t>(sizeof(T) * static_cast<std::size_t>(len));
}

}  // namespace NAMESPACE_CORR
