// The frame cache on its own: what it builds, the order frames come out in, the hand-back
// rules, and a producer and a consumer racing through it (run under ThreadSanitizer too).
#include "frame_cache.h"

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fake_camera_parts.h"

namespace Velmora {
namespace {

using qo_test::kWatchdog;

// The stamp goes on while the caller still owns the node, because once publish returns a consumer
// may already be reading the frame.
void Publish(FrameCache& cache, LinkNode* node, uint64_t ts) {
    node->frame->setTimestamp(ts);
    cache.publish(node);
}

// Works for depth frames only: a raw frame has no DEPTH plane, so getFormat would return -1 and
// fail the expectation.
uint64_t Stamp(VelmoraFrameBuffer& frame) {
    FrameFormat f;
    EXPECT_EQ(frame.getFormat(FrameType::DEPTH, &f), 0);
    return f.timestamp;
}

// Frame size and staging size are separate arguments. Here 10 x 5 samples of two bytes make 100
// staging bytes, which the CACHE format describes as 10 x 10.
TEST(FrameCache, BuildsThreeFramesOfItsFormatAndAStagingBuffer) {
    FrameCache depth({4, 3, FrameType::DEPTH, 77}, 10, 5);
    EXPECT_EQ(depth.staging().size(), 100u);
    // The 77 passed in with the format is dropped, so the cache's own format starts unstamped.
    EXPECT_EQ(depth.format().timestamp, 0u);
    FrameFormat cf;
    ASSERT_EQ(depth.cache().getFormat(FrameType::CACHE, &cf), 0);
    EXPECT_EQ(cf.width, 10);
    EXPECT_EQ(cf.height, 10);
    EXPECT_EQ(depth.cache().getData(FrameType::CACHE), depth.staging().data());
    EXPECT_EQ(depth.freeCount(), 3);
    LinkNode* node = depth.takeFree();
    ASSERT_NE(dynamic_cast<DepthData*>(node->frame.get()), nullptr);

    FrameCache raw({6, 2, FrameType::RAW, 0}, 6, 2);
    FrameFormat rf;
    ASSERT_EQ(raw.takeFree()->frame->getFormat(FrameType::RAW, &rf), 0);
    EXPECT_EQ(rf.width * rf.height, 12);

    // AMPLITUDE and CONFIDENCE exist only as planes inside a depth frame, and CACHE is the staging
    // view, so none of them can be the type of a pool.
    for (FrameType bad : {FrameType::CACHE, FrameType::AMPLITUDE, FrameType::CONFIDENCE}) {
        EXPECT_THROW(FrameCache({4, 3, bad, 0}, 4, 3), std::invalid_argument);
    }
    EXPECT_THROW(FrameCache({4, 3, FrameType::DEPTH, 0}, -1, 3), std::invalid_argument);
}

TEST(FrameCache, ReadyFramesLeaveOldestFirst) {
    FrameCache cache({2, 2, FrameType::DEPTH, 0}, 2, 2);
    LinkNode* a = cache.takeFree();
    LinkNode* b = cache.takeFree();
    LinkNode* c = cache.takeFree();
    EXPECT_EQ(cache.takeFree(), nullptr);
    Publish(cache, a, 1);
    Publish(cache, b, 2);
    Publish(cache, c, 3);
    EXPECT_EQ(cache.readyCount(), 3);
    // Recycling takes the oldest; the caller then gets the others in order.
    LinkNode* recycled = cache.takeOldestReady(std::chrono::milliseconds(0));
    ASSERT_EQ(recycled, a);
    Publish(cache, recycled, 4);
    // Recycling gave up frame 1, and its node went to the back of the queue as frame 4, behind 2
    // and 3.
    for (uint64_t ts : {2, 3, 4}) {
        auto frame = cache.request(0);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(Stamp(*frame), ts);
    }
    // Letting the pointers go is not a release: the three nodes are still out with the caller, so
    // nothing is ready and both calls come back null.
    EXPECT_EQ(cache.request(0), nullptr);
    EXPECT_EQ(cache.takeOldestReady(std::chrono::milliseconds(1)), nullptr);
}

TEST(FrameCache, HandBackRules) {
    FrameCache cache({2, 2, FrameType::DEPTH, 0}, 2, 2);
    FrameCache other({2, 2, FrameType::DEPTH, 0}, 2, 2);
    LinkNode* node = cache.takeFree();
    // A frame the capture side owns (taken, not yet ready) cannot be handed back.
    EXPECT_EQ(cache.release(node->frame.get()), -1);
    Publish(cache, node, 1);
    EXPECT_EQ(cache.release(node->frame.get()), -1);  // ready, not requested
    auto frame = cache.request(0);
    // The lease is valid but belongs to another pool. The refusal must leave it intact, since the
    // release to the right cache succeeds next.
    EXPECT_EQ(other.release(frame.get()), -1);
    EXPECT_EQ(cache.release(frame.get()), 0);
    EXPECT_EQ(cache.release(frame.get()), -1);
    EXPECT_EQ(cache.freeCount(), 3);

    Publish(cache, cache.takeFree(), 2);
    auto held = cache.request(0);
    // Retiring ends the lease of a frame still held by the caller. The shared pointer keeps its
    // memory readable, but it can no longer be handed back.
    cache.retire();
    EXPECT_EQ(held->lease(), FrameLease::Retired);
    EXPECT_EQ(cache.release(held.get()), -1);
}

TEST(FrameCache, EndOfStreamWakesWaitersButKeepsReadyFrames) {
    FrameCache cache({2, 2, FrameType::DEPTH, 0}, 2, 2);
    // The waiter may reach request before or after endStream; both orders must return null, so the
    // test needs no synchronisation between them.
    auto waiter = std::async(std::launch::async, [&] { return cache.request(-1); });
    cache.endStream();
    ASSERT_EQ(waiter.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_EQ(waiter.get(), nullptr);
    Publish(cache, cache.takeFree(), 5);
    auto frame = cache.request(-1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Stamp(*frame), 5u);
    // The end of the stream persists: with the queue empty again, a request without limit returns
    // instead of blocking.
    EXPECT_EQ(cache.request(-1), nullptr);
}

TEST(FrameCache, ProducerAndConsumerRace) {
    FrameCache cache({8, 8, FrameType::DEPTH, 0}, 8, 8);
    constexpr uint64_t kFrames = 3000;
    std::thread producer([&] {
        for (uint64_t ts = 1; ts <= kFrames; ++ts) {
            // As the capture loop does: a free frame, else the oldest ready one, else again.
            LinkNode* node = nullptr;
            // Both calls can come back empty: after takeFree fails, the consumer may drain the
            // ready list and release those frames, so the producer has to try the free list again.
            while (node == nullptr) {
                node = cache.takeFree();
                if (node == nullptr) node = cache.takeOldestReady(std::chrono::milliseconds(20));
            }
            // The producer writes the planes while the frame is on neither list.
            auto* depth = static_cast<float*>(node->frame->getData(FrameType::DEPTH));
            // Each pixel carries the stamp, so a frame overwritten while the consumer reads it
            // shows up as a mismatch. Values up to 3000 are exact in a float.
            for (int i = 0; i < 64; ++i) depth[i] = static_cast<float>(ts);
            Publish(cache, node, ts);
        }
        // Without this the consumer's last request(-1) would wait forever.
        cache.endStream();
    });
    uint64_t last = 0;
    int received = 0;
    while (auto frame = cache.request(-1)) {
        const uint64_t ts = Stamp(*frame);
        // Gaps are allowed, because the producer recycles unread frames when the consumer falls
        // behind.
        ASSERT_GT(ts, last);  // capture order, never a frame twice
        const auto* depth = static_cast<const float*>(frame->getData(FrameType::DEPTH));
        for (int i = 0; i < 64; ++i) ASSERT_EQ(depth[i], static_cast<float>(ts));
        last = ts;
        ++received;
        ASSERT_EQ(cache.release(frame.get()), 0);
    }
    producer.join();
    EXPECT_GT(received, 0);
    // Nothing is published after the last frame, so it cannot be recycled and must arrive.
    EXPECT_EQ(last, kFrames);
    EXPECT_EQ(cache.freeCount() + cache.readyCount(), 3);
}

}  // namespace
}  // namespace Velmora
