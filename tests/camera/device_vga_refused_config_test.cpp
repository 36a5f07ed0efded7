// The VGA device over the real runtime with a configuration directory whose camera file the
// correction library refuses: the start fails (the camera's start passes the -1 on), nothing
// streams, and a camera opened again over the corrected file starts and delivers. The runtime's
// pipeline starts once per process, so this program holds one test.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_vga.h"
#include "scripted_sensor.h"
#include "sdk_burst.h"
#include "sdk_config_files.h"
#include "temp_workdir.h"

namespace Velmora {
namespace {

TEST(VgaDeviceRefusedConfig, StartFailsUntilTheFileIsPutRight) {
    qo_test::TempWorkDir dir;
    unsetenv("TOF_CALIBRATION_PATH");
    constexpr int kW = 640, kH = 480;
    const std::string conf = dir.path() + "/conf";
    std::filesystem::create_directory(conf);
    qo_test::ScriptedSensor sensor;
    const std::vector<uint16_t> samples = qo_test::SdkBurst(qo_test::SdkWall(1500.0), kW, kH);
    const std::span<const uint8_t> burst(reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
    std::vector<float> depth(kW * kH, -1.0f), amplitude(kW * kH, -1.0f), confidence(kW * kH, -1.0f);

    for (const char* refused : {"freq0=0", "freq0=5000", "ebdType=9"}) {
        SCOPED_TRACE(refused);
        std::string camera = qo_test::kCameraConfigText;
        const std::string key = std::string(refused).substr(0, std::string(refused).find('=') + 1);
        const size_t at = camera.find(key);
        camera.replace(at, camera.find('\n', at) - at, refused);
        ASSERT_TRUE(qo_test::WriteSdkConfigFiles(conf, camera.c_str()));
        // Each try is a camera opened afresh: a refused start gives up the runtime's handle.
        VelmoraDeviceVGA device(BoardType::UNKNOWN);
        ASSERT_EQ(device.attachSensor(&sensor), 0);
        ASSERT_EQ(device.setControlExt(Control::CONFIG_DIR_EXT, conf), 0);
        ASSERT_EQ(device.configureSensor(), 0);
        EXPECT_EQ(device.initProcessing(), -1);
        EXPECT_EQ(device.getPhaseImage(burst, depth, amplitude, confidence), 0);
    }

    ASSERT_TRUE(qo_test::WriteSdkConfigFiles(conf));
    VelmoraDeviceVGA device(BoardType::UNKNOWN);
    ASSERT_EQ(device.attachSensor(&sensor), 0);
    ASSERT_EQ(device.setControlExt(Control::CONFIG_DIR_EXT, conf), 0);
    ASSERT_EQ(device.configureSensor(), 0);
    ASSERT_EQ(device.initProcessing(), 0);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_EQ(device.getPhaseImage(burst, depth, amplitude, confidence), 1) << frame;
    }
    EXPECT_NEAR(depth[kH / 2 * kW + kW / 2], 1500.0f, 20.0f);
}

}  // namespace
}  // namespace Velmora
