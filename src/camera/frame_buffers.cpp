/*
 * Allocates the pixel planes behind each frame and answers lookups by plane type. The frame
 * constructors that own memory size it once, so the pointers getData hands out stay valid for the
 * frame's lifetime. Formats are kept beside the planes and copied out on request, with the
 * timestamp of the last setTimestamp call.
 */
#include "frame_buffers.h"

#include <cstddef>
#include <stdexcept>

namespace Velmora {
namespace {

// Pixel count of a plane; a negative size is a caller's fault, not an allocation to attempt.
std::size_t PlaneSize(int32_t width, int32_t height) {
    if (width < 0 || height < 0) throw std::invalid_argument("frame size must not be negative");
    // Each factor is widened before the multiplication, so the product is not formed in 32 bits;
    // 640 x 480 gives 307200 elements.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

int CopyFormat(const FrameFormat& from, FrameFormat* to) {
    if (to == nullptr) return -1;
    *to = from;
    return 0;
}

}  // namespace

RawData::RawData(int32_t width, int32_t height)
    : data(PlaneSize(width, height)), format{width, height, FrameType::RAW, 0} {}

void RawData::setTimestamp(uint64_t timestampMs) { format.timestamp = timestampMs; }

void* RawData::getData(FrameType type) { return type == FrameType::RAW ? data.data() : nullptr; }

int RawData::getFormat(FrameType type, FrameFormat* out) {
    return type == FrameType::RAW ? CopyFormat(format, out) : -1;
}

// The two later planes take their size from confidence, which works because the header declares
// confidence first and members initialise in declaration order.
DepthData::DepthData(int32_t width, int32_t height)
    : confidence(PlaneSize(width, height)),
      amplitude(confidence.size()),
      depth(confidence.size()),
      depthFormat{width, height, FrameType::DEPTH, 0},
      amplitudeFormat{width, height, FrameType::AMPLITUDE, 0} {}

void DepthData::setTimestamp(uint64_t timestampMs) {
    depthFormat.timestamp = timestampMs;
    amplitudeFormat.timestamp = timestampMs;
}

void* DepthData::getData(FrameType type) {
    switch (type) {
    case FrameType::DEPTH: return depth.data();
    case FrameType::AMPLITUDE: return amplitude.data();
    case FrameType::CONFIDENCE: return confidence.data();
    default: return nullptr;
    }
}

int DepthData::getFormat(FrameType type, FrameFormat* out) {
    switch (type) {
    case FrameType::DEPTH: return CopyFormat(depthFormat, out);
    case FrameType::AMPLITUDE: return CopyFormat(amplitudeFormat, out);
    case FrameType::CONFIDENCE: {
        // Starting from the amplitude format carries over its size and current timestamp, so
        // setTimestamp needs no third format to update.
        FrameFormat confidenceFormat = amplitudeFormat;
        confidenceFormat.type = FrameType::CONFIDENCE;
        return CopyFormat(confidenceFormat, out);
    }
    default: return -1;
    }
}

// Nothing is allocated or checked here: the caller must pass a buffer of at least width x height
// bytes.
CacheData::CacheData(uint8_t* staging, int32_t width, int32_t height)
    : data(staging), format{width, height, FrameType::CACHE, 0} {}

void CacheData::setTimestamp(uint64_t timestampMs) { format.timestamp = timestampMs; }

void* CacheData::getData(FrameType type) { return type == FrameType::CACHE ? data : nullptr; }

int CacheData::getFormat(FrameType type, FrameFormat* out) {
    return type == FrameType::CACHE ? CopyFormat(format, out) : -1;
}

}  // namespace Velmora
