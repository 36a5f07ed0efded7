// Life-cycle helpers of the depth modules' blocks. A block starts with its fixed and dynamic
// byte counts and a pointer to its variables (the handle reads the counts at those places).
// Release takes the address of the caller's pointer and nulls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "base/allocator.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// Fixed blocks of the modules that keep per-image buffers (de-motion blur, phase differences):
// a zeroed block with zeroed variables. A block whose variables cannot be allocated is still
// returned, without them, counting only its own bytes; null only when the block itself fails.
template <class Block>
Block* AllocateModuleBlock() {
    auto* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (block == nullptr) return nullptr;
    block->uiFixBufferBytes = sizeof(Block);
    using Vars = std::remove_pointer_t<decltype(block->pstGlbVars)>;
    block->pstGlbVars = static_cast<Vars*>(std::calloc(1, sizeof(Vars)));
    if (block->pstGlbVars != nullptr) block->uiFixBufferBytes += sizeof(Vars);
    return block;
}

template <class Block>
void ReleaseModuleBlock(void** ppGlbBuffer, void (*releaseDyn)(void**)) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    releaseDyn(ppGlbBuffer);
    auto* block = static_cast<Block*>(*ppGlbBuffer);
    std::free(block->pstGlbVars);
    std::free(block);
    *ppGlbBuffer = nullptr;
}

// Fixed blocks of fusion, confidence and point cloud, through the handle's allocator (zeroed):
// a block with its variables, its fixed count covering both; null (nothing held) when either
// allocation fails.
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

// Gives a block's per-image buffer `len` entries through the handle's allocator. A buffer it
// already has is freed first, so a second allocation replaces the first instead of adding to
// the byte count; a failed allocation leaves no buffer. len <= 0 changes nothing.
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
