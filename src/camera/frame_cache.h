// The frames of one started camera: a pool of three frames of the output format, the staging
// buffer one burst is read into, a free list for the capture thread and a first-in first-out
// ready list for the caller.
//
// Capacity and drop policy: three frames. The capture thread never waits for the caller: with no
// free frame it takes the oldest ready frame nobody has requested and captures into it again, so
// a caller that falls behind gets the newest frames, in capture order. Frames the caller holds
// are never taken back; with all three held the capture thread idles until one is released.
//
// Locks: the pool mutex guards the two lists and every frame's lease; the ready mutex guards the
// ready count and goes with the ready condition. They are never held together: a producer
// appends under the pool mutex and then counts under the ready mutex, a consumer uncounts under
// the ready mutex and then pops under the pool mutex, so the count never exceeds the list.
//
// Ownership: the cache owns its frames through shared pointers. A frame handed to the caller
// stays valid memory after the cache is gone (retired: the caller may still read it but cannot
// hand it back), so no caller is left with a dangling frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "camera_types.h"
#include "frame_buffers.h"

namespace Velmora {

struct LinkNode {
    LinkNode* next = nullptr;
    std::shared_ptr<VelmoraFrameBuffer> frame;
};

class FrameCache {
public:
    static constexpr uint8_t kCapacity = 3;

    // Frames of `format` (RAW: an int16 plane; DEPTH: three float planes, of format.width x
    // format.height) and a staging buffer of 2 x burstWidth x burstHeight bytes: one burst of
    // 16-bit samples. Any other format type, or a negative size, throws std::invalid_argument.
    FrameCache(const FrameFormat& format, int32_t burstWidth, int32_t burstHeight);
    // Retires every frame (see retire()).
    ~FrameCache();
    FrameCache(const FrameCache&) = delete;
    FrameCache& operator=(const FrameCache&) = delete;

    const FrameFormat& format() const { return format_; }
    // The staging buffer as a frame (type CACHE, width burstWidth, height 2 x burstHeight).
    CacheData& cache() { return cache_; }
    std::span<uint8_t> staging() { return staging_; }

    // ---- capture thread -------------------------------------------------------------------
    // A free frame's node, or null when none is free. The last frame built is the first taken.
    LinkNode* takeFree();
    // Waits up to `wait` for a ready frame and takes the oldest; null when none came.
    LinkNode* takeOldestReady(std::chrono::milliseconds wait);
    // A node whose capture failed goes back on the free list.
    void giveBack(LinkNode* node);
    // A captured frame joins the ready list; every waiting request wakes.
    void publish(LinkNode* node);

    // ---- caller ---------------------------------------------------------------------------
    // The oldest ready frame, now held by the caller. A negative timeout waits without limit, 0
    // polls. Null on timeout, and once the stream has ended with nothing ready.
    std::shared_ptr<VelmoraFrameBuffer> request(int timeoutMs);
    // Hands a held frame back: 0, or -1 when it is not a frame of this cache or not held (a
    // second release, or a frame the capture thread owns), so no node is linked twice.
    int release(const VelmoraFrameBuffer* frame);
    // No more frames will come: waiting requests return (null when nothing is ready); frames
    // already ready can still be requested.
    void endStream();
    // Frames still held by the caller become Retired and can no longer be handed back or read
    // through the module; the capture thread must be gone. Ends the stream.
    void retire();

    int readyCount();
    int freeCount();

private:
    LinkNode* popReady();  // pool mutex held

    FrameFormat format_;
    std::vector<uint8_t> staging_;
    CacheData cache_;
    std::vector<std::unique_ptr<LinkNode>> nodes_;  // every node, in creation order

    std::mutex poolMutex_;
    LinkNode* freeHead_ = nullptr;
    LinkNode* readyHead_ = nullptr;
    LinkNode* readyTail_ = nullptr;

    std::mutex readyMutex_;
    std::condition_variable readyCond_;
    int32_t readyCount_ = 0;
    int32_t readyLimit_ = kCapacity;
    bool producing_ = true;
};

}  // namespace Velmora
