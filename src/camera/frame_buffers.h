// The frames a camera delivers. Each class answers getData and getFormat for the plane types it
// holds and refuses the others (null, -1); a confidence plane shares the amplitude plane's
// format with the type replaced. The camera owns every frame (its pool of three); a caller only
// borrows one between requestFrame and releaseFrame, so frames are neither copied nor moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "camera_types.h"

namespace Velmora {

class FrameCache;

// Who may touch a frame of a camera's pool. Pooled: the capture thread (free, or waiting on the
// ready list); Held: the caller, between requestFrame and releaseFrame; Retired: nobody writes it
// any more, its pool was discarded by a restart or the camera's end. A frame outside a pool
// (a test's own) stays Pooled.
enum class FrameLease : uint8_t { Pooled, Held, Retired };

class VelmoraFrameBuffer {
public:
    VelmoraFrameBuffer() = default;
    VelmoraFrameBuffer(const VelmoraFrameBuffer&) = delete;
    VelmoraFrameBuffer& operator=(const VelmoraFrameBuffer&) = delete;
    virtual ~VelmoraFrameBuffer() = default;

    // Capture time in milliseconds, written into every format the frame holds.
    virtual void setTimestamp(uint64_t timestampMs) = 0;
    // The plane of that type (int16 for RAW, float for the depth-side planes, bytes for CACHE),
    // or null when the frame has none.
    virtual void* getData(FrameType type) = 0;
    // 0 with the plane's format copied to *format, or -1 with nothing written when the frame has
    // no plane of that type (or format is null).
    virtual int getFormat(FrameType type, FrameFormat* format) = 0;

    // Readers outside the camera (the Python frames) read planes only while this is Held.
    FrameLease lease() const noexcept { return leaseState.load(std::memory_order_acquire); }

private:
    // Written only by the pool that holds the frame, under its lock.
    friend class FrameCache;
    std::atomic<FrameLease> leaseState{FrameLease::Pooled};
};

// One raw burst as 16-bit samples, width x height, owned.
class RawData final : public VelmoraFrameBuffer {
public:
    RawData(int32_t width, int32_t height);

    void setTimestamp(uint64_t timestampMs) override;
    void* getData(FrameType type) override;
    int getFormat(FrameType type, FrameFormat* format) override;

private:
    std::vector<int16_t> data;
    FrameFormat format;
};

// Depth, amplitude and confidence as float planes of width x height, owned. Confidence has no
// format of its own: it is the amplitude format typed CONFIDENCE.
class DepthData final : public VelmoraFrameBuffer {
public:
    DepthData(int32_t width, int32_t height);

    void setTimestamp(uint64_t timestampMs) override;
    void* getData(FrameType type) override;
    int getFormat(FrameType type, FrameFormat* format) override;

private:
    std::vector<float> confidence;
    std::vector<float> amplitude;
    std::vector<float> depth;
    FrameFormat depthFormat;
    FrameFormat amplitudeFormat;
};

// The process-wide staging buffer seen as a frame, so the capture thread finds it like any
// other plane. Borrowed: the buffer outlives every camera and is never freed here.
class CacheData final : public VelmoraFrameBuffer {
public:
    CacheData(uint8_t* staging, int32_t width, int32_t height);

    void setTimestamp(uint64_t timestampMs) override;
    void* getData(FrameType type) override;
    int getFormat(FrameType type, FrameFormat* format) override;

private:
    uint8_t* data;
    FrameFormat format;
};

}  // namespace Velmora
