// Small pieces both stages share: the cost-line clock and the hand-over marks of a frame.
#pragma once

#include <chrono>
#include <cstdint>

#include "image_buffers.h"
#include "runtime_records.h"

namespace QoSdk {

// Whole milliseconds of wall-clock time since `since`.
inline uint32_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// Gives `frame` the ids of `source` and marks it handed on with `status` (0: a good frame).
inline void MarkHandedOn(ImageBuffer& frame, const ImageBuffer& source, Status status) {
    frame.bufId = source.bufId;
    frame.seqId = source.seqId;
    frame.depthId = source.depthId;
    frame.inUse = 1;
    frame.stageStatus = static_cast<uint32_t>(status);
    frame.floatsFilled = 0;
}

}  // namespace QoSdk
