#include "plane_widening.h"

#include "base/simd128.h"

namespace QoSdk {

namespace {

// One value per step: the rule.
template <typename T>
struct Widen1 {
    static constexpr uint64_t kLanes = 1;
    void operator()(const T* from, float* to) const { *to = static_cast<float>(*from); }
};

// Eight 16-bit values to eight floats at `to`.
void StoreWidened(cv::v_uint16x8 v, float* to) {
    cv::v_uint32x4 lo, hi;
    cv::v_expand(v, lo, hi);
    cv::v_store(to, cv::v_cvt_f32(cv::v_reinterpret_as_s32(lo)));
    cv::v_store(to + 4, cv::v_cvt_f32(cv::v_reinterpret_as_s32(hi)));
}

struct WidenU16x8 {
    static constexpr uint64_t kLanes = 8;
    void operator()(const uint16_t* from, float* to) const { StoreWidened(cv::v_load(from), to); }
};

struct WidenU8x16 {
    static constexpr uint64_t kLanes = 16;
    void operator()(const uint8_t* from, float* to) const {
        cv::v_uint16x8 lo, hi;
        cv::v_expand(cv::v_load(from), lo, hi);
        StoreWidened(lo, to);
        StoreWidened(hi, to + 8);
    }
};

// Blocks of the vector lane, then the rest one value at a time.
template <typename T, typename Block>
void Widen(const T* from, float* to, uint64_t n) {
    uint64_t i = 0;
    for (; i + Block::kLanes <= n; i += Block::kLanes) Block{}(from + i, to + i);
    for (; i < n; ++i) Widen1<T>{}(from + i, to + i);
}

}  // namespace

void WidenToFloat(const uint16_t* from, float* to, uint64_t n) { Widen<uint16_t, WidenU16x8>(from, to, n); }

void WidenToFloat(const uint8_t* from, float* to, uint64_t n) { Widen<uint8_t, WidenU8x16>(from, to, n); }

}  // namespace QoSdk
