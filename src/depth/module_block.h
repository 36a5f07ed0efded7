// Fixed blocks of the depth modules that keep per-image buffers (de-motion blur, phase
// differences): a zeroed block with zeroed variables. A block whose variables cannot be
// allocated is still returned, without them, counting only its own bytes; null only when the
// block itself fails. Release takes the address of the caller's pointer and nulls it.
#pragma once

#include <cstdlib>
#include <type_traits>

#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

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

}  // namespace NAMESPACE_CORR
