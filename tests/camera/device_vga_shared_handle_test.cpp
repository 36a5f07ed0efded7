// Two VGA cameras of one process stream through the one processing handle they share, each on
// its own capture thread, while the caller's thread reads their intrinsic controls. The runtime
// behind the handle is the test pipeline of fake_pipeline.h, whose correction reports one of two
// lenses per frame in turn.
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "device_vga.h"
#include "fake_pipeline.h"
#include "processing_library.h"
#include "scripted_sensor.h"

namespace Velmora {
namespace {

using Lens = std::array<float, 4>;
constexpr Lens kA = {500.5f, 501.25f, 160.0f, 120.0f};
constexpr Lens kB = {610.75f, 612.5f, 171.0f, 131.0f};
constexpr Control kIntrinsics[4] = {Control::INTRINSIC_FX, Control::INTRINSIC_FY, Control::INTRINSIC_CX,
                                    Control::INTRINSIC_CY};
constexpr auto kWatchdog = std::chrono::seconds(30);

// The device's library seam over a handle of the test pipeline, called as the exports call it.
class PipelineLibrary final : public ProcessingLibrary {
public:
    explicit PipelineLibrary(qo_test::FakePipeline& p) : pipeline(p) {}
    bool create() override {
        handle = std::make_unique<QoSDKWrapper>(pipeline.owner);
        return true;
    }
    void destroy() override { handle.reset(); }
    bool init(int32_t w, int32_t h) override { return handle && handle->init(w, h); }
    bool setCaliData(std::span<const uint8_t> b) override {
        return handle && handle->setCaliData(b.data(), static_cast<uint32_t>(b.size()));
    }
    bool setConfig(const std::string& d) override { return handle && handle->setConfig(d.c_str()); }
    bool start() override { return handle && handle->start(); }
    void setSingleFreq(bool s) override {
        if (handle) handle->setSingleFreq(s);
    }
    bool isSingleFreq() override { return handle && handle->isSingleFreq(); }
    bool setDeFlyPixel(int32_t level) override { return handle && handle->setDeFlyPixel(level); }
    int32_t getDeFlyPixel() override { return handle ? handle->getDeFlyPixel() : -1; }
    bool getPhaseImage(const uint16_t* burst, float* depth, float* amplitude, float* confidence) override {
        return handle && handle->getPhaseImage(burst, depth, amplitude, confidence);
    }
    bool getIntrinsic(float out[4]) override { return handle && handle->getIntrinsic(out); }

private:
    qo_test::FakePipeline& pipeline;
    std::unique_ptr<QoSDKWrapper> handle;
};

// Installs the library for one scope; leaving it destroys the handle, before the pipeline goes.
struct Installed {
    explicit Installed(ProcessingLibrary& library) { installProcessingLibrary(&library); }
    ~Installed() { installProcessingLibrary(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

// A camera at 320 x 240 with its capture thread's planes.
struct Camera {
    Camera() {
        EXPECT_EQ(device.attachSensor(&sensor), 0);
        EXPECT_EQ(device.setControl(Control::FMT_WIDTH, 320), 0);
        EXPECT_EQ(device.setControl(Control::FMT_HEIGHT, 240), 0);
        EXPECT_EQ(device.configureSensor(), 0);
        EXPECT_EQ(device.initProcessing(), 0);
        FrameFormat raw{};
        device.getFrameFormats(&raw, nullptr);
        burst.assign(static_cast<std::size_t>(raw.width) * static_cast<std::size_t>(raw.height), 0x0111);
    }
    bool Frame() {
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(burst.data()), burst.size() * 2);
        return device.getPhaseImage(bytes, depth, amplitude, confidence) == 1;
    }

    qo_test::ScriptedSensor sensor;
    VelmoraDeviceVGA device{BoardType::UNKNOWN};
    std::vector<uint16_t> burst;
    std::vector<float> depth = std::vector<float>(320 * 240), amplitude = depth, confidence = depth;
};

TEST(VgaDeviceSharedHandle, IntrinsicControlsReadWhileTwoCamerasStreamAreOneFramesValues) {
    qo_test::FakePipeline pipeline;
    qo_test::FakeCorr().scriptedLens = true;
    qo_test::FakeCorr().onRun = [] {  // run 1, 3, 5, ... report A
        const Lens& l = qo_test::FakeCorr().runs % 2 == 1 ? kA : kB;
        std::copy(l.begin(), l.end(), qo_test::FakeCorr().lens);
    };
    PipelineLibrary library(pipeline);
    const Installed installed(library);
    Camera first, second;  // the second joins the processing the first started
    // What a control may answer: the size's defaults, or the hundredths of either lens.
    std::array<std::set<int>, 4> allowed;
    for (int k = 0; k < 4; ++k) {
        int v = 0;
        ASSERT_EQ(first.device.getControl(kIntrinsics[k], &v), 0);
        allowed[k] = {v, static_cast<int>(100.0f * kA[k]), static_cast<int>(100.0f * kB[k])};
    }

    std::atomic<bool> stop{false};
    std::atomic<int> failedFrames{0};
    auto stream = [&](Camera& c) {
        return std::async(std::launch::async, [&] {
            int frames = 0;
            for (; !stop; ++frames) {
                if (!c.Frame()) ++failedFrames;
            }
            return frames;
        });
    };
    auto a = stream(first);
    auto b = stream(second);

    long reads = 0, bad = 0;
    bool sawA = false, sawB = false;
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    // Until the reader has seen both lenses, and a few hundred reads.
    while ((reads < 400 || !(sawA && sawB)) && std::chrono::steady_clock::now() < deadline) {
        for (Camera* c : {&first, &second}) {
            for (int k = 0; k < 4; ++k) {
                int v = 0;
                if (c->device.getControl(kIntrinsics[k], &v) != 0 || allowed[k].count(v) == 0) ++bad;
                if (k == 0) {
                    sawA = sawA || v == static_cast<int>(100.0f * kA[0]);
                    sawB = sawB || v == static_cast<int>(100.0f * kB[0]);
                }
                ++reads;
            }
        }
    }
    stop = true;
    ASSERT_EQ(a.wait_for(kWatchdog), std::future_status::ready);
    ASSERT_EQ(b.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_TRUE(sawA && sawB) << "the reader never saw both lenses";
    EXPECT_GT(a.get(), 0);
    EXPECT_GT(b.get(), 0);
    EXPECT_EQ(failedFrames.load(), 0);
    EXPECT_EQ(bad, 0) << "intrinsic controls answering a value of no frame";
}

}  // namespace
}  // namespace Velmora
