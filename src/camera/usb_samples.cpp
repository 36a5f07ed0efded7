// The sample conversions of the USB back-end, each rule written once over a scalar and a vector
// lane.
#include "usb_samples.h"

#include <cstring>

#include "base/lanes.h"
#include "base/simd128.h"

namespace Velmora {

namespace {

// A scalar op converts one sample, a vector op one 128-bit vector; both give the same bits and
// are bound to the same buffers. Library memory and staging are byte buffers of any alignment,
// so the scalar ops go through memcpy and the vector ops use unaligned loads and stores.

// 8-bit samples: v << 4.
struct Widen8Scalar {
    static constexpr int kLanes = 1;
    static constexpr size_t kSourceBytes = 1;
    const uint8_t* src;
    uint8_t* dst;
    void operator()(int i) const {
        const auto v = static_cast<uint16_t>(src[i] << 4);
        std::memcpy(dst + 2 * i, &v, sizeof v);
    }
};

struct Widen8Vector {
    static constexpr int kLanes = 16;
    const uint8_t* src;
    uint8_t* dst;
    void operator()(int i) const {
        cv::v_uint16x8 lo, hi;
        cv::v_expand(cv::v_load(src + i), lo, hi);
        auto* out = reinterpret_cast<uint16_t*>(dst + 2 * i);
        cv::v_store(out, lo << 4);
        cv::v_store(out + 8, hi << 4);
    }
};

// 16-bit samples of b significant bits: shifted left by 12 - b or right by b - 12 (one of the two
// counts is 0). Bits a 10-bit sample carries above its width leave the 16-bit result.
struct Align16Scalar {
    static constexpr int kLanes = 1;
    static constexpr size_t kSourceBytes = 2;
    const uint8_t* src;
    uint8_t* dst;
    int left, right;
    void operator()(int i) const {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, sizeof v);
        v = static_cast<uint16_t>(static_cast<uint16_t>(v << left) >> right);
        std::memcpy(dst + 2 * i, &v, sizeof v);
    }
};

struct Align16Vector {
    static constexpr int kLanes = 8;
    const uint8_t* src;
    uint8_t* dst;
    int left, right;
    void operator()(int i) const {
        const cv::v_uint16x8 v = cv::v_load(reinterpret_cast<const uint16_t*>(src + 2 * i));
        cv::v_store(reinterpret_cast<uint16_t*>(dst + 2 * i), (v << left) >> right);
    }
};

// Vectors while source and destination are apart, then (or otherwise) one sample at a time.
template <class Vector, class Scalar>
void Convert(const Vector& vector, const Scalar& scalar, int n) {
    const auto s = reinterpret_cast<uintptr_t>(scalar.src);
    const auto d = reinterpret_cast<uintptr_t>(scalar.dst);
    const size_t count = static_cast<size_t>(n);
    const bool apart = s + count * Scalar::kSourceBytes <= d || d + 2 * count <= s;
    qo::lanes::Sweep(apart ? qo::lanes::Sweep(0, n, vector) : 0, n, scalar);
}

}  // namespace

bool UsbSamplesConvertible(int bitWidth, int bpp) {
    return (bpp == 1 && bitWidth == 8) || (bpp == 2 && bitWidth > 8 && bitWidth <= 16);
}

void ConvertUsbSamples(const uint8_t* src, uint8_t* dst, int n, int bitWidth, int bpp) {
    if (n <= 0) return;
    if (bpp == 1) {
        Convert(Widen8Vector{src, dst}, Widen8Scalar{src, dst}, n);
    } else if (bitWidth == 12) {
        std::memmove(dst, src, 2 * static_cast<size_t>(n));
    } else {
        const int left = bitWidth < 12 ? 12 - bitWidth : 0;
        const int right = bitWidth > 12 ? bitWidth - 12 : 0;
        Convert(Align16Vector{src, dst, left, right}, Align16Scalar{src, dst, left, right}, n);
    }
}

}  // namespace Velmora
