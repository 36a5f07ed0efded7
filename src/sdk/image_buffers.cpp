/*
 * Carves one aligned memory block into the image slots of the frame buffers and hands out their
 * descriptors. Configuration comes first: AllocImageGroupBuffer turns the profile and work mode
 * into slot sizes, checks that they fit a region, then fills the four groups under groupsMutex_.
 * Until that has succeeded, the getters find empty groups and return STATUS_UNAVAILABLE.
 * SetPpInBufs then carries a corrected frame from the correction output group to the
 * post-processing input group, using the inUse flags of the shared descriptors to choose its
 * target.
 */
#include "image_buffers.h"

#include <omp.h>

#include <cstring>
#include <limits>
#include <new>

#include "frame_formats.h"
#include "logger.h"

namespace QoSdk {

namespace {

// Integer division drops the remainder after 127 has been added: 129 gives 256, while 128 stays
// 128 and 0 stays 0.
constexpr uint64_t RoundUp128(uint64_t bytes) { return (bytes + kFrameAlignment - 1) / kFrameAlignment * kFrameAlignment; }

constexpr uint64_t kTimestampBytes = sizeof(uint64_t);

// Geometry and slot sizes of one frame, computed once for all eight buffers.
struct FrameLayout {
    // The height counts the rows of every sub-frame of one raw frame, embedded rows included, so
    // it is not the image height.
    uint32_t width = 0, height = 0, numInputFrames = 0;
    uint16_t phasesNum = 0;
    // Bytes per slot: raw covers all input frames together, gray is also the size of bg and amp,
    // and half is the size of both confidence and flag.
    uint64_t raw = 0, depth = 0, gray = 0, half = 0, pointCloud = 0;

    uint64_t Total() const { return raw + depth + 3 * gray + 2 * half + pointCloud + kTimestampBytes; }
};

// Width and height of a raw frame: the region's size, halved as the binning mode says (3 both,
// 1 the rows, 2 the columns; every other mode keeps the full size).
void ApplyBinning(const FrameProfile& profile, uint16_t phasesNum, FrameLayout* l) {
    uint32_t w = profile.roi.xSize;
    uint32_t rows = profile.roi.ySize;
    switch (profile.binningMode) {
        case 3:
            w /= 2;
            rows /= 2;
            break;
        case 1: rows /= 2; break;
        case 2: w /= 2; break;
        default: QO_LOG_INFO("no binning mode"); break;
    }
    l->width = w;
    // The embedded row is added after the halving because binning does not shrink it. A 640x480
    // region in mode 3 with 4 sub-frames gives width 320 and height (240 + 1) * 4 = 964. A side of
    // 1 halves to 0, which the caller refuses afterwards.
    l->height = (rows + 1) * phasesNum;
}

// Gives the slot the next bytes and moves the cursor past them, so the order of the calls is the
// memory layout. The narrowing to 32 bits loses nothing, because the caller has already checked
// that the whole frame fits kFrameRegionBytes.
void Place(uint8_t*& cursor, uint64_t bytes, OutputImage* slot) {
    slot->data = cursor;
    slot->size = static_cast<uint32_t>(bytes);
    cursor += bytes;
}

}  // namespace

// The result points into the descriptor passed in, so for a copy popped from a queue it is valid
// only as long as that copy.
OutputImage* SlotOf(ImageBuffer& frame, uint32_t type) {
    switch (type) {
        case FRAME_DATA_RAW: return &frame.raw;
        case FRAME_DATA_SPARE: return &frame.spare;
        case FRAME_DATA_DEPTH: return &frame.depth;
        case FRAME_DATA_CONFIDENCE: return &frame.confidence;
        case FRAME_DATA_POINT_CLOUD: return &frame.pointCloud;
        case FRAME_DATA_GRAY: return &frame.gray;
        case FRAME_DATA_BG: return &frame.bg;
        case FRAME_DATA_AMP: return &frame.amp;
        case FRAME_DATA_FLAG: return &frame.flag;
        default: return nullptr;
    }
}

// Memory from the aligned operator new[] must go back through the aligned delete with the same
// alignment; the default deleter of unique_ptr would not match it.
void ImageBufferManager::AlignedFree::operator()(uint8_t* p) const {
    ::operator delete[](p, std::align_val_t{kFrameAlignment});
}

ImageBufferManager& ImageBufferManager::GetInstance() {
    // Never destroyed: the workers of a pipeline that nobody stopped still wait on its queues
    // while the process exits, and a handle may be destroyed after every static (from an atexit
    // handler or a global object's destructor). Destroying a condition variable that threads
    // wait on never returns; the block and queues stay until the process ends.
    static ImageBufferManager& instance = *new ImageBufferManager;
    return instance;
}

ImageBufferManager::ImageBufferManager() {
    Logger::GetInstance();  // constructed first, so it outlives this object's destructor
}

ImageBufferManager::~ImageBufferManager() { QO_LOG_INFO("~ImageBufferManager success!"); }

uint32_t ImageBufferManager::CalcFrameSize(FrameResolution resolution, uint32_t pixelFormat) {
    // Widened before multiplying: 65536x65536 would wrap to 0 in 32 bits.
    const uint64_t pixels = uint64_t{resolution.width} * resolution.height;
    uint64_t bytes = 0;
    switch (pixelFormat) {
        case PIXEL_FORMAT_YUV420: bytes = pixels * 3 / 2; break;
        case PIXEL_FORMAT_RAW10:
        case PIXEL_FORMAT_RAW16:
        case PIXEL_FORMAT_U16: bytes = pixels * 2; break;
        case PIXEL_FORMAT_U8: bytes = pixels; break;
        case PIXEL_FORMAT_PC32F: bytes = pixels * 12; break;
        default: QO_LOG_ERROR("Format:{} not supported yet!", pixelFormat); return 0;
    }
    // An image of exactly 2^32 bytes is refused too, since the result type ends one byte below. An
    // empty resolution also returns 0, but without a log line.
    if (bytes > std::numeric_limits<uint32_t>::max()) {
        QO_LOG_ERROR("image {}x{} of format {} is larger than 4 GiB", resolution.width, resolution.height,
                     pixelFormat);
        return 0;
    }
    return static_cast<uint32_t>(bytes);
}

Status ImageBufferManager::AllocImageGroupBuffer(const FrameProfile& profile, const WorkModeConfig& mode,
                                                 uint32_t numInputFrames) {
    FrameLayout l;
    l.phasesNum = static_cast<uint16_t>(SubFramesPerRawFrame(mode.subWorkMode));
    // This must come before the division by phasesNum below.
    if (l.phasesNum == 0) {
        QO_LOG_ERROR("upsupported subWorkmode");
        return STATUS_INVALID_ARGUMENT;
    }
    // The regions are laid out for the largest frame of the system; anything larger, or empty,
    // would put slots outside them or leave nothing to process.
    if (profile.roi.xSize == 0 || profile.roi.ySize == 0 || profile.roi.xSize > kMaxFrameWidth ||
        profile.roi.ySize > kMaxFrameHeight) {
        QO_LOG_ERROR("frame size {}x{} is outside 1x1..{}x{}", profile.roi.xSize, profile.roi.ySize, kMaxFrameWidth,
                     kMaxFrameHeight);
        return STATUS_INVALID_ARGUMENT;
    }
    ApplyBinning(profile, l.phasesNum, &l);
    l.numInputFrames = numInputFrames;
    QO_LOG_INFO("width:{}, height:{}, phasesNum:{}, addInfoLines:{}, numInputFrames:{}", l.width, l.height,
                l.phasesNum, 1, l.numInputFrames);

    const uint64_t p = l.height / l.phasesNum;  // sub-frame rows: image rows and the embedded row
    // Rounding comes before the multiplication, so each raw frame, not just the first, starts on a
    // 128-byte boundary.
    l.raw = RoundUp128(uint64_t{l.width} * l.height * 2) * l.numInputFrames;
    // One row more than the gray image has; the extra row leaves room for the trailer behind the
    // depth values.
    l.depth = RoundUp128(l.width * p * 2);
    l.gray = RoundUp128(l.width * (p - 1) * 2);
    // One byte per pixel. Half of a multiple of 128 may be only a multiple of 64, hence the second
    // rounding: gray 128 gives 64, then 128.
    l.half = RoundUp128(l.gray / 2);
    l.pointCloud = RoundUp128(l.width * (p - 1) * 12);
    // Catches sides that binning reduced to 0 as well as frames that are too large. At 640x480
    // with 5 sub-frames, two raw frames take 6156800 bytes and the total is 12916488, just within
    // the region's 12916608; a third raw frame would not fit.
    if (l.width == 0 || p < 2 || l.numInputFrames == 0 || l.Total() > kFrameRegionBytes) {
        QO_LOG_ERROR("frame of {}x{} samples, {} raw frames, needs {} bytes; a frame buffer holds {}", l.width,
                     l.height, l.numInputFrames, l.Total(), kFrameRegionBytes);
        return STATUS_INVALID_ARGUMENT;
    }

    std::lock_guard lock(groupsMutex_);
    if (allocated_) {
        QO_LOG_WARN("buffer already malloc, no need to malloc again!");
        if (l.width != width_ || l.height != height_ || l.phasesNum != phasesNum_ ||
            l.numInputFrames != numInputFrames_) {
            QO_LOG_ERROR("frame {}x{} ({} sub-frames, {} raw frames) differs from the buffers' {}x{} ({}, {})",
                         l.width, l.height, l.phasesNum, l.numInputFrames, width_, height_, phasesNum_,
                         numInputFrames_);
            return STATUS_INVALID_ARGUMENT;
        }
        return STATUS_OK;
    }

    // The nothrow form reports failure as null, which becomes a status here. The pixel memory is
    // not cleared.
    auto* block = static_cast<uint8_t*>(
        ::operator new[](kFrameBlockBytes, std::align_val_t{kFrameAlignment}, std::nothrow));
    if (block == nullptr) {
        QO_LOG_ERROR("malloc {} bytes failed!", kFrameBlockBytes);
        return STATUS_UNAVAILABLE;
    }
    startAddr_.reset(block);

    // Serves the log lines only; the slot addresses below come from the cursor.
    uint64_t total = l.raw;
    QO_LOG_DEBUG("raw size:{}, total size:{}", l.raw, total);
    QO_LOG_DEBUG("depth size:{}, total size:{}", l.depth, total += l.depth);
    QO_LOG_DEBUG("gray size:{}, total size:{}", l.gray, total += l.gray);
    QO_LOG_DEBUG("bg size:{}, total size:{}", l.gray, total += l.gray);
    QO_LOG_DEBUG("amp size:{}, total size:{}", l.gray, total += l.gray);
    QO_LOG_DEBUG("confidence size:{}, total size:{}", l.half, total += l.half);
    QO_LOG_DEBUG("point cloud size:{}, total size:{}", l.pointCloud, total += l.pointCloud);
    commSize_ = static_cast<uint32_t>(l.gray);

    // The order fixes where each group lies: group g of buffer i uses region i * 4 + g, so buffer
    // 1 of ppInGroup_ is region 6. Buffers with the same index therefore lie side by side across
    // the groups.
    Group* groups[kFrameGroups] = {&captureGroup_, &correctionOutGroup_, &ppInGroup_, &ppOutGroup_};
    for (uint32_t i = 0; i < kFrameBuffersPerGroup; ++i) {
        uint8_t* const bufferStart = block + uint64_t{i} * kFrameGroups * kFrameRegionBytes;
        QO_LOG_INFO("seq{} caliAlgoInputAddr:0x{:08x}", i, reinterpret_cast<uintptr_t>(bufferStart));
        for (uint32_t g = 0; g < kFrameGroups; ++g) {
            // make_shared value-initialises the descriptor, so fields not set below, such as
            // spare, seqId and inUse, start as null or zero.
            auto frame = std::make_shared<ImageBuffer>();
            frame->numInputFrames = l.numInputFrames;
            frame->width = l.width;
            frame->height = l.height;
            frame->pixelFormat = PIXEL_FORMAT_RAW16;
            frame->addInfoLines = 1;
            frame->phasesNum = l.phasesNum;
            uint8_t* cursor = bufferStart + uint64_t{g} * kFrameRegionBytes;
            Place(cursor, l.raw, &frame->raw);
            Place(cursor, l.depth, &frame->depth);
            Place(cursor, l.gray, &frame->gray);
            Place(cursor, l.gray, &frame->bg);
            Place(cursor, l.gray, &frame->amp);
            Place(cursor, l.half, &frame->confidence);
            Place(cursor, l.half, &frame->flag);
            Place(cursor, l.pointCloud, &frame->pointCloud);
            // Directly behind the point cloud; every slot size is a multiple of 128, so it is aligned.
            frame->timestamp = reinterpret_cast<uint64_t*>(cursor);
            *frame->timestamp = 0;
            frame->bufId = i;
            groups[g]->push_back(std::move(frame));
        }
    }
    width_ = l.width;
    height_ = l.height;
    phasesNum_ = l.phasesNum;
    numInputFrames_ = l.numInputFrames;
    // Set last, so a call that failed to get the block can be repeated.
    allocated_ = true;
    QO_LOG_INFO("ImageBufferManager malloc success!");
    return STATUS_OK;
}

void ImageBufferManager::SetCommSize(int32_t size) { commSize_ = static_cast<uint32_t>(size); }

uint32_t ImageBufferManager::GetCommSize() const { return commSize_; }

// Copies the shared pointer under the lock but neither removes the descriptor nor marks it in use,
// so repeated calls return the same one. The lock protects the group, not the fields of the
// descriptor.
Status ImageBufferManager::GetFirst(const Group& group, std::shared_ptr<ImageBuffer>& out) {
    std::lock_guard lock(groupsMutex_);
    if (group.empty()) return STATUS_UNAVAILABLE;
    out = group.front();
    return STATUS_OK;
}

Status ImageBufferManager::GetInBufsVector(BufferUseType, std::shared_ptr<ImageBuffer>& out) {
    return GetFirst(captureGroup_, out);
}

Status ImageBufferManager::GetOutBufsVector(BufferUseType, std::shared_ptr<ImageBuffer>& out) {
    return GetFirst(correctionOutGroup_, out);
}

Status ImageBufferManager::PpGetInBufs(std::shared_ptr<ImageBuffer>& out) { return GetFirst(ppInGroup_, out); }

Status ImageBufferManager::PpGetOutBufs(uint32_t use, std::shared_ptr<ImageBuffer>& out) {
    if (use != BUFFER_USE_0 && use != BUFFER_USE_1) {
        QO_LOG_ERROR("unsupported bufType {}", use);
        return STATUS_UNAVAILABLE;
    }
    std::lock_guard lock(groupsMutex_);
    // Covers an empty group as well as an index past its end.
    if (ppOutGroup_.size() <= use) return STATUS_UNAVAILABLE;
    out = ppOutGroup_[use];
    return STATUS_OK;
}

// Must be called without groupsMutex_ held, because it locks that non-recursive mutex twice in
// turn. The copy and the inUse changes happen outside the lock, so it relies on one caller at a
// time.
Status ImageBufferManager::SetPpInBufs() {
    std::shared_ptr<ImageBuffer> src;
    const Status got = GetOutBufsVector(BUFFER_USE_0, src);
    if (got != STATUS_OK) {
        QO_LOG_ERROR("GetOutBufsVector error, cannot SetPpInBufs");
        return got;
    }
    std::shared_ptr<ImageBuffer> dst;
    {
        std::lock_guard lock(groupsMutex_);
        for (const auto& candidate : ppInGroup_) {
            if (candidate->inUse == 0) {
                dst = candidate;
                break;
            }
        }
    }
    if (!dst) {
        // The source is given up even though nothing was copied, so this frame does not reach
        // post-processing through this call.
        src->inUse = 0;
        QO_LOG_DEBUG("SetPpInBufs: no buffer can use!");
        return STATUS_UNAVAILABLE;
    }
    // Affects parallel regions this thread starts later; the copy loop below runs serially.
    omp_set_num_threads(5);
    // Descriptors of both groups share one geometry, so the source size also fits the target slot.
    // The depth copy takes its trailer along; raw, confidence and point cloud keep their old
    // content in the target.
    for (auto slot : {&ImageBuffer::depth, &ImageBuffer::gray, &ImageBuffer::bg, &ImageBuffer::amp,
                      &ImageBuffer::flag}) {
        std::memcpy((*dst.*slot).data, (*src.*slot).data, (*src.*slot).size);
    }
    dst->seqId = src->seqId;
    dst->depthId = src->depthId;
    dst->inUse = 1;
    src->inUse = 0;
    return STATUS_OK;
}

Status ImageBufferManager::ReleaseBuffer() {
    std::lock_guard lock(groupsMutex_);
    for (Group* group : {&captureGroup_, &correctionOutGroup_, &ppInGroup_, &ppOutGroup_}) {
        // Holders of a shared pointer see the sizes drop to 0, while their slot pointers still
        // lead into the block. Copies already in a queue keep their own sizes.
        for (const auto& frame : *group) {
            frame->numInputFrames = 0;
            frame->width = 0;
            frame->height = 0;
        }
        group->clear();
    }
    QO_LOG_INFO("ReleaseBuffer success!");
    return STATUS_OK;
}

// Replaces the whole list; an unsupported sensor type leaves the stored one as it was. Takes no
// lock, as does GetRawVector.
void ImageBufferManager::SetRawVector(uint32_t sensorType, std::vector<std::shared_ptr<OutputImage>> images) {
    if (sensorType != SENSOR_TYPE_0) {
        QO_LOG_ERROR("sensorType {} not support", sensorType);
        return;
    }
    rawVector_ = std::move(images);
}

void ImageBufferManager::GetRawVector(uint32_t sensorType, std::vector<std::shared_ptr<OutputImage>>& images) {
    if (sensorType != SENSOR_TYPE_0) {
        QO_LOG_ERROR("sensorType {} not support", sensorType);
        return;
    }
    // Copies the list but shares the images, so a change to one of them is visible to the other
    // holders.
    images = rawVector_;
}

}  // namespace QoSdk
