// Allocation, C-boundary and log-file services of the post-processing library, kept in this one
// header so they can move into a shared base layer unchanged.
//
// Every buffer of a post-processing handle is obtained zeroed through PP_Calloc and given back
// through PP_Free, so a test can make any single allocation fail (PP_FailAllocationAfter) and
// check that each failure is reported and that what was obtained is freed once.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "base/call_guard.h"
#include "base/log_file.h"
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
    return qo::GuardedCall(puiWord, uiFailBit, std::forward<Body>(body));
}

// Log files are opened for each message and closed after it, so nothing stays open between
// calls and a crash loses no written line. A file that cannot be opened is skipped: logging
// never changes a result. A null file name writes nothing.

// Appends a printf-style message.
inline void DBG_Append(const char* pcFile, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
inline void DBG_Append(const char* pcFile, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    qo::AppendLogV(pcFile, fmt, args);
    va_end(args);
}

// Creates the file anew holding `text`.
inline void DBG_Reset(const char* pcFile, const char* text) {
    if (pcFile == nullptr) return;
    std::FILE* fp = std::fopen(pcFile, "w");
    if (fp == nullptr) return;
    std::fputs(text, fp);
    std::fclose(fp);
}

}  // namespace NAMESPACE_PP
