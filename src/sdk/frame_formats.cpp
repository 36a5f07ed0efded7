#include "frame_formats.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "correction/embedded_data.h"
#include "logger.h"

namespace QoSdk {

namespace {

using EmbeddedRecord = NAMESPACE_CORR::EMBEDDED_DATA_t;
constexpr uint32_t kRecordBytes = sizeof(EmbeddedRecord);
static_assert(kRecordBytes == 116);
static_assert(offsetof(EmbeddedRecord, depth_map_cnt) == 4 && offsetof(EmbeddedRecord, frame_cnt) == 8 &&
              offsetof(EmbeddedRecord, subframe_cnt) == 10 && offsetof(EmbeddedRecord, phase_cnt) == 12 &&
              offsetof(EmbeddedRecord, burst_num) == 24 && offsetof(EmbeddedRecord, x_size) == 28 &&
              offsetof(EmbeddedRecord, y_size) == 32 && offsetof(EmbeddedRecord, y_step) == 34);
// Bytes of the record that hold the region fields ReduceResolution rewrites.
constexpr uint32_t kRegionFieldsEnd = offsetof(EmbeddedRecord, y_step) + 1;

constexpr int kOk = 0;
constexpr int kInvalidArgument = 3;
constexpr uint32_t kEmbeddedLines = 1;

// Bytes of n sub-frames of `width` x `rows` 16-bit samples. Sizes are 32-bit, so a geometry
// beyond 2^32 samples is given a size none can match, never one wrapped around.
uint64_t BurstBytes(uint32_t n, uint64_t width, uint64_t rows) {
    const uint64_t samples = width * rows;  // < 2^64: width < 2^32, rows <= 2^32
    if (n == 0) return 0;
    return samples > UINT32_MAX ? UINT64_MAX : samples * 2 * n;
}

bool IsBurstSize(uint32_t bytes, uint32_t n, uint32_t width, uint32_t height) {
    const uint64_t frameBytes = BurstBytes(n, width, uint64_t{height} + kEmbeddedLines);
    if (bytes == frameBytes) return true;
    QO_LOG_ERROR("size:{} != frameSize:{}", bytes, frameBytes);
    return false;
}

// Copy of the record at the start of a packed embedded line of `lineBytes` bytes; bytes the
// line does not reach read as 0.
EmbeddedRecord RecordOf(const uint8_t* line, uint64_t lineBytes) {
    EmbeddedRecord rec{};
    std::memcpy(&rec, line, static_cast<size_t>(std::min<uint64_t>(lineBytes, kRecordBytes)));
    return rec;
}

// Fields of the packed record go to the log as values (unary +): a reference to a packed field
// may be misaligned.
void LogRecord(spdlog::level::level_enum level, uint32_t k, const EmbeddedRecord& r) {
    QO_LOG_AT(level, "CaliAlgo phase{}: depth id = {}, frame id = {}, subframe id = {}, phase_cnt id = {}", k,
               +r.depth_map_cnt, +r.frame_cnt, +r.subframe_cnt, +r.phase_cnt);
    QO_LOG_AT(level, "burst_num = {}, x_start = {}, x_size = {}, x_step = {}, y_start = {}, y_size = {}, y_step = {}",
               +r.burst_num, +r.x_start, +r.x_size, +r.x_step, +r.y_start, +r.y_size, +r.y_step);
}

}  // namespace

uint32_t SubFramesPerRawFrame(uint32_t subWorkMode) {
    switch (subWorkMode) {
        case 1:
        case 10: return 4;
        case 2:
        case 3:
        case 11: return 5;
        case 7:
        case 8:
        case 9: return 7;
        default: return 0;
    }
}

int FmtDepthByConfid(uint16_t* depth, uint64_t depthBytes, const uint8_t* conf, uint64_t confBytes, uint64_t pixels,
                     uint8_t threshold) {
    if (depth == nullptr || conf == nullptr) {
        QO_LOG_ERROR("NULL == depth->data || NULL == conf->data");
        return kInvalidArgument;
    }
    if (depthBytes < 2 * pixels || confBytes < pixels) {
        QO_LOG_ERROR("invalid buffer size!");
        return kInvalidArgument;
    }
    for (uint64_t i = 0; i < pixels; ++i) {
        if (conf[i] < threshold) depth[i] = 0;
    }
    return kOk;
}

int Convert10BitCSI2To16Bit(const uint8_t* src, uint32_t srcBytes, uint16_t* dst, uint32_t dstBytes) {
    constexpr uint32_t kPackBytes = 5;
    if (src == nullptr || dst == nullptr) {
        QO_LOG_ERROR("NULL == src || NULL == dst");
        return kInvalidArgument;
    }
    if (uint64_t{srcBytes} * 16 != uint64_t{dstBytes} * 10) {
        QO_LOG_ERROR("input size:{} * 16 != output size:{} * 10", srcBytes, dstBytes);
        return kInvalidArgument;
    }
    if (srcBytes % kPackBytes != 0) {
        QO_LOG_ERROR("input size:{} % packSize != 0", srcBytes);
        return kInvalidArgument;
    }
    for (uint32_t g = 0; g < srcBytes / kPackBytes; ++g) {
        const uint8_t* b = src + g * kPackBytes;
        uint16_t* out = dst + g * 4;
        out[0] = static_cast<uint16_t>((b[0] << 2) | (b[4] & 3));
        out[1] = static_cast<uint16_t>((b[1] << 2) | ((b[4] >> 2) & 3));
        out[2] = static_cast<uint16_t>((b[2] << 2) | ((b[4] >> 4) & 3));
        out[3] = static_cast<uint16_t>((b[3] << 2) | (b[4] >> 6));
    }
    return kOk;
}

int ReduceResolution(const uint16_t* src, uint32_t srcBytes, uint32_t width, uint32_t height, uint16_t* dst,
                     uint32_t dstBytes, uint32_t binningMode, uint32_t subWorkMode) {
    const uint32_t n = SubFramesPerRawFrame(subWorkMode);
    QO_LOG_DEBUG("size = {}, numPhases = {}, phaseW = {}, phaseH = {}", srcBytes, n, width,
               uint64_t{height} + kEmbeddedLines);
    if (src == nullptr || dst == nullptr) {
        QO_LOG_ERROR("rawBuf is NULL");
        return kInvalidArgument;
    }
    if (!IsBurstSize(srcBytes, n, width, height)) return kInvalidArgument;
    const uint64_t inRows = uint64_t{height} + kEmbeddedLines;
    uint32_t shift = 0;  // step s = 1 << shift
    if (binningMode == 3) {
        shift = 1;
    } else if (binningMode == 4) {
        shift = 2;
    } else {
        QO_LOG_ERROR("Unsupported binning mode:{}", binningMode);
    }
    const uint32_t step = 1u << shift;
    const uint64_t outWidth = width >> shift;
    const uint64_t outPixelRows = height >> shift;
    const uint64_t outRows = outPixelRows + kEmbeddedLines;
    if (dstBytes != BurstBytes(n, outWidth, outRows)) {
        QO_LOG_ERROR("outSize:{}, numPhases:{}, x_step:{}, y_step:{}, addInfoLines:{}, pixelBytes:{}",
                   dstBytes, n, step, step, kEmbeddedLines, 2);
        return kInvalidArgument;
    }

    const uint64_t inFrameSamples = uint64_t{width} * inRows;
    const uint64_t outFrameSamples = outWidth * outRows;
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t* in = src + k * inFrameSamples;
        uint16_t* out = dst + k * outFrameSamples;
        // Whole steps only: a width or height that is no multiple of the step leaves its last
        // partial column or row out instead of writing it into the next row or sub-frame.
        for (uint64_t oy = 0; oy < outPixelRows; ++oy) {
            const uint16_t* inRow = in + (oy << shift) * width;
            uint16_t* outRow = out + oy * outWidth;
            for (uint64_t ox = 0; ox < outWidth; ++ox) outRow[ox] = inRow[ox << shift];
        }
        const auto* inLine = reinterpret_cast<const uint8_t*>(in + uint64_t{height} * width);
        auto* outLine = reinterpret_cast<uint8_t*>(out + outPixelRows * outWidth);
        std::memcpy(outLine, inLine, static_cast<size_t>(outWidth));
        EmbeddedRecord rec = RecordOf(outLine, outWidth);
        if (outWidth >= kRegionFieldsEnd) {
            rec.x_step = static_cast<uint8_t>(step);
            rec.y_step = static_cast<uint8_t>(step);
            rec.x_size = static_cast<uint8_t>(rec.x_size / step);
            rec.y_size = static_cast<uint16_t>(rec.y_size / step);
            std::memcpy(outLine, &rec, static_cast<size_t>(std::min<uint64_t>(outWidth, kRecordBytes)));
        }
        LogRecord(spdlog::level::info, k, rec);
    }
    QO_LOG_DEBUG("exit: outSize = {}, numPhases = {}", dstBytes, n);
    return kOk;
}

int FormatFrameData(uint16_t* burst, uint32_t bytes, uint32_t width, uint32_t height, bool byteSwap,
                    uint32_t pixelFormat, uint32_t subWorkMode) {
    const uint32_t n = SubFramesPerRawFrame(subWorkMode);
    QO_LOG_DEBUG("size = {}, numPhases = {}", bytes, n);
    if (burst == nullptr) {
        QO_LOG_ERROR("rawBuf is NULL");
        return kInvalidArgument;
    }
    if (!IsBurstSize(bytes, n, width, height)) return kInvalidArgument;
    const uint64_t inRows = uint64_t{height} + kEmbeddedLines;
    uint32_t shift = 0;
    if (pixelFormat == 4) {
        shift = 2;
    } else if (pixelFormat != 8) {
        QO_LOG_ERROR("Unsupported pixel format:{}", pixelFormat);
    }

    const uint64_t samples = bytes / 2;
    for (uint64_t i = 0; i < samples; ++i) {
        uint16_t v = burst[i];
        if (byteSwap) v = static_cast<uint16_t>((v << 8) | (v >> 8));
        burst[i] = static_cast<uint16_t>(v << shift);
    }

    // Packing in place is safe in ascending order: byte j of the line lies at or before sample j,
    // and only samples already packed are overwritten. A line narrower than the record packs
    // what it holds and never reaches into the next sub-frame.
    const uint32_t recordSamples = std::min(width, kRecordBytes);
    for (uint32_t k = 0; k < n; ++k) {
        auto* line = reinterpret_cast<uint8_t*>(burst + (k * inRows + height) * width);
        for (uint32_t j = 0; j < recordSamples; ++j) {
            uint16_t v;
            std::memcpy(&v, line + 2 * j, sizeof v);
            v = static_cast<uint16_t>(v >> shift);
            std::memcpy(line + 2 * j, &v, sizeof v);
            line[j] = static_cast<uint8_t>(v & 0xFF);
        }
        LogRecord(spdlog::level::debug, k, RecordOf(line, recordSamples));
    }
    return kOk;
}

}  // namespace QoSdk
