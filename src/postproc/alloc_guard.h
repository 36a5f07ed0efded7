// Allocation and C-boundary services of the post-processing library, kept in this one header so
// they can move into a shared base layer unchanged.
//
// Every buffer of a post-processing handle is obtained zeroed through PP_Calloc and given back
// through PP_Free, so a test can make any single allocation fail (PP_FailAllocationAfter) and
// check that each failure is reported and that what was obtained is freed once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "qo_namespaces.h"

namespace NAMESPACE_PP {

// Allocations left before the next one fails; -1 never. Per thread, so parallel tests of other
// handles are not disturbed.
inline thread_local long tPpAllocationsBeforeFailure = -1;

// Makes the allocation after the next n fail once (n < 0 switches injection off).
inline void PP_FailAllocationAfter(long n) noexcept {
    tPpAllocationsBeforeFailure = n < 0 ? -1 : n;
}

// True while an injected failure has not fired yet.
inline bool PP_AllocationFailurePending() noexcept {
    return tPpAllocationsBeforeFailure >= 0;
}

// Zeroed block of `bytes` (at least one byte), or null.
inline void* PP_Calloc(std::size_t bytes) noexcept {
    if (tPpAllocationsBeforeFailure == 0) {
        tPpAllocationsBeforeFailure = -1;
        return nullptr;
    }
    if (tPpAllocationsBeforeFailure > 0) --tPpAllocationsBeforeFailure;
    return std::calloc(1, bytes == 0 ? 1 : bytes);
}

// One zeroed plain record, or null.
template <class T>
T* PP_New() noexcept {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
    return static_cast<T*>(PP_Calloc(sizeof(T)));
}

// Frees and nulls; nothing for null.
template <class T>
void PP_Free(T*& p) noexcept {
    std::free(const_cast<std::remove_const_t<T>*>(p));
    p = nullptr;
}

// Exported calls never let an exception out: anything thrown inside the body becomes uiFailBit
// in the call's word (when there is one) and a neutral result.
template <class Body>
auto PP_GuardedCall(unsigned int* puiWord, unsigned int uiFailBit, Body&& body) noexcept
    -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        if (puiWord != nullptr) *puiWord |= uiFailBit;
        if constexpr (!std::is_void_v<decltype(body())>) return {};
    }
}

}  // namespace NAMESPACE_PP
