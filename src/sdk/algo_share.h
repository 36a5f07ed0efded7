// The per-frame depth parameters, and the mailbox through which the correction worker hands them
// to the post-processing worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace QoSdk {

// 56 bytes, little-endian; also the trailer written behind the depth pixels of a frame.
struct DepthParam {
    float modFreqMHZ[4];         // frequencies in use, in order; unused entries 0
    uint32_t outDepthValueType;  // 0: radial distance, 1: Z coordinate
    float unitOfDepth;           // millimetres per depth count as the correction library reports it
    float lens[5];               // fx, fy, cx, cy, zoom
    uint32_t reserved;           // 0
    uint64_t timestamp;          // capture time of the burst in milliseconds
};
static_assert(sizeof(DepthParam) == 56);
static_assert(offsetof(DepthParam, outDepthValueType) == 16 && offsetof(DepthParam, unitOfDepth) == 20 &&
              offsetof(DepthParam, lens) == 24 && offsetof(DepthParam, reserved) == 44 &&
              offsetof(DepthParam, timestamp) == 48);

inline constexpr uint32_t kDepthParamBytes = sizeof(DepthParam);

class AlgoShare {
public:
    // The process-wide mailbox, created on first use and never destroyed.
    static AlgoShare& GetInstance();

    AlgoShare() = default;
    AlgoShare(const AlgoShare&) = delete;
    AlgoShare& operator=(const AlgoShare&) = delete;

    // 3 when all 56 bytes equal the stored record (nothing stored); otherwise stores it and 0.
    int32_t SetDepthParam(DepthParam param);
    // Copies the stored record out (all zero before the first SetDepthParam); 0.
    int32_t GetDepthParam(DepthParam& param);

    int32_t SetOpenclBuf(void* buffer);
    void* GetOpenclBuf();

private:
    std::mutex mutex_;  // makes each copy of depthParam_ whole
    DepthParam depthParam_{};
    void* openclBuf_ = nullptr;
};

}  // namespace QoSdk
