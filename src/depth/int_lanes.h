// 32-bit integer lane types for kernels written once over their lane count: I32x1 is one
// pixel, I32x4 four pixels in a 128-bit vector, with the same static operations and the same
// wrap-free results for the value ranges their callers state.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/simd128.h"

namespace qo::lanes {

struct I32x1 {
    static constexpr int kN = 1;
    using I = int32_t;
    using Mask = bool;

    static I Set(int32_t v) { return v; }
    static I Load(const int32_t* p) { return *p; }
    static I LoadU16(const uint16_t* p) { return *p; }
    static I Min(I a, I b) { return std::min(a, b); }
    static I Select(Mask m, I a, I b) { return m ? a : b; }
    static Mask Eq(I a, I b) { return a == b; }
    static I Mul(I a, I b) { return a * b; }
    static I Shr(I a, int n) { return a >> n; }  // arithmetic
    // Held to 0..255.
    static void StoreU8Sat(uint8_t* p, I v) { *p = static_cast<uint8_t>(std::clamp(v, 0, 255)); }
};

struct I32x4 {
    static constexpr int kN = 4;
    using I = cv::v_int32x4;
    using Mask = cv::v_int32x4;

    static I Set(int32_t v) { return cv::v_setall_s32(v); }
    static I Load(const int32_t* p) { return cv::v_load(p); }
    static I LoadU16(const uint16_t* p) { return cv::v_reinterpret_as_s32(cv::v_load_expand(p)); }
    static I Min(I a, I b) { return cv::v_min(a, b); }
    static I Select(Mask m, I a, I b) { return cv::v_select(m, a, b); }
    static Mask Eq(I a, I b) { return a == b; }
    static I Mul(I a, I b) { return a * b; }
    static I Shr(I a, int n) { return a >> n; }
    // Two saturating packs (32 -> 16 signed, 16 -> 8 unsigned) hold each lane to 0..255.
    static void StoreU8Sat(uint8_t* p, I v) {
        const cv::v_int16x8 s = cv::v_pack(v, v);
        const uint32_t four = cv::v_reinterpret_as_u32(cv::v_pack_u(s, s)).get0();
        std::memcpy(p, &four, sizeof(four));
    }
};

}  // namespace qo::lanes
