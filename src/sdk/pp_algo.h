// The post-processing stage: drives the post-processing library for the runtime. Configuration
// re-creates the handle for the phase-image size of the camera configuration and applies the
// dynamic parameters; one step, on the post-processing worker, takes one corrected frame from the
// correction queue, runs the library in place on that frame's own buffer (it is the step's until
// the next burst enters), then in one pass over the planes converts depth to millimetres into
// post-processing output buffer 0 (the result), copies the other planes there and, when the frame
// exit lent them (FloatExit), writes the caller's float planes; it rewrites the depth trailer and
// pushes the result on the output queue.
//
// Contracts kept here, as in the correction stage: every frame a step takes yields exactly one
// pushed result, with a non-zero stageStatus when it could not be produced (a failed input frame
// is passed on without running the library, so filter histories see only good frames); one lock
// covers each step body and each reconfiguration; the library is reached only through a
// PostProcLibrary table.
#pragma once

#include <cstdint>
#include <mutex>

#include "algo_share.h"
#include "config_records.h"
#include "exit_planes.h"
#include "image_buffers.h"
#include "qo_postproc.h"
#include "runtime_records.h"

namespace QoSdk {

struct PostProcLibrary {
    void* (*init)(unsigned int*, int, int, unsigned char, unsigned char);
    void (*setDynamicConfig)(void*, PP_DYNPARA*, int, int, unsigned int*, unsigned int*, unsigned char);
    void (*run)(void*, PP_DATAS*, unsigned int*, unsigned int*, unsigned char);
    void (*release)(void**, unsigned char);
    void (*getVersion)(char*);
};

// The library's own functions.
extern const PostProcLibrary kPostProcLibrary;

// Images a step hands to the library: bits 0 to 5 (depth, gray, background, amplitude,
// confidence, flag). Bit 6 (point cloud) is never requested.
inline constexpr uint32_t kPpFormatMask = 0x3F;

class PpAlgo {
public:
    // The process-wide stage, created on first use and never destroyed.
    static PpAlgo& GetInstance();

    explicit PpAlgo(const PostProcLibrary& library = kPostProcLibrary,
                    ImageBufferManager& buffers = ImageBufferManager::GetInstance(),
                    AlgoShare& share = AlgoShare::GetInstance());
    ~PpAlgo();
    PpAlgo(const PpAlgo&) = delete;
    PpAlgo& operator=(const PpAlgo&) = delete;

    void SetStreamingStatus(bool streaming);

    // STATUS_OK or STATUS_GENERIC_ERROR (the library refused the parameters: refusal() names the
    // call and its word).
    Status ConfigInitalParams(const TofConfig& cfg, const AlgoCfgParams& algo);
    Status ConfigParams(TofConfig cfg, AlgoCfgParams algo);
    // What refused the last configuration; no call when nothing did.
    ConfigRefusal refusal();
    Status ConfigDynamicParams(const AlgoCfgParams& algo);

    // One post-processing step; waits for a corrected frame. STATUS_OK also for a wake-up entry.
    Status ProcPpAlgo();

    uint16_t ppWidth() const { return ppWidth_; }
    uint16_t ppHeight() const { return ppHeight_; }
    bool initialized() const { return initialized_; }

private:
    Status ConfigInitalLocked(const TofConfig& cfg);
    Status ConfigDynamicLocked(const AlgoCfgParams& algo);
    struct LibraryFrame;

    // One step's four jobs: deferred parameters, the library's view of the two frames, its run,
    // and the planes of the result with its trailer pushed on the output queue.
    Status Step(ImageBuffer& corrected);
    void ApplyDeferredParams();
    void DescribeImages(ImageBuffer& corrected, ImageBuffer& result, const DepthParam& shared,
                        LibraryFrame& frame) const;
    void DeliverResult(ImageBuffer& corrected, ImageBuffer& result, const PostProc_DepthInfo& info,
                       const DepthParam& shared);
    Status PushFailed(ImageBuffer& result, const ImageBuffer& source, Status status);
    bool SlotsFit(const ImageBuffer& corrected, const ImageBuffer& result) const;

    const PostProcLibrary& lib_;
    ImageBufferManager& buffers_;
    AlgoShare& share_;

    std::mutex stepMutex_;  // one step body or one reconfiguration at a time
    void* ppHandle_ = nullptr;
    TofConfig tofConfig_{};
    AlgoCfgParams algoCfg_{};
    bool needUpdateDynParams_ = false;
    bool initialized_ = false;
    bool isStreaming_ = false;
    uint16_t roiStartX_ = 0;
    uint16_t roiStartY_ = 0;
    uint16_t ppWidth_ = 0;
    uint16_t ppHeight_ = 0;
    const uint32_t enablePpFmtFlag_ = kPpFormatMask;
    ConfigRefusal refusal_;  // of the last configuration
};

}  // namespace QoSdk
