// The per-handle face of the pipeline: it keeps the frame profile and work mode that the next
// configuration uses, runs the configuration, starts the workers, puts one raw burst into the
// pipeline (the frame entry) and takes its post-processed result out (the frame exit). All of it
// runs on the caller's thread.
//
// Contracts:
// - processFrame accepts only a burst of exactly the geometry of the capture buffer (width and
//   total rows of all sub-frames); it copies the burst in, so the caller keeps its memory.
// - One frame in flight per pipeline: processFrame first waits for the result of a frame still
//   in flight (a caller that gave up on it), and the caller holds the pipeline's frame lock from
//   processFrame to ReadyNextAlgo (FrameLock).
// - The frame exit takes results until the one of the burst in flight arrives; any other result
//   (late, or of a burst whose caller gave up) is dropped, so a result is never read as another
//   frame's. A result that a stage could not produce answers its request with its failure status.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "image_buffers.h"
#include "pipeline_owner.h"
#include "runtime_records.h"

namespace QoSdk {

class algoWrapper {
public:
    // Over the process-wide pipeline owner.
    algoWrapper();
    explicit algoWrapper(std::shared_ptr<algoCommon> owner);
    // Stops the pipeline owner (clear), then logs "~algoWrapper success".
    ~algoWrapper();
    algoWrapper(const algoWrapper&) = delete;
    algoWrapper& operator=(const algoWrapper&) = delete;

    Status SetFrameProfile(const FrameProfile* profile);
    Status setWorkMode(WorkModeConfig mode);
    Status setCaliData(const uint8_t* data, uint32_t size);

    // Reads both configuration files, configures both stages and allocates the frame buffers on
    // the first call. The status of the camera file if that failed, else of the algorithm file,
    // else of the buffers (a geometry the buffers cannot hold). STATUS_INVALID_ARGUMENT, with
    // nothing done, for a profile whose width is not a multiple of 4 or that uses binning: the
    // stages would produce images of another size than the frame.
    Status configAlg(const AlgoParamsCfgByUser* user);
    Status startAlg();

    // Frame entry. `width` samples per row, `rows` rows of all sub-frames of all raw frames.
    // STATUS_UNAVAILABLE: no capture buffer yet, or the pipeline is shut down or not running;
    // STATUS_INVALID_ARGUMENT: a null burst or another geometry than the capture buffer's;
    // STATUS_BUSY: the raw queue refused the burst. Nothing is in flight after a failure.
    // With `floats`, the caller's float planes of `pixels` values each are lent for this frame
    // (FloatExit): the caller must call CloseFloatExit before it returns, on every path.
    Status processFrame(const uint16_t* raw, uint32_t width, uint32_t rows, const FloatPlanes* floats = nullptr,
                        uint64_t pixels = 0);
    // Takes back the float planes lent with processFrame, waiting for a pass that writes them;
    // the frame's depth trailer when a pass wrote them (the frame was delivered).
    std::optional<DepthParam> CloseFloatExit() { return impl->buffers().floatExit().Close(); }

    // Frame exit: selects the slot `type` (FrameDataType) of the result. The first request after
    // processFrame waits for the result of that burst. STATUS_OK with `out` set (null for type
    // 3 or above 9); STATUS_OK with `out` untouched after a wake-up that carried no result;
    // STATUS_UNAVAILABLE when no output buffer exists or the pipeline shut down (or was replaced
    // by the next one) while waiting;
    // the stage's failure status when the burst could not be processed.
    Status GetAlgoData(uint32_t type, OutputImage** out);
    // The frame exit without its own buffer: waits, as GetAlgoData's first request does, for
    // the result of the burst in flight and hands over its descriptor, whose slots stay valid
    // until the next burst enters (the caller holds the frame lock). The exit buffer is left as
    // it was. Statuses as GetAlgoData's; STATUS_OK with `frame` empty after a wake-up that
    // carried no result; STATUS_UNAVAILABLE once the result was taken.
    Status TakeResult(std::optional<ImageBuffer>* frame);
    Status ReadyNextAlgo();

    // The frame lock of the pipeline, held by a caller for one whole frame.
    std::unique_lock<std::mutex> FrameLock() { return std::unique_lock(impl->frameMutex()); }

    algoCommon& owner() { return *impl; }
    const algoCommon& owner() const { return *impl; }

private:
    // Takes results until the one of `seqId` arrives. STATUS_OK with the descriptor; the
    // stage's status for a failed result; STATUS_UNAVAILABLE when the queue closed; STATUS_OK
    // with nothing for a wake-up entry.
    Status AwaitResult(uint32_t seqId, std::optional<ImageBuffer>* result);

    std::shared_ptr<algoCommon> impl;
    WorkModeConfig workModeCfg{};
    FrameProfile profile{};
    bool readyForNext = true;
};

}  // namespace QoSdk
