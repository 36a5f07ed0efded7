// The allocation pattern the module blocks of this folder share: a fixed block that comes with
// its variables or not at all, and per-image buffers obtained zeroed and counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "local_base.h"

namespace NAMESPACE_PP {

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
