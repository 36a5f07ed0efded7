// The handle's allocator. Every record, image and module block of a correction handle is
// allocated zeroed through GLB_Calloc and freed with GLB_Free, so tests can make any one
// allocation fail (GLB_FailAllocationAfter) and check that nothing leaks or crashes.
#pragma once

#include <cstddef>

#include "qo_namespaces.h"

namespace NAMESPACE_CORR {


void* GLB_Calloc(std::size_t count, std::size_t size);
void GLB_Free(void* p);
// Frees *pp when set and sets it to NULL.
template <typename T>
inline void GLB_FreeAndNull(T*& p) {
    GLB_Free(p);
    p = nullptr;
}
// Test hook: the allocation after `n` further successful ones fails (n = 0: the next one);
// a negative n switches failures off. Per thread.
void GLB_FailAllocationAfter(long n);
// True while an armed failure has not happened yet.
bool GLB_AllocationFailurePending();
// Allocations GLB_Calloc could not make on this thread so far, injected ones included (a request
// of no bytes is none). The difference over a span says whether anything in it went without.
unsigned long GLB_FailedAllocations();

// Byte counts at the head of a module block (0 for a NULL block).
unsigned int GLB_ModuleFixBytes(const void* pModuleBlock);
unsigned int GLB_ModuleDynBytes(const void* pModuleBlock);

}  // namespace NAMESPACE_CORR
