#include "algo_share.h"

#include <cstring>

namespace QoSdk {

AlgoShare& AlgoShare::GetInstance() {
    // Never destroyed: a worker may still read it while the process exits (see ImageBufferManager).
    static AlgoShare& instance = *new AlgoShare;
    return instance;
}

int32_t AlgoShare::SetDepthParam(DepthParam param) {
    std::lock_guard lock(mutex_);
    if (std::memcmp(&param, &depthParam_, sizeof param) == 0) return 3;
    depthParam_ = param;
    return 0;
}

int32_t AlgoShare::GetDepthParam(DepthParam& param) {
    std::lock_guard lock(mutex_);
    param = depthParam_;
    return 0;
}

int32_t AlgoShare::SetOpenclBuf(void* buffer) {
    std::lock_guard lock(mutex_);
    openclBuf_ = buffer;
    return 0;
}

void* AlgoShare::GetOpenclBuf() {
    std::lock_guard lock(mutex_);
    return openclBuf_;
}

}  // namespace QoSdk
