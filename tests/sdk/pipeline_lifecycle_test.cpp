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
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/sinks/sink.h>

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
    // The answer of a call that took a frame of the scripted stages: true with the frame in all
    // three planes, false with the planes untouched.
    ::testing::AssertionResult Answered(bool taken) const {
        const auto unset = [](const std::vector<float>& plane) {
            return std::all_of(plane.begin(), plane.end(), [](float v) { return v == -1.0f; });
        };
        const auto written = [](const std::vector<float>& plane, auto value) {
            for (size_t i = 0; i < plane.size(); ++i) {
                if (plane[i] != value(i)) return false;
            }
            return true;
        };
        if (!taken) {
            if (unset(depth) && unset(amp) && unset(conf)) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "false, with planes written";
        }
        if (written(depth, [](size_t i) { return std::trunc(qo_test::FakeDepthAt(i) * 0.5f); }) &&
            written(conf, [](size_t) { return 200.0f; }) && !unset(amp)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "true, without the frame in the planes";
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

// The destroy path: stop, wait for the caller to leave, free. The gate opens only after the
// shutdown began, so the caller is inside the handle the whole time; the stage's pass then comes
// after the queues closed (its result is refused) and may still write the planes before the woken
// caller takes them back. Its answer matches its planes: false with the planes untouched, or true
// with the frame delivered. Once with a caller that leaves at once, once with one slow to leave
// (held in its error callback until that pass is done).
TEST(PipelineLifecycle, ShutdownWakesACallerWaitingForItsFrame) {
    for (const bool slowToLeave : {false, true}) {
        qo_test::FakePipeline p;
        Gate gate;
        FakePp().onRun = [&] { gate.Pass(); };
        auto h = p.Handle(kW, kH);
        if (slowToLeave) {
            h->SetErrorCallback([&](const char*) {
                const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
                while (p.buffers.ppOutQueue().dropped() == 0 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            });
        }
        ASSERT_TRUE(h->start());
        const auto raw = qo_test::FakePipeline::Burst(*h);
        Planes taken;
        auto caller = std::async(std::launch::async, [&] { return taken.Take(*h, raw); });
        ASSERT_TRUE(gate.AwaitEntered());
        auto destroyed = std::async(std::launch::async, [&] {
            h->Shutdown();
            return true;
        });
        ASSERT_TRUE(QueuesClosed(p));
        gate.Open();
        ASSERT_TRUE(Finishes(destroyed));
        ASSERT_TRUE(Finishes(caller));
        EXPECT_TRUE(taken.Answered(caller.get())) << "slow to leave: " << slowToLeave;
        Planes out;
        EXPECT_FALSE(out.Take(*h, raw));  // calls after the shutdown began fail at once
        h.reset();
    }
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

namespace {

// While in scope, the runtime logs at info level into a sink that holds the thread logging
// `line` at `gate` until the gate opens (the console stays quiet). An injected delay at a point
// the log names.
class HoldAtLogLine {
public:
    HoldAtLogLine(std::string line, Gate& gate) : logger_(Logger::GetInstance().GetLogger()) {
        sink_ = std::make_shared<Sink>(std::move(line), gate);
        logger_->sinks().front()->set_level(spdlog::level::off);
        logger_->sinks().push_back(sink_);
        Logger::GetInstance().SetLogLevel("info", true);
    }
    ~HoldAtLogLine() {
        Logger::GetInstance().SetLogLevel("off", true);
        logger_->sinks().pop_back();
        logger_->sinks().front()->set_level(spdlog::level::trace);
    }

private:
    struct Sink final : spdlog::sinks::sink {
        Sink(std::string l, Gate& g) : line(std::move(l)), gate(g) {}
        void log(const spdlog::details::log_msg& msg) override {
            if (std::string_view(msg.payload.data(), msg.payload.size()) == line) gate.Pass();
        }
        void flush() override {}
        void set_pattern(const std::string&) override {}
        void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
        const std::string line;
        Gate& gate;
    };
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace

// A call past its push, on a pipeline that a sibling's destroy clears while a third thread's
// create builds the next one over the same buffers, must not wait in the next pipeline's queues
// nor take its results: it fails, and the next pipeline's caller gets its own frame. The call is
// held (at its log line after a wake-up entry) until the next pipeline runs.
TEST(PipelineLifecycle, ACallOfAClearedPipelineNeverTakesTheNextPipelinesResult) {
    qo_test::FakePipeline p;
    Gate correction, held;
    std::atomic<int> corrections{0};
    FakeCorr().onRun = [&] {
        if (corrections++ == 0) correction.Pass();  // the first burst's result never comes
    };
    const HoldAtLogLine hold("no pp out data waiting...", held);
    auto a = p.Handle(kW, kH);
    ASSERT_TRUE(a->start());
    const auto raw = qo_test::FakePipeline::Burst(*a);
    auto callA = std::async(std::launch::async, [&] {
        Planes out;
        return out.Take(*a, raw);
    });
    ASSERT_TRUE(correction.AwaitEntered());
    ASSERT_TRUE(p.buffers.WaitAndPush_ppOut());  // a wake-up entry: call A logs it and is held
    ASSERT_TRUE(held.AwaitEntered());
    auto cleared = std::async(std::launch::async, [&] { return p.owner->clear(); });
    ASSERT_TRUE(QueuesClosed(p));  // call A's burst goes no further than the correction
    correction.Open();
    ASSERT_TRUE(Finishes(cleared));
    auto next = std::make_shared<algoCommon>(p.buffers, p.cali, p.pp);
    auto c = std::make_unique<QoSDKWrapper>(next);
    c->init(kW, kH);
    c->setConfig(p.dir.path().c_str());
    ASSERT_TRUE(c->start());
    held.Open();
    auto callC = std::async(std::launch::async, [&] {
        Planes out;
        return out.Take(*c, raw) && out.depth[5] == std::trunc(qo_test::FakeDepthAt(5) * 0.5f);
    });
    const bool aEnded = Finishes(callA);
    const bool cEnded = Finishes(callC);
    next->clear();  // releases a call still waiting
    ASSERT_TRUE(aEnded && cEnded) << aEnded << cEnded;
    EXPECT_FALSE(callA.get());
    EXPECT_TRUE(callC.get());
    EXPECT_EQ(next->droppedResults(), 0u);
}
