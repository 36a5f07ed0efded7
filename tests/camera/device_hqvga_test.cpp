// The 240 x 180 device: sample conversion and the depth kernel (vector equals scalar at every
// tail), the row interleave of the raw plane, depth and amplitude of synthetic phase images at
// both ranges and of every phase vector the samples allow, and its controls.
#include "device_hqvga.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pixel_buffers.h"
#include "scripted_sensor.h"

namespace Velmora {
namespace {

using qo::lanes::LanePath;
using qo_test::ScriptedSensor;
constexpr int kW = VelmoraDeviceHQVGA::kWidth;
constexpr int kH = VelmoraDeviceHQVGA::kHeight;
constexpr int kN = VelmoraDeviceHQVGA::kPixels;

// An independent statement of the rule: the 11-bit field as a signed number, times 16.
int reference(uint16_t v, int shift) {
    const int w = (v >> shift) & 0x7FF;
    return (w >= 1024 ? w - 2048 : w) * 16;
}

TEST(HqvgaSamples, ConversionRule) {
    EXPECT_EQ(convertHqvgaSample(0x07FF, 0), -16);
    EXPECT_EQ(convertHqvgaSample(0x03FF, 0), 16368);
    EXPECT_EQ(convertHqvgaSample(0x0400, 0), -16384);
    EXPECT_EQ(convertHqvgaSample(0xF801, 0), 16);  // bits above the field are dropped
    EXPECT_EQ(convertHqvgaSample(0x7FF0, 4), -16);
    EXPECT_EQ(convertHqvgaSample(0x07FF, 4), 16 * 0x7F);
    for (int shift : {0, 4}) {
        for (uint32_t v = 0; v <= 0xFFFF; ++v) {
            ASSERT_EQ(convertHqvgaSample(static_cast<uint16_t>(v), shift), reference(static_cast<uint16_t>(v), shift)) << v;
        }
    }
}

TEST(HqvgaSamples, VectorEqualsScalarAtEveryTailAndOffset) {
    std::vector<uint8_t> src(2 * 70 + 1);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
    for (int n : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65}) {
        for (int offset : {0, 1}) {  // odd byte offsets: the staging buffer has no alignment promise
            for (int shift : {0, 4}) {
                std::vector<int16_t> vec(static_cast<std::size_t>(n) + 4, 0x7777), sca(vec);
                convertHqvgaSamples(src.data() + offset, vec.data(), n, shift, LanePath::kVector);
                convertHqvgaSamples(src.data() + offset, sca.data(), n, shift, LanePath::kScalarOnly);
                EXPECT_EQ(vec, sca) << n << " " << offset << " " << shift;
                EXPECT_EQ(vec[static_cast<std::size_t>(n)], 0x7777);
                uint16_t first;
                std::memcpy(&first, src.data() + offset, 2);
                EXPECT_EQ(sca[0], reference(first, shift));
            }
        }
    }
}

// Four phase planes in burst order.
std::vector<uint8_t> burstOf(const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

TEST(HqvgaDevice, RawPlaneInterleavesThePhasesByRow) {
    for (BoardType board : {BoardType::JETSON_ORIN, BoardType::JETSON_XAVIER}) {
        const int shift = board == BoardType::JETSON_XAVIER ? 4 : 0;
        std::vector<uint16_t> samples(static_cast<std::size_t>(kN) * 4);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
        const auto burst = burstOf(samples);
        VelmoraDeviceHQVGA d(board);
        std::vector<int16_t> raw(static_cast<std::size_t>(kN) * 4 + 3, 0x1234);
        ASSERT_EQ(d.getRawImages(burst, raw), 1);
        for (int r : {0, 1, 90, kH - 1}) {
            for (int k = 0; k < 4; ++k) {
                for (int x : {0, 7, 8, kW - 1}) {
                    const uint16_t v = samples[static_cast<std::size_t>(k * kN + r * kW + x)];
                    ASSERT_EQ(raw[static_cast<std::size_t>((4 * r + k) * kW + x)], reference(v, shift)) << r << k << x;
                }
            }
        }
        EXPECT_EQ(raw[static_cast<std::size_t>(kN) * 4], 0x1234);
        EXPECT_EQ(d.getRawImages(std::span(burst).first(burst.size() - 1), raw), 0);
        EXPECT_EQ(d.getRawImages(burst, std::span(raw).first(static_cast<std::size_t>(kN) * 4 - 1)), 0);
        // A raw plane laid over the burst would read samples it has already overwritten.
        std::vector<uint8_t> shared(burst.size() * 2);
        EXPECT_EQ(d.getRawImages(std::span(shared).first(burst.size()),
                                 std::span(reinterpret_cast<int16_t*>(shared.data()) + 8, static_cast<std::size_t>(kN) * 4)),
                  0);
    }
}

// A target at `mm` whose phase vector has length `amp`.
struct Target {
    double mm;
    double amp;
};

// Phase planes of the targets (one per pixel, repeating) in the sample convention of each range,
// as the 11-bit fields of the sensor (sixteenths of the converted value).
std::vector<uint8_t> sceneBurst(const std::vector<Target>& targets, double frequencyHz, bool shortRange) {
    std::vector<uint16_t> s(static_cast<std::size_t>(kN) * 4);
    for (int i = 0; i < kN; ++i) {
        const Target& t = targets[static_cast<std::size_t>(i) % targets.size()];
        const double phase = 4 * std::numbers::pi * frequencyHz * (t.mm / 1000.0) / 3e8;
        // re and im of the device's rule; each difference of two samples is twice a cosine.
        const double re = t.amp * std::cos(phase), im = t.amp * std::sin(phase);
        double p[4];
        if (shortRange) {  // re = P2 - P0, im = P1 - P3
            p[2] = re, p[0] = -re, p[1] = im, p[3] = -im;
        } else {  // re = P3 - P1, im = P2 - P0
            p[3] = re, p[1] = -re, p[2] = im, p[0] = -im;
        }
        for (int k = 0; k < 4; ++k) {
            // Values in sixteenths, as the 11-bit field carries them.
            const int field = static_cast<int>(std::lround(p[k] / 2 / 16));
            s[static_cast<std::size_t>(k * kN + i)] = static_cast<uint16_t>(field & 0x7FF);
        }
    }
    return burstOf(s);
}

TEST(HqvgaDevice, DepthAndAmplitudeOfASceneAtBothRanges) {
    ScriptedSensor sensor;
    VelmoraDeviceHQVGA d(BoardType::RASPBERRY_PI);
    ASSERT_EQ(d.attachSensor(&sensor), 0);
    const std::vector<Target> targets{{500, 4000}, {1234, 8000}, {2500, 3000}, {3900, 12000}, {10, 6000}};
    std::vector<float> depth(kN + 1, -1), amplitude(kN + 1, -1), confidence(kN + 1, -1);
    for (const auto& [rangeMM, frequency] : {std::pair{4000, 37.5e6}, std::pair{2000, 75e6}}) {
        SCOPED_TRACE(rangeMM);
        ASSERT_EQ(d.setControl(Control::RANGE, rangeMM), 0);
        int range = 0;
        ASSERT_EQ(d.getControl(Control::RANGE, &range), 0);
        EXPECT_EQ(range, rangeMM);
        std::vector<Target> inRange;
        for (Target t : targets) inRange.push_back({std::fmod(t.mm, rangeMM), t.amp});
        const auto burst = sceneBurst(inRange, frequency, rangeMM == 2000);
        ASSERT_EQ(d.getPhaseImage(burst, std::span(depth).first(kN), std::span(amplitude).first(kN),
                                  std::span(confidence).first(kN)),
                  1);
        for (int i = 0; i < 5; ++i) {
            const Target& t = inRange[static_cast<std::size_t>(i)];
            // Quantisation of the samples to sixteenths bounds the error: a few millimetres.
            EXPECT_NEAR(depth[static_cast<std::size_t>(i)], t.mm, 5.0 + t.mm * 0.002) << i;
            EXPECT_NEAR(amplitude[static_cast<std::size_t>(i)], t.amp / 2, 20) << i;
            EXPECT_EQ(confidence[static_cast<std::size_t>(i)], amplitude[static_cast<std::size_t>(i)]);
        }
        EXPECT_EQ(depth[kN], -1);
    }
    EXPECT_EQ(sensor.sets, (std::vector<std::pair<Control, int>>{{Control::RANGE, 4000}, {Control::RANGE, 2000}}));
}

TEST(HqvgaDevice, RangeHalvesTheDepthScaleAndZeroSignalIsZero) {
    ScriptedSensor sensor;
    VelmoraDeviceHQVGA d(BoardType::UNKNOWN);
    ASSERT_EQ(d.attachSensor(&sensor), 0);
    // The same phase samples in the long-range convention, read at 4000 and then at a range the
    // sensor accepts but that names no frequency (it keeps the last one).
    std::vector<uint16_t> s(static_cast<std::size_t>(kN) * 4, 0);
    s[static_cast<std::size_t>(3 * kN)] = 100;  // P3: re = 1600, im = 0 at pixel 0 -> phase 0
    s[static_cast<std::size_t>(2 * kN + 1)] = 100;  // P2 at pixel 1: im = 1600 -> phase pi/2
    const auto burst = burstOf(s);
    std::vector<float> depth(kN), amplitude(kN), confidence(kN);
    ASSERT_EQ(d.getPhaseImage(burst, depth, amplitude, confidence), 1);
    EXPECT_EQ(depth[0], 0.0f);
    EXPECT_NEAR(depth[1], 1000.0, 0.01);  // a quarter of the 4000 mm cycle
    EXPECT_EQ(amplitude[1], 800.0f);
    EXPECT_EQ(depth[2], 0.0f);
    EXPECT_EQ(amplitude[2], 0.0f);

    ASSERT_EQ(d.setControl(Control::RANGE, 3000), 0);
    std::vector<float> again(kN);
    ASSERT_EQ(d.getPhaseImage(burst, again, amplitude, confidence), 1);
    EXPECT_EQ(again[1], depth[1]);

    ASSERT_EQ(d.setControl(Control::RANGE, 2000), 0);
    // At 2000 the samples swap roles; the same quarter cycle is half the distance.
    std::vector<uint16_t> swapped(s.size(), 0);
    swapped[static_cast<std::size_t>(kN + 1)] = 100;  // P1 at pixel 1: im = 1600 -> phase pi/2
    ASSERT_EQ(d.getPhaseImage(burstOf(swapped), again, amplitude, confidence), 1);
    EXPECT_NEAR(again[1], depth[1] / 2, 0.01);
}

TEST(HqvgaDepthKernel, VectorEqualsScalarAtEveryTailAndOffset) {
    // Whole 16-bit samples (bits above the field included), the extremes of the field among
    // them, planes at odd byte offsets, outputs inside sentinels.
    std::mt19937 rng(45);
    std::uniform_int_distribution<int> any(0, 0xFFFF), pick(0, 7);
    const uint16_t extremes[] = {0x0000, 0x03FF, 0x0400, 0x07FF, 0x0001, 0xFC00};
    for (int n : qo_test::TailWidthsAnd({127, 128, 129})) {
        for (int shift : {0, 4}) {
            for (int offset : {0, 1}) {
                std::vector<uint8_t> bytes(4 * 2 * static_cast<std::size_t>(n) + 1);
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    const int r = pick(rng);
                    const uint16_t v = r < 6 ? static_cast<uint16_t>(extremes[r] << shift) : static_cast<uint16_t>(any(rng));
                    std::memcpy(&bytes[i + static_cast<std::size_t>(offset)], &v, 2);
                }
                const uint8_t* at = bytes.data() + offset;
                const std::size_t plane = 2 * static_cast<std::size_t>(n);
                const HqvgaPhasePlanes planes{at, at + plane, at + 2 * plane, at + 3 * plane};
                std::vector<float> out[2][3];
                for (int path = 0; path < 2; ++path) {
                    qo_test::Guarded<float> d(static_cast<std::size_t>(n), -7.0f), a(d), c(d);
                    computeHqvgaDepth(planes, n, shift, 0.63661975f, d.data(), a.data(), c.data(),
                                      path == 0 ? LanePath::kVector : LanePath::kScalarOnly);
                    EXPECT_TRUE(d.GuardsIntact() && a.GuardsIntact() && c.GuardsIntact()) << n;
                    out[path][0] = d.content();
                    out[path][1] = a.content();
                    out[path][2] = c.content();
                }
                for (int k = 0; k < 3; ++k) {
                    // Bits, not values: a NaN or a -0 would compare wrongly as floats.
                    ASSERT_EQ(std::memcmp(out[0][k].data(), out[1][k].data(), out[0][k].size() * sizeof(float)), 0)
                        << "n " << n << " shift " << shift << " offset " << offset << " plane " << k;
                }
                EXPECT_EQ(out[0][1], out[0][2]) << "confidence is the amplitude";
            }
        }
    }
}

// Raw sample fields of two samples whose converted difference is 16 k, k in -2047 .. 2047.
std::pair<uint16_t, uint16_t> fieldsOfDifference(int k) {
    const int plus = k >= 0 ? k - 1024 : k + 1023, minus = k >= 0 ? -1024 : 1023;
    return {static_cast<uint16_t>(plus & 0x7FF), static_cast<uint16_t>(minus & 0x7FF)};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kPairStride = 17;  // one vector in 17, every value of each component among them
#else
constexpr int kPairStride = 1;
#endif

TEST(HqvgaDevice, EveryPhaseVectorOfTheSensorWithinAHundredthOfAMillimetre) {
    // Every phase vector the samples allow (each component a difference of two converted
    // samples: 16 k, |k| <= 2047; 4095 x 4095 vectors) at both ranges, through the device:
    // depth within 0.01 mm of the double-precision rule, amplitude the double-precision length
    // rounded to float. The vectors fill bursts pixel by pixel, the last burst padded with zeros.
    constexpr int kSide = 4095;
    constexpr long long kPairs = static_cast<long long>(kSide) * kSide;
    ScriptedSensor sensor;
    VelmoraDeviceHQVGA longRange(BoardType::UNKNOWN), shortRange(BoardType::UNKNOWN);
    ASSERT_EQ(shortRange.attachSensor(&sensor), 0);
    ASSERT_EQ(shortRange.setControl(Control::RANGE, 2000), 0);
    struct Range {
        VelmoraDeviceHQVGA* device;
        double mmPerRadian;
        int rePlus, reMinus, imPlus, imMinus;  // the planes of each component
    };
    const Range ranges[] = {{&longRange, 3e11 / (4 * std::numbers::pi * 37.5e6), 3, 1, 2, 0},
                            {&shortRange, 3e11 / (4 * std::numbers::pi * 75e6), 2, 0, 1, 3}};
    std::vector<uint16_t> samples[2] = {std::vector<uint16_t>(static_cast<std::size_t>(kN) * 4),
                                        std::vector<uint16_t>(static_cast<std::size_t>(kN) * 4)};
    std::vector<int> re(kN), im(kN);
    std::vector<float> depth[2], amplitude[2], confidence(kN);
    for (int r = 0; r < 2; ++r) depth[r] = amplitude[r] = std::vector<float>(kN);
    double worst = 0;
    int worstRe = 0, worstIm = 0;
    long long amplitudeMisses = 0, pixels = 0;
    for (long long first = 0; first < kPairs; first += static_cast<long long>(kN) * kPairStride) {
        for (int i = 0; i < kN; ++i) {
            const long long j = first + static_cast<long long>(i) * kPairStride;
            re[i] = j < kPairs ? static_cast<int>(j / kSide) - 2047 : 0;
            im[i] = j < kPairs ? static_cast<int>(j % kSide) - 2047 : 0;
            const auto [rp, rm] = fieldsOfDifference(re[i]);
            const auto [ip, imn] = fieldsOfDifference(im[i]);
            for (int g = 0; g < 2; ++g) {
                const Range& rg = ranges[g];
                samples[g][static_cast<std::size_t>(rg.rePlus * kN + i)] = rp;
                samples[g][static_cast<std::size_t>(rg.reMinus * kN + i)] = rm;
                samples[g][static_cast<std::size_t>(rg.imPlus * kN + i)] = ip;
                samples[g][static_cast<std::size_t>(rg.imMinus * kN + i)] = imn;
            }
        }
        for (int g = 0; g < 2; ++g) {
            ASSERT_EQ(ranges[g].device->getPhaseImage(burstOf(samples[g]), depth[g], amplitude[g], confidence), 1);
        }
        for (int i = 0; i < kN; ++i, ++pixels) {
            const double x = 16.0 * re[i], y = 16.0 * im[i];
            double phase = std::atan2(y, x);
            if (phase < 0) phase += 2 * std::numbers::pi;
            const auto half = static_cast<float>(std::sqrt(x * x + y * y) * 0.5);
            for (int g = 0; g < 2; ++g) {
                const double error = std::abs(depth[g][i] - phase * ranges[g].mmPerRadian);
                if (error > worst) worst = error, worstRe = re[i], worstIm = im[i];
                amplitudeMisses += amplitude[g][i] != half;
            }
        }
    }
    EXPECT_GE(pixels * kPairStride, kPairs);
    EXPECT_LE(worst, 0.01) << "at re " << 16 * worstRe << ", im " << 16 * worstIm;
    EXPECT_EQ(amplitudeMisses, 0);
    RecordProperty("worst_depth_error_mm", std::to_string(worst));
}

TEST(HqvgaDevice, ControlsAndFormats) {
    ScriptedSensor sensor;
    VelmoraDeviceHQVGA d(BoardType::UNKNOWN);
    int v = 0;
    EXPECT_EQ(d.setControl(Control::RANGE, 2000), -1);  // no sensor yet
    ASSERT_EQ(d.attachSensor(&sensor), 0);
    sensor.setResults[Control::RANGE] = 1;
    EXPECT_EQ(d.setControl(Control::RANGE, 2000), 1);
    ASSERT_EQ(d.getControl(Control::RANGE, &v), 0);
    EXPECT_EQ(v, 4000);
    for (Control c : {Control::MODE, Control::EXPOSURE, Control::FMT_WIDTH, Control::DENOISE}) {
        EXPECT_EQ(d.setControl(c, 1), 1);
    }
    const std::pair<Control, int> intrinsics[] = {{Control::INTRINSIC_FX, 19092},
                                                  {Control::INTRINSIC_FY, 19125},
                                                  {Control::INTRINSIC_CX, 12000},
                                                  {Control::INTRINSIC_CY, 9000}};
    for (const auto& [c, expected] : intrinsics) {
        ASSERT_EQ(d.getControl(c, &v), 0);
        EXPECT_EQ(v, expected);
    }
    sensor.controls[Control::EXPOSURE] = 321;
    ASSERT_EQ(d.getControl(Control::EXPOSURE, &v), 0);
    EXPECT_EQ(v, 321);
    EXPECT_EQ(d.getControl(Control::RANGE, nullptr), 1);
    EXPECT_EQ(d.setControlExt(Control::CONFIG_DIR_EXT, "x"), 1);
    EXPECT_EQ(d.getCameraID(), "");
    EXPECT_EQ(d.getDeviceType(), 1);

    FrameFormat raw{}, out{};
    raw.timestamp = out.timestamp = 9;
    d.getFrameFormats(&raw, &out);
    EXPECT_EQ(raw.width, 240);
    EXPECT_EQ(raw.height, 720);
    EXPECT_EQ(raw.type, FrameType::DEPTH);
    EXPECT_EQ(out.width, 240);
    EXPECT_EQ(out.height, 180);
    EXPECT_EQ(out.type, FrameType::DEPTH);
    EXPECT_EQ(raw.timestamp, 9u);

    std::vector<uint8_t> burst(static_cast<std::size_t>(kN) * 8);
    std::vector<float> planes(kN);
    EXPECT_EQ(d.getPhaseImage(std::span(burst).first(burst.size() - 1), planes, planes, planes), 0);
    EXPECT_EQ(d.getPhaseImage(burst, std::span(planes).first(kN - 1), planes, planes), 0);
}

}  // namespace
}  // namespace Velmora
