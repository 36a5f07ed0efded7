#include "base/allocator.h"

#include <cstdlib>
#include <cstring>

namespace NAMESPACE_CORR {

namespace {
thread_local long tAllocationsBeforeFailure = -1;
}  // namespace

void* GLB_Calloc(std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) return nullptr;  // nothing to allocate: stays NULL
    if (tAllocationsBeforeFailure == 0) {
        tAllocationsBeforeFailure = -1;
        return nullptr;
    }
    if (tAllocationsBeforeFailure > 0) --tAllocationsBeforeFailure;
    return std::calloc(count, size);
}

void GLB_Free(void* p) { std::free(p); }

void GLB_FailAllocationAfter(long n) { tAllocationsBeforeFailure = n < 0 ? -1 : n; }

bool GLB_AllocationFailurePending() { return tAllocationsBeforeFailure >= 0; }

unsigned int GLB_ModuleFixBytes(const void* pModuleBlock) {
    unsigned int bytes = 0;
    if (pModuleBlock != nullptr) std::memcpy(&bytes, pModuleBlock, sizeof bytes);
    return bytes;
}

unsigned int GLB_ModuleDynBytes(const void* pModuleBlock) {
    unsigned int bytes = 0;
    if (pModuleBlock != nullptr) {
        std::memcpy(&bytes, static_cast<const char*>(pModuleBlock) + sizeof(unsigned int), sizeof bytes);
    }
    return bytes;
}

}  // namespace NAMESPACE_CORR
