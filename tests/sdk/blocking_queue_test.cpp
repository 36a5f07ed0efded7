#include "blocking_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <thread>
#include <vector>

using QoSdk::BlockingQueue;

namespace {

constexpr auto kWatchdog = std::chrono::seconds(10);

// Runs `f` on a thread and returns its result; fails the test when it does not finish in time.
template <typename F>
auto WithinWatchdog(std::future<F>& f) {
    EXPECT_EQ(f.wait_for(kWatchdog), std::future_status::ready) << "thread did not finish";
    return f.get();
}

}  // namespace

TEST(BlockingQueue, CapacityTenPushNeverWaitsAndCountsDrops) {
    BlockingQueue<int> q;
    EXPECT_EQ(q.capacity, 10u);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(q.push(i));
    EXPECT_FALSE(q.push(10));  // the eleventh on a queue nobody pops
    EXPECT_FALSE(q.push(std::nullopt));
    EXPECT_EQ(q.dropped(), 2u);
    EXPECT_EQ(q.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(q.pop(), i);  // the ten stay, oldest first
    EXPECT_TRUE(q.push(11));  // room again; the ring wraps
    EXPECT_EQ(q.pop(), 11);
}

TEST(BlockingQueue, PopWaitsUntilAPushAndAnEmptyEntryWakesIt) {
    BlockingQueue<int> q;
    std::latch waiting(1);
    auto popped = std::async(std::launch::async, [&] {
        waiting.count_down();
        return q.pop();
    });
    waiting.wait();
    EXPECT_TRUE(q.push(7));
    EXPECT_EQ(WithinWatchdog(popped), 7);

    auto woken = std::async(std::launch::async, [&] { return q.pop(); });
    EXPECT_TRUE(q.push(std::nullopt));
    EXPECT_EQ(WithinWatchdog(woken), std::nullopt);
}

TEST(BlockingQueue, CloseWakesEveryWaiterAfterDraining) {
    BlockingQueue<int> q;
    constexpr int kWaiters = 4;
    std::latch started(kWaiters);
    std::vector<std::future<std::optional<int>>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] {
            started.count_down();
            return q.pop();
        }));
    }
    started.wait();
    q.close();
    for (auto& w : waiters) EXPECT_EQ(WithinWatchdog(w), std::nullopt);
    EXPECT_TRUE(q.closed());
    EXPECT_FALSE(q.push(1));

    BlockingQueue<int> held;
    ASSERT_TRUE(held.push(5));
    held.close();
    EXPECT_EQ(held.pop(), 5);  // what was queued before closing still comes out
    EXPECT_EQ(held.pop(), std::nullopt);
}

TEST(BlockingQueue, ManyProducersOneConsumerLoseNothingBelowCapacity) {
    BlockingQueue<int> q;
    constexpr int kItems = 2000;
    auto consumer = std::async(std::launch::async, [&] {
        long sum = 0;
        for (int got = 0; got < kItems; ++got) sum += *q.pop();
        return sum;
    });
    std::vector<std::thread> producers;
    std::atomic<int> next{0};
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&] {
            for (int v; (v = next.fetch_add(1)) < kItems;) {
                while (!q.push(v)) std::this_thread::yield();  // a full queue refuses; retry
            }
        });
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(WithinWatchdog(consumer), long{kItems} * (kItems - 1) / 2);
}

TEST(BlockingQueue, ReopenDropsTheOldEntriesAndReleasesEveryOldWaiter) {
    BlockingQueue<int> q;
    ASSERT_TRUE(q.push(1));
    q.close();
    q.reopen();
    EXPECT_FALSE(q.closed());
    EXPECT_EQ(q.size(), 0u);  // the entry of the old life is gone
    ASSERT_TRUE(q.push(2));
    EXPECT_EQ(q.pop(), 2);

    // A waiter of the old life that has not run since the close does not sleep on into the new one.
    std::latch waiting(1);
    auto waiter = std::async(std::launch::async, [&] {
        waiting.count_down();
        return q.pop();
    });
    waiting.wait();
    // Reopened until the waiter, once inside pop, is released.
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        q.reopen();
    }
    EXPECT_EQ(WithinWatchdog(waiter), std::nullopt);
}

// A caller of one life reaches nothing of the next: its push is refused and its pop returns at
// once, however late it comes and whatever the new life holds.
TEST(BlockingQueue, ACallInAPastLifeNeitherPushesNorTakes) {
    BlockingQueue<int> q;
    const uint64_t first = q.life();
    EXPECT_TRUE(q.openIn(first));
    ASSERT_TRUE(q.push(1, first));
    EXPECT_EQ(q.pop(first), 1);
    q.close();
    EXPECT_FALSE(q.openIn(first));
    q.reopen();
    const uint64_t second = q.life();
    EXPECT_NE(second, first);
    EXPECT_FALSE(q.openIn(first));
    ASSERT_TRUE(q.push(2, second));
    EXPECT_FALSE(q.push(3, first));
    auto late = std::async(std::launch::async, [&] { return q.pop(first); });
    EXPECT_EQ(WithinWatchdog(late), std::nullopt);
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.pop(second), 2);
}
