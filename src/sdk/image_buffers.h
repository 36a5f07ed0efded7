// Frame buffers of the runtime and the three queues that carry them between threads.
//
// One aligned block, allocated on the first configuration and kept for the life of the manager,
// holds eight frame regions: two buffers in each of four groups (capture, correction output,
// post-processing input, post-processing output). A frame is described by an ImageBuffer whose
// nine slots point into its region. Descriptors travel by value through the queues; the pixels
// never move between threads, and each buffer belongs to one thread at a time because only one
// frame is in flight (the caller pushes a burst only after it has taken the previous result).
//
// Ownership: the manager owns the block and the descriptors; getters hand out shared pointers to
// the descriptors, which stay valid as long as a holder keeps them (the pixels as long as the
// manager lives).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "blocking_queue.h"
#include "float_exit.h"
#include "runtime_records.h"

namespace QoSdk {

enum PixelFormat : uint32_t {
    PIXEL_FORMAT_YUV420 = 2,  // width x height x 3 / 2; not used by the runtime
    PIXEL_FORMAT_RAW10 = 4,   // 2 bytes per sample; not used by the runtime
    PIXEL_FORMAT_RAW16 = 8,   // raw 16-bit sensor samples
    PIXEL_FORMAT_U16 = 16,    // depth, gray, background, amplitude
    PIXEL_FORMAT_U8 = 32,     // not used by the runtime
    PIXEL_FORMAT_PC32F = 64,  // three 32-bit floats per pixel
};

struct FrameResolution {
    uint32_t width;
    uint32_t height;
};

// One image slot of a frame: memory inside the block, or null with size 0.
struct OutputImage {
    uint8_t* data;
    uint32_t size;  // bytes, a multiple of 128
};

// Selects a slot of a frame at the frame exit; 3 selects none.
enum FrameDataType : uint32_t {
    FRAME_DATA_RAW = 0,
    FRAME_DATA_SPARE = 1,
    FRAME_DATA_DEPTH = 2,
    FRAME_DATA_CONFIDENCE = 4,
    FRAME_DATA_POINT_CLOUD = 5,
    FRAME_DATA_GRAY = 6,
    FRAME_DATA_BG = 7,
    FRAME_DATA_AMP = 8,
    FRAME_DATA_FLAG = 9,
};

// 0: buffer 0 of a group; 1: buffer 1 (honoured by the post-processing output group only).
enum BufferUseType : uint32_t { BUFFER_USE_0 = 0, BUFFER_USE_1 = 1 };

enum SensorType : uint32_t { SENSOR_TYPE_0 = 0 };

// Frame descriptor. A raw frame holds numInputFrames sensor frames of width x height samples;
// each sensor frame is phasesNum sub-frames of (height / phasesNum - addInfoLines) image rows
// followed by addInfoLines embedded-data rows.
struct ImageBuffer {
    uint32_t numInputFrames;
    uint32_t width;
    uint32_t height;
    uint32_t pixelFormat;  // PixelFormat of the raw samples: 8
    uint16_t addInfoLines;
    uint16_t phasesNum;
    OutputImage raw;
    OutputImage depth;  // width x (P - 1) 16-bit values, then the 56-byte DepthParam trailer
    OutputImage gray;
    OutputImage bg;
    OutputImage amp;
    OutputImage confidence;
    OutputImage flag;
    OutputImage pointCloud;
    OutputImage spare;     // no memory
    uint64_t* timestamp;   // capture time in milliseconds, inside the buffer's region
    uint32_t bufId;        // 0 or 1 within its group
    uint32_t seqId;        // capture sequence number
    uint32_t depthId;
    uint32_t inUse;
    // 0, or the Status of the stage that could not produce this frame. A failed frame still
    // travels to the end of the pipeline so that the caller waiting for it is answered; its
    // image slots then hold nothing usable.
    uint32_t stageStatus;
    // 1 when the post-processing stage has also written the caller's float planes of this frame
    // (FloatExit); the frame exit then only takes the depth trailer.
    uint32_t floatsFilled;
};

// The slot a FrameDataType selects; null for 3 and any value above 9.
OutputImage* SlotOf(ImageBuffer& frame, uint32_t type);

// Region of one frame buffer, and the block of all eight.
inline constexpr uint32_t kFrameRegionBytes = 12916608;
inline constexpr uint32_t kFrameBuffersPerGroup = 2;
inline constexpr uint32_t kFrameGroups = 4;
inline constexpr uint64_t kFrameBlockBytes = uint64_t{kFrameRegionBytes} * kFrameBuffersPerGroup * kFrameGroups;
inline constexpr uint32_t kFrameAlignment = 128;

// Largest image the regions are laid out for.
inline constexpr uint32_t kMaxFrameWidth = 640;
inline constexpr uint32_t kMaxFrameHeight = 480;

class ImageBufferManager {
public:
    using Queue = BlockingQueue<ImageBuffer>;

    // The process-wide manager, created on first use and never destroyed.
    static ImageBufferManager& GetInstance();

    ImageBufferManager();
    ~ImageBufferManager();
    ImageBufferManager(const ImageBufferManager&) = delete;
    ImageBufferManager& operator=(const ImageBufferManager&) = delete;

    // Builds the block and the eight descriptors on the first call. Refused
    // (STATUS_INVALID_ARGUMENT, nothing allocated or changed): a frame work mode without a known
    // sub-frame count, a region size of 0 or above 640 x 480, no raw frame per depth frame, or a
    // frame that does not fit its region. A later call keeps the first geometry: STATUS_OK when it
    // asks for the same one, STATUS_INVALID_ARGUMENT when it asks for another (the slots would not
    // match the frames). STATUS_UNAVAILABLE when the block cannot be had.
    Status AllocImageGroupBuffer(const FrameProfile& profile, const WorkModeConfig& mode, uint32_t numInputFrames);

    // Bytes of a width x height image; 0 (logged) for an unknown format.
    static uint32_t CalcFrameSize(FrameResolution resolution, uint32_t pixelFormat);

    void SetCommSize(int32_t size);
    uint32_t GetCommSize() const;

    // STATUS_OK with the descriptor, or STATUS_UNAVAILABLE with `out` untouched while nothing is
    // allocated. The use type is ignored except by PpGetOutBufs.
    Status GetInBufsVector(BufferUseType use, std::shared_ptr<ImageBuffer>& out);
    Status GetOutBufsVector(BufferUseType use, std::shared_ptr<ImageBuffer>& out);
    Status PpGetInBufs(std::shared_ptr<ImageBuffer>& out);
    Status PpGetOutBufs(uint32_t use, std::shared_ptr<ImageBuffer>& out);

    // Push a copy of the descriptor, or an empty wake-up entry; false when the queue refused it.
    bool WaitAndPush_raw(const ImageBuffer& frame) { return rawQueue_.push(frame); }
    bool WaitAndPush_raw() { return rawQueue_.push(std::nullopt); }
    bool WaitAndPush_cali(const ImageBuffer& frame) { return caliQueue_.push(frame); }
    bool WaitAndPush_cali() { return caliQueue_.push(std::nullopt); }
    bool WaitAndPush_ppOut(const ImageBuffer& frame) { return ppOutQueue_.push(frame); }
    bool WaitAndPush_ppOut() { return ppOutQueue_.push(std::nullopt); }

    // The oldest entry, waiting while the queue is empty; nullopt for a wake-up entry or a closed
    // and drained queue.
    std::optional<ImageBuffer> WaitAndPop_raw() { return rawQueue_.pop(); }
    std::optional<ImageBuffer> WaitAndPop_cali() { return caliQueue_.pop(); }
    std::optional<ImageBuffer> WaitAndPop_ppOut() { return ppOutQueue_.pop(); }

    // The queues themselves, for closing at shutdown and for their counters.
    Queue& rawQueue() { return rawQueue_; }
    Queue& caliQueue() { return caliQueue_; }
    Queue& ppOutQueue() { return ppOutQueue_; }

    // The caller's float planes of the frame in flight.
    FloatExit& floatExit() { return floatExit_; }

    // Held by a caller from its frame entry to its frame exit: the buffers hold one frame at a
    // time, whichever handle and whichever pipeline owner (a cleared one's caller still on its
    // way out, or the next one's) sends it.
    std::mutex& frameMutex() { return frameMutex_; }

    // Copies correction-output buffer 0 into the first post-processing input buffer not in use.
    Status SetPpInBufs();
    // Zeroes the frame sizes of every descriptor and forgets them; the block stays allocated.
    Status ReleaseBuffer();

    void SetRawVector(uint32_t sensorType, std::vector<std::shared_ptr<OutputImage>> images);
    void GetRawVector(uint32_t sensorType, std::vector<std::shared_ptr<OutputImage>>& images);

private:
    struct AlignedFree {
        void operator()(uint8_t* p) const;
    };
    using Group = std::vector<std::shared_ptr<ImageBuffer>>;

    Status GetFirst(const Group& group, std::shared_ptr<ImageBuffer>& out);

    std::vector<std::shared_ptr<OutputImage>> rawVector_;
    // The groups change only on the configuring thread; the lock keeps a worker's getter from
    // seeing a group half built or half released.
    mutable std::mutex groupsMutex_;
    Group captureGroup_;
    Group correctionOutGroup_;
    Group ppInGroup_;
    Group ppOutGroup_;
    Queue rawQueue_;
    Queue caliQueue_;
    Queue ppOutQueue_;
    FloatExit floatExit_;
    std::mutex frameMutex_;
    uint32_t commSize_ = 0;
    bool allocated_ = false;
    // Geometry of the first allocation, which every descriptor keeps.
    uint32_t width_ = 0, height_ = 0, numInputFrames_ = 0;
    uint16_t phasesNum_ = 0;
    std::unique_ptr<uint8_t, AlignedFree> startAddr_;
};

}  // namespace QoSdk
