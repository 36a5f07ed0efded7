// The handle behind the exported QoSDK functions. It holds the frame entry (and through it the
// pipeline owner), the caller's frame size, work mode and algorithm settings, and the depth
// parameters of the last frame it returned.
//
// Threads: configuration calls (init, setCaliData, setConfig, start, setDeFlyPixel) take the
// handle's configuration lock; getPhaseImage holds the pipeline's frame lock for its frame; the
// work mode and the fly-pixel level are atomics, and the last frame's depth parameters are copied
// whole under a lock of their own, so the queries may run on any thread.
// Shutdown may come from another thread while getPhaseImage waits: it stops the pipeline (which
// wakes the waiter) and then waits until every call inside the handle has left (CallScope).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "algo_share.h"
#include "frame_entry.h"
#include "runtime_records.h"

namespace QoSdk {

// Raw burst geometry: (height + 1) x width samples per sub-frame, 5 sub-frames per raw frame.
inline constexpr uint32_t kSubFramesPerRawFrame = 5;
inline constexpr uint32_t kRawFramesDual = 2;

// Highest fly-pixel and outlier removal level.
inline constexpr uint32_t kMaxDeFlyPixelLevel = 5;

}  // namespace QoSdk

class QoSDKWrapper {
public:
    // Over the process-wide pipeline, or over the given owner.
    QoSDKWrapper();
    explicit QoSDKWrapper(std::shared_ptr<QoSdk::algoCommon> owner);
    ~QoSDKWrapper();
    QoSDKWrapper(const QoSDKWrapper&) = delete;
    QoSDKWrapper& operator=(const QoSDKWrapper&) = delete;

    bool init(int32_t width, int32_t height);
    bool setCaliData(const uint8_t* data, uint32_t size);
    bool setConfig(const char* path);
    bool start();
    void setSingleFreq(bool single);
    bool isSingleFreq() const;
    bool setDeFlyPixel(int32_t level);
    int32_t getDeFlyPixel() const;
    bool getPhaseImage(const uint16_t* raw, float* depth, float* amplitude, float* confidence);
    bool getIntrinsic(float* intrinsics) const;
    static void setLogLevel(const char* level, bool console);
    static bool convert_endian(uint16_t* data, int32_t numPhases, int32_t imageWidth, int32_t imageHeight,
                               int32_t addInfoLines);

    // Raw burst size in 16-bit samples for the current work mode.
    uint32_t getRawSize() const;
    // "<step>: <status text>" to the error callback.
    void err(int32_t status, const char* step) const;

    // Stops the pipeline and waits until every call inside the handle has left; calls that
    // arrive later fail at once. Run by QoSDKDestroy before the handle is freed.
    void Shutdown();

    // True in a process forked from the one that made the handle's pipeline (process()).
    bool InheritedAcrossFork() const { return entry.owner().InheritedAcrossFork(); }
    pid_t process() const { return entry.owner().process(); }
    // True once the handle's pipeline was shut down (by this handle's destroy or another's).
    bool PipelineGone() const { return entry.owner().cleared(); }

    // Counts a call inside the handle; false (nothing counted) once shutdown has begun.
    class CallScope {
    public:
        explicit CallScope(QoSDKWrapper& handle);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        QoSDKWrapper& handle_;
        bool entered_;
    };

    // Where the plain error texts go; the default discards them. Not part of the exported
    // interface: tests and embedding code use it.
    void SetErrorCallback(std::function<void(const char*)> callback) { error = std::move(callback); }
    QoSdk::DepthParam lastDepthParam() const;

private:
    QoSdk::WorkModeConfig workMode() const;
    // Reports a failure a worker kept since the last call; true when there was one.
    bool ReportWorkerError();
    // Runs the configuration with the current settings; STATUS_OK or the failure (reported).
    QoSdk::Status Configure(const char* step);

    QoSdk::algoWrapper entry;  // destroyed last: its destructor stops the pipeline
    QoSdk::FrameProfile profile{};
    std::atomic<uint32_t> workModeType_;     // workMode of the chosen pair
    std::atomic<uint32_t> subWorkModeType_;  // subWorkMode of the chosen pair
    QoSdk::AlgoParamsCfgByUser userParams{};
    std::atomic<int32_t> rdoLevel_{0};  // mirrors userParams.eRDOLvl for the queries
    uint32_t retryCount = 10;
    uint32_t width = 0;
    uint32_t height = 0;
    // Written by getPhaseImage, read by the queries on any thread. Held for a copy only, never
    // across a frame: a reader never keeps a frame waiting, and sees one frame's record whole.
    mutable std::mutex depthParamMutex_;
    QoSdk::DepthParam depthParam{};
    std::string configPath;
    std::function<void(const char*)> error = [](const char*) {};

    std::mutex configMutex_;
    std::mutex callsMutex_;
    std::condition_variable callsDone_;
    int32_t activeCalls_ = 0;
    bool shuttingDown_ = false;
};
