// The correction stage: drives the correction library for the runtime. Configuration turns the
// camera and algorithm records into the library's fixed and dynamic parameters and builds the
// handle; one step, on the correction worker, takes one raw burst from the raw queue, corrects it
// where the frame entry put it (no copy: one frame is in flight) into a correction-output frame, writes the 56-byte depth trailer behind the depth pixels,
// publishes the trailer in the mailbox and pushes the frame on the correction queue.
//
// Contracts kept here:
// - every burst a step takes yields exactly one pushed frame; a frame the stage could not produce
//   carries a non-zero stageStatus;
// - one lock covers each step body and each reconfiguration, so the handle, parameters and
//   calibration copy are never replaced under a running step (the wait for a burst happens
//   outside it);
// - the library is reached only through a CorrectionLibrary table, the real functions in
//   production.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "algo_share.h"
#include "calibration_file.h"
#include "config_records.h"
#include "image_buffers.h"
#include "qo_correction.h"
#include "runtime_records.h"

namespace QoSdk {

struct CorrectionLibrary {
    void* (*init)(CORR_FIXPARA*, unsigned int*, unsigned int*, unsigned char, unsigned char);
    void (*setDynamicConfig)(void*, CORR_DYNPARA*, unsigned int*, unsigned int*, unsigned char);
    void (*runCorrection)(void*, CORR_INDATAS*, CORR_OUTDATAS*, unsigned int*, unsigned int*, unsigned char);
    void (*release)(void**, unsigned char);
    void (*getVersion)(char*);
    unsigned char (*getUsecaseImagesCnt)(unsigned char, unsigned char);
    void (*setMonitorPoint)(void*, CORRD_MONIPNT);
};

// The library's own functions.
extern const CorrectionLibrary kCorrectionLibrary;

// Output-enable mask of the stage: bits 1 to 7 request depth, gray, background, amplitude,
// confidence, flag and point cloud.
inline constexpr uint32_t kCorrOutputMask = 0xFE;

// Byte count a calibration block states in its first four bytes (little-endian), or 0 when fewer
// than four bytes are given.
uint32_t CaliBlockTotalBytes(const uint8_t* data, uint32_t size);

class CaliAlgo {
public:
    // The process-wide stage, created on first use and never destroyed.
    static CaliAlgo& GetInstance();

    explicit CaliAlgo(const CorrectionLibrary& library = kCorrectionLibrary,
                      ImageBufferManager& buffers = ImageBufferManager::GetInstance(),
                      AlgoShare& share = AlgoShare::GetInstance());
    ~CaliAlgo();
    CaliAlgo(const CaliAlgo&) = delete;
    CaliAlgo& operator=(const CaliAlgo&) = delete;

    void SetStreamingStatus(bool streaming);

    // Keeps a copy of the calibration block. Refused (-1, the earlier copy stays): null data, a
    // block whose own length field is 0 or larger than `size`, or no memory for the copy. The
    // handle in force keeps the block it was built from until the next configuration.
    int32_t setCaliData(const uint8_t* data, uint32_t size);

    // Full configuration: fixed parameters and a new handle, then the dynamic parameters (at once,
    // or at the next step while streaming). STATUS_GENERIC_ERROR when either part failed;
    // refusal() then names the library call that refused and its word (none when the stage itself
    // refused a geometry or calibration block, with its own error line).
    Status ConfigParams(TofConfig cfg, AlgoCfgParams algo);
    // What refused the last configuration; no call when nothing did.
    ConfigRefusal refusal();
    Status ConfigInitalParams(const TofConfig& cfg, const AlgoCfgParams& algo);
    Status ConfigDynamicParams(const AlgoCfgParams& algo);

    // One correction step; waits for a burst. STATUS_OK also for a wake-up entry.
    Status ProcCaliAlgo();

    // Maps a burst's sub-frames and embedded rows into `in` for the configured use case.
    // STATUS_UNAVAILABLE, with every input slot null, for an unsupported mode, a frame without raw
    // frames, or sub-frames that would lie outside the frame's raw slot.
    Status fillInputBuffers(CORR_INDATAS* in, const ImageBuffer& frame) const;

    // Phase width, sub-frame height (with its add-info lines) and the add-info line count of a
    // region; width and height 0 (and 0 lines) for a region the check refuses.
    static uint16_t CalcSinglePhaseResolution(const ROI& roi, BinningMode binning, uint16_t& width,
                                              uint16_t& height);
    static uint32_t CalcAddInfoLines(uint32_t width, uint32_t height);
    static int32_t CheckRoiBinning(const ROI& roi, BinningMode binning);
    static uint32_t CalcFrameSize(FrameResolution resolution, uint32_t pixelFormat) {
        return ImageBufferManager::CalcFrameSize(resolution, pixelFormat);
    }

    // Writes proposed integration times (microseconds) into `cfg`, by the frame work mode of the
    // stage's stored configuration.
    void updateAEIntTime(const uint16_t* times, uint32_t count, TofConfig& cfg) const;

    // Read-outs and calibration utilities.
    void* getOpenCLBuf() const;
    Status getCurrIntTime(uint16_t* dest, uint8_t count);
    int readNvm(const char* path, uint32_t offset, uint32_t length, uint8_t* dest) const;
    int readFromEeprom(char* dest) const;  // dest holds kCaliBufferBytes
    int loadBinFile(char** buffer);

    // Configured state; read while no step or reconfiguration runs.
    bool initialized() const { return initialized_; }
    uint16_t outWidth() const { return outWidth_; }
    uint16_t outHeight() const { return outHeight_; }
    uint32_t usecaseId() const { return usecaseId_; }
    uint32_t depthPhaseNum() const { return depthPhaseNum_; }
    DepthParam depthParam() const { return depthParam_; }

private:
    Status ConfigInitalLocked(const TofConfig& cfg, const AlgoCfgParams& algo);
    Status ConfigDynamicLocked(const AlgoCfgParams& algo);
    Status Step(ImageBuffer& raw);
    // Marks `frame` failed with `status` and pushes it; returns `status`.
    Status PushFailed(ImageBuffer& frame, const ImageBuffer& source, Status status);
    bool FillSlots(CORR_INDATAS* in, const ImageBuffer& frame, uint32_t frameIdx, uint32_t firstSub,
                   uint32_t firstSlot, uint32_t endSlot) const;
    bool OutputSlotsFit(const ImageBuffer& frame) const;
    // True when the frame's point-cloud slot holds a point cloud of the configured type. Nothing
    // reads the point cloud: one that does not fit is not requested (said once per handle), and
    // the frame goes on without it.
    bool PointCloudFits(const ImageBuffer& frame);
    uint32_t FillUseCase(uint32_t workMode, uint32_t subWorkMode) const;
    void ReleaseHandle();
    // Warns when the set of correction modules a frame goes without (their abnormal bits)
    // changes, naming them; a frame of the same set says nothing.
    void NoteModulesWithout(unsigned int abnormal);

    const CorrectionLibrary& lib_;
    ImageBufferManager& buffers_;
    AlgoShare& share_;

    std::mutex stepMutex_;  // one step body or one reconfiguration at a time
    bool initialized_ = false;
    bool enableAE_ = false;
    bool isStreaming_ = false;
    bool needUpdateDynParams_ = false;
    // The latest calibration copy, and the one the handle in force was built from.
    std::shared_ptr<const std::vector<char>> caliData_;
    std::shared_ptr<const std::vector<char>> handleCali_;
    uint32_t depthPhaseNum_ = 0;
    uint32_t workMode_ = 0;
    DepthParam depthParam_{};
    void* corrHandle_ = nullptr;
    void* openclBuf_ = nullptr;
    AlgoCfgParams algoCfg_{};
    TofConfig tofConfig_{};
    uint16_t outWidth_ = 0;
    uint16_t outHeight_ = 0;
    uint32_t subWorkMode_ = 0;
    uint32_t usecaseId_ = 0;
    int32_t pointCloudType_ = 0;
    const uint32_t enableCorrFlag_ = kCorrOutputMask;
    char binFileName_[kCaliBinFileNameBytes] = {};
    std::mutex aeMutex_;  // guards aeIntTime_
    uint16_t aeIntTime_[6] = {};
    bool caliFromUser_ = false;
    unsigned int modulesWithout_ = 0;  // abnormal module bits of the last step
    bool pointCloudDropped_ = false;   // the last step requested no point cloud
    ConfigRefusal refusal_;            // of the last configuration
};

}  // namespace QoSdk
