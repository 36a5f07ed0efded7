/*
 * Moves a fixed set of frames between a free list, a ready list and the caller by relinking nodes,
 * without copying pixels. The capture side takes a node, fills it and publishes it or gives it
 * back; the caller's side requests a frame and later releases it. The ready count acts as a
 * ticket: a consumer first lowers it, then pops the node that ticket stands for.
 */
#include "frame_cache.h"

#include <stdexcept>

namespace Velmora {
namespace {

std::size_t StagingBytes(int32_t width, int32_t height) {
    if (width < 0 || height < 0) throw std::invalid_argument("burst size must not be negative");
    return 2 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

std::shared_ptr<VelmoraFrameBuffer> MakeFrame(const FrameFormat& format) {
    switch (format.type) {
    case FrameType::RAW: return std::make_shared<RawData>(format.width, format.height);
    case FrameType::DEPTH: return std::make_shared<DepthData>(format.width, format.height);
    default: throw std::invalid_argument("a frame cache holds RAW or DEPTH frames only");
    }
}

}  // namespace

// cache_ points into staging_, so staging_ must be declared before it and never resized. The
// height is doubled because a CACHE row counts bytes: a 640 x 2405 burst needs 3078400 bytes, seen
// as 640 x 4810.
FrameCache::FrameCache(const FrameFormat& format, int32_t burstWidth, int32_t burstHeight)
    : format_(format),
      staging_(StagingBytes(burstWidth, burstHeight)),
      cache_(staging_.data(), burstWidth, 2 * burstHeight) {
    format_.timestamp = 0;
    for (uint8_t i = 0; i < kCapacity; ++i) {
        auto node = std::make_unique<LinkNode>();
        node->frame = MakeFrame(format_);
        node->next = freeHead_;
        freeHead_ = node.get();
        // The lists hold raw node pointers; moving the unique_ptr, or growing the vector, leaves
        // the node itself at the same address.
        nodes_.push_back(std::move(node));
    }
}

FrameCache::~FrameCache() { retire(); }

LinkNode* FrameCache::takeFree() {
    std::lock_guard lock(poolMutex_);
    LinkNode* node = freeHead_;
    if (node != nullptr) {
        freeHead_ = node->next;
        node->next = nullptr;
    }
    return node;
}

LinkNode* FrameCache::popReady() {
    LinkNode* node = readyHead_;
    if (node == nullptr) return nullptr;  // unreachable while the count never exceeds the list
    readyHead_ = node->next;
    if (readyHead_ == nullptr) readyTail_ = nullptr;
    node->next = nullptr;
    return node;
}

LinkNode* FrameCache::takeOldestReady(std::chrono::milliseconds wait) {
    {
        std::unique_lock lock(readyMutex_);
        if (!readyCond_.wait_for(lock, wait, [&] { return readyCount_ > 0; })) return nullptr;
        // Lowering the count under the lock claims one ready node, so another consumer cannot
        // claim the same one before the pop below.
        --readyCount_;
    }
    std::lock_guard lock(poolMutex_);
    return popReady();
}

void FrameCache::giveBack(LinkNode* node) {
    std::lock_guard lock(poolMutex_);
    node->next = freeHead_;
    freeHead_ = node;
}

void FrameCache::publish(LinkNode* node) {
    {
        // The node must be linked before it is counted, otherwise a woken consumer could find the
        // list empty.
        std::lock_guard lock(poolMutex_);
        node->next = nullptr;
        if (readyTail_ != nullptr) {
            readyTail_->next = node;
        } else {
            readyHead_ = node;
        }
        readyTail_ = node;
    }
    {
        std::lock_guard lock(readyMutex_);
        if (readyCount_ <= readyLimit_) ++readyCount_;
    }
    readyCond_.notify_all();
}

std::shared_ptr<VelmoraFrameBuffer> FrameCache::request(int timeoutMs) {
    {
        std::unique_lock lock(readyMutex_);
        const auto ready = [&] { return readyCount_ > 0 || !producing_; };
        if (timeoutMs < 0) {
            readyCond_.wait(lock, ready);
        } else {
            // The deadline is fixed once, so wake-ups that bring no frame don't extend the wait;
            // with 0 it has already passed and the predicate is just tested.
            readyCond_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), ready);
        }
        // The count decides, not the reason for waking, so frames left over after endStream are
        // still delivered.
        if (readyCount_ == 0) return nullptr;
        --readyCount_;
    }
    std::lock_guard lock(poolMutex_);
    LinkNode* node = popReady();
    if (node == nullptr) return nullptr;
    node->frame->leaseState.store(FrameLease::Held, std::memory_order_release);
    return node->frame;
}

// The search compares addresses only, so a null or foreign pointer matches no node and is never
// dereferenced.
int FrameCache::release(const VelmoraFrameBuffer* frame) {
    std::lock_guard lock(poolMutex_);
    for (const auto& node : nodes_) {
        if (node->frame.get() != frame) continue;
        if (frame->lease() != FrameLease::Held) return -1;
        node->frame->leaseState.store(FrameLease::Pooled, std::memory_order_release);
        node->next = freeHead_;
        freeHead_ = node.get();
        return 0;
    }
    return -1;
}

void FrameCache::endStream() {
    {
        std::lock_guard lock(readyMutex_);
        // Changed under the ready mutex so that a request between testing its predicate and going
        // to sleep cannot miss the notification.
        producing_ = false;
    }
    readyCond_.notify_all();
}

void FrameCache::retire() {
    endStream();
    std::lock_guard lock(poolMutex_);
    // Once a lease is Retired, release() no longer finds it Held and returns -1, which keeps the
    // node off the free list.
    for (const auto& node : nodes_) node->frame->leaseState.store(FrameLease::Retired, std::memory_order_release);
}

int FrameCache::readyCount() {
    std::lock_guard lock(readyMutex_);
    return readyCount_;
}

int FrameCache::freeCount() {
    std::lock_guard lock(poolMutex_);
    int n = 0;
    for (LinkNode* node = freeHead_; node != nullptr; node = node->next) ++n;
    return n;
}

}  // namespace Velmora
