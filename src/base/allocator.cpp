/*
 * Wraps calloc and free with a per-thread countdown that can make one chosen request return null,
 * and counts the requests that failed. Two readers copy the sizes stored at the head of a module
 * block.
 */
#include "base/allocator.h"

#include <cstdlib>
#include <cstring>

namespace NAMESPACE_CORR {

namespace {
thread_local long tAllocationsBeforeFailure = -1;
thread_local unsigned long tFailedAllocations = 0;
}  // namespace

void* GLB_Calloc(std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) return nullptr;  // nothing to allocate: stays NULL
    if (tAllocationsBeforeFailure == 0) {
        // Disarming here makes the failure happen once: armed with 2, two requests pass, the third
        // returns null and the fourth reaches calloc again.
        tAllocationsBeforeFailure = -1;
        ++tFailedAllocations;
        return nullptr;
    }
    if (tAllocationsBeforeFailure > 0) --tAllocationsBeforeFailure;
    void* p = std::calloc(count, size);
    if (p == nullptr) ++tFailedAllocations;
    return p;
}

void GLB_Free(void* p) { std::free(p); }

void GLB_FailAllocationAfter(long n) { tAllocationsBeforeFailure = n < 0 ? -1 : n; }

bool GLB_AllocationFailurePending() { return tAllocationsBeforeFailure >= 0; }

unsigned long GLB_FailedAllocations() { return tFailedAllocations; }

unsigned int GLB_ModuleFixBytes(const void* pModuleBlock) {
    unsigned int bytes = 0;
    // memcpy reads the count without requiring the block pointer to be aligned.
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
