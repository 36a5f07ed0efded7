#include "device_hqvga.h"

#include <cmath>
#include <cstring>

namespace Velmora {

namespace {

constexpr std::size_t kPlaneBytes = std::size_t{VelmoraDeviceHQVGA::kPixels} * sizeof(uint16_t);
constexpr std::size_t kBurstBytes = kPlaneBytes * VelmoraDeviceHQVGA::kPhases;

// Hundredths of a pixel: the module's lens at this size.
constexpr int kIntrinsicFx = 19092;
constexpr int kIntrinsicFy = 19125;
constexpr int kIntrinsicCx = 12000;
constexpr int kIntrinsicCy = 9000;

struct SampleScalar {
    static constexpr int kLanes = 1;
    const uint8_t* src;
    int16_t* dst;
    int shift;
    void operator()(int i) const {
        uint16_t v;
        std::memcpy(&v, src + 2 * static_cast<std::size_t>(i), sizeof v);
        dst[i] = convertHqvgaSample(v, shift);
    }
};

struct SampleVector {
    static constexpr int kLanes = 8;
    const uint8_t* src;
    int16_t* dst;
    int shift;
    void operator()(int i) const {
        const cv::v_uint16x8 v = cv::v_load(reinterpret_cast<const uint16_t*>(src + 2 * static_cast<std::size_t>(i)));
        const cv::v_int16x8 w = cv::v_reinterpret_as_s16((v >> shift) << 5);
        cv::v_store(dst + i, w >> 1);
    }
};

bool overlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

// Sample i of phase plane k of the burst, converted.
inline int32_t phaseSample(const uint8_t* burst, int k, int i, int shift) {
    uint16_t v;
    std::memcpy(&v, burst + kPlaneBytes * static_cast<std::size_t>(k) + 2 * static_cast<std::size_t>(i), sizeof v);
    return convertHqvgaSample(v, shift);
}

}  // namespace

void convertHqvgaSamples(const uint8_t* src, int16_t* dst, int n, int shift, qo::lanes::LanePath path) {
    const int from = path == qo::lanes::LanePath::kVector ? qo::lanes::Sweep(0, n, SampleVector{src, dst, shift}) : 0;
    qo::lanes::Sweep(from, n, SampleScalar{src, dst, shift});
}

VelmoraDeviceHQVGA::VelmoraDeviceHQVGA(BoardType board)
    : boardType(board), sampleShift(board == BoardType::JETSON_XAVIER ? 4 : 0) {}

void VelmoraDeviceHQVGA::getFrameFormats(FrameFormat* raw, FrameFormat* out) {
    if (raw != nullptr) {
        raw->width = kWidth;
        raw->height = kHeight * kPhases;
        raw->type = FrameType::DEPTH;
    }
    if (out != nullptr) {
        out->width = kWidth;
        out->height = kHeight;
        out->type = FrameType::DEPTH;
    }
}

int VelmoraDeviceHQVGA::setControl(Control control, int value) {
    if (control != Control::RANGE) return VelmoraInvalidParameter;
    if (sensor == nullptr) return VelmoraUnkownError;
    if (const int r = sensor->setControl(Control::RANGE, value); r != 0) return r;
    if (value == 2000) modulationFrequency = kShortRangeHz;
    if (value == 4000) modulationFrequency = kLongRangeHz;
    range = value;
    return VelmoraSuccess;
}

int VelmoraDeviceHQVGA::getControl(Control control, int* value) {
    if (value == nullptr) return VelmoraInvalidParameter;
    switch (control) {
    case Control::RANGE: *value = range; return VelmoraSuccess;
    case Control::INTRINSIC_FX: *value = kIntrinsicFx; return VelmoraSuccess;
    case Control::INTRINSIC_FY: *value = kIntrinsicFy; return VelmoraSuccess;
    case Control::INTRINSIC_CX: *value = kIntrinsicCx; return VelmoraSuccess;
    case Control::INTRINSIC_CY: *value = kIntrinsicCy; return VelmoraSuccess;
    default: return sensor != nullptr ? sensor->getControl(control, value) : VelmoraUnkownError;
    }
}

int VelmoraDeviceHQVGA::getRawImages(std::span<const uint8_t> burst, std::span<int16_t> raw) {
    if (burst.size() < kBurstBytes || raw.size() < std::size_t{kPixels} * kPhases ||
        overlap(burst.data(), kBurstBytes, raw.data(), kBurstBytes)) {
        return 0;
    }
    for (int r = 0; r < kHeight; ++r) {
        for (int k = 0; k < kPhases; ++k) {
            const uint8_t* from = burst.data() + kPlaneBytes * static_cast<std::size_t>(k) +
                                  2 * static_cast<std::size_t>(r) * kWidth;
            int16_t* to = raw.data() + static_cast<std::size_t>(kPhases * r + k) * kWidth;
            convertHqvgaSamples(from, to, kWidth, sampleShift);
        }
    }
    return 1;
}

int VelmoraDeviceHQVGA::getPhaseImage(std::span<const uint8_t> burst, std::span<float> depth,
                                      std::span<float> amplitude, std::span<float> confidence) {
    if (burst.size() < kBurstBytes || depth.size() < std::size_t{kPixels} || amplitude.size() < std::size_t{kPixels} ||
        confidence.size() < std::size_t{kPixels}) {
        return 0;
    }
    const uint8_t* b = burst.data();
    const int shift = sampleShift;
    // The two ranges sample the phase with opposite conventions.
    const bool shortRange = range == 2000;
    // Millimetres per radian: c / (4 pi f), in metres, times 1000.
    const float metresPerRadian = 300000000.0f / (12.566371f * modulationFrequency);
    for (int i = 0; i < kPixels; ++i) {
        const int32_t p0 = phaseSample(b, 0, i, shift);
        const int32_t p1 = phaseSample(b, 1, i, shift);
        const int32_t p2 = phaseSample(b, 2, i, shift);
        const int32_t p3 = phaseSample(b, 3, i, shift);
        const int32_t re = shortRange ? p2 - p0 : p3 - p1;
        const int32_t im = shortRange ? p1 - p3 : p2 - p0;
        float phase = std::atan2(static_cast<float>(im), static_cast<float>(re));
        if (phase < 0.0f) phase += 6.2831855f;
        depth[static_cast<std::size_t>(i)] = phase * metresPerRadian * 1000.0f;
        const double length = std::sqrt(static_cast<double>(re) * re + static_cast<double>(im) * im);
        const auto half = static_cast<float>(length * 0.5);
        amplitude[static_cast<std::size_t>(i)] = half;
        confidence[static_cast<std::size_t>(i)] = half;
    }
    return 1;
}

}  // namespace Velmora
