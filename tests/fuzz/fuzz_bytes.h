// Reads fixed-size values off a fuzzer's input, in order; past its end every value is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qo_fuzz {

struct FuzzBytes {
    const uint8_t* p;
    std::size_t n;

    template <class T>
    T Take() {
        T v{};
        const std::size_t k = n < sizeof(T) ? n : sizeof(T);
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
    uint8_t Byte() { return Take<uint8_t>(); }
    bool empty() const { return n == 0; }
};

}  // namespace qo_fuzz
