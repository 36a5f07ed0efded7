#include "qo_sdk.h"

#include "sdk_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cali_algo.h"
#include "log_capture.h"
#include "fake_stage_libraries.h"
#include "pipeline_owner.h"
#include "pp_algo.h"
#include "pp_scene.h"
#include "sdk_burst.h"
#include "sdk_config_files.h"
#include "temp_workdir.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr size_t kPixels = size_t{kW} * kH;

struct Planes : qo_test::SdkPlanes {
    Planes() : SdkPlanes(kPixels) {}
};

class SdkExportsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path())); }
    void TearDown() override { QoSDKDestroy(&h); }

    // Created, initialised at 640 x 480 dual frequency and started over the files in `dir`.
    void Start() {
        ASSERT_TRUE(QoSDKCreate(&h));
        ASSERT_TRUE(QoSDKInit(h, kW, kH));
        ASSERT_TRUE(QoSDKSetConfig(h, dir.path().c_str()));
        ASSERT_TRUE(QoSDKStart(h));
    }

    qo_test::TempWorkDir dir;
    QoSDKWrapper* h = nullptr;
};

}  // namespace

TEST_F(SdkExportsTest, DualFrequencyBurstGivesTheSceneDepthAmplitudeAndConfidence) {
    Start();
    // Four walls side by side facing the camera, at Z distances of which the farther ones lie
    // beyond the 120 MHz range (1250 mm), so that only the fusion of both frequencies gives them.
    // The sensor sees the radial distance along each pixel's ray (the library's lens without
    // calibration: focal length 528, centre 320, 240); depth comes back as Z.
    constexpr double kBandsMM[4] = {600.0, 1500.0, 3000.0, 5200.0};
    qo_test::TofScene scene = qo_test::SdkWall(0.0);
    scene.distanceMM = [&](int x, int y) {
        const double dx = x - 320.0, dy = y - 240.0, f = 528.0;
        return kBandsMM[x * 4 / kW] * std::sqrt(dx * dx + dy * dy + f * f) / f;
    };
    const std::vector<uint16_t> raw = qo_test::SdkBurst(scene, kW, kH);
    Planes p;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(QoSDKGetPhaseImage(h, raw.data(), p.depth.data(), p.amp.data(), p.conf.data())) << frame;
    }
    for (int band = 0; band < 4; ++band) {
        // The inside of each band, away from its edges and the image border.
        for (int y = 40; y < kH - 40; y += 37) {
            for (int x = band * kW / 4 + 20; x < (band + 1) * kW / 4 - 20; x += 23) {
                const size_t i = static_cast<size_t>(y) * kW + static_cast<size_t>(x);
                ASSERT_NEAR(p.depth[i], kBandsMM[band], 0.01 * kBandsMM[band]) << x << "," << y;
                ASSERT_NEAR(p.amp[i], 1500.0f, 60.0f) << x << "," << y;
                // The default valid range ends at 4500 mm: the farthest wall keeps its depth but
                // has no confidence.
                if (kBandsMM[band] < 4500.0) {
                    ASSERT_GT(p.conf[i], 0.0f) << x << "," << y;
                    ASSERT_LE(p.conf[i], 255.0f);
                } else {
                    ASSERT_EQ(p.conf[i], 0.0f) << x << "," << y;
                }
                ASSERT_EQ(p.depth[i], std::floor(p.depth[i]));  // whole millimetres
            }
        }
    }
    float intrinsics[4] = {-1, -1, -1, -1};
    ASSERT_TRUE(QoSDKGetIntrinsic(h, intrinsics));
    // Without calibration the library's default lens: focal length 528, centre of the image.
    EXPECT_EQ(intrinsics[0], 528.0f);
    EXPECT_EQ(intrinsics[1], 528.0f);
    EXPECT_EQ(intrinsics[2], 320.0f);
    EXPECT_EQ(intrinsics[3], 240.0f);
}

TEST_F(SdkExportsTest, MalformedBurstsLeaveTheNextGoodFrameRight) {
    Start();
    const std::vector<uint16_t> good = qo_test::SdkBurst(qo_test::SdkWall(2000.0), kW, kH);
    std::vector<std::vector<uint16_t>> bad;
    bad.emplace_back(good.size(), 0xFFFF);  // every sample and record byte saturated
    bad.emplace_back(good.size(), 0);       // nothing at all
    std::vector<uint16_t> noise(good.size());
    uint32_t state = 12345;
    for (uint16_t& v : noise) v = static_cast<uint16_t>((state = state * 1664525u + 1013904223u) >> 16);
    bad.push_back(noise);
    std::vector<uint16_t> noRecords = good;  // good images, embedded rows wiped
    for (size_t s = 0; s < 10; ++s) {
        std::fill_n(noRecords.begin() + static_cast<std::ptrdiff_t>((s + 1) * (kH + 1) * kW - kW), kW, 0);
    }
    bad.push_back(noRecords);
    Planes p;
    for (const auto& burst : bad) {
        // Accepted or refused, but answered, and the pipeline goes on.
        QoSDKGetPhaseImage(h, burst.data(), p.depth.data(), p.amp.data(), p.conf.data());
    }
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(QoSDKGetPhaseImage(h, good.data(), p.depth.data(), p.amp.data(), p.conf.data()));
    }
    EXPECT_NEAR(p.depth[kPixels / 2 + kW / 2], 2000.0f, 20.0f);
}

TEST(SdkExports, NullHandlesAndPointersFailWithoutEffect) {
    EXPECT_FALSE(QoSDKCreate(nullptr));
    QoSDKWrapper* none = nullptr;
    QoSDKDestroy(&none);
    QoSDKDestroy(nullptr);
    EXPECT_EQ(none, nullptr);
    float planes[4] = {};
    const uint16_t raw[4] = {};
    EXPECT_FALSE(QoSDKInit(nullptr, 640, 480));
    EXPECT_FALSE(QoSDKSetCaliData(nullptr, reinterpret_cast<const uint8_t*>(raw), sizeof raw));
    EXPECT_FALSE(QoSDKSetConfig(nullptr, "."));
    EXPECT_FALSE(QoSDKStart(nullptr));
    QoSDKSetSingleFreq(nullptr, true);
    EXPECT_FALSE(QoSDKIsSingleFreq(nullptr));
    EXPECT_FALSE(QoSDKSetDeFlyPixel(nullptr, 2));
    EXPECT_EQ(QoSDKGetDeFlyPixel(nullptr), -1);
    EXPECT_FALSE(QoSDKGetPhaseImage(nullptr, raw, planes, planes, planes));
    EXPECT_FALSE(QoSDKGetIntrinsic(nullptr, planes));
    QoSDKSetLogLevel(nullptr, true);
}

TEST_F(SdkExportsTest, ResultsBeforeTheFirstStart) {
    ASSERT_TRUE(QoSDKCreate(&h));
    EXPECT_FALSE(QoSDKIsSingleFreq(h));
    QoSDKSetSingleFreq(h, true);
    EXPECT_TRUE(QoSDKIsSingleFreq(h));
    QoSDKSetSingleFreq(h, false);
    ASSERT_TRUE(QoSDKInit(h, kW, kH));
    EXPECT_FALSE(QoSDKIsSingleFreq(h));
    QoSDKSetSingleFreq(h, true);
    EXPECT_TRUE(QoSDKIsSingleFreq(h));  // after the init as well
    QoSDKSetSingleFreq(h, false);
    EXPECT_TRUE(QoSDKSetConfig(h, nullptr));
    EXPECT_EQ(QoSDKGetDeFlyPixel(h), 3);
    EXPECT_FALSE(QoSDKSetDeFlyPixel(h, 6));
    EXPECT_FALSE(QoSDKSetDeFlyPixel(h, -1));
    EXPECT_EQ(QoSDKGetDeFlyPixel(h), 3);
    float intrinsics[4] = {-1, -1, -1, -1};
    EXPECT_TRUE(QoSDKGetIntrinsic(h, intrinsics));
    EXPECT_EQ(intrinsics[0], 0.0f);
    EXPECT_FALSE(QoSDKGetIntrinsic(h, nullptr));
    EXPECT_FALSE(QoSDKSetCaliData(h, nullptr, 16));
    // Not started: a burst is refused at once, the planes stay as they were.
    const std::vector<uint16_t> raw(size_t{kW} * (kH + 1) * 10, 0);
    Planes p;
    EXPECT_FALSE(QoSDKGetPhaseImage(h, raw.data(), p.depth.data(), p.amp.data(), p.conf.data()));
    EXPECT_FALSE(QoSDKGetPhaseImage(h, nullptr, p.depth.data(), p.amp.data(), p.conf.data()));
    EXPECT_EQ(p.depth[0], -1.0f);
}

// Once another handle's destroy shut the process's pipeline, every call on a handle of it is false
// (-1 for the fly-pixel level) and changes nothing another handle sees: a calibration block it
// offers never becomes the next pipeline's.
TEST_F(SdkExportsTest, CallsOnAHandleWhosePipelineAnotherDestroyShutAreFalse) {
    Start();
    QoSDKWrapper* other = nullptr;
    ASSERT_TRUE(QoSDKCreate(&other));
    QoSDKDestroy(&other);
    std::vector<uint8_t> block(256, 0xAB);  // states its own length; the rest is no calibration
    std::fill_n(block.begin(), 4, 0);
    block[1] = 1;
    EXPECT_FALSE(QoSDKSetCaliData(h, block.data(), static_cast<uint32_t>(block.size())));
    EXPECT_FALSE(QoSDKInit(h, kW, kH));
    EXPECT_FALSE(QoSDKSetConfig(h, dir.path().c_str()));
    EXPECT_FALSE(QoSDKStart(h));
    QoSDKSetSingleFreq(h, true);
    EXPECT_FALSE(QoSDKIsSingleFreq(h));
    EXPECT_FALSE(QoSDKSetDeFlyPixel(h, 2));
    EXPECT_EQ(QoSDKGetDeFlyPixel(h), -1);
    float intrinsics[4] = {-1, -1, -1, -1};
    EXPECT_FALSE(QoSDKGetIntrinsic(h, intrinsics));
    const std::vector<uint16_t> raw = qo_test::SdkBurst(qo_test::SdkWall(1000.0), kW, kH);
    Planes p;
    EXPECT_FALSE(QoSDKGetPhaseImage(h, raw.data(), p.depth.data(), p.amp.data(), p.conf.data()));
    EXPECT_EQ(p.depth[0], -1.0f);
    // The next pipeline starts as a fresh one does, without the block.
    QoSDKWrapper* next = nullptr;
    ASSERT_TRUE(QoSDKCreate(&next));
    ASSERT_TRUE(QoSDKInit(next, kW, kH));
    ASSERT_TRUE(QoSDKSetConfig(next, dir.path().c_str()));
    EXPECT_TRUE(QoSDKStart(next));
    EXPECT_TRUE(QoSDKGetPhaseImage(next, raw.data(), p.depth.data(), p.amp.data(), p.conf.data()));
    EXPECT_NEAR(p.depth[kPixels / 2 + kW / 2], 1000.0f, 20.0f);
    QoSDKDestroy(&next);
}

// A camera file whose values the correction library refuses fails the start, and the log says
// which stage refused it and with which word; nothing streams. Once the file is put right, the
// same handle starts and delivers.
TEST_F(SdkExportsTest, StartFailsWhenTheCorrectionLibraryRefusesTheCameraFile) {
    const struct {
        const char* from;
        const char* to;
        unsigned int bit;
    } cases[] = {
        {"freq0=120", "freq0=0", CORR_INIT_FAIL_INVALID_PARA_MOD_FREQ},
        {"freq0=120", "freq0=5000", CORR_INIT_FAIL_INVALID_PARA_MOD_FREQ},
        {"ebdType=4", "ebdType=9", CORR_INIT_FAIL_INVALID_PARA_IS_HAS_EBD},
    };
    const std::vector<uint16_t> raw = qo_test::SdkBurst(qo_test::SdkWall(1500.0), kW, kH);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        std::string camera = qo_test::kCameraConfigText;
        const size_t at = camera.find(c.from);
        ASSERT_NE(at, std::string::npos);
        camera.replace(at, std::strlen(c.from), c.to);
        ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path(), camera.c_str()));
        ASSERT_TRUE(QoSDKCreate(&h));
        QoSDKSetLogLevel("error", true);
        Planes p;
        {
            const qo_test::LogCapture log;
            ASSERT_TRUE(QoSDKInit(h, kW, kH));
            ASSERT_TRUE(QoSDKSetConfig(h, dir.path().c_str()));
            EXPECT_FALSE(QoSDKStart(h));
            const std::string text = log.Text();
            const std::string said = "error correction stage refused its configuration: qotcorrInit success word 0x";
            const size_t line = text.find(said);
            ASSERT_NE(line, std::string::npos) << text;
            const unsigned long word = std::stoul(text.substr(line + said.size()), nullptr, 16);
            EXPECT_NE(word & c.bit, 0u) << std::hex << word;
            EXPECT_FALSE(QoSDKGetPhaseImage(h, raw.data(), p.depth.data(), p.amp.data(), p.conf.data()));
        }
        ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path()));
        ASSERT_TRUE(QoSDKStart(h));
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_TRUE(QoSDKGetPhaseImage(h, raw.data(), p.depth.data(), p.amp.data(), p.conf.data()));
        }
        EXPECT_NEAR(p.depth[kPixels / 2 + kW / 2], 1500.0f, 20.0f);
        QoSDKDestroy(&h);
    }
}

// The log is off from QoSDKCreate on, whatever level was set before; raised after it, it says why
// a start failed. Runs in this process, after whatever ran before it (a forked child of a process
// that made a handle may make none).
TEST(SdkExports, StartFailuresAreLoggedOnceTheLevelIsRaisedAfterCreate) {
    qo_test::TempWorkDir empty;  // no configuration file anywhere the start looks
    QoSDKSetLogLevel("error", true);
    QoSDKWrapper* h = nullptr;
    ASSERT_TRUE(QoSDKCreate(&h));
    ASSERT_TRUE(QoSDKInit(h, kW, kH));
    ASSERT_TRUE(QoSDKSetConfig(h, empty.path().c_str()));
    testing::internal::CaptureStdout();
    const bool silentStart = QoSDKStart(h);
    std::fflush(stdout);
    const std::string silent = testing::internal::GetCapturedStdout();
    QoSDKSetLogLevel("error", true);
    testing::internal::CaptureStdout();
    const bool loggedStart = QoSDKStart(h);
    std::fflush(stdout);
    const std::string logged = testing::internal::GetCapturedStdout();
    QoSDKDestroy(&h);
    EXPECT_FALSE(silentStart);
    EXPECT_FALSE(loggedStart);
    EXPECT_EQ(silent.find("[error]"), std::string::npos) << silent;
    EXPECT_NE(logged.find("[error] [config_loading.cpp:"), std::string::npos) << logged;
    EXPECT_NE(logged.find("can't load ConfigCamera.json"), std::string::npos) << logged;
}

TEST(SdkHandle, RawSizePerWorkMode) {
    QoSDKWrapper h;
    ASSERT_TRUE(h.init(640, 480));
    EXPECT_EQ(h.getRawSize(), 3078400u);
    h.setSingleFreq(true);
    EXPECT_EQ(h.getRawSize(), 1539200u);
    ASSERT_TRUE(h.init(320, 240));
    EXPECT_EQ(h.getRawSize(), 385600u);
}

TEST(SdkExports, ConvertEndianSwapsShiftsAndPacksTheEmbeddedRows) {
    // Two sub-frames of width 128: 9 image rows and 1 embedded row each.
    constexpr int kWidth = 128, kRows = 20, kPhases = 2;
    std::vector<uint16_t> burst(size_t{kWidth} * kRows);
    for (size_t i = 0; i < burst.size(); ++i) {
        const uint16_t value = static_cast<uint16_t>((i * 37) & 0xFFF);
        const uint16_t stored = static_cast<uint16_t>(value << 4);
        burst[i] = static_cast<uint16_t>((stored >> 8) | (stored << 8));  // big-endian bytes
    }
    burst[0] = 0x3412;  // bytes 0x12 0x34 in memory
    const std::vector<uint16_t> before = burst;
    ASSERT_TRUE(QoSDKConvertEndian(burst.data(), kPhases, kWidth, kRows, 1));
    EXPECT_EQ(burst[0], 0x123);
    EXPECT_EQ(burst[5], (5 * 37) & 0xFFF);
    const auto* bytes = reinterpret_cast<const uint8_t*>(burst.data());
    for (size_t p = 0; p < kPhases; ++p) {
        const size_t rowStart = (9 + p * 10) * kWidth;  // samples 1152 and 2432
        for (size_t k = 0; k < 116; ++k) {
            EXPECT_EQ(bytes[rowStart * 2 + k], ((rowStart + k) * 37) & 0xFF) << p << " " << k;
        }
        // Past the packed record, the row keeps its converted samples.
        EXPECT_EQ(burst[rowStart + 60], ((rowStart + 60) * 37) & 0xFFF);
    }
    // Refused geometries change nothing.
    std::vector<uint16_t> copy = before;
    EXPECT_FALSE(QoSDKConvertEndian(copy.data(), 0, kWidth, kRows, 1));
    EXPECT_FALSE(QoSDKConvertEndian(nullptr, kPhases, kWidth, kRows, 1));
    EXPECT_FALSE(QoSDKConvertEndian(copy.data(), kPhases, kWidth, kRows, 11));
    EXPECT_FALSE(QoSDKConvertEndian(copy.data(), kPhases, 100, kRows, 1));  // 100 samples < 116 bytes
    EXPECT_FALSE(QoSDKConvertEndian(copy.data(), kPhases, -1, kRows, 1));
    EXPECT_FALSE(QoSDKConvertEndian(copy.data(), 30, kWidth, kRows, 1));
    EXPECT_EQ(copy, before);
}

TEST_F(SdkExportsTest, StreamedPlanesKeepTheirBitsAcrossFrames) {
    // Guards the frame path's copies and conversions: the float planes of a few frames of two
    // alternating scenes, hashed bit for bit. A change of the hash is a change of the output.
    Start();
    qo_test::TofScene ramp = qo_test::SdkWall(0.0);
    ramp.distanceMM = [](int x, int y) { return 450.0 + 3600.0 * x / kW + 2.0 * (y % 7); };
    const std::vector<uint16_t> bursts[2] = {qo_test::SdkBurst(ramp, kW, kH),
                                             qo_test::SdkBurst(qo_test::SdkWall(1700.0), kW, kH)};
    Planes p;
    uint64_t hsh = qo_test::HashBytes(nullptr, 0);
    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(QoSDKGetPhaseImage(h, bursts[frame % 2].data(), p.depth.data(), p.amp.data(), p.conf.data()))
            << frame;
        hsh = qo_test::HashBytes(p.depth.data(), kPixels * sizeof(float), hsh);
        hsh = qo_test::HashBytes(p.amp.data(), kPixels * sizeof(float), hsh);
        hsh = qo_test::HashBytes(p.conf.data(), kPixels * sizeof(float), hsh);
    }
    EXPECT_EQ(hsh, 0xde02093f3d232a55ull) << std::hex << hsh;
}

TEST(SdkHandle, PostProcessingGetsTheRuntimeSettingsTheBenchmarksMeasure) {
    // QoSDKInit's caller settings over the default configuration file, through the configuration
    // loaders and the post-processing stage, reach the library as the fixture's runtime set,
    // which the output hashes pin and the benchmarks time.
    qo_test::FakeCorr().Reset();
    qo_test::FakePp().Reset();
    qo_test::TempWorkDir dir;
    ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path()));
    QoSdk::ImageBufferManager buffers;
    QoSdk::AlgoShare share;
    QoSdk::CaliAlgo cali{qo_test::kFakeCorrectionLibrary, buffers, share};
    QoSdk::PpAlgo pp{qo_test::kFakePostProcLibrary, buffers, share};
    QoSDKWrapper handle{std::make_shared<QoSdk::algoCommon>(buffers, cali, pp)};
    ASSERT_TRUE(handle.init(kW, kH));
    ASSERT_TRUE(handle.setConfig(dir.path().c_str()));
    ASSERT_TRUE(handle.start());
    const auto fields = [](const PP_DYNPARA& p) {
        return std::make_tuple(p.sXL, p.sYT, p.sXR, p.sYB, p.ucEnableOutPointCloud, p.eTDenoiseLvl_Depth,
                               p.eSDenoiseLvl_Depth, p.eTDenoiseMethod_Depth, p.eSDenoiseMethod_Depth,
                               p.eTDenoiseLvl_Gray, p.eSDenoiseLvl_Gray, p.eTDenoiseMethod_Gray,
                               p.eSDenoiseMethod_Gray, p.eRDOLvl, p.ucEnableDeFlyPixelStyle, p.ucEnableDeHoles,
                               p.ucThRepairLowConfidence, p.ucEnableAntiALI, p.ucEnableAntiMCI, p.usValidDistMinMM,
                               p.usValidDistMaxMM);
    };
    EXPECT_EQ(fields(qo_test::FakePp().lastDyn), fields(qo_test::PpRuntimeSettings(kW, kH)));
    EXPECT_NE(fields(qo_test::FakePp().lastDyn), fields(qo_test::PpConfigDefaults(kW, kH)));
}

// A point cloud of type 1 (16 bytes a pixel) does not fit the frame's point-cloud slot (12): it
// is not requested, the log says so once, and depth, amplitude and confidence are those of type
// 0. Nothing reads the point cloud.
TEST_F(SdkExportsTest, PointCloudTypeOneGivesTheFramesOfTypeZero) {
    qo_test::TofScene ramp = qo_test::SdkWall(0.0);
    ramp.distanceMM = [](int x, int y) { return 600.0 + 3000.0 * x / kW + 3.0 * (y % 5); };
    const std::vector<uint16_t> raw = qo_test::SdkBurst(ramp, kW, kH);
    const std::string algorithm = qo_test::kAlgorithmConfigText;
    Planes frames[2];
    for (int type = 0; type < 2; ++type) {
        ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path(), qo_test::kCameraConfigText,
                                                 (algorithm + "\n[OutPutParams]\nOutPointCloudType=" +
                                                  std::to_string(type) + "\n").c_str()));
        ASSERT_TRUE(QoSDKCreate(&h));
        QoSDKSetLogLevel("warn", true);
        const qo_test::LogCapture log;
        ASSERT_TRUE(QoSDKInit(h, kW, kH));
        ASSERT_TRUE(QoSDKSetConfig(h, dir.path().c_str()));
        ASSERT_TRUE(QoSDKStart(h));
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_TRUE(QoSDKGetPhaseImage(h, raw.data(), frames[type].depth.data(), frames[type].amp.data(),
                                           frames[type].conf.data()))
                << "type " << type << ", frame " << frame;
        }
        const std::string text = log.Text();
        const size_t said = text.find("no point cloud requested: type 1 needs 16 bytes a pixel");
        EXPECT_EQ(said != std::string::npos, type == 1) << text;
        if (said != std::string::npos) EXPECT_EQ(text.find("no point cloud requested", said + 1), std::string::npos);
        QoSDKDestroy(&h);
    }
    EXPECT_EQ(frames[1].depth, frames[0].depth);
    EXPECT_EQ(frames[1].amp, frames[0].amp);
    EXPECT_EQ(frames[1].conf, frames[0].conf);
    EXPECT_NEAR(frames[1].depth[kPixels / 2 + kW / 2], 2100.0f, 25.0f);
}
