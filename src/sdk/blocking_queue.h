// Bounded hand-over queue between the runtime's threads.
//
// Policy: capacity 10 entries. push never waits: on a full (or closed) queue it refuses the entry,
// counts it as dropped and returns false; the caller logs and drops its frame. pop waits, without
// a time limit, until an entry arrives or the queue is closed; close wakes every waiter, and a
// closed queue still hands out what it holds before pop returns "nothing". reopen starts a new
// life: it drops what the queue held, accepts pushes again and releases every pop that waited in
// the old life (a waiter that had not yet seen the close must not sleep on into the new one).
// A caller that belongs to one life names it (life() when that life began): its push and pop
// then act only in that life, so a call that was on its way while the queue was closed and
// reopened cannot put an entry into, or take one out of, the new life.
//
// An entry is a copy of the value or an empty entry (std::nullopt) that only wakes the consumer;
// pop returns std::nullopt for both an empty entry and a closed, drained queue. Entries live in a
// fixed ring inside the queue, so pushing and popping never touch the heap.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace QoSdk {

template <typename T, std::size_t Capacity = 10>
class BlockingQueue {
public:
    static constexpr uint32_t capacity = Capacity;

    bool push(std::optional<T> entry, std::optional<uint64_t> inLife = std::nullopt) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || count_ == Capacity || inLife.value_or(life_) != life_) {
                ++dropped_;
                return false;
            }
            ring_[(head_ + count_) % Capacity] = std::move(entry);
            ++count_;
        }
        notEmpty_.notify_one();
        return true;
    }

    // In `inLife` (a past life returns nothing at once), or in the life current at the call.
    std::optional<T> pop(std::optional<uint64_t> inLife = std::nullopt) {
        std::unique_lock lock(mutex_);
        const uint64_t life = inLife.value_or(life_);
        notEmpty_.wait(lock, [&] { return count_ > 0 || closed_ || life_ != life; });
        if (count_ == 0 || life_ != life) return std::nullopt;  // closed and drained, or reopened
        std::optional<T> entry = std::move(ring_[head_]);
        ring_[head_].reset();
        head_ = (head_ + 1) % Capacity;
        --count_;
        return entry;
    }

    // Refuses every later push and releases every pop, now and later, once the queue is empty.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        notEmpty_.notify_all();
    }

    // Drops every entry and accepts pushes again; pops waiting from before return nothing.
    void reopen() {
        {
            std::lock_guard lock(mutex_);
            for (auto& entry : ring_) entry.reset();
            head_ = 0;
            count_ = 0;
            closed_ = false;
            ++life_;
        }
        notEmpty_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // The current life: 0 until the first reopen.
    uint64_t life() const {
        std::lock_guard lock(mutex_);
        return life_;
    }
    // False once `life` was closed or ended by a reopen.
    bool openIn(uint64_t life) const {
        std::lock_guard lock(mutex_);
        return !closed_ && life_ == life;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Entries refused since construction.
    uint64_t dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    std::array<std::optional<T>, Capacity> ring_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    uint64_t dropped_ = 0;
    bool closed_ = false;
    uint64_t life_ = 0;  // counts reopen calls
};

}  // namespace QoSdk
