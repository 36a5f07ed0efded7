// The camera over fake parts: open and device choice, the stream's life cycle, the frame pool
// with its recycling and hand-back rules, the skip pattern, the frame-rate measurement and
// regulation on a clock the test moves, and teardown while streaming. Threads are followed with
// latches that have a watchdog; nothing waits on wall-clock time as proof.
#include "tof_camera.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_camera_parts.h"

namespace Velmora {
namespace {

using qo_test::FakeCameraRig;
using qo_test::FakeSample;
using qo_test::kWatchdog;

struct Camera {
    explicit Camera(int width = 8, int height = 6) {
        rig.state().width = width;
        rig.state().height = height;
        camera = std::make_unique<VelmoraTOFCamera>(rig.parts());
    }
    void start(FrameType type = FrameType::DEPTH) {
        ASSERT_EQ(camera->open(Connection::CSI, 0), 0);
        ASSERT_EQ(camera->start(type), 0);
    }
    FakeCameraRig rig;
    std::unique_ptr<VelmoraTOFCamera> camera;
};

uint64_t Timestamp(VelmoraFrameBuffer& frame, FrameType type) {
    FrameFormat f;
    EXPECT_EQ(frame.getFormat(type, &f), 0);
    return f.timestamp;
}

// The planes of a delivered depth frame hold the fake device's mapping of burst `frameNo`.
void ExpectDepthOf(VelmoraFrameBuffer& frame, uint64_t frameNo, std::size_t pixels) {
    EXPECT_EQ(Timestamp(frame, FrameType::DEPTH), frameNo);
    const auto* depth = static_cast<const float*>(frame.getData(FrameType::DEPTH));
    const auto* amplitude = static_cast<const float*>(frame.getData(FrameType::AMPLITUDE));
    const auto* confidence = static_cast<const float*>(frame.getData(FrameType::CONFIDENCE));
    for (std::size_t i = 0; i < pixels; ++i) {
        ASSERT_EQ(depth[i], FakeSample(frameNo, i)) << i;
        ASSERT_EQ(amplitude[i], FakeSample(frameNo, i) + 1.0f) << i;
        ASSERT_EQ(confidence[i], FakeSample(frameNo, i) + 2.0f) << i;
    }
}

// Grants one burst and checks that it arrives as frame `frameNo`, then hands it back.
void ExpectNextFrame(Camera& cam, uint64_t frameNo) {
    cam.rig.grant(1);
    auto frame = cam.camera->requestFrame(-1);
    ASSERT_NE(frame, nullptr);
    ExpectDepthOf(*frame, frameNo, 12);
    EXPECT_EQ(cam.camera->releaseFrame(frame.get()), 0);
}

// Runs body on its own thread and fails instead of hanging when it does not finish.
template <class F>
auto Within(F body) {
    auto future = std::async(std::launch::async, body);
    if (future.wait_for(kWatchdog) != std::future_status::ready) {
        ADD_FAILURE() << "watchdog: call did not return";
        std::abort();
    }
    return future.get();
}

TEST(Camera, OpenPicksTheDeviceBySensorSize) {
    struct Case {
        int width, height;
        DeviceType device;
        int subframes;
    };
    for (const Case& c : {Case{240, 180, DeviceType::HQVGA, 4}, Case{640, 4810, DeviceType::VGA, 1},
                          Case{240, 181, DeviceType::VGA, 1}, Case{180, 240, DeviceType::VGA, 1}}) {
        SCOPED_TRACE(c.width * 10000 + c.height);
        Camera cam(c.width, c.height);
        ASSERT_EQ(cam.camera->open(Connection::USB, 3), 0);
        const CameraInfo info = cam.camera->getCameraInfo();
        EXPECT_EQ(info.device_type, c.device);
        EXPECT_EQ(info.index, 3);
        EXPECT_EQ(info.connect, Connection::USB);
        EXPECT_EQ(info.width, c.width);
        ASSERT_EQ(cam.rig.state().devicesMade.size(), 1u);
        EXPECT_EQ(cam.rig.state().devicesMade[0], c.device);
        ASSERT_EQ(cam.camera->start(FrameType::RAW), 0);
        EXPECT_EQ(cam.rig.state().subframesAtStart, c.subframes);
        // The raw frames hold the whole burst: every sub-frame the sensor reads.
        auto cache = cam.camera->frameCacheForTest();
        EXPECT_EQ(cache->staging().size(), 2u * c.width * c.height * c.subframes);
        EXPECT_EQ(cache->format().height, c.height * c.subframes);
        EXPECT_EQ(cam.camera->stop(), 0);
    }
}

TEST(Camera, OpenFailuresAndReplacement) {
    Camera cam;
    EXPECT_EQ(cam.camera->open(static_cast<Connection>(7), 0), -1);
    EXPECT_EQ(cam.camera->openWithFile(nullptr, 0), -1);
    EXPECT_EQ(cam.rig.state().opens, 0);

    cam.rig.state().openResult = -19;
    EXPECT_EQ(cam.camera->open(Connection::CSI, 0), -19);
    EXPECT_TRUE(cam.rig.state().devicesMade.empty());
    cam.rig.state().openResult = 0;

    ASSERT_EQ(cam.camera->openWithFile("kit.cfg", 1), 0);
    ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
    // The replaced sensor was closed before it went, and its device went with it.
    EXPECT_EQ(cam.rig.state().closes, 2);  // the failed one, then the kit's
    EXPECT_EQ(cam.rig.state().sensorsAlive, 1);
    EXPECT_EQ(cam.rig.state().devicesAlive, 1);

    // While streaming, open refuses and leaves sensor and device alone.
    ASSERT_EQ(cam.camera->start(FrameType::DEPTH), 0);
    EXPECT_EQ(cam.camera->open(Connection::CSI, 1), -1);
    EXPECT_EQ(cam.camera->openWithFile("kit.cfg", 1), -1);
    EXPECT_EQ(cam.rig.state().opens, 3);
    EXPECT_EQ(cam.rig.state().closes, 2);
    cam.rig.grant(1);
    auto frame = cam.camera->requestFrame(-1);
    ASSERT_NE(frame, nullptr);
    ExpectDepthOf(*frame, 1, 12);
    EXPECT_EQ(cam.camera->close(), 0);
    EXPECT_EQ(cam.rig.state().stops, 1);
}

TEST(Camera, NoDeviceForTheSensorIsAnUnknownDevice) {
    FakeCameraRig rig;
    CameraParts parts = rig.parts();
    parts.makeDevice = [](DeviceType, BoardType) { return std::unique_ptr<VelmoraDevice>(); };
    VelmoraTOFCamera camera(parts);
    EXPECT_EQ(camera.open(Connection::CSI, 0), VelmoraUnkownDevice);
    EXPECT_EQ(camera.start(FrameType::DEPTH), -1);
    EXPECT_EQ(camera.close(), -1);
}

TEST(Camera, OperationsBeforeOpenFindNothing) {
    Camera cam;
    int v = 99;
    EXPECT_EQ(cam.camera->start(FrameType::DEPTH), -1);
    EXPECT_EQ(cam.camera->close(), -1);
    EXPECT_EQ(cam.camera->setControl(Control::EXPOSURE, 10), -1);
    EXPECT_EQ(cam.camera->getControl(Control::EXPOSURE, &v), -1);
    EXPECT_EQ(cam.camera->setOutputType(FrameType::RAW), -1);
    EXPECT_EQ(cam.camera->requestFrame(0), nullptr);
    EXPECT_EQ(cam.camera->getCameraID(), "");
    EXPECT_THROW(cam.camera->stop(), std::system_error);
}

TEST(Camera, StartChecksBeforeItTouchesTheSensor) {
    Camera cam;
    ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
    // Types no stream delivers are an invalid parameter, before or after an open.
    for (FrameType bad : {FrameType::CACHE, FrameType::AMPLITUDE, FrameType::CONFIDENCE, static_cast<FrameType>(9)}) {
        EXPECT_EQ(cam.camera->start(bad), VelmoraInvalidParameter);
        EXPECT_EQ(Camera().camera->start(bad), VelmoraInvalidParameter);
    }
    EXPECT_EQ(cam.rig.state().starts, 0);
    ASSERT_EQ(cam.camera->start(FrameType::DEPTH), 0);
    EXPECT_EQ(cam.camera->start(FrameType::DEPTH), -1);  // already streaming
    EXPECT_EQ(cam.camera->setOutputType(FrameType::RAW), -1);
    EXPECT_EQ(cam.rig.state().starts, 1);
    EXPECT_EQ(cam.camera->stop(), 0);
    EXPECT_THROW(cam.camera->stop(), std::system_error);  // no capture thread any more

    // A processing failure after the sensor started leaves nothing streaming.
    cam.rig.state().initResult = -1;
    EXPECT_EQ(cam.camera->start(FrameType::DEPTH), -1);
    EXPECT_EQ(cam.rig.state().stops, 2);
    EXPECT_EQ(cam.rig.state().deviceStops, 2);
    EXPECT_THROW(cam.camera->stop(), std::system_error);
}

TEST(Camera, DeliversFramesInCaptureOrderWithTheirPlanes) {
    for (FrameType type : {FrameType::DEPTH, FrameType::RAW}) {
        Camera cam;
        cam.start(type);
        cam.rig.grant(3);
        for (uint64_t n = 1; n <= 3; ++n) {
            auto frame = cam.camera->requestFrame(-1);
            ASSERT_NE(frame, nullptr);
            if (type == FrameType::DEPTH) {
                ExpectDepthOf(*frame, n, 12);
                FrameFormat f;
                ASSERT_EQ(frame->getFormat(FrameType::DEPTH, &f), 0);
                EXPECT_EQ(f.width, 4);
                EXPECT_EQ(f.height, 3);
            } else {
                EXPECT_EQ(Timestamp(*frame, FrameType::RAW), n);
                FrameFormat f;
                ASSERT_EQ(frame->getFormat(FrameType::RAW, &f), 0);
                ASSERT_EQ(f.width * f.height, 48);
                const auto* raw = static_cast<const int16_t*>(frame->getData(FrameType::RAW));
                for (std::size_t i = 0; i < 48; ++i) ASSERT_EQ(raw[i], FakeSample(n, i));
            }
            EXPECT_EQ(frame->lease(), FrameLease::Held);
            EXPECT_EQ(cam.camera->releaseFrame(frame.get()), 0);
            EXPECT_EQ(frame->lease(), FrameLease::Pooled);
        }
        EXPECT_EQ(cam.camera->stop(), 0);
    }
}

TEST(Camera, AnUnreadQueueKeepsTheNewestFrames) {
    Camera cam;
    cam.start();
    cam.rig.grant(10);
    ASSERT_TRUE(cam.rig.waitServed(10));
    // The next read finds no burst and idles: by then burst 10 has replaced frame 7.
    ASSERT_TRUE(cam.rig.clock().waitSleepsAbove(cam.rig.clock().sleeps()));
    for (uint64_t n : {8, 9, 10}) {
        auto frame = cam.camera->requestFrame(0);
        ASSERT_NE(frame, nullptr);
        ExpectDepthOf(*frame, n, 12);
        EXPECT_EQ(cam.camera->releaseFrame(frame.get()), 0);
    }
    EXPECT_EQ(cam.camera->requestFrame(0), nullptr);
    EXPECT_EQ(cam.camera->stop(), 0);
}

TEST(Camera, AStalledSensorCostsNoReadyFrame) {
    // Regression: the thread used to take the oldest ready frame before reading, and a read
    // that then failed (or a skipped burst) dropped that frame with nothing newer in its place.
    Camera cam;
    cam.start();
    ASSERT_EQ(cam.camera->setControl(Control::SKIP_FRAME_LOOP, 2), 0);
    ASSERT_EQ(cam.camera->setControl(Control::SKIP_FRAME, 1), 0);
    cam.rig.grant(6);  // three delivered, three skipped
    ASSERT_TRUE(cam.rig.waitServed(6));
    // Failed reads (no burst granted) idle the thread with a sleep each.
    ASSERT_TRUE(cam.rig.clock().waitSleepsAbove(cam.rig.clock().sleeps() + 3));
    for (uint64_t n : {1, 3, 5}) {
        auto frame = cam.camera->requestFrame(0);
        ASSERT_NE(frame, nullptr) << n;
        ExpectDepthOf(*frame, n, 12);
    }
    EXPECT_EQ(cam.camera->stop(), 0);
}

TEST(Camera, FramesHeldByTheCallerAreNeverTakenBack) {
    Camera cam;
    cam.start();
    cam.rig.grant(3);
    std::vector<std::shared_ptr<VelmoraFrameBuffer>> held;
    for (int i = 0; i < 3; ++i) held.push_back(cam.camera->requestFrame(-1));
    ASSERT_TRUE(std::all_of(held.begin(), held.end(), [](auto& f) { return f != nullptr; }));
    // With all three held, bursts are read and dropped: none lands in a held frame.
    cam.rig.grant(2);
    ASSERT_TRUE(cam.rig.waitServed(5));
    // The thread idles (a sleep per pass) once both bursts are dropped.
    ASSERT_TRUE(cam.rig.clock().waitSleepsAbove(cam.rig.clock().sleeps() + 2));
    for (uint64_t n = 1; n <= 3; ++n) ExpectDepthOf(*held[n - 1], n, 12);
    EXPECT_EQ(cam.camera->requestFrame(0), nullptr);

    EXPECT_EQ(cam.camera->releaseFrame(held[1].get()), 0);
    cam.rig.grant(1);
    auto next = cam.camera->requestFrame(-1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next, held[1]);  // the one frame free
    ExpectDepthOf(*next, 6, 12);
    EXPECT_EQ(cam.camera->stop(), 0);
}

// A caller that never hands frames back sees only timeouts; the camera says why on standard
// error, once per stream however often the pool runs dry.
TEST(Camera, EveryFrameHeldIsToldOncePerStream) {
    const std::string warning = "warning: all 3 frames are held by the caller";
    Camera cam;
    testing::internal::CaptureStderr();
    ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
    uint64_t served = 0;
    for (int stream = 0; stream < 2; ++stream) {
        ASSERT_EQ(cam.camera->start(FrameType::DEPTH), 0);
        for (int episode = 0; episode < 2; ++episode) {
            cam.rig.grant(3);
            std::vector<std::shared_ptr<VelmoraFrameBuffer>> held;
            for (int i = 0; i < 3; ++i) held.push_back(cam.camera->requestFrame(-1));
            // The first of two more bursts is dropped before the second is read.
            cam.rig.grant(2);
            served += 5;
            ASSERT_TRUE(cam.rig.waitServed(served));
            for (auto& frame : held) ASSERT_EQ(cam.camera->releaseFrame(frame.get()), 0);
        }
        ASSERT_EQ(cam.camera->stop(), 0);
    }
    const std::string text = testing::internal::GetCapturedStderr();
    std::size_t told = 0;
    for (auto at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) ++told;
    EXPECT_EQ(told, 2u) << text;
}

TEST(Camera, AFrameGoesBackOnlyOnceAndOnlyToItsCamera) {
    Camera a;
    Camera b;
    a.start();
    b.start();
    a.rig.grant(1);
    b.rig.grant(1);
    auto fa = a.camera->requestFrame(-1);
    auto fb = b.camera->requestFrame(-1);
    ASSERT_TRUE(fa && fb);
    EXPECT_EQ(a.camera->releaseFrame(fb.get()), -1);
    EXPECT_EQ(a.camera->releaseFrame(nullptr), -1);
    EXPECT_EQ(a.camera->releaseFrame(fa.get()), 0);
    EXPECT_EQ(a.camera->releaseFrame(fa.get()), -1);  // second release
    // The free list holds each node once: three frames can be captured, not four.
    a.rig.grant(5);
    std::vector<std::shared_ptr<VelmoraFrameBuffer>> held;
    for (int i = 0; i < 3; ++i) held.push_back(a.camera->requestFrame(-1));
    std::sort(held.begin(), held.end());
    EXPECT_EQ(std::unique(held.begin(), held.end()), held.end());
    EXPECT_EQ(a.camera->stop(), 0);
    EXPECT_EQ(b.camera->stop(), 0);
}

TEST(Camera, RestartRetiresHeldFramesWithoutFreeingThem) {
    Camera cam;
    cam.start();
    cam.rig.grant(1);
    auto old = cam.camera->requestFrame(-1);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(cam.camera->stop(), 0);
    EXPECT_EQ(old->lease(), FrameLease::Held);  // a stop keeps the frames
    ASSERT_EQ(cam.camera->start(FrameType::DEPTH), 0);
    EXPECT_EQ(old->lease(), FrameLease::Retired);
    ExpectDepthOf(*old, 1, 12);  // still readable memory
    EXPECT_EQ(cam.camera->releaseFrame(old.get()), -1);
    ExpectNextFrame(cam, 2);
    EXPECT_EQ(cam.camera->stop(), 0);
}

TEST(Camera, RequestTimeouts) {
    Camera cam;
    cam.start();
    EXPECT_EQ(cam.camera->requestFrame(0), nullptr);
    EXPECT_EQ(cam.camera->requestFrame(1), nullptr);
    // -1 waits until a burst arrives.
    auto waiting = std::async(std::launch::async, [&] { return cam.camera->requestFrame(-1); });
    cam.rig.grant(1);
    ASSERT_EQ(waiting.wait_for(kWatchdog), std::future_status::ready);
    auto frame = waiting.get();
    ASSERT_NE(frame, nullptr);
    ExpectDepthOf(*frame, 1, 12);
    // A request waiting without limit returns when the stream stops.
    auto orphan = std::async(std::launch::async, [&] { return cam.camera->requestFrame(-1); });
    EXPECT_EQ(cam.camera->stop(), 0);
    ASSERT_EQ(orphan.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_EQ(orphan.get(), nullptr);
}

TEST(Camera, FailedReadsAndConversionsReturnTheFrame) {
    Camera cam;
    cam.rig.state().phaseResult = 0x100;  // low byte is not 1: a failed conversion
    cam.start();
    cam.rig.grant(6);
    ASSERT_TRUE(cam.rig.waitServed(6));
    {
        std::lock_guard lock(cam.rig.state().mutex);
        cam.rig.state().frameResult = -5;  // sensor errors
    }
    cam.rig.grant(4);
    ASSERT_TRUE(cam.rig.waitServed(10));
    {
        std::lock_guard lock(cam.rig.state().mutex);
        cam.rig.state().frameResult = 0;
        cam.rig.state().phaseResult = 0x201;
    }
    ExpectNextFrame(cam, 11);
    EXPECT_EQ(cam.camera->stop(), 0);
    EXPECT_EQ(cam.camera->frameCacheForTest()->freeCount(), 3);
}

// Delivered positions of the skip pattern, computed by the rule: frame c of the loop is skipped
// when floor(c K / L) == floor((c + 1) K / L).
std::vector<bool> DeliveredByRule(int skip, int loop, int frames) {
    std::vector<bool> out;
    int c = 0;
    for (int i = 0; i < frames; ++i) {
        c = (c + 1) % loop;
        const int k = loop - skip;
        out.push_back((c * k) / loop != (c * k + k) / loop);
    }
    return out;
}

TEST(Camera, SkipPatternDeliversKOfEveryLFrames) {
    struct Case {
        int skip, loop, deliveredPerLoop;
    };
    for (const Case& c : {Case{0, 1, 1}, Case{1, 3, 2}, Case{2, 5, 3}, Case{0, 7, 7}, Case{254, 255, 1}, Case{3, 4, 1}}) {
        SCOPED_TRACE(c.skip * 1000 + c.loop);
        Camera cam;
        ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
        ASSERT_EQ(cam.camera->setControl(Control::SKIP_FRAME_LOOP, c.loop), 0);
        ASSERT_EQ(cam.camera->setControl(Control::SKIP_FRAME, c.skip), 0);
        ASSERT_EQ(cam.camera->setOutputType(FrameType::DEPTH), 0);
        cam.rig.state().unlimited = true;
        LinkNode* node = cam.camera->frameCacheForTest()->takeFree();
        auto staging = cam.camera->frameCacheForTest()->staging();
        const int frames = c.loop * 3;
        std::vector<bool> delivered;
        for (int i = 0; i < frames; ++i) {
            const int r = cam.camera->analysisFrame(staging, node);
            ASSERT_TRUE(r == 0 || r == VelmoraSkipFrame) << r;
            delivered.push_back(r == 0);
        }
        EXPECT_EQ(delivered, DeliveredByRule(c.skip, c.loop, frames));
        EXPECT_EQ(std::count(delivered.begin(), delivered.end(), true), 3 * c.deliveredPerLoop);
    }
}

TEST(Camera, SkipControlsStoreAnyValueThePairIsJudgedWhereItIsUsed) {
    using Sets = std::vector<std::pair<Control, int>>;
    struct Case {
        const char* name;
        Sets sets;
        int frames, delivered;
    };
    const Case cases[] = {
        {"skip set before its loop", {{Control::SKIP_FRAME, 1}, {Control::SKIP_FRAME_LOOP, 3}}, 9, 6},
        {"only the last value of each stands",
         {{Control::SKIP_FRAME, 5}, {Control::SKIP_FRAME_LOOP, 2}, {Control::SKIP_FRAME, 1}, {Control::SKIP_FRAME_LOOP, 4}},
         8, 6},
        {"loop past eight bits", {{Control::SKIP_FRAME_LOOP, 300}, {Control::SKIP_FRAME, 100}}, 900, 600},
        // Pairs that name no pattern deliver every frame.
        {"loop lowered to the skip", {{Control::SKIP_FRAME_LOOP, 3}, {Control::SKIP_FRAME, 2}, {Control::SKIP_FRAME_LOOP, 2}}, 6, 6},
        {"skip of the whole loop", {{Control::SKIP_FRAME_LOOP, 3}, {Control::SKIP_FRAME, 3}}, 6, 6},
        {"loop of 0", {{Control::SKIP_FRAME, 1}, {Control::SKIP_FRAME_LOOP, 0}}, 6, 6},
        {"negative loop", {{Control::SKIP_FRAME_LOOP, -3}}, 6, 6},
        {"negative skip", {{Control::SKIP_FRAME_LOOP, 3}, {Control::SKIP_FRAME, -1}}, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam;
        ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
        for (const auto& [control, value] : c.sets) EXPECT_EQ(cam.camera->setControl(control, value), 0) << value;
        ASSERT_EQ(cam.camera->setOutputType(FrameType::DEPTH), 0);
        cam.rig.state().unlimited = true;
        LinkNode* node = cam.camera->frameCacheForTest()->takeFree();
        const auto staging = cam.camera->frameCacheForTest()->staging();
        int delivered = 0;
        for (int i = 0; i < c.frames; ++i) {
            const int r = cam.camera->analysisFrame(staging, node);
            ASSERT_TRUE(r == 0 || r == VelmoraSkipFrame) << r;
            delivered += r == 0;
        }
        EXPECT_EQ(delivered, c.delivered);
    }
    // Skip controls are read back through the device, not from the camera.
    Camera cam;
    ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
    cam.rig.state().controls[Control::SKIP_FRAME] = 42;
    int v = 0;
    EXPECT_EQ(cam.camera->getControl(Control::SKIP_FRAME, &v), 0);
    EXPECT_EQ(v, 42);
}

TEST(Camera, AutoFrameRateStaysInTheCameraOtherControlsGoToTheDevice) {
    Camera cam;
    ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
    int v = -1;
    EXPECT_EQ(cam.camera->getControl(Control::AUTO_FRAME_RATE, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cam.camera->setControl(Control::AUTO_FRAME_RATE, 5), 0);
    EXPECT_EQ(cam.camera->getControl(Control::AUTO_FRAME_RATE, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(cam.camera->setControl(Control::AUTO_FRAME_RATE, 0), 0);
    EXPECT_EQ(cam.camera->getControl(Control::AUTO_FRAME_RATE, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cam.camera->setControl(Control::FRAME_RATE, 25), 0);
    EXPECT_EQ(cam.camera->getControl(Control::FRAME_RATE, &v), 0);
    EXPECT_EQ(v, 25);
    EXPECT_TRUE(cam.rig.state().controls.count(Control::AUTO_FRAME_RATE) == 0);
    EXPECT_EQ(cam.camera->setControlExt(Control::CONFIG_DIR_EXT, "/etc/cam"), 0);
    std::string text;
    EXPECT_EQ(cam.camera->getControlExt(Control::CONFIG_DIR_EXT, &text), 0);
    EXPECT_EQ(text, "/etc/cam");
    EXPECT_EQ(cam.camera->getCameraID(), "fake-device");
}

TEST(Camera, FpsSmoothingOnTheInjectedClock) {
    Camera cam;
    auto& clock = cam.rig.clock();
    // Interval steps in ms; the first is 0 (two frames in one millisecond).
    const int steps[] = {0, 40, 40, 100, 33, 33, 33};
    float interval = 0;
    float weight = 0.1f;
    bool first = true;
    for (int ms : steps) {
        clock.advance(std::chrono::milliseconds(ms));
        const float fps = cam.camera->updateFps();
        const float dt = static_cast<float>(std::max(ms, 1));
        if (first) {
            interval = dt;
            first = false;
        } else {
            interval = dt * weight + (1.0f - weight) * interval;
            weight = 1.0f / 30.0f;
        }
        EXPECT_FLOAT_EQ(fps, 1000.0f / interval) << ms;
        EXPECT_TRUE(std::isfinite(fps));
    }
    EXPECT_FLOAT_EQ(cam.camera->measuredFps(), 1000.0f / interval);
}

TEST(Camera, FrameRateFollowsTheMeasuredRate) {
    struct Case {
        int intervalMs;   // one delivered frame per interval: 68 ms is 14.7 fps
        int sensorRate;
        int expectWrite;  // 0: unchanged
    };
    for (const Case& c : {Case{68, 30, 14}, Case{34, 30, 0}, Case{2000, 0, 0}, Case{2000, 3, 1}, Case{30, 40, 33}}) {
        SCOPED_TRACE(c.intervalMs);
        Camera cam;
        ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
        cam.rig.state().controls[Control::FRAME_RATE] = c.sensorRate;
        cam.rig.clock().advance(std::chrono::milliseconds(c.intervalMs));
        cam.camera->updateFps();
        cam.camera->adjustFrameRate();
        std::vector<int> writes;
        for (auto& [control, value] : cam.rig.state().controlWrites) {
            if (control == Control::FRAME_RATE) writes.push_back(value);
        }
        EXPECT_EQ(writes, c.expectWrite ? std::vector<int>{c.expectWrite} : std::vector<int>{});
    }
}

TEST(Camera, RegulationRunsSixSecondsInThenEveryThree) {
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        Camera cam;
        auto& clock = cam.rig.clock();
        ASSERT_EQ(cam.camera->open(Connection::CSI, 0), 0);
        ASSERT_EQ(cam.camera->setControl(Control::AUTO_FRAME_RATE, automatic), 0);
        cam.rig.state().controls[Control::FRAME_RATE] = 30;
        // Every burst takes 68 ms of the test's clock: 14.7 frames per second.
        cam.rig.state().onFrame = [&clock](uint64_t) { clock.advance(std::chrono::milliseconds(68)); };
        ASSERT_EQ(cam.camera->start(FrameType::DEPTH), 0);
        // Released frames keep the capture going; the bursts come only as granted.
        auto consume = [&](int n) {
            for (int i = 0; i < n; ++i) {
                cam.rig.grant(1);
                auto f = cam.camera->requestFrame(-1);
                ASSERT_NE(f, nullptr);
                ASSERT_EQ(cam.camera->releaseFrame(f.get()), 0);
            }
        };
        consume(150);  // 10.2 s
        EXPECT_EQ(cam.camera->stop(), 0);
        std::vector<uint64_t> at;
        for (std::size_t i = 0; i < cam.rig.state().controlWrites.size(); ++i) {
            if (cam.rig.state().controlWrites[i].first == Control::FRAME_RATE) {
                EXPECT_EQ(cam.rig.state().controlWrites[i].second, 14);
                at.push_back(cam.rig.state().servedAtWrite[i]);
            }
        }
        if (!automatic) {
            EXPECT_TRUE(at.empty());
            continue;
        }
        // Only the first check writes (the rate then matches); it comes once 6 s have passed:
        // after burst 89 (6.05 s), not before.
        ASSERT_EQ(at.size(), 1u);
        EXPECT_EQ(at[0], 89u);
    }
}

TEST(Camera, DestroyingAStreamingCameraJoinsItsThread) {
    Camera cam;
    cam.rig.state().unlimited = true;
    cam.start();
    auto held = cam.camera->requestFrame(-1);
    ASSERT_NE(held, nullptr);
    auto waiting = std::async(std::launch::async, [&] {
        // Drains the queue until the stream ends.
        while (auto f = cam.camera->requestFrame(-1)) cam.camera->releaseFrame(f.get());
        return true;
    });
    Within([&] {
        cam.camera->stop();  // the drain returns once nothing more comes
        return 0;
    });
    ASSERT_EQ(waiting.wait_for(kWatchdog), std::future_status::ready);
    ASSERT_EQ(cam.camera->start(FrameType::DEPTH), 0);
    auto second = cam.camera->requestFrame(-1);
    ASSERT_NE(second, nullptr);
    Within([&] {
        cam.camera.reset();
        return 0;
    });
    EXPECT_EQ(cam.rig.state().sensorsAlive, 0);
    EXPECT_EQ(cam.rig.state().devicesAlive, 0);
    EXPECT_EQ(second->lease(), FrameLease::Retired);
    EXPECT_EQ(held->lease(), FrameLease::Retired);
    FrameFormat f;
    EXPECT_EQ(second->getFormat(FrameType::DEPTH, &f), 0);  // the memory outlives the camera
}

TEST(Camera, EachCameraStagesIntoItsOwnBuffer) {
    // Two cameras of different sizes stream at once; a shared staging buffer would hand one
    // camera the other's bursts (and be freed under it when the second one starts).
    Camera a(8, 6);
    Camera b(10, 7);
    a.rig.state().unlimited = true;
    a.start(FrameType::RAW);
    b.rig.state().unlimited = true;
    b.start(FrameType::RAW);
    EXPECT_NE(a.camera->frameCacheForTest()->staging().data(), b.camera->frameCacheForTest()->staging().data());
    auto check = [](Camera& cam, std::size_t pixels) {
        for (int i = 0; i < 50; ++i) {
            auto frame = cam.camera->requestFrame(-1);
            ASSERT_NE(frame, nullptr);
            const uint64_t n = Timestamp(*frame, FrameType::RAW);
            const auto* raw = static_cast<const int16_t*>(frame->getData(FrameType::RAW));
            for (std::size_t p = 0; p < pixels; ++p) ASSERT_EQ(raw[p], FakeSample(n, p));
            ASSERT_EQ(cam.camera->releaseFrame(frame.get()), 0);
        }
    };
    std::thread ta([&] { check(a, 48); });
    check(b, 70);
    ta.join();
    EXPECT_EQ(a.camera->stop(), 0);
    EXPECT_EQ(b.camera->stop(), 0);
}

TEST(Camera, ToStrNamesTheKnownCodes) {
    EXPECT_STREQ(to_str(VelmoraSkipFrame), "Skip frame");
    EXPECT_STREQ(to_str(static_cast<TofErrorCode>(5)), "Unknown error");
    EXPECT_STREQ(to_str(static_cast<TofErrorCode>(-1)), "Unknown error");
}

}  // namespace
}  // namespace Velmora
