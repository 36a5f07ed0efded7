// Exported C calls never let an exception out. The algorithm code reports through its bit
// words and allocates through the handle's allocator, but a standard container inside a module
// can still throw std::bad_alloc; unwinding through a C caller would end the process. The guard
// turns anything thrown into the call's failure bit and a neutral result instead.
#pragma once

#include <type_traits>

namespace qo {

template <class Body>
auto GuardedCall(unsigned int* puiSuccFlag, unsigned int uiFailBit, Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        if (puiSuccFlag != nullptr) *puiSuccFlag |= uiFailBit;
        if constexpr (!std::is_void_v<decltype(body())>) return {};
    }
}

}  // namespace qo
