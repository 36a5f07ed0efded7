// Soak of the runtime's life cycle: many cycles of create, start, stream a few frames,
// reconfigure or clear in between, and destroy, in one process. Every cycle runs under a
// watchdog; the sanitizer builds add the leak and race checks.
//
// QO_SOAK_CYCLES sets the cycle count of both tests (default: 1000 over the scripted stage
// libraries, 1000 / 50 over the real ones, whose correction library rebuilds its
// tables on the first frame of every start; both together take about 45 s under ASan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "fake_pipeline.h"
#include "qo_sdk.h"
#include "sdk_burst.h"

using namespace QoSdk;
using qo_test::FakeCorr;
using qo_test::FakePp;

namespace {

constexpr auto kWatchdog = std::chrono::seconds(120);  // a hang, not a slow sanitizer run
constexpr int kW = 160, kH = 120;
constexpr size_t kPixels = size_t{kW} * kH;

int Cycles(int fallback) {
    const char* v = std::getenv("QO_SOAK_CYCLES");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

struct Planes : qo_test::SdkPlanes {
    Planes() : SdkPlanes(kPixels) {}
};

}  // namespace

TEST(PipelineSoak, ScriptedStagesThroughManyLives) {
    // Buffers and stages live across the cycles, as they do in a process; each cycle has an
    // owner of its own, as the exported functions get one after a shutdown.
    qo_test::FakePipeline p;
    p.owner->clear();
    const int cycles = Cycles(1000);
    Planes out;
    int framesTaken = 0, interrupted = 0;
    for (int c = 0; c < cycles; ++c) {
        auto owner = std::make_shared<algoCommon>(p.buffers, p.cali, p.pp);
        auto h = std::make_unique<QoSDKWrapper>(owner);
        ASSERT_TRUE(h->init(kW, kH));
        ASSERT_TRUE(h->setConfig(p.dir.path().c_str()));
        const int runsBefore = FakeCorr().runs;
        auto cycle = std::async(std::launch::async, [&] {
            if (!h->start()) return -1;
            if (c % 3 == 0 && !h->start()) return -2;
            const auto raw = qo_test::FakePipeline::Burst(*h);
            int taken = 0;
            for (int f = 0; f < 3; ++f) taken += h->getPhaseImage(raw.data(), out.depth.data(), out.amp.data(), out.conf.data());
            if (c % 4 == 1) {
                if (!h->setDeFlyPixel(c % 6)) return -3;
                taken += h->getPhaseImage(raw.data(), out.depth.data(), out.amp.data(), out.conf.data());
            }
            if (c % 5 == 2) {
                // Destroyed while a second thread streams: that thread ends with a refusal.
                std::atomic<bool> started{false};
                auto streamer = std::async(std::launch::async, [&] {
                    Planes own;
                    int n = 0;
                    started = true;
                    while (h->getPhaseImage(raw.data(), own.depth.data(), own.amp.data(), own.conf.data())) ++n;
                    return n;
                });
                while (!started) std::this_thread::yield();
                h->Shutdown();
                if (streamer.wait_for(kWatchdog) != std::future_status::ready) return -4;
                streamer.get();
                return -100 - taken;  // interrupted cycle: frames of the main thread only
            }
            h->Shutdown();
            return taken;
        });
        ASSERT_EQ(cycle.wait_for(kWatchdog), std::future_status::ready) << "cycle " << c;
        int taken = cycle.get();
        if (taken <= -100) {
            ++interrupted;
            taken = -100 - taken;
        } else {
            ASSERT_GE(taken, 0) << "cycle " << c;
            // Every burst gave exactly its own result: one correction per frame, nothing left over.
            EXPECT_EQ(FakeCorr().runs - runsBefore, taken) << "cycle " << c;
            EXPECT_EQ(owner->droppedResults(), 0u) << "cycle " << c;
        }
        ASSERT_EQ(taken, c % 4 == 1 ? 4 : 3) << "cycle " << c;
        framesTaken += taken;
        h.reset();
        EXPECT_TRUE(owner->cleared());
    }
    // Only a frame finished after its shutdown closed the queues may have been refused.
    EXPECT_LE(p.buffers.ppOutQueue().dropped(), static_cast<uint64_t>(interrupted));
    EXPECT_EQ(interrupted, (cycles + 2) / 5);
    EXPECT_GT(framesTaken, 0);
}

TEST(PipelineSoak, ExportedCallsOverTheRealStages) {
    qo_test::TempWorkDir dir;
    ASSERT_TRUE(qo_test::WriteSdkConfigFiles(dir.path()));
    const int cycles = std::max(1, Cycles(1000) / 50);
    const std::vector<uint16_t> raw = qo_test::SdkBurst(qo_test::SdkWall(1000.0), kW, kH);
    Planes out;
    for (int c = 0; c < cycles; ++c) {
        QoSDKWrapper* h = nullptr;
        auto cycle = std::async(std::launch::async, [&] {
            if (!QoSDKCreate(&h) || !QoSDKInit(h, kW, kH) || !QoSDKSetConfig(h, dir.path().c_str()) || !QoSDKStart(h)) {
                return -1;
            }
            int taken = 0;
            for (int f = 0; f < 2; ++f) taken += QoSDKGetPhaseImage(h, raw.data(), out.depth.data(), out.amp.data(), out.conf.data());
            if (c % 2 == 1 && !QoSDKSetDeFlyPixel(h, 1 + c % 5)) return -2;
            taken += QoSDKGetPhaseImage(h, raw.data(), out.depth.data(), out.amp.data(), out.conf.data());
            QoSDKDestroy(&h);
            return h == nullptr ? taken : -3;
        });
        ASSERT_EQ(cycle.wait_for(kWatchdog), std::future_status::ready) << "cycle " << c;
        ASSERT_EQ(cycle.get(), 3) << "cycle " << c;
        ASSERT_NEAR(out.depth[kPixels / 2 + kW / 2], 1000.0f, 10.0f) << "cycle " << c;
    }
}
