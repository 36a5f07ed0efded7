// Life cycle of a module block, in one place. A block starts with its fixed and dynamic byte
// counts (the handle reads them there) and a pointer to its variables, pstGlbVars. Everything
// a block owns is allocated zeroed through the handle's allocator (GLB_Calloc), so the
// allocation-failure test reaches every piece, and freed with GLB_Free.
//
//   allocate:  AllocateModuleBlock<Block>(FixedTable(&Block::lut, n), ...)
//              block, variables, fixed tables in that order; null, holding nothing, when any
//              of them fails; uiFixBufferBytes counts all of them.
//   images:    ReplaceImageBuffer for a per-image buffer (counted in uiDynBufferBytes).
//   release:   ReleaseModuleBlock<Block>(pp, &Block::image, ...) frees the listed buffers,
//              the variables and the block, and nulls the caller's pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/allocator.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// A table of `count` entries the block keeps for its whole life.
template <class Block, class T>
struct ModuleTable {
    T* Block::*member;
    std::size_t count;
};

template <class Block, class T>
constexpr ModuleTable<Block, T> FixedTable(T* Block::*member, std::size_t count) {
    return {member, count};
}

template <class Block, class... T>
Block* AllocateModuleBlock(ModuleTable<Block, T>... tables) {
    auto* block = static_cast<Block*>(GLB_Calloc(1, sizeof(Block)));
    if (block == nullptr) return nullptr;
    using Vars = std::remove_pointer_t<decltype(block->pstGlbVars)>;
    block->pstGlbVars = static_cast<Vars*>(GLB_Calloc(1, sizeof(Vars)));
    bool complete = block->pstGlbVars != nullptr;
    std::size_t bytes = sizeof(Block) + sizeof(Vars);
    // In order, stopping at the first failure.
    (((complete = complete && (block->*tables.member = static_cast<T*>(GLB_Calloc(tables.count, sizeof(T)))) != nullptr),
      bytes += tables.count * sizeof(T)),
     ...);
    if (!complete) {
        (GLB_Free(block->*tables.member), ...);
        GLB_Free(block->pstGlbVars);
        GLB_Free(block);
        return nullptr;
    }
    block->uiFixBufferBytes = static_cast<uint32_t>(bytes);
    return block;
}

// Frees the buffers named by `owned` (fixed tables and per-image buffers), the variables and
// the block, then nulls *ppGlbBuffer. Null or already released: nothing happens.
template <class Block, class... T>
void ReleaseModuleBlock(void** ppGlbBuffer, T* Block::*... owned) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* block = static_cast<Block*>(*ppGlbBuffer);
    (GLB_Free(block->*owned), ...);
    GLB_Free(block->pstGlbVars);
    GLB_Free(block);
    *ppGlbBuffer = nullptr;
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
