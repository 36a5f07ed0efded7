#include "device_hqvga.h"

#include <cmath>
#include <cstring>

#include "imgproc/lane_arithmetic.h"

namespace Velmora {

namespace {

constexpr std::size_t kPlaneBytes = std::size_t{VelmoraDeviceHQVGA::kPixels} * sizeof(uint16_t);
constexpr std::size_t kBurstBytes = kPlaneBytes * VelmoraDeviceHQVGA::kPhases;

// Hundredths of a pixel: the module's lens at this size.
constexpr int kIntrinsicFx = 19092;
constexpr int kIntrinsicFy = 19125;
constexpr int kIntrinsicCx = 12000;
constexpr int kIntrinsicCy = 9000;

// Sample i of src (any alignment), converted.
int16_t convertedSample(const uint8_t* src, int i, int shift) {
    uint16_t v;
    std::memcpy(&v, src + 2 * static_cast<std::size_t>(i), sizeof v);
    return convertHqvgaSample(v, shift);
}

// Samples i .. i + 7 of src, converted as convertedSample converts one.
cv::v_int16x8 convertedSamples(const uint8_t* src, int i, int shift) {
    const cv::v_uint16x8 v = cv::v_load(reinterpret_cast<const uint16_t*>(src + 2 * static_cast<std::size_t>(i)));
    return cv::v_reinterpret_as_s16((v >> shift) << 5) >> 1;
}

struct SampleScalar {
    static constexpr int kLanes = 1;
    const uint8_t* src;
    int16_t* dst;
    int shift;
    void operator()(int i) const { dst[i] = convertedSample(src, i, shift); }
};

struct SampleVector {
    static constexpr int kLanes = 8;
    const uint8_t* src;
    int16_t* dst;
    int shift;
    void operator()(int i) const { cv::v_store(dst + i, convertedSamples(src, i, shift)); }
};

// The float lanes of the depth rule: one pixel, or four. Division and square root are the
// correctly rounded ones in both, so the two give the same bits.
struct DepthLane1 : qo::lanes::F32x1 {
    static F Div(F a, F b) { return a / b; }
    static F Sqrt(F a) { return std::sqrt(a); }
};
struct DepthLanes4 : qo::lanes::F32x4 {
    static F Div(F a, F b) { return qo::lanes::Divide(a, b); }
    static F Sqrt(F a) { return qo::lanes::Sqrt(a); }
};

constexpr float kPiOver4 = 0.78539816f;
constexpr float kPiOver2 = 1.57079633f;
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kTanPiOver8 = 0.41421356f;

// The phase of (re, im) in [0, 2 pi): the angle of the larger and smaller magnitude, taken by an
// odd minimax polynomial of degree 9 on |t| <= tan(pi / 8) (about pi / 4 above it), then
// unfolded to the octant of (re, im). The zero vector has phase 0, as atan2(0, 0) gives; im = 0
// with re < 0 has pi.
template <class L>
typename L::F Phase(typename L::F re, typename L::F im) {
    using F = typename L::F;
    const F ax = L::Abs(re), ay = L::Abs(im);
    const F lo = L::Min(ax, ay), hi = L::Max(ax, ay);
    // lo / hi past tan(pi / 8): (lo - hi) / (lo + hi) is the tangent of the angle less pi / 4.
    const auto past = L::Less(L::Set(kTanPiOver8) * hi, lo);
    const F num = L::Select(past, lo - hi, lo);
    // A denominator of 0 is the zero vector's (samples are whole numbers): 0 / 1 instead.
    const F den = L::Max(L::Select(past, lo + hi, hi), L::Set(1.0f));
    const F t = L::Div(num, den);
    const F z = t * t;
    F p = L::Set(8.05374449538e-2f) * z - L::Set(1.38776856032e-1f);
    p = p * z + L::Set(1.99777106478e-1f);
    p = p * z - L::Set(3.33329491539e-1f);
    F r = L::Select(past, L::Set(kPiOver4), L::Set(0.0f)) + (p * z * t + t);
    r = L::Select(L::Less(ax, ay), L::Set(kPiOver2) - r, r);
    r = L::Select(L::Less(re, L::Set(0.0f)), L::Set(kPi) - r, r);
    // atan2 gives -r below the axis; the wrap adds 2 pi.
    return L::Select(L::Less(im, L::Set(0.0f)), L::Set(kTwoPi) - r, r);
}

struct DepthArgs {
    HqvgaPhasePlanes planes;
    int shift;
    float metresPerRadian;
    float* depth;
    float* amplitude;
    float* confidence;

    // Pixel i from the float components of its phase vector (whole numbers, multiples of 16).
    template <class L>
    void Store(int i, typename L::F re, typename L::F im) const {
        const typename L::F d = Phase<L>(re, im) * L::Set(metresPerRadian) * L::Set(1000.0f);
        const typename L::F half = L::Sqrt(re * re + im * im) * L::Set(0.5f);
        L::Store(depth + i, d);
        L::Store(amplitude + i, half);
        L::Store(confidence + i, half);
    }
};

struct DepthScalar {
    static constexpr int kLanes = 1;
    DepthArgs a;
    float difference(const uint8_t* plus, const uint8_t* minus, int i) const {
        return static_cast<float>(convertedSample(plus, i, a.shift) - convertedSample(minus, i, a.shift));
    }
    void operator()(int i) const {
        const HqvgaPhasePlanes& p = a.planes;
        a.Store<DepthLane1>(i, difference(p.rePlus, p.reMinus, i), difference(p.imPlus, p.imMinus, i));
    }
};

struct DepthVector {
    static constexpr int kLanes = 8;
    DepthArgs a;
    // Differences of converted samples lie within +-32752: no 16-bit lane saturates.
    cv::v_int16x8 difference(const uint8_t* plus, const uint8_t* minus, int i) const {
        return convertedSamples(plus, i, a.shift) - convertedSamples(minus, i, a.shift);
    }
    void operator()(int i) const {
        const HqvgaPhasePlanes& p = a.planes;
        cv::v_int32x4 re[2], im[2];
        cv::v_expand(difference(p.rePlus, p.reMinus, i), re[0], re[1]);
        cv::v_expand(difference(p.imPlus, p.imMinus, i), im[0], im[1]);
        for (int h = 0; h < 2; ++h) a.Store<DepthLanes4>(i + 4 * h, cv::v_cvt_f32(re[h]), cv::v_cvt_f32(im[h]));
    }
};

bool overlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + bBytes && y < x + aBytes;
}

}  // namespace

void convertHqvgaSamples(const uint8_t* src, int16_t* dst, int n, int shift, qo::lanes::LanePath path) {
    const int from = path == qo::lanes::LanePath::kVector ? qo::lanes::Sweep(0, n, SampleVector{src, dst, shift}) : 0;
    qo::lanes::Sweep(from, n, SampleScalar{src, dst, shift});
}

void computeHqvgaDepth(const HqvgaPhasePlanes& planes, int n, int shift, float metresPerRadian, float* depth,
                       float* amplitude, float* confidence, qo::lanes::LanePath path) {
    const DepthArgs args{planes, shift, metresPerRadian, depth, amplitude, confidence};
    const int from = path == qo::lanes::LanePath::kVector ? qo::lanes::Sweep(0, n, DepthVector{args}) : 0;
    qo::lanes::Sweep(from, n, DepthScalar{args});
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
    const auto plane = [&](int k) { return burst.data() + kPlaneBytes * static_cast<std::size_t>(k); };
    // The two ranges sample the phase with opposite conventions.
    const HqvgaPhasePlanes planes = range == 2000 ? HqvgaPhasePlanes{plane(2), plane(0), plane(1), plane(3)}
                                                  : HqvgaPhasePlanes{plane(3), plane(1), plane(2), plane(0)};
    // Metres per radian: c / (4 pi f).
    const float metresPerRadian = 300000000.0f / (12.566371f * modulationFrequency);
    computeHqvgaDepth(planes, kPixels, sampleShift, metresPerRadian, depth.data(), amplitude.data(), confidence.data());
    return 1;
}

}  // namespace Velmora
