#include "base/depth_utils.h"

#include <algorithm>
#include <cmath>


#include "base/simd128.h"
#include "base/team_size.h"
#include "base/lanes.h"

namespace NAMESPACE_CORR {
namespace {

using qo::lanes::Sweep;

// One element per step / eight (or four) per step, same contract.
struct Int2UsScalar {
    static constexpr int kLanes = 1;
    uint16_t* dst;
    const int* src;
    void operator()(int i) const { dst[i] = static_cast<uint16_t>(src[i]); }
};
struct Int2UsVector {
    static constexpr int kLanes = 8;
    uint16_t* dst;
    const int* src;
    void operator()(int i) const {
        // Each lane's low 16 bits, sign-extended, are in range of the signed saturating pack,
        // which then keeps them as they are: the low 16 bits survive, as in the one-lane cast.
        const cv::v_int32x4 a = (cv::v_load(src + i) << 16) >> 16;
        const cv::v_int32x4 b = (cv::v_load(src + i + 4) << 16) >> 16;
        cv::v_store(dst + i, cv::v_reinterpret_as_u16(cv::v_pack(a, b)));
    }
};

struct Us2IntScalar {
    static constexpr int kLanes = 1;
    int* dst;
    const uint16_t* src;
    void operator()(int i) const { dst[i] = src[i]; }
};
struct Us2IntVector {
    static constexpr int kLanes = 4;
    int* dst;
    const uint16_t* src;
    void operator()(int i) const { cv::v_store(dst + i, cv::v_reinterpret_as_s32(cv::v_load_expand(src + i))); }
};

// Subtraction wraps modulo 2^32 in both forms (never signed overflow).
struct OffsetScalar {
    static constexpr int kLanes = 1;
    int* depth;
    int offset;
    void operator()(int i) const {
        depth[i] = static_cast<int>(static_cast<uint32_t>(depth[i]) - static_cast<uint32_t>(offset));
    }
};
struct OffsetVector {
    static constexpr int kLanes = 4;
    int* depth;
    int offset;
    void operator()(int i) const { cv::v_store(depth + i, cv::v_load(depth + i) - cv::v_setall_s32(offset)); }
};

}  // namespace

namespace detail {

void ConvertDepthUS2INT(const uint16_t* pusDepth, int* piDepth, int iLen, int iTeam) {
    if (pusDepth == nullptr || piDepth == nullptr || iLen < 1) return;
    qo::lanes::ForBlocksThenTail<Us2IntVector::kLanes>(iLen, iTeam, qo::lanes::LanePath::kVector,
                                                       Us2IntVector{piDepth, pusDepth}, Us2IntScalar{piDepth, pusDepth});
}

void ConvertDepthINT2US(uint16_t* pusDepth, const int* piDepth, int iLen, int iTeam) {
    if (pusDepth == nullptr || piDepth == nullptr || iLen < 1) return;
    qo::lanes::ForBlocksThenTail<Int2UsVector::kLanes>(iLen, iTeam, qo::lanes::LanePath::kVector,
                                                       Int2UsVector{pusDepth, piDepth}, Int2UsScalar{pusDepth, piDepth});
}

}  // namespace detail

void CRR_ConvertDepth_US2INT(const uint16_t* pusDepth, int* piDepth, int iLen) {
    detail::ConvertDepthUS2INT(pusDepth, piDepth, iLen, qo::TeamSize());
}

void CRR_ConvertFusionDepth_INT2US(uint16_t* pusDepth, const int* piDepth, int iLen) {
    detail::ConvertDepthINT2US(pusDepth, piDepth, iLen, qo::TeamSize());
}

void CRR_ConvertAndLimitDepth_INT2US_SF(uint16_t* pusDepth, int* piDepth, int iLen, FLAG_PIXEL* pucFlag) {
    if (pusDepth == nullptr || piDepth == nullptr || iLen < 1) return;
    for (int i = 0; i < iLen; ++i) {
        const int r = piDepth[i] % kDepthStepsPerCycle;
        piDepth[i] = r >= 0 ? r : kDepthStepsPerCycle;
        pusDepth[i] = static_cast<uint16_t>(piDepth[i]);
        if (pucFlag != nullptr) pucFlag[i].ucIsCorrNegative = 0;
    }
}

void CRR_LimitDepthValue_32I(int* piDepth, int iLen, FLAG_PIXEL* pucFlag) {
    if (piDepth == nullptr || iLen < 1) return;
    for (int i = 0; i < iLen; ++i) {
        const int d = piDepth[i];
        if (d >= 0) continue;
        // -d as unsigned also covers INT_MIN; the sum is formed modulo 2^32 and lands in 1..30000.
        const uint32_t k = (0u - static_cast<uint32_t>(d)) / kDepthStepsPerCycle + 1u;
        piDepth[i] = static_cast<int>(static_cast<uint32_t>(d) + k * static_cast<uint32_t>(kDepthStepsPerCycle));
        // The cycle count lives in flag bits 3 and 4 only. Counts above 3 (several metres of
        // negative offset) are held at 3: shifted further they would land on the fusion-fail,
        // fly-pixel and abnormal-depth bits, which later steps read as their own marks.
        if (pucFlag != nullptr) pucFlag[i].ucFlagValue |= static_cast<uint8_t>(std::min(k, 3u) * 8u);
    }
}

void CRR_CorrectDepth_ManualOffset(int* piDepth, int iLen, short sOffsetMM, float fThisUnitOfDepthMM) {
    if (piDepth == nullptr || iLen < 1) return;
    const float steps = 0.5f + static_cast<float>(sOffsetMM) / fThisUnitOfDepthMM;
    // A zero or broken unit gives no step count; converting it would be undefined.
    if (!std::isfinite(steps) || std::fabs(steps) >= 2147483648.0f) return;
    const int offset = static_cast<int>(steps);
    const int i = Sweep(0, iLen, OffsetVector{piDepth, offset});
    Sweep(i, iLen, OffsetScalar{piDepth, offset});
}

}  // namespace NAMESPACE_CORR
