// The VGA device over the real runtime: the first start writes the default configuration, the
// runtime reads it and starts uncalibrated, and a synthetic burst of a flat wall comes back as
// the wall's distance, with the runtime's lens as the device's intrinsics. The runtime's pipeline starts once per process, so this program holds one
// test.
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "device_vga.h"
#include "scripted_sensor.h"
#include "sdk_burst.h"
#include "temp_workdir.h"

namespace Velmora {
namespace {

TEST(VgaDevicePipeline, SyntheticWallComesBackAtItsDistance) {
    qo_test::TempWorkDir dir;
    unsetenv("TOF_CALIBRATION_PATH");
    constexpr int kW = 640, kH = 480;
    constexpr double kWallMM = 1234.0;
    qo_test::ScriptedSensor sensor;
    VelmoraDeviceVGA device(BoardType::UNKNOWN);
    ASSERT_EQ(device.attachSensor(&sensor), 0);
    ASSERT_EQ(device.configureSensor(), 0);
    ASSERT_EQ(device.initProcessing(), 0);
    EXPECT_TRUE(dir.Exists("ConfigCamera.json"));
    int value = 0;

    EXPECT_EQ(device.getControl(Control::INTRINSIC_CX, &value), 0);
    EXPECT_EQ(value, 32000);

    // The sensor sees the distance along each pixel's ray (the runtime's lens without
    // calibration: focal length 528, centre 320, 240); depth comes back as Z.
    qo_test::TofScene scene = qo_test::SdkWall(0.0);
    scene.distanceMM = [&](int x, int y) {
        const double dx = x - 320.0, dy = y - 240.0, f = 528.0;
        return kWallMM * std::sqrt(dx * dx + dy * dy + f * f) / f;
    };
    const std::vector<uint16_t> samples = qo_test::SdkBurst(scene, kW, kH);
    FrameFormat raw{};
    device.getFrameFormats(&raw, nullptr);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(raw.width) * static_cast<std::size_t>(raw.height));
    const std::span<const uint8_t> burst(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
    std::vector<float> depth(kW * kH, -1.0f), amplitude(kW * kH, -1.0f), confidence(kW * kH, -1.0f);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(device.getPhaseImage(burst, depth, amplitude, confidence), 1) << frame;
    }
    for (int y = 40; y < kH - 40; y += 53) {
        for (int x = 40; x < kW - 40; x += 61) {
            const std::size_t i = static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x);
            ASSERT_NEAR(depth[i], kWallMM, 0.01 * kWallMM) << x << "," << y;
            ASSERT_NEAR(amplitude[i], 1500.0f, 60.0f) << x << "," << y;
            ASSERT_GT(confidence[i], 0.0f) << x << "," << y;
        }
    }
    EXPECT_EQ(device.getControl(Control::INTRINSIC_FX, &value), 0);
    EXPECT_EQ(value, 52800);
    EXPECT_EQ(device.getControl(Control::INTRINSIC_CY, &value), 0);
    EXPECT_EQ(value, 24000);

    // A burst of the other work mode's length is refused before it reaches the runtime.
    EXPECT_EQ(device.getPhaseImage(burst.first(burst.size() / 2), depth, amplitude, confidence), 0);
}

}  // namespace
}  // namespace Velmora
