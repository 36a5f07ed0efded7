// Life of the runtime pipeline through its handle: start, frames, faults of the workers,
// reconfiguration and shutdown, over the scripted stage libraries. Every wait has a watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_pipeline.h"
#include "sdk_burst.h"

using namespace QoSdk;
using qo_test::FakeCorr;
using qo_test::FakePp;

namespace {

constexpr auto kWatchdog = std::chrono::seconds(20);
constexpr int kW = 320, kH = 240;
constexpr size_t kPixels = size_t{kW} * kH;

// One frame of `raw` through the handle into the caller's planes.
struct Planes : qo_test::SdkPlanes {
    Planes() : SdkPlanes(kPixels) {}
    bool Take(QoSDKWrapper& h, const std::vector<uint16_t>& raw) {
        return h.getPhaseImage(raw.data(), depth.data(), amp.data(), conf.data());
    }
};

// A gate that a stage's library call waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;

    void Pass() {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, kWatchdog, [&] { return open; });
    }
    bool AwaitEntered() {
        std::unique_lock lock(m);
        return cv.wait_for(lock, kWatchdog, [&] { return entered; });
    }
    void Open() {
        {
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
    }
};

template <typename T>
bool Finishes(std::future<T>& f) {
    return f.wait_for(kWatchdog) == std::future_status::ready;
}

// Waits (under the watchdog) until the shutdown has closed the result queue, the last of the three
// it closes: from then on a step that finishes has its push refused, whatever the scheduling.
bool QueuesClosed(qo_test::FakePipeline& p) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!p.buffers.ppOutQueue().closed()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(PipelineLifecycle, FramesComeBackInMillimetresWithTheirTrailer) {
    qo_test::FakePipeline p;
    auto h = p.Handle(kW, kH);
    ASSERT_TRUE(h->start());
    const auto raw = qo_test::FakePipeline::Burst(*h);
    Planes out;
    for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(out.Take(*h, raw)) << frame;
    for (size_t i : {size_t{0}, size_t{1}, kPixels / 2 + 7, kPixels - 1}) {
        EXPECT_EQ(out.depth[i], std::trunc(qo_test::FakeDepthAt(i) * 0.5f)) << i;
        EXPECT_EQ(out.conf[i], 200.0f) << i;
    }
    float intrinsics[4];
    ASSERT_TRUE(h->getIntrinsic(intrinsics));
    EXPECT_EQ(intrinsics[1], 529.0f);
    EXPECT_EQ(h->lastDepthParam().unitOfDepth, 0.5f);
    h.reset();
    EXPECT_TRUE(p.owner->cleared());
}

TEST(PipelineLifecycle, StartTwiceQueuesTheLoopsOnceAndClearIsFinal) {
    qo_test::FakePipeline p;
    auto h = p.Handle(kW, kH);
    EXPECT_FALSE(p.owner->loopsQueued());
    ASSERT_TRUE(h->start());
    ASSERT_TRUE(h->start());  // reconfigures, the loops stay
    EXPECT_TRUE(p.owner->loopsQueued());
    EXPECT_EQ(FakeCorr().inits, 2);
    Planes out;
    const auto raw = qo_test::FakePipeline::Burst(*h);
    ASSERT_TRUE(out.Take(*h, raw));

    ASSERT_EQ(p.owner->clear(), STATUS_OK);
    EXPECT_EQ(p.owner->clear(), STATUS_OK);
    EXPECT_EQ(p.owner->startAlg(), STATUS_UNAVAILABLE);
    EXPECT_FALSE(h->start());
    EXPECT_FALSE(out.Take(*h, raw));  // refused without waiting
}

TEST(PipelineLifecycle, ClearWhileIdleAndWhileAStepRuns) {
    {
        qo_test::FakePipeline p;
        auto h = p.Handle(kW, kH);
        ASSERT_TRUE(h->start());
        auto cleared = std::async(std::launch::async, [&] { return p.owner->clear(); });
        ASSERT_TRUE(Finishes(cleared));
        EXPECT_EQ(FakeCorr().runs, 0);
    }
    {
        qo_test::FakePipeline p;
        Gate gate;
        FakeCorr().onRun = [&] { gate.Pass(); };
        auto h = p.Handle(kW, kH);
        ASSERT_TRUE(h->start());
        const auto raw = qo_test::FakePipeline::Burst(*h);
        auto caller = std::async(std::launch::async, [&] {
            Planes out;
            return out.Take(*h, raw);
        });
        ASSERT_TRUE(gate.AwaitEntered());
        auto cleared = std::async(std::launch::async, [&] { return p.owner->clear(); });
        ASSERT_TRUE(QueuesClosed(p));
        gate.Open();
        ASSERT_TRUE(Finishes(cleared));
        ASSERT_TRUE(Finishes(caller));
        EXPECT_FALSE(caller.get());  // its result was refused by the closed queues
        EXPECT_EQ(FakeCorr().runs, 1);
    }
}

TEST(PipelineLifecycle, ShutdownWakesACallerWaitingForItsFrame) {
    qo_test::FakePipeline p;
    Gate gate;
    FakePp().onRun = [&] { gate.Pass(); };
    auto h = p.Handle(kW, kH);
    ASSERT_TRUE(h->start());
    const auto raw = qo_test::FakePipeline::Burst(*h);
    auto caller = std::async(std::launch::async, [&] {
        Planes out;
        return out.Take(*h, raw);
    });
    ASSERT_TRUE(gate.AwaitEntered());
    // The destroy path: stop, wait for the caller to leave, free. The gate opens only after the
    // shutdown began, so the caller is inside the handle the whole time.
    auto destroyed = std::async(std::launch::async, [&] {
        h->Shutdown();
        return true;
    });
    ASSERT_TRUE(QueuesClosed(p));
    gate.Open();
    ASSERT_TRUE(Finishes(destroyed));
    ASSERT_TRUE(Finishes(caller));
    EXPECT_FALSE(caller.get());
    Planes out;
    EXPECT_FALSE(out.Take(*h, raw));  // calls after the shutdown began fail at once
    h.reset();
}

TEST(PipelineLifecycle, AWorkerExceptionFailsTheFrameAndIsReportedOnTheNextCall) {
    qo_test::FakePipeline p;
    auto h = p.Handle(kW, kH);
    std::vector<std::string> errors;
    h->SetErrorCallback([&](const char* text) { errors.emplace_back(text); });
    ASSERT_TRUE(h->start());
    const auto raw = qo_test::FakePipeline::Burst(*h);
    Planes out;
    FakePp().onRun = [] { throw std::runtime_error("scripted failure"); };
    auto failed = std::async(std::launch::async, [&] { return out.Take(*h, raw); });
    ASSERT_TRUE(Finishes(failed));
    EXPECT_FALSE(failed.get());
    FakePp().onRun = nullptr;
    bool reported = false;
    for (const std::string& e : errors) reported |= e.find("scripted failure") != std::string::npos;
    EXPECT_TRUE(reported);
    // The loop survived: the next frames come through.
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(out.Take(*h, raw)) << frame;
    EXPECT_EQ(out.conf[0], 200.0f);
}

TEST(PipelineLifecycle, ResultsAreMatchedToTheirBurst) {
    qo_test::FakePipeline p;
    auto h = p.Handle(kW, kH);
    ASSERT_TRUE(h->start());
    const auto raw = qo_test::FakePipeline::Burst(*h);
    Planes out;
    ASSERT_TRUE(out.Take(*h, raw));
    // A late result of another burst, and a failed one, wait in the output queue.
    ImageBuffer stale{};
    stale.seqId = 777;
    ASSERT_TRUE(p.buffers.WaitAndPush_ppOut(stale));
    stale.seqId = 778;
    stale.stageStatus = STATUS_GENERIC_ERROR;
    ASSERT_TRUE(p.buffers.WaitAndPush_ppOut(stale));
    ASSERT_TRUE(out.Take(*h, raw));
    EXPECT_EQ(out.depth[5], std::trunc(qo_test::FakeDepthAt(5) * 0.5f));
    EXPECT_EQ(p.buffers.ppOutQueue().size(), 0u);
    EXPECT_EQ(p.owner->droppedResults(), 2u);

    // A failed correction answers its own request only.
    FakeCorr().runSucc = CORR_ARITH_FAIL_CALC_DEPTH;
    EXPECT_FALSE(out.Take(*h, raw));
    FakeCorr().runSucc = 0;
    ASSERT_TRUE(out.Take(*h, raw));
}

TEST(PipelineLifecycle, BurstsOfAnotherGeometryThanTheBuffersAreRefused) {
    qo_test::FakePipeline p;
    auto h = p.Handle(kW, kH);
    std::vector<std::string> errors;
    h->SetErrorCallback([&](const char* text) { errors.emplace_back(text); });
    ASSERT_TRUE(h->start());
    const auto dual = qo_test::FakePipeline::Burst(*h);
    h->setSingleFreq(true);  // after the configuration: the raw size halves, the buffers stay
    EXPECT_EQ(h->getRawSize(), dual.size() / 2);
    const auto single = qo_test::FakePipeline::Burst(*h);
    Planes out;
    EXPECT_FALSE(out.Take(*h, single));
    EXPECT_EQ(p.buffers.rawQueue().size(), 0u);  // nothing was pushed
    EXPECT_EQ(FakeCorr().runs, 0);
    h->setSingleFreq(false);
    ASSERT_TRUE(out.Take(*h, dual));

    // The pipeline would take the new mode at an init and a start, but the buffers keep the mode
    // they were made for: that start fails, and the old mode set back again streams.
    h->setSingleFreq(true);
    ASSERT_TRUE(h->init(kW, kH));
    h->setConfig(p.dir.path().c_str());
    EXPECT_FALSE(h->start());
    EXPECT_EQ(errors.back(), "configAlg: STATUS_INVALID_ARGUMENT");
    EXPECT_FALSE(out.Take(*h, single));
    h->setSingleFreq(false);
    ASSERT_TRUE(h->init(kW, kH));
    h->setConfig(p.dir.path().c_str());
    ASSERT_TRUE(h->start());
    ASSERT_TRUE(out.Take(*h, dual));

    // Null pointers are refused before anything moves.
    EXPECT_FALSE(h->getPhaseImage(nullptr, out.depth.data(), out.amp.data(), out.conf.data()));
    EXPECT_FALSE(h->getPhaseImage(dual.data(), out.depth.data(), nullptr, out.conf.data()));
    EXPECT_EQ(errors.back(), "Invalid Data!");

    // A second handle of another size over the same buffers cannot start them.
    auto other = p.Handle(160, 120);
    EXPECT_FALSE(other->start());
}

TEST(PipelineLifecycle, ReconfigurationWhileStreaming) {
    qo_test::FakePipeline p;
    auto h = p.Handle(kW, kH);
    ASSERT_TRUE(h->start());
    const auto raw = qo_test::FakePipeline::Burst(*h);
    std::atomic<bool> stop{false};
    std::atomic<int> good{0}, bad{0};
    auto streamer = std::async(std::launch::async, [&] {
        Planes out;
        while (!stop) (out.Take(*h, raw) ? good : bad)++;
    });
    auto awaitFrames = [&](int count) {
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        while (good < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return good >= count;
    };
    ASSERT_TRUE(awaitFrames(3));
    for (int level = 0; level <= 5; ++level) {
        EXPECT_TRUE(h->setDeFlyPixel(level));
        EXPECT_EQ(h->getDeFlyPixel(), level);
    }
    EXPECT_FALSE(h->setDeFlyPixel(6));
    EXPECT_FALSE(h->setDeFlyPixel(-1));
    EXPECT_EQ(h->getDeFlyPixel(), 5);
    EXPECT_TRUE(h->start());
    const int before = good;
    EXPECT_TRUE(awaitFrames(before + 3));
    stop = true;
    ASSERT_TRUE(Finishes(streamer));
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(FakeCorr().releasesDuringRun.load(), 0);
    EXPECT_EQ(FakePp().releasesDuringRun.load(), 0);
    EXPECT_EQ(FakePp().lastDyn.eRDOLvl, 5);
}

// Frames alternate between two lenses while another thread reads the intrinsics: every read is
// the whole set of one frame (or the zeros before the first), and after each frame the caller
// reads that frame's set.
TEST(PipelineLifecycle, IntrinsicsReadDuringStreamingAreOneFramesSet) {
    using Lens = std::array<float, 4>;
    constexpr Lens kA = {500.5f, 501.25f, 160.0f, 120.0f};
    constexpr Lens kB = {610.75f, 612.5f, 171.0f, 131.0f};
    qo_test::FakePipeline p;
    FakeCorr().scriptedLens = true;
    FakeCorr().onRun = [&] {  // run 1, 3, 5, ... report A
        const Lens& l = FakeCorr().runs % 2 == 1 ? kA : kB;
        std::copy(l.begin(), l.end(), FakeCorr().lens);
    };
    auto h = p.Handle(kW, kH);
    ASSERT_TRUE(h->start());
    const auto raw = qo_test::FakePipeline::Burst(*h);

    std::atomic<bool> stop{false}, sawA{false}, sawB{false};
    std::atomic<long> reads{0}, bad{0};
    auto reader = std::async(std::launch::async, [&] {
        while (!stop) {
            Lens v{};
            if (!h->getIntrinsic(v.data())) ++bad;
            if (v == kA) {
                sawA = true;
            } else if (v == kB) {
                sawB = true;
            } else if (v != Lens{}) {
                ++bad;
            }
            ++reads;
        }
    });
    Planes out;
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    int frame = 0;
    // Until the reader has seen both sets while frames flow, and at least a few dozen frames.
    for (; frame < 40 || !(sawA && sawB); ++frame) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "reader never saw both sets";
        ASSERT_TRUE(out.Take(*h, raw)) << frame;
        Lens v{};
        ASSERT_TRUE(h->getIntrinsic(v.data()));
        EXPECT_EQ(v, frame % 2 == 0 ? kA : kB) << frame;
    }
    stop = true;
    ASSERT_TRUE(Finishes(reader));
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0) << "failed reads, or reads mixing two frames' intrinsics";
}
