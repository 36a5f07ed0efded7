#include "float_exit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace QoSdk;

float gDepth[4], gAmp[4], gConf[4];
const FloatPlanes kPlanes{gDepth, gAmp, gConf};
const DepthParam kTrailer{{120.0f, 20.0f, 0.0f, 0.0f}, 1, 0.5f, {528.0f, 529.0f, 160.0f, 120.0f, 1.0f}, 0, 42};

// Planes are filled only while open for the very frame and size; closing tells whether they
// were, with the frame's trailer, once.
TEST(FloatExit, FillsOnlyTheOpenFrameOfItsSize) {
    const struct {
        bool open;
        uint32_t openSeq, fillSeq;
        uint64_t openPixels, fillPixels;
        bool filled;
    } cases[] = {
        {true, 7, 7, 4, 4, true},     {false, 7, 7, 4, 4, false}, {true, 7, 8, 4, 4, false},
        {true, 7, 7, 4, 3, false},    {true, 0, 0, 1, 1, true},
    };
    for (const auto& c : cases) {
        FloatExit exit;
        if (c.open) exit.Open(c.openSeq, kPlanes, c.openPixels);
        const FloatPlanes* seen = nullptr;
        const bool ran = exit.FillIfOpen(c.fillSeq, c.fillPixels, kTrailer, [&](const FloatPlanes& p) { seen = &p; });
        EXPECT_EQ(ran, c.filled) << c.openSeq << "/" << c.fillSeq << ", " << c.openPixels << "/" << c.fillPixels;
        EXPECT_EQ(seen != nullptr, c.filled);
        if (seen != nullptr) {
            EXPECT_EQ(seen->depth, gDepth);
        }
        const std::optional<DepthParam> written = exit.Close();
        ASSERT_EQ(written.has_value(), c.filled);
        if (written) EXPECT_EQ(std::memcmp(&*written, &kTrailer, sizeof kTrailer), 0);
        EXPECT_FALSE(exit.Close().has_value());
    }
    FloatExit closed;
    closed.Open(3, kPlanes, 4);
    closed.Close();
    EXPECT_FALSE(closed.FillIfOpen(3, 4, kTrailer, [](const FloatPlanes&) {}));
}

// Closing waits for a fill that is writing: once Close returns, nothing writes the planes.
TEST(FloatExit, CloseWaitsForAFillInProgress) {
    FloatExit exit;
    exit.Open(1, kPlanes, 4);
    std::mutex m;
    std::condition_variable cv;
    bool fillStarted = false, releaseFill = false;
    std::atomic<bool> fillDone{false}, closed{false};
    std::thread worker([&] {
        exit.FillIfOpen(1, 4, kTrailer, [&](const FloatPlanes&) {
            std::unique_lock lock(m);
            fillStarted = true;
            cv.notify_all();
            cv.wait(lock, [&] { return releaseFill; });
            fillDone = true;
        });
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return fillStarted; }));
    }
    std::optional<DepthParam> written;
    std::thread closer([&] {
        written = exit.Close();
        closed = true;
    });
    // The closer cannot pass while the fill holds the planes; give it every chance to be wrong.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load());
    {
        std::lock_guard lock(m);
        releaseFill = true;
    }
    cv.notify_all();
    worker.join();
    closer.join();
    EXPECT_TRUE(fillDone.load());
    EXPECT_TRUE(closed.load());
    EXPECT_TRUE(written.has_value());  // the planes it waited for were written: delivered
    EXPECT_FALSE(exit.FillIfOpen(1, 4, kTrailer, [](const FloatPlanes&) {}));
}

}  // namespace
