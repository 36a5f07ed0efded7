#include "sdk_handle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "base/postproc_defaults.h"
#include "config_records.h"
#include "exit_planes.h"
#include "logger.h"

using namespace QoSdk;

namespace {

// Pause between two tries of the frame exit after a wake-up that carried no result.
constexpr auto kRetryPause = std::chrono::milliseconds(10);

// Bytes of the embedded-data record packed by the endian conversion.
constexpr uint32_t kEmbeddedRecordBytes = 116;

constexpr uint64_t RoundUp128(uint64_t bytes) { return (bytes + 127) / 128 * 128; }

}  // namespace

QoSDKWrapper::QoSDKWrapper() : QoSDKWrapper(algoCommon::Acquire()) {}

QoSDKWrapper::QoSDKWrapper(std::shared_ptr<algoCommon> owner)
    : entry(std::move(owner)),
      workModeType_(kDualFreqWorkMode.workMode),
      subWorkModeType_(kDualFreqWorkMode.subWorkMode) {}

QoSDKWrapper::~QoSDKWrapper() = default;

QoSDKWrapper::CallScope::CallScope(QoSDKWrapper& handle) : handle_(handle) {
    std::lock_guard lock(handle_.callsMutex_);
    entered_ = !handle_.shuttingDown_;
    if (entered_) ++handle_.activeCalls_;
}

QoSDKWrapper::CallScope::~CallScope() {
    if (!entered_) return;
    std::lock_guard lock(handle_.callsMutex_);
    if (--handle_.activeCalls_ == 0) handle_.callsDone_.notify_all();
}

void QoSDKWrapper::Shutdown() {
    {
        std::lock_guard lock(callsMutex_);
        shuttingDown_ = true;
    }
    // Clearing closes the queues, which wakes a call waiting for its frame; configuration calls
    // end on their own.
    entry.owner().clear();
    std::unique_lock lock(callsMutex_);
    callsDone_.wait(lock, [&] { return activeCalls_ == 0; });
}

WorkModeConfig QoSDKWrapper::workMode() const { return {workModeType_.load(), subWorkModeType_.load()}; }

uint32_t QoSDKWrapper::getRawSize() const {
    const uint32_t frames = workMode().subWorkMode == kSingleFreqWorkMode.subWorkMode ? 1 : kRawFramesDual;
    return (height + 1) * width * kSubFramesPerRawFrame * frames;
}

void QoSDKWrapper::err(int32_t status, const char* step) const {
    if (!error) return;
    char text[256];
    std::snprintf(text, sizeof text, "%s: %s", step != nullptr ? step : "", StatusText(status));
    error(text);
}

bool QoSDKWrapper::ReportWorkerError() {
    std::string what;
    if (!entry.owner().TakeWorkerError(&what)) return false;
    const std::string text = "worker failed: " + what;
    error(text.c_str());
    return true;
}

bool QoSDKWrapper::init(int32_t w, int32_t h) {
    std::lock_guard lock(configMutex_);
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    profile = {};
    profile.fps = 60;
    profile.roi = {static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, 0, 1, 1};
    profile.binningMode = 0;
    Status s = entry.SetFrameProfile(&profile);
    if (s != STATUS_OK) {
        err(s, "SetFrameProfile");
        return false;
    }
    s = entry.setWorkMode(workMode());
    if (s != STATUS_OK) {
        err(s, "setWorkMode");
        return false;
    }
    userParams = {};
    userParams.enableAE = 0;
    userParams.eTDenoiseLvl_Depth = 0;
    userParams.eSDenoiseLvl_Depth = qo::kDefaultSDenoiseLevelDepth;
    userParams.eTDenoiseLvl_Gray = 0;
    userParams.eSDenoiseLvl_Gray = 0;
    userParams.eRDOLvl = 3;
    userParams.eDeFlyPixelStyle = 1;
    userParams.ucEnableDeHoles = 0;
    userParams.usValidDistMinMM = 0;
    userParams.usValidDistMaxMM = 4500;
    userParams.pcConfigDir = "";  // an earlier directory is forgotten
    rdoLevel_ = static_cast<int32_t>(userParams.eRDOLvl);
    return true;
}

bool QoSDKWrapper::setCaliData(const uint8_t* data, uint32_t size) {
    std::lock_guard lock(configMutex_);
    return entry.setCaliData(data, size) == STATUS_OK;
}

bool QoSDKWrapper::setConfig(const char* path) {
    if (path == nullptr) return true;
    std::lock_guard lock(configMutex_);
    configPath = path;
    userParams.pcConfigDir = configPath.c_str();
    return true;
}

Status QoSDKWrapper::Configure(const char* step) {
    const Status s = entry.configAlg(&userParams);
    if (s != STATUS_OK) err(s, step);
    return s;
}

bool QoSDKWrapper::start() {
    std::lock_guard lock(configMutex_);
    ReportWorkerError();  // a failure of the previous run is told, and the start goes on
    if (Configure("configAlg") != STATUS_OK) return false;
    const Status s = entry.startAlg();
    if (s != STATUS_OK) {
        err(s, "startAlg");
        return false;
    }
    return true;
}

void QoSDKWrapper::setSingleFreq(bool single) {
    const WorkModeConfig m = single ? kSingleFreqWorkMode : kDualFreqWorkMode;
    workModeType_ = m.workMode;
    subWorkModeType_ = m.subWorkMode;
}

bool QoSDKWrapper::isSingleFreq() const { return workMode().subWorkMode == kSingleFreqWorkMode.subWorkMode; }

bool QoSDKWrapper::setDeFlyPixel(int32_t level) {
    if (static_cast<uint32_t>(level) > kMaxDeFlyPixelLevel) {
        error("Invalid level!");
        return false;
    }
    std::lock_guard lock(configMutex_);
    userParams.eRDOLvl = static_cast<uint32_t>(level);
    rdoLevel_ = level;
    return Configure("configAlg") == STATUS_OK;
}

int32_t QoSDKWrapper::getDeFlyPixel() const { return rdoLevel_.load(); }

bool QoSDKWrapper::getPhaseImage(const uint16_t* raw, float* depth, float* amplitude, float* confidence) {
    if (raw == nullptr || depth == nullptr || amplitude == nullptr || confidence == nullptr) {
        error("Invalid Data!");
        return false;
    }
    if (ReportWorkerError()) return false;
    const auto frameLock = entry.FrameLock();
    // The burst must have the geometry the handle was initialised with, and that geometry must
    // be the capture buffer's (checked by the frame entry): sub-frames of width x (height + 1).
    const WorkModeConfig mode = workMode();
    const uint32_t frames = mode.subWorkMode == kSingleFreqWorkMode.subWorkMode ? 1 : kRawFramesDual;
    const uint64_t rows = uint64_t{height + 1} * kSubFramesPerRawFrame * frames;
    const uint64_t pixels = uint64_t{width} * height;
    // The post-processing stage writes the float planes in its last pass over the frame; they
    // are taken back before this call returns, whichever way it returns (the guard for a throw).
    const FloatPlanes floats{depth, amplitude, confidence};
    struct CloseOnThrow {
        algoWrapper& entry;
        ~CloseOnThrow() {
            if (std::uncaught_exceptions() > 0) entry.CloseFloatExit();
        }
    } const closeOnThrow{entry};
    std::optional<ImageBuffer> result;
    Status failed = entry.processFrame(raw, width, static_cast<uint32_t>(rows), &floats, pixels);
    const bool entered = failed == STATUS_OK;
    if (entered) {
        for (uint32_t i = 0; i < retryCount && !result && failed == STATUS_OK; ++i) {
            failed = entry.TakeResult(&result);
            if (failed == STATUS_OK && !result) std::this_thread::sleep_for(kRetryPause);
        }
    }
    // Planes the stage wrote deliver the frame, whatever else this call saw: a shutdown may have
    // woken it, or refused the result's push, after the pass that wrote them.
    if (const std::optional<DepthParam> written = entry.CloseFloatExit()) {
        const std::lock_guard lock(depthParamMutex_);
        depthParam = *written;
        entry.ReadyNextAlgo();
        return true;
    }
    if (failed != STATUS_OK) {
        err(failed, entered ? "GetAlgoData" : "processFrame");
        if (entered) ReportWorkerError();
        return false;
    }
    if (!result) return false;
    // The result is read straight from the post-processing output: nothing else reads it before
    // the next burst, which this caller's frame lock holds back.
    const OutputImage* depthImg = &result->depth;
    const OutputImage* ampImg = &result->amp;
    const OutputImage* confImg = &result->confidence;

    // Each image must hold this handle's frame (the depth one also its trailer) and no more than
    // the frame buffers give a frame of this size.
    const uint64_t n = uint64_t{height + 1} * width;
    const bool fits = depthImg->data != nullptr &&
                      ampImg->data != nullptr && confImg->data != nullptr &&
                      depthImg->size >= pixels * 2 + kDepthParamBytes && depthImg->size <= RoundUp128(2 * n) &&
                      ampImg->size >= pixels * 2 && ampImg->size <= RoundUp128(2 * pixels) &&
                      confImg->size >= pixels && confImg->size <= RoundUp128(RoundUp128(2 * pixels) / 2);
    if (!fits) {
        error("Invalid Result!");
        entry.ReadyNextAlgo();
        return false;
    }
    WidenToFloat(reinterpret_cast<const uint16_t*>(depthImg->data), depth, pixels);
    WidenToFloat(reinterpret_cast<const uint16_t*>(ampImg->data), amplitude, pixels);
    WidenToFloat(confImg->data, confidence, pixels);
    {
        const std::lock_guard lock(depthParamMutex_);
        std::memcpy(&depthParam, depthImg->data + pixels * 2, sizeof depthParam);
    }
    entry.ReadyNextAlgo();
    return true;
}

bool QoSDKWrapper::getIntrinsic(float* intrinsics) const {
    if (intrinsics == nullptr) return false;
    const DepthParam last = lastDepthParam();
    std::memcpy(intrinsics, last.lens, 4 * sizeof(float));
    return true;
}

DepthParam QoSDKWrapper::lastDepthParam() const {
    const std::lock_guard lock(depthParamMutex_);
    return depthParam;
}

void QoSDKWrapper::setLogLevel(const char* level, bool console) {
    if (level == nullptr) return;
    Logger::GetInstance().SetLogLevel(level, console);
}

bool QoSDKWrapper::convert_endian(uint16_t* data, int32_t numPhases, int32_t imageWidth, int32_t imageHeight,
                                  int32_t addInfoLines) {
    if (data == nullptr || numPhases < 1 || imageWidth < 1 || imageHeight < numPhases || addInfoLines < 0) {
        QO_LOG_ERROR("ConvertDataEndian refused: {} sub-frames of {}x{} samples", numPhases, imageWidth, imageHeight);
        return false;
    }
    const uint64_t w = static_cast<uint64_t>(imageWidth);
    const uint64_t phaseH = static_cast<uint64_t>(imageHeight) / static_cast<uint64_t>(numPhases);
    const uint64_t lines = static_cast<uint64_t>(addInfoLines);
    if (lines > phaseH || (lines > 0 && lines * w < kEmbeddedRecordBytes)) {
        QO_LOG_ERROR("ConvertDataEndian refused: {} embedded rows of {} samples in sub-frames of {} rows", lines, w,
                     phaseH);
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    QO_LOG_DEBUG("ConvertDataEndian imageWidth:{}, imageHeight:{}, numPhases:{}, addInfoLines:{},phaseH:{}",
                 imageWidth, imageHeight, numPhases, addInfoLines, phaseH);
    const uint64_t samples = w * static_cast<uint64_t>(imageHeight);
    for (uint64_t i = 0; i < samples; ++i) {
        const uint16_t v = data[i];
        data[i] = static_cast<uint16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)) >> 4);
    }
    if (lines > 0) {
        for (uint64_t p = 0; p < static_cast<uint64_t>(numPhases); ++p) {
            const uint64_t s = (phaseH - lines) * w + p * phaseH * w;
            auto* row = reinterpret_cast<uint8_t*>(data + s);
            // Byte k lies in sample k / 2 <= k: going upwards, no sample is overwritten before it is read.
            for (uint64_t k = 0; k < kEmbeddedRecordBytes; ++k) row[k] = static_cast<uint8_t>(data[s + k] & 0xFF);
        }
    }
    QO_LOG_DEBUG("---------- Covert Data cost:{}ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                     .count());
    return true;
}
