// The exported functions of the runtime. Each one checks its handle, then runs the handle's
// method through SdkCall, the one boundary: nothing thrown crosses it, a call that arrives
// while the handle is being destroyed fails at once, and so does a call in a forked child on a
// handle it inherited (the pipeline's threads stayed in the parent) and a call on a handle
// whose pipeline another handle's destroy shut.
#include "qo_sdk.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "logger.h"
#include "sdk_handle.h"

namespace {

// Handles a forked child inherited and destroyed: their workers and the locks those held are
// the parent's, so they are left as they are, never freed, and stay reachable from here.
struct LeftHandle {
    QoSDKWrapper* handle;
    LeftHandle* next;
};
std::atomic<LeftHandle*> leftHandles{nullptr};

void LeaveInherited(QoSDKWrapper* handle) noexcept {
    auto* left = new (std::nothrow) LeftHandle{handle, leftHandles.load()};
    if (left == nullptr) return;  // the handle stays, unreachable: a leak, never a crash
    while (!leftHandles.compare_exchange_weak(left->next, left)) {
    }
}

template <typename R, typename Body>
R SdkCall(QoSDKWrapper* handle, R onFailure, Body&& body) noexcept {
    if (handle == nullptr) return onFailure;
    try {
        if (handle->InheritedAcrossFork()) {
            QO_LOG_ERROR("call refused: this process was forked from process {}, which runs the handle's pipeline",
                         handle->process());
            return onFailure;
        }
        // Another handle's destroy shut the pipeline: the stages it leaves serve the next one.
        if (handle->PipelineGone()) {
            QO_LOG_ERROR("call refused: the handle's pipeline was shut down (QoSDKDestroy)");
            return onFailure;
        }
        QoSDKWrapper::CallScope scope(*handle);
        if (!scope) return onFailure;
        return body(*handle);
    } catch (const std::exception& e) {
        QO_LOG_ERROR("call failed: {}", e.what());
    } catch (...) {
        QO_LOG_ERROR("call failed");
    }
    return onFailure;
}

}  // namespace

extern "C" {

QO_API bool QoSDKCreate(QoSDKWrapper** handle) {
    if (handle == nullptr) return false;
    try {
        // The OpenMP runtime and the workers of a pipeline that ran before the fork do not come
        // along into the child; a pipeline built there could wait for them for ever, and a part
        // a thread of the parent was building at the fork is never finished here: the refusal
        // touches nothing but the claim (and the logger, only when it was whole at the fork).
        if (const pid_t parent = QoSdk::algoCommon::ClaimRuntime(); parent != 0) {
            QO_LOG_ERROR_IF_BUILT("QoSDKCreate refused: this process was forked from process {}, which had begun "
                                  "making a handle; the runtime works only in that process",
                                  parent);
            return false;
        }
        auto created = std::make_unique<QoSDKWrapper>();
        Logger::GetInstance().SetLogLevel("off", true);
        *handle = created.release();
        return true;
    } catch (...) {
        return false;
    }
}

QO_API void QoSDKDestroy(QoSDKWrapper** handle) {
    if (handle == nullptr || *handle == nullptr) return;
    QoSDKWrapper* h = *handle;
    *handle = nullptr;
    if (h->InheritedAcrossFork()) {
        QO_LOG_INFO("handle of process {} left as it is: this process was forked from it", h->process());
        LeaveInherited(h);
        return;
    }
    try {
        h->Shutdown();
    } catch (...) {
        QO_LOG_ERROR("shutdown failed");
    }
    delete h;
}

QO_API bool QoSDKInit(QoSDKWrapper* handle, int32_t width, int32_t height) {
    return SdkCall(handle, false, [&](QoSDKWrapper& h) { return h.init(width, height); });
}

QO_API bool QoSDKSetCaliData(QoSDKWrapper* handle, const uint8_t* data, uint32_t size) {
    return SdkCall(handle, false, [&](QoSDKWrapper& h) { return h.setCaliData(data, size); });
}

QO_API bool QoSDKSetConfig(QoSDKWrapper* handle, const char* path) {
    return SdkCall(handle, false, [&](QoSDKWrapper& h) { return h.setConfig(path); });
}

QO_API bool QoSDKStart(QoSDKWrapper* handle) {
    return SdkCall(handle, false, [](QoSDKWrapper& h) { return h.start(); });
}

QO_API void QoSDKSetSingleFreq(QoSDKWrapper* handle, bool single) {
    SdkCall(handle, 0, [&](QoSDKWrapper& h) {
        h.setSingleFreq(single);
        return 0;
    });
}

QO_API bool QoSDKIsSingleFreq(QoSDKWrapper* handle) {
    return SdkCall(handle, false, [](QoSDKWrapper& h) { return h.isSingleFreq(); });
}

QO_API bool QoSDKSetDeFlyPixel(QoSDKWrapper* handle, int32_t level) {
    return SdkCall(handle, false, [&](QoSDKWrapper& h) { return h.setDeFlyPixel(level); });
}

QO_API int32_t QoSDKGetDeFlyPixel(QoSDKWrapper* handle) {
    return SdkCall(handle, int32_t{-1}, [](QoSDKWrapper& h) { return h.getDeFlyPixel(); });
}

QO_API bool QoSDKGetPhaseImage(QoSDKWrapper* handle, const uint16_t* raw, float* depth, float* amplitude,
                               float* confidence) {
    return SdkCall(handle, false,
                   [&](QoSDKWrapper& h) { return h.getPhaseImage(raw, depth, amplitude, confidence); });
}

QO_API bool QoSDKGetIntrinsic(QoSDKWrapper* handle, float* intrinsics) {
    return SdkCall(handle, false, [&](QoSDKWrapper& h) { return h.getIntrinsic(intrinsics); });
}

QO_API void QoSDKSetLogLevel(const char* level, bool console) {
    try {
        QoSDKWrapper::setLogLevel(level, console);
    } catch (...) {
        std::fputs("QoSDKSetLogLevel: the log level could not be set\n", stderr);
    }
}

QO_API bool QoSDKConvertEndian(uint16_t* data, int32_t numPhases, int32_t imageWidth, int32_t imageHeight,
                               int32_t addInfoLines) {
    try {
        return QoSDKWrapper::convert_endian(data, numPhases, imageWidth, imageHeight, addInfoLines);
    } catch (...) {
        return false;
    }
}

}  // extern "C"
