// The sample conversions of the USB back-end, each rule written once over a scalar and a vector
// lane.
#include "usb_samples.h"

#include <cstring>

#include "imgproc/simd128.h"

namespace Velmora {

namespace {

// A scalar lane converts one sample, a vector lane one 128-bit vector; both give the same bits. Library memory and staging are byte buffers of any alignment, so the
// scalar lanes go through memcpy and the vector lanes use unaligned loads and stores.

// 8-bit samples: v << 4.
struct Widen8Scalar {
    static constexpr size_t kWidth = 1;
    static constexpr size_t kSourceBytes = 1;
    void operator()(const uint8_t* src, uint8_t* dst) const {
        const auto v = static_cast<uint16_t>(*src << 4);
        std::memcpy(dst, &v, sizeof v);
    }
};

struct Widen8Vector {
    static constexpr size_t kWidth = 16;
    static constexpr size_t kSourceBytes = 1;
    void operator()(const uint8_t* src, uint8_t* dst) const {
        cv::v_uint16x8 lo, hi;
        cv::v_expand(cv::v_load(src), lo, hi);
        auto* out = reinterpret_cast<uint16_t*>(dst);
        cv::v_store(out, lo << 4);
        cv::v_store(out + 8, hi << 4);
    }
};

// 16-bit samples of b significant bits: shifted left by 12 - b or right by b - 12 (one of the two
// counts is 0). Bits a 10-bit sample carries above its width leave the 16-bit result.
struct Align16Scalar {
    static constexpr size_t kWidth = 1;
    static constexpr size_t kSourceBytes = 2;
    int left, right;
    void operator()(const uint8_t* src, uint8_t* dst) const {
        uint16_t v;
        std::memcpy(&v, src, sizeof v);
        v = static_cast<uint16_t>(static_cast<uint16_t>(v << left) >> right);
        std::memcpy(dst, &v, sizeof v);
    }
};

struct Align16Vector {
    static constexpr size_t kWidth = 8;
    static constexpr size_t kSourceBytes = 2;
    int left, right;
    void operator()(const uint8_t* src, uint8_t* dst) const {
        const cv::v_uint16x8 v = cv::v_load(reinterpret_cast<const uint16_t*>(src));
        cv::v_store(reinterpret_cast<uint16_t*>(dst), (v << left) >> right);
    }
};

// Converts samples [i, n) while a whole lane fits; returns where it stopped.
template <class Lane>
size_t RunLane(const Lane& lane, const uint8_t* src, uint8_t* dst, size_t i, size_t n) {
    for (; i + Lane::kWidth <= n; i += Lane::kWidth) lane(src + i * Lane::kSourceBytes, dst + 2 * i);
    return i;
}

// Vectors while source and destination are apart, then (or otherwise) one sample at a time.
template <class Vector, class Scalar>
void Convert(const Vector& vector, const Scalar& scalar, const uint8_t* src, uint8_t* dst, size_t n) {
    const auto s = reinterpret_cast<uintptr_t>(src);
    const auto d = reinterpret_cast<uintptr_t>(dst);
    const bool apart = s + n * Scalar::kSourceBytes <= d || d + 2 * n <= s;
    RunLane(scalar, src, dst, apart ? RunLane(vector, src, dst, 0, n) : 0, n);
}

}  // namespace

bool UsbSamplesConvertible(int bitWidth, int bpp) {
    return (bpp == 1 && bitWidth == 8) || (bpp == 2 && bitWidth > 8 && bitWidth <= 16);
}

void ConvertUsbSamples(const uint8_t* src, uint8_t* dst, size_t n, int bitWidth, int bpp) {
    if (bpp == 1) {
        Convert(Widen8Vector{}, Widen8Scalar{}, src, dst, n);
    } else if (bitWidth == 12) {
        std::memmove(dst, src, 2 * n);
    } else {
        const int left = bitWidth < 12 ? 12 - bitWidth : 0;
        const int right = bitWidth > 12 ? bitWidth - 12 : 0;
        Convert(Align16Vector{left, right}, Align16Scalar{left, right}, src, dst, n);
    }
}

}  // namespace Velmora
