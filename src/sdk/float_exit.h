// The caller's float planes of the frame in flight, lent to the post-processing stage so that its
// last pass over the frame writes them too (instead of the frame exit reading the result again).
//
// The frame exit opens them, for its frame's sequence number and size, before it sends the burst,
// and closes them before it returns, on every path. The stage writes them only while they are
// open for its frame and of its size, under the lock; closing takes the lock, so it waits for a
// pass that is writing: once the frame exit has returned no thread writes into the caller's
// planes, even when shutdown woke it while the worker was still inside its step.
//
// A pass that wrote the planes leaves the frame's depth trailer with them, and closing hands it
// back: the frame was delivered, whatever else the frame exit saw (shutdown may have refused the
// result's push after the planes were written), so its answer is true.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "algo_share.h"
#include "exit_planes.h"

namespace QoSdk {

class FloatExit {
public:
    void Open(uint32_t seqId, const FloatPlanes& planes, uint64_t pixels) {
        std::lock_guard lock(mutex_);
        open_ = true;
        seqId_ = seqId;
        planes_ = planes;
        pixels_ = pixels;
        written_.reset();
    }

    // Takes the planes back; the trailer of the frame when a pass wrote them since Open.
    std::optional<DepthParam> Close() {
        std::lock_guard lock(mutex_);
        open_ = false;
        std::optional<DepthParam> written = written_;
        written_.reset();
        return written;
    }

    // fill(planes) under the lock when planes of `pixels` values are open for frame `seqId`,
    // keeping `trailer` as the frame's; false (nothing run) otherwise.
    template <class Fill>
    bool FillIfOpen(uint32_t seqId, uint64_t pixels, const DepthParam& trailer, Fill&& fill) {
        std::lock_guard lock(mutex_);
        if (!open_ || seqId != seqId_ || pixels != pixels_) return false;
        fill(planes_);
        written_ = trailer;
        return true;
    }

private:
    std::mutex mutex_;
    bool open_ = false;
    uint32_t seqId_ = 0;
    FloatPlanes planes_{};
    uint64_t pixels_ = 0;
    std::optional<DepthParam> written_;
};

}  // namespace QoSdk
