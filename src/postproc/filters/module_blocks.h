// What every module block of the post-processing filters shares: the head of the block, the
// life cycle the handle drives it through, and the allocation pattern behind it (a fixed block
// that comes with its variables or not at all, per-image buffers obtained zeroed and counted).
// A module sees only its block and the shared planes it is lent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dynamic_buffers.h"
#include "local_base.h"

namespace NAMESPACE_PP {

// Every module block starts with these three fields.
struct Module_Buffer_Head {
    uint32_t uiFixBufferBytes;  // the block and its variables
    uint32_t uiDynBufferBytes;  // per-image buffers currently obtained
    void* pstGlbVars;
};

// Life cycle of one module (the X_ operations of its prefix), filled with designated
// initialisers in the module's own file; a step the module has nothing to do in stays null. The
// framework's record of the module (its handle field, when it holds buffers) points here.
struct Module_Operations {
    // Zeroed block and variables, uiFixBufferBytes set; or null.
    void* (*AllocateFixGlbBuffers)() = nullptr;
    void (*InitGlbVars)(void* block) = nullptr;
    // Per-image buffers for w x h, each added to the block's uiDynBufferBytes; false when one
    // could not be obtained (the others stay, counted).
    bool (*AllocateDynGlbBuffers)(void* block, int w, int h, GLB_DYN_BUFFERS* shared) = nullptr;
    // Clears the flags saying tables were built or histories started, before buffers are
    // obtained afresh.
    void (*ResetBeforeAllocation)(void* block) = nullptr;
    // Per-image buffers only; uiDynBufferBytes to 0.
    void (*ReleaseDynBuffers)(void** block) = nullptr;
    // Everything; *block nulled.
    void (*ReleaseGlbBuffers)(void** block) = nullptr;
};

// Zeroed block with zeroed variables and uiFixBufferBytes counting both; null when either
// could not be had (nothing is kept).
template <class Block, class Vars>
Block* PP_NewModuleBlock() noexcept {
    auto* b = PP_New<Block>();
    if (b == nullptr) return nullptr;
    b->pstGlbVars = PP_New<Vars>();
    if (b->pstGlbVars == nullptr) {
        PP_Free(b);
        return nullptr;
    }
    b->uiFixBufferBytes = sizeof(Block) + sizeof(Vars);
    return b;
}

// Obtains a zeroed buffer of `bytes` into a null pointer and adds its size to the counter; a
// buffer already held is kept. False when the pointer stays null.
template <class T>
bool PP_ObtainCounted(T*& p, std::size_t bytes, uint32_t& uiDynBufferBytes) noexcept {
    if (p == nullptr) {
        p = static_cast<T*>(PP_Calloc(bytes));
        if (p != nullptr) uiDynBufferBytes += static_cast<uint32_t>(bytes);
    }
    return p != nullptr;
}

}  // namespace NAMESPACE_PP
