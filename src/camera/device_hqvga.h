// The processing device of 240 x 180 sensors: it computes depth and amplitude itself from the
// four phase images of a burst (no libqo4c), at the modulation frequency the RANGE control
// selects. The sensor delivers the four planes one after another, 240 x 180 samples each, with
// 11 significant bits that are a signed value (above a 4-bit shift on JETSON_XAVIER).
//
// Threads: controls come from the caller's thread, conversions from the capture thread; the
// modulation frequency and range are atomics read once per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/lanes.h"
#include "processing_device.h"

namespace Velmora {

// One sample: v >> shift, its low 11 bits as a two's-complement value, times 16
// (-16384 .. 16368). 0x07FF -> -16, 0x03FF -> 16368.
constexpr int16_t convertHqvgaSample(uint16_t v, int shift) {
    const auto w = static_cast<uint16_t>(v >> shift);
    // Bit 10 moves to the sign bit; the arithmetic shift back by one leaves the value times 16.
    return static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(w << 5)) >> 1);
}

// n samples (2n bytes at src, any alignment) into dst. Vectors of eight samples, then one at a
// time (every sample on one lane with LanePath::kScalarOnly); the buffers must not overlap.
void convertHqvgaSamples(const uint8_t* src, int16_t* dst, int n, int shift,
                         qo::lanes::LanePath path = qo::lanes::LanePath::kVector);

// The four phase planes of a depth computation, as raw samples (2n bytes each, any alignment):
// the phase vector of pixel i is re = c(rePlus[i]) - c(reMinus[i]), im = c(imPlus[i]) -
// c(imMinus[i]), c being convertHqvgaSample.
struct HqvgaPhasePlanes {
    const uint8_t* rePlus;
    const uint8_t* reMinus;
    const uint8_t* imPlus;
    const uint8_t* imMinus;
};

// Pixels [0, n): depth = phase x metresPerRadian x 1000 (the phase of (re, im) in [0, 2 pi),
// float), amplitude = confidence = the length of (re, im) over 2. Vectors of eight pixels, then
// one at a time (every pixel on one lane with LanePath::kScalarOnly); both give the same bits.
//
// The arctangent is a polynomial in float lanes, not std::atan2: over every pair of differences
// the samples allow (multiples of 16 within +-32752) the depth lies within 0.01 mm of a
// double-precision evaluation at both modulation frequencies (the exhaustive test holds it).
// The amplitude is exactly float(sqrt(double(re^2 + im^2)) x 0.5): the squares of multiples of
// 16 and their sum are exact in float, and a float square root of an exact float equals the
// double square root rounded to float.
void computeHqvgaDepth(const HqvgaPhasePlanes& planes, int n, int shift, float metresPerRadian, float* depth,
                       float* amplitude, float* confidence,
                       qo::lanes::LanePath path = qo::lanes::LanePath::kVector);

class VelmoraDeviceHQVGA final : public VelmoraDevice {
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 180;
    static constexpr int kPhases = 4;
    static constexpr int kPixels = kWidth * kHeight;
    static constexpr float kShortRangeHz = 75000000.0f;  // RANGE 2000
    static constexpr float kLongRangeHz = 37500000.0f;   // RANGE 4000

    explicit VelmoraDeviceHQVGA(BoardType board);

    int getDeviceType() override { return static_cast<int>(DeviceType::HQVGA); }
    std::string getCameraID() override { return {}; }
    void getFrameFormats(FrameFormat* raw, FrameFormat* out) override;
    int attachSensor(VelmoraTOFSensor* attached) override {
        sensor = attached;
        return VelmoraSuccess;
    }
    int close() override { return VelmoraSuccess; }
    int configureSensor() override { return VelmoraSuccess; }
    int initProcessing() override { return VelmoraSuccess; }
    int stop() override { return VelmoraSuccess; }
    int setControl(Control control, int value) override;
    int setControlExt(Control, const std::string&) override { return VelmoraInvalidParameter; }
    int getControl(Control control, int* value) override;
    int getControlExt(Control, std::string*) override { return VelmoraInvalidParameter; }
    // The four planes interleaved by row into a 240 x 720 plane: row 4r + k is row r of plane k,
    // converted. 1, or 0 when a span is short or the two overlap.
    int getRawImages(std::span<const uint8_t> burst, std::span<int16_t> raw) override;
    // Depth in millimetres (phase over one modulation period), amplitude and confidence (half the
    // length of the phase vector); 1, or 0 when a span is short.
    int getPhaseImage(std::span<const uint8_t> burst, std::span<float> depth, std::span<float> amplitude,
                      std::span<float> confidence) override;

private:
    BoardType boardType;
    VelmoraTOFSensor* sensor = nullptr;  // borrowed
    std::atomic<float> modulationFrequency{kLongRangeHz};
    std::atomic<int32_t> range{4000};
    uint8_t sampleShift;
};

}  // namespace Velmora
