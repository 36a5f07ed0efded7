#include "frame_entry.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "base/lanes.h"
#include "logger.h"
#include "runtime_team.h"
#include "stage_common.h"

namespace QoSdk {

namespace {

constexpr char kVersion[] = "v2.0.250109";

// Bytes in one contiguous part per thread of the team, each part one memcpy (1: a single memcpy
// on the calling thread), so the C library picks its way of copying for large blocks.
void CopyInParts(uint8_t* to, const uint8_t* from, uint64_t bytes, int32_t team) {
    constexpr uint64_t kPage = 4096;
    const uint64_t part = (bytes / static_cast<uint64_t>(std::max(team, 1)) + kPage - 1) / kPage * kPage;
    const int parts = part == 0 ? 1 : static_cast<int>((bytes + part - 1) / part);
    qo::lanes::ForEach(
        parts, team,
        [&](int k) {
            const uint64_t at = static_cast<uint64_t>(k) * part;
            if (at < bytes) std::memcpy(to + at, from + at, std::min(part, bytes - at));
        },
        2);
}

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

algoWrapper::algoWrapper() : algoWrapper(algoCommon::Acquire()) {}

algoWrapper::algoWrapper(std::shared_ptr<algoCommon> owner) : impl(std::move(owner)) {}

algoWrapper::~algoWrapper() {
    impl->clear();
    QO_LOG_INFO("~algoWrapper success");
}

Status algoWrapper::SetFrameProfile(const FrameProfile* p) {
    if (p != nullptr) profile = *p;
    return STATUS_OK;
}

Status algoWrapper::setWorkMode(WorkModeConfig mode) {
    QO_LOG_INFO("QO SDK Version: {}", kVersion);
    workModeCfg = mode;
    return STATUS_OK;
}

Status algoWrapper::setCaliData(const uint8_t* data, uint32_t size) {
    return static_cast<Status>(impl->setCaliData(data, size));
}

Status algoWrapper::configAlg(const AlgoParamsCfgByUser* user) {
    // The stages work on a phase width rounded down to a multiple of 4 and without binning on the
    // frame buffers' layout; any other profile would give images of another size than the frame
    // exit converts.
    if (profile.roi.xSize % 4 != 0 || profile.binningMode != 0) {
        QO_LOG_ERROR("frame width {} (binning {}) is not supported: the width must be a multiple of 4, without binning",
                     profile.roi.xSize, profile.binningMode);
        return STATUS_INVALID_ARGUMENT;
    }
    const Status camera = impl->FillCameraParas(user, workModeCfg, profile);
    const Status algo = impl->FillAlgoParas(user);
    const uint32_t n = algoCommon::CalcFrameNumPerDepth(workModeCfg.workMode, workModeCfg.subWorkMode);
    const Status buffers = impl->buffers().AllocImageGroupBuffer(profile, workModeCfg, n);
    if (camera != STATUS_OK) return camera;
    if (algo != STATUS_OK) return algo;
    return buffers;
}

Status algoWrapper::startAlg() {
    QO_LOG_INFO("open thread pool");
    return impl->startAlg();
}

Status algoWrapper::processFrame(const uint16_t* raw, uint32_t width, uint32_t rows, const FloatPlanes* floats,
                                 uint64_t pixels) {
    const uint64_t now = MonotonicMs();
    if (raw == nullptr) return STATUS_INVALID_ARGUMENT;
    std::shared_ptr<ImageBuffer> capture;
    const Status got = impl->buffers().GetInBufsVector(BUFFER_USE_0, capture);
    if (got != STATUS_OK) return got;
    if (impl->cleared() || !impl->running() || !impl->loopsQueued()) {
        QO_LOG_ERROR("pipeline not running; burst refused");
        return STATUS_UNAVAILABLE;
    }
    const uint64_t frameRows = uint64_t{capture->height} * capture->numInputFrames;
    if (width != capture->width || rows != frameRows) {
        QO_LOG_ERROR("burst of {}x{} samples does not match the capture buffer's {}x{}", width, rows,
                     capture->width, frameRows);
        return STATUS_INVALID_ARGUMENT;
    }
    // The capture buffer is reused for every burst: a frame still in flight must be out of the
    // pipeline before this one is copied over it.
    uint32_t pending = 0;
    if (impl->InFlight(&pending)) {
        std::optional<ImageBuffer> stale;
        const Status drained = AwaitResult(pending, &stale);
        if (drained == STATUS_UNAVAILABLE) return drained;
        if (impl->InFlight(nullptr)) return STATUS_UNAVAILABLE;  // a wake-up, not the result
    }

    const uint32_t seqId = impl->NextSeqId();
    QO_LOG_INFO("*************capture {} ***************", seqId);
    omp_set_num_threads(4);
    // Sensor frames lie back to back in the burst and at the buffer's frame stride in the slot.
    // The workers wait for this burst, so the copy takes every processor.
    const uint64_t frameBytes = uint64_t{capture->width} * capture->height * 2;
    const uint64_t stride = capture->raw.size / capture->numInputFrames;
    const int32_t team = RuntimeTeam();
    const qo::SharedTeamScope shared;  // the workers, which use it too, wait for this burst
    for (uint32_t f = 0; f < capture->numInputFrames; ++f) {
        CopyInParts(capture->raw.data + f * stride, reinterpret_cast<const uint8_t*>(raw) + f * frameBytes, frameBytes,
                    team);
    }
    *capture->timestamp = now;
    capture->inUse = 1;
    capture->seqId = seqId;
    capture->stageStatus = STATUS_OK;
    impl->SetInFlight(true, seqId);
    if (floats != nullptr) impl->buffers().floatExit().Open(seqId, *floats, pixels);
    ImageBufferManager::Queue& queue = impl->buffers().rawQueue();
    if (!queue.push(*capture, impl->rawLife())) {
        impl->SetInFlight(false, seqId);
        if (!queue.openIn(impl->rawLife())) {
            QO_LOG_ERROR("pipeline shut down; burst refused");
            return STATUS_UNAVAILABLE;
        }
        QO_LOG_WARN("raw data full,waiting...");
        return STATUS_BUSY;
    }
    readyForNext = true;
    return STATUS_OK;
}

Status algoWrapper::AwaitResult(uint32_t seqId, std::optional<ImageBuffer>* result) {
    for (;;) {
        // In this owner's life of the queue: once it is closed, or reopened by the next owner, a
        // call that was on its way takes nothing from the next owner's frames.
        ImageBufferManager::Queue& queue = impl->buffers().ppOutQueue();
        std::optional<ImageBuffer> entry = queue.pop(impl->ppOutLife());
        if (!entry) {
            if (!queue.openIn(impl->ppOutLife())) {
                impl->SetInFlight(false, seqId);
                return STATUS_UNAVAILABLE;
            }
            QO_LOG_INFO("no pp out data waiting...");
            return STATUS_OK;
        }
        if (entry->seqId != seqId) {
            QO_LOG_WARN("result of burst {} dropped: burst {} is in flight", entry->seqId, seqId);
            impl->CountDroppedResult();
            continue;
        }
        impl->SetInFlight(false, seqId);
        if (entry->stageStatus != STATUS_OK) {
            QO_LOG_ERROR("burst {} could not be processed: {}", seqId, StatusText(static_cast<int32_t>(entry->stageStatus)));
            return static_cast<Status>(entry->stageStatus);
        }
        *result = std::move(entry);
        return STATUS_OK;
    }
}

Status algoWrapper::TakeResult(std::optional<ImageBuffer>* frame) {
    if (!readyForNext) return STATUS_UNAVAILABLE;  // this burst's result was taken already
    uint32_t seqId = 0;
    if (!impl->InFlight(&seqId)) return STATUS_UNAVAILABLE;  // no burst was sent
    const Status awaited = AwaitResult(seqId, frame);
    if (awaited == STATUS_OK && frame->has_value()) readyForNext = false;
    return awaited;
}

Status algoWrapper::GetAlgoData(uint32_t type, OutputImage** out) {
    std::shared_ptr<ImageBuffer> exitBuffer;
    const Status got = impl->buffers().PpGetOutBufs(BUFFER_USE_1, exitBuffer);
    if (got != STATUS_OK) return got;
    if (readyForNext) {
        std::optional<ImageBuffer> taken;
        const Status awaited = TakeResult(&taken);
        if (awaited != STATUS_OK || !taken) return awaited;
        const auto started = std::chrono::steady_clock::now();
        for (auto slot : {&ImageBuffer::depth, &ImageBuffer::gray, &ImageBuffer::bg, &ImageBuffer::amp,
                          &ImageBuffer::confidence}) {
            const OutputImage& from = (*taken).*slot;
            OutputImage& to = (*exitBuffer).*slot;
            if (from.data != nullptr && to.data != nullptr) std::memcpy(to.data, from.data, std::min(from.size, to.size));
        }
        QO_LOG_DEBUG("----------GetAlgoData memcpy cost:{}ms", ElapsedMs(started));
    }
    OutputImage* slot = SlotOf(*exitBuffer, type);
    if (slot == nullptr) QO_LOG_ERROR("unsupported data type!");
    if (out != nullptr) *out = slot;
    return STATUS_OK;
}

Status algoWrapper::ReadyNextAlgo() {
    readyForNext = true;
    return STATUS_OK;
}

}  // namespace QoSdk
