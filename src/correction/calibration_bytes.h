// Bounded little-endian reads from a calibration block. Every read names its absolute offset and
// is checked against the block's trusted length first; a read that does not fit returns 0 and
// leaves `ok` false, so a decoder can read a group of fields and test once.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

struct CaliBytes {
    const uint8_t* data = nullptr;
    uint64_t len = 0;  // the block's own uiTotalBytesLen
    bool ok = true;

    // True when n bytes from `off` lie inside the block.
    bool Fits(uint64_t off, uint64_t n) const { return data != nullptr && off <= len && n <= len - off; }

    uint8_t U8(uint64_t off) {
        if (!Fits(off, 1)) return Miss<uint8_t>();
        return data[off];
    }
    uint16_t U16(uint64_t off) {
        if (!Fits(off, 2)) return Miss<uint16_t>();
        return static_cast<uint16_t>(data[off] | (data[off + 1] << 8));
    }
    int16_t I16(uint64_t off) { return static_cast<int16_t>(U16(off)); }
    uint32_t U32(uint64_t off) {
        if (!Fits(off, 4)) return Miss<uint32_t>();
        return static_cast<uint32_t>(data[off]) | static_cast<uint32_t>(data[off + 1]) << 8 |
               static_cast<uint32_t>(data[off + 2]) << 16 | static_cast<uint32_t>(data[off + 3]) << 24;
    }
    float F32(uint64_t off) { return std::bit_cast<float>(U32(off)); }
    // Copies n bytes (text fields); nothing is copied when they do not fit.
    void Bytes(uint64_t off, void* dst, uint64_t n) {
        if (!Fits(off, n)) {
            ok = false;
            return;
        }
        std::memcpy(dst, data + off, n);
    }

private:
    template <class T>
    T Miss() {
        ok = false;
        return T{};
    }
};

}  // namespace NAMESPACE_CORR
