#include "pp_confidence.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/lanes.h"
#include "base/simd128.h"
#include "imgproc/lane_arithmetic.h"
#include "imgproc_calls.h"
#include "local_base.h"
#include "module_blocks.h"
#include "module_log.h"
#include "pp_texts.h"

namespace NAMESPACE_PP {

namespace {

constexpr int kSampleStep = 4;        // histograms count every 4th pixel of the flat image
constexpr uint8_t kMaskPlain = 0x64;  // mask, fusion fail, fly pixel
constexpr uint8_t kMaskStyle = 0x74;  // also the middling fly-pixel class
constexpr uint8_t kInitThreshold = 51;

// Static bands over the team; a team of one runs them inline.
template <class Body>
void ForPixels(int len, int team, Body&& body) {
    qo::lanes::ForEach(len, team, body, 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

void* CC_AllocateFixGlbBuffers() {
    return PP_NewModuleBlock<CC_GLB_BUFFERS, CC_GLBVAR>();
}

void CC_InitGlbVars(void* block) {
    auto* b = static_cast<CC_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    CC_GLBVAR& v = *b->pstGlbVars;
    v = CC_GLBVAR{};
    v.bEnableInitOnce = 1;
    v.ucThRepairLowConfidence = kInitThreshold;
    v.iCoefFilterNum = kCcRingLen;
    v.iCoefBufferEndId = -1;
}

bool CC_AllocateDynGlbBuffers(void* block) {
    auto* b = static_cast<CC_GLB_BUFFERS*>(block);
    if (b == nullptr) return false;
    // Zeroed, so a table is never read uninitialised; a missing one is refused per frame.
    const auto get = [&](auto*& p, std::size_t bytes) {
        return PP_ObtainCounted(p, bytes, b->uiDynBufferBytes);
    };
    bool ok = get(b->pusAmpCoefLUT, sizeof(uint16_t) * kCcAmpLutLen);
    ok = get(b->pusDepthCoefLUT, sizeof(uint16_t) * kCcDepthLutLen) && ok;
    ok = get(b->piAmpHist, sizeof(int32_t) * kCcAmpLutLen) && ok;
    ok = get(b->piDepthHist, sizeof(int32_t) * kCcDepthLutLen) && ok;
    return ok;
}

void CC_ReleaseGlbBuffers(void** pp) {
    if (pp == nullptr || *pp == nullptr) return;
    auto* b = static_cast<CC_GLB_BUFFERS*>(*pp);
    PP_Free(b->pstGlbVars);
    PP_Free(b->pusAmpCoefLUT);
    PP_Free(b->pusDepthCoefLUT);
    PP_Free(b->piAmpHist);
    PP_Free(b->piDepthHist);
    PP_Free(b);
    *pp = nullptr;
}

const Module_Operations kConfidenceModule = {
    .AllocateFixGlbBuffers = CC_AllocateFixGlbBuffers,
    .InitGlbVars = CC_InitGlbVars,
    .AllocateDynGlbBuffers = [](void* block, int, int,
                                GLB_DYN_BUFFERS*) { return CC_AllocateDynGlbBuffers(block); },
    // tables are held for the life of the handle: no per-image release
    .ReleaseGlbBuffers = CC_ReleaseGlbBuffers,
};

void CC_SetDynamicParas(void* block, uint8_t ucEnableDeHoles, uint8_t ucThRepairLowConfidence) {
    auto* b = static_cast<CC_GLB_BUFFERS*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    b->pstGlbVars->bEnableRepairLowConfidence = ucEnableDeHoles;
    b->pstGlbVars->ucThRepairLowConfidence = ucThRepairLowConfidence;
}

bool CC_IsReady(const void* block) {
    const auto* b = static_cast<const CC_GLB_BUFFERS*>(block);
    return b != nullptr && b->pstGlbVars != nullptr && b->pusAmpCoefLUT != nullptr &&
           b->pusDepthCoefLUT != nullptr && b->piAmpHist != nullptr && b->piDepthHist != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scales and tables

int CC_RoundToInt(float v) {
    if (std::isnan(v)) return 0;
    const float r = v > 0.0f ? v + 0.5f : v - 0.5f;
    if (r >= 2147483648.0f) return INT_MAX;
    if (r <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(r);
}

void CC_InitCoefBuffers(CC_GLBVAR* v) {
    if (v == nullptr) return;
    std::fill(std::begin(v->fAmpHistParasBuffer), std::end(v->fAmpHistParasBuffer), 0.0f);
    std::fill(std::begin(v->fDepthHistParasBuffer), std::end(v->fDepthHistParasBuffer), 0.0f);
    v->iCoefBufferCnt = 0;
    v->iCoefBufferEndId = -1;
}

void CC_CalcHistParas(float f, float* skip, float* percent) {
    *skip = static_cast<float>(0.175 * static_cast<double>(f) + 0.012);
    *percent = static_cast<float>(0.5 - 0.125 * static_cast<double>(f));
}

float CC_CalcAmpConfByHist(const int32_t* hist, int iImgLen, int len, float p) {
    const float target = p * static_cast<float>(iImgLen / kSampleStep);
    float sum = 0.0f;
    for (int v = len - 1; v >= 0; --v) {
        sum += static_cast<float>(hist[v]);
        if (sum > target) return static_cast<float>(v);
    }
    return static_cast<float>(len) * p;
}

float CC_CalcDepthConfByHist(const int32_t* hist, int iImgLen, int len, float skip, float p) {
    const float target = (p + skip) * static_cast<float>(iImgLen / kSampleStep);
    float sum = 0.0f;
    for (int v = 0; v < len; ++v) {
        sum += static_cast<float>(hist[v]);
        if (sum > target) return static_cast<float>(v);
    }
    return static_cast<float>(len) * p;
}

void CC_UpdateConfBuffers(CC_GLBVAR* v, float amp, float depth) {
    v->iCoefBufferEndId = (std::max(v->iCoefBufferEndId, -1) + 1) % kCcRingLen;
    v->fAmpHistParasBuffer[v->iCoefBufferEndId] = amp;
    v->fDepthHistParasBuffer[v->iCoefBufferEndId] = depth;
    if (v->iCoefBufferCnt < INT_MAX) ++v->iCoefBufferCnt;
}

void CC_GetFilterConfs(const CC_GLBVAR* v, float* amp, float* depth) {
    const int m = std::clamp(v->iCoefBufferCnt, 1, kCcRingLen);
    float a = 0.0f, d = 0.0f;
    for (int k = 0; k < m; ++k) {
        const int slot = ((v->iCoefBufferEndId - k) % kCcRingLen + kCcRingLen) % kCcRingLen;
        a += v->fAmpHistParasBuffer[slot];
        d += v->fDepthHistParasBuffer[slot];
    }
    *amp = a / static_cast<float>(m);
    *depth = d / static_cast<float>(m);
}

void CC_CalcCoefLUT(float A, float D, int ampLen, uint16_t* ampLut, int depthLen,
                    uint16_t* depthLut) {
    // With A = 0 the quotient of entry 0 is 0/0: its entry is 0, the others 128. With D = 0
    // every depth entry is 20. CC_RoundToInt keeps both free of undefined conversions.
    const float ampStretch = A / 10.0f;
    for (int i = 0; i < ampLen; ++i) {
        const float x = static_cast<float>(-i) / ampStretch + 10.0f;
        const float v = 128.0f / (std::exp(x) * 0.020408154f + 1.0f);
        ampLut[i] = static_cast<uint16_t>(CC_RoundToInt(v));
    }
    // K is positive, infinite or NaN, so the rounded values never rise with d (each rounding
    // step is monotonic): from the first entry at the floor of 20 on, every entry is 20.
    const float K = 25.599998f / (D * D);
    int d = 0;
    for (; d < depthLen; ++d) {
        const float fd = static_cast<float>(d);
        const float v = fd * (-K) * fd + 128.0f;
        const int r = CC_RoundToInt(v);
        depthLut[d] = static_cast<uint16_t>(r > 20 ? std::min(r, 0xFFFF) : 20);
        if (r <= 20) break;
    }
    if (d < depthLen) std::fill(depthLut + d + 1, depthLut + depthLen, uint16_t{20});
}

bool CC_CalcCoefParas(CC_GLB_BUFFERS* b, const CC_INPARAS* in, int iImgLen) {
    if (b == nullptr || b->pstGlbVars == nullptr || in == nullptr || b->piAmpHist == nullptr ||
        b->piDepthHist == nullptr || in->pusDepth == nullptr || in->pucFlag == nullptr ||
        iImgLen < 1 || b->pusAmpCoefLUT == nullptr || b->pusDepthCoefLUT == nullptr) {
        return false;
    }
    CC_GLBVAR& v = *b->pstGlbVars;
    float skip = 0.0f, p = 0.0f;
    CC_CalcHistParas(static_cast<float>(v.ucThRepairLowConfidence) / 255.0f, &skip, &p);

    float A = 0.0f;
    if (in->pusAmp != nullptr) {
        // Four partial histograms in turn, summed after: amplitudes held at the last bin would
        // otherwise chain every count on the one before.
        int32_t part[4][kCcAmpLutLen] = {};
        int i = 0;
        for (; i + 3 * kSampleStep < iImgLen; i += 4 * kSampleStep)
            for (int k = 0; k < 4; ++k) ++part[k][std::min<int>(in->pusAmp[i + k * kSampleStep], kCcAmpLutLen - 1)];
        for (; i < iImgLen; i += kSampleStep) ++part[0][std::min<int>(in->pusAmp[i], kCcAmpLutLen - 1)];
        for (int v = 0; v < kCcAmpLutLen; ++v) b->piAmpHist[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
        A = CC_CalcAmpConfByHist(b->piAmpHist, iImgLen, kCcAmpLutLen, p);
    }
    // The depth histogram holds only zeros between frames (it comes zeroed from the allocation
    // and is cleared here after use), so only the bins up to the largest depth counted are
    // cleared, while they are still in the cache, instead of all 2^16 before the count.
    int32_t* depthHist = b->piDepthHist;
    int top = 0;
    // Samples from the two halves of the image in turn: neighbouring samples often share a bin,
    // and counts of one bin in a row wait on each other.
    const int samples = (iImgLen + kSampleStep - 1) / kSampleStep, half = samples / 2;
    const uint16_t* first = in->pusDepth;
    const uint16_t* second = in->pusDepth + static_cast<std::ptrdiff_t>(half) * kSampleStep;
    for (int k = 0; k < half; ++k) {
        const int d0 = first[k * kSampleStep], d1 = second[k * kSampleStep];
        ++depthHist[d0];
        ++depthHist[d1];
        top = std::max(top, std::max(d0, d1));
    }
    if (samples % 2 != 0) {
        const int d = in->pusDepth[(samples - 1) * kSampleStep];
        ++depthHist[d];
        top = std::max(top, d);
    }
    const float D = CC_CalcDepthConfByHist(depthHist, iImgLen, kCcDepthLutLen, skip, p);
    std::memset(depthHist, 0, sizeof(int32_t) * (static_cast<std::size_t>(top) + 1));

    CC_UpdateConfBuffers(&v, A, D);
    float avgA = 0.0f, avgD = 0.0f;
    CC_GetFilterConfs(&v, &avgA, &avgD);
    CC_CalcCoefLUT(avgA, avgD, kCcAmpLutLen, b->pusAmpCoefLUT, kCcDepthLutLen, b->pusDepthCoefLUT);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Per-pixel confidence

void CC_CalcCoefByDepthAmp(const uint16_t* depth, const uint16_t* amp, uint8_t* conf, int len,
                           const uint16_t* depthLut, const uint16_t* ampLut, int shift, int team) {
    const int S = 1 << shift;
    const int threshold = static_cast<int>(S * 0.8);
    const float F = (1.0f / static_cast<float>(S)) * 255.0f;
    const auto pixel = [&](int i) {
        int c = static_cast<uint16_t>(depthLut[depth[i]] * ampLut[std::min<int>(amp[i], kCcAmpLutLen - 1)]);
        if (c >= threshold) c = S;
        const float v = static_cast<float>(c) * F;
        conf[i] = v > 0.0f ? static_cast<uint8_t>(std::min(static_cast<int>(v + 0.5f), 255)) : 0;
    };
    // Eight pixels a step with the same operations: the 16-bit product wraps as the cast does and
    // a coefficient of 0 gives 0 either way. For 9 <= shift <= 15 the float rule is exactly
    // (c x M + 2^15) >> 16 with M = 255 x 2^(16 - shift) (c x 255 < 2^24, so c x F + 0.5 is
    // exact in float; checked for every 16-bit c), taken from the two halves of the 16-bit
    // product. Other scales, or a threshold past the signed range, stay on one lane.
    // The rule's clamp and its raise to S need no select: a c at or above the threshold becomes
    // S, which gives 255, while below it c x M < 0.8 x 2^16 x 255 keeps r under 255. Every r is
    // at most M <= 32640, so setting its low eight bits where c reaches the threshold and packing
    // with signed-to-unsigned saturation gives 255 there and r elsewhere.
    const int blocks = shift >= 9 && shift <= 15 && threshold <= INT16_MAX ? len / 8 : 0;
    const uint16_t M = static_cast<uint16_t>(255u << (16 - std::clamp(shift, 9, 15)));
    // The table lookups go a chunk at a time through stored indices (see LookUp16).
    constexpr int kChunk = 512;
    const int chunks = (8 * blocks + kChunk - 1) / kChunk;
    ForPixels(chunks, team, [&](int k) {
        using namespace cv;
        const int from = k * kChunk, n = std::min(kChunk, 8 * blocks - from);
        alignas(16) uint16_t dc[kChunk], ac[kChunk];
        for (int j = 0; j < n; j += 8) {
            v_store_aligned(dc + j, v_load(depth + from + j));
            v_store_aligned(ac + j, v_min(v_load(amp + from + j), v_setall_u16(kCcAmpLutLen - 1)));
        }
        qo::lanes::LookUp16(depthLut, dc, n);
        qo::lanes::LookUp16(ampLut, ac, n);
        const v_uint16x8 vM = v_setall_u16(M), vTh = v_setall_u16(static_cast<uint16_t>(threshold));
        for (int j = 0; j < n; j += 8) {
            const v_uint16x8 c = v_mul_wrap(v_load_aligned(dc + j), v_load_aligned(ac + j));
            const v_uint16x8 reached = (vTh - c) == v_setzero_u16();  // saturating: c >= threshold
            const v_uint16x8 r = v_add_wrap(v_mul_hi(c, vM), v_mul_wrap(c, vM) >> 15) | (reached >> 8);
            v_pack_u_store(conf + from + j, v_reinterpret_as_s16(r));
        }
    });
    for (int i = 8 * blocks; i < len; ++i) pixel(i);
}

void CC_CalcCoefByDepth(const uint16_t* depth, uint8_t* conf, int len, const uint16_t* depthLut,
                        int team) {
    ForPixels(len, team, [&](int i) {
        int c = depthLut[depth[i]];
        if (c >= 102) c = 128;
        conf[i] = static_cast<uint8_t>(std::min(static_cast<int>(c * 1.9921875f + 0.5f), 255));
    });
}

void CC_ZeroFlaggedConfidence_Scalar(const FLAG_PIXEL* flag, uint8_t* conf, int len, uint8_t mask) {
    for (int i = 0; i < len; ++i) {
        if (flag[i].ucFlagValue & mask) conf[i] = 0;
    }
}

void CC_ZeroFlaggedConfidence(const FLAG_PIXEL* flag, uint8_t* conf, int len, uint8_t mask,
                              int team) {
    const auto* f = reinterpret_cast<const uint8_t*>(flag);
    const int blocks = len / 16;
    const cv::v_uint8x16 vMask = cv::v_setall_u8(mask);
    const cv::v_uint8x16 zero = cv::v_setzero_u8();
    ForPixels(blocks, team, [&](int k) {
        const int i = 16 * k;
        const cv::v_uint8x16 keep = (cv::v_load(f + i) & vMask) == zero;
        cv::v_store(conf + i, cv::v_load(conf + i) & keep);
    });
    CC_ZeroFlaggedConfidence_Scalar(flag + 16 * blocks, conf + 16 * blocks, len - 16 * blocks, mask);
}

void CC_ModifyAbnorDepthConfid(FLAG_PIXEL* flag, uint8_t* conf, int level, int len, uint8_t th) {
    if (flag == nullptr || conf == nullptr || len < 1) return;
    ForPixels(len, PP_TeamSize(), [&](int i) {
        const uint8_t fv = flag[i].ucFlagValue;
        const bool abnormal = (fv & 0x80) != 0;
        int v = abnormal ? conf[i] : 4 * conf[i];
        if (fv & 0x20) v >>= 8;
        // Shift counts past the int width would be undefined; the value is 0 long before.
        if (level > 0 && abnormal) v = level >= 31 ? 0 : v >> level;
        const uint8_t c = static_cast<uint8_t>(std::min(v, 255));
        conf[i] = c;
        flag[i].ucFlagValue = static_cast<uint8_t>((fv & 0xFE) | (th > c ? 1 : 0));
    });
}

// ---------------------------------------------------------------------------------------------
// Entry

unsigned int CC_CalculateConfidence(CC_INPARAS* in, CC_OUTPARAS* out, unsigned char ucLog) {
    return CC_CalculateConfidence(in, out, ucLog, PP_TeamSize());
}

unsigned int CC_CalculateConfidence(CC_INPARAS* in, CC_OUTPARAS* out, unsigned char ucLog,
                                    int team) {
    const char* log = DBG_LogIf(ucLog, kRunLog);
    team = std::max(team, 1);
    if (out == nullptr || out->pucConfidence == nullptr) {
        DBG_Append(log, "\n------ CC_FAIL_INVALID_OUTCONFIDENCE_POINTER: %s\n", kGbkBadOutConfidence);
        return CC_FAIL_INVALID_OUTCONFIDENCE_POINTER;
    }
    out->bEnableCostTime_ConfidTF = 0;
    out->bEnableCostTime_ConfidSF = 0;
    out->bEnableCostTime_RepairLowConfidDepth = 0;
    out->fCostTimeMS_CalcParas = out->fCostTimeMS_CalcConfid = 0.0f;
    out->fCostTimeMS_ModifyAbnorDepthConfid = out->fCostTimeMS_ConfidTF = 0.0f;
    out->fCostTimeMS_ConfidSF = out->fCostTimeMS_RepairLowConfidDepth = 0.0f;

    auto* b = in != nullptr ? static_cast<CC_GLB_BUFFERS*>(in->pThisGlbBuffer) : nullptr;
    if (b == nullptr || b->pstGlbVars == nullptr) {
        DBG_Append(log, "\n------ CC_FAIL_INVALID_GLB_VARS_POINTER: %s\n", kGbkBadGlbVars);
        DBG_Append(log, "       Error: 'CC_GLBVAR* pstGlbVars' = NULL\n");
        return CC_FAIL_INVALID_GLB_VARS_POINTER;
    }
    CC_GLBVAR& v = *b->pstGlbVars;
    if (v.bEnableInitOnce == 1) {
        CC_InitCoefBuffers(&v);
        v.bEnableInitOnce = 0;
    }

    // Nothing to compute from: the confidence image keeps its contents.
    if (in->pusDepth == nullptr || in->pucFlag == nullptr || in->iWidth < 1 || in->iHeight < 1 ||
        static_cast<long long>(in->iWidth) * in->iHeight > INT_MAX) {
        return CC_SUCCESS;
    }
    const int len = in->iWidth * in->iHeight;
    uint8_t* conf = out->pucConfidence;
    // Tables or histograms missing: no sound confidence can be computed, so every pixel is
    // fully confident (as after any failed set-up) and the caller learns it from the bit.
    if (!CC_IsReady(b)) {
        std::memset(conf, 255, static_cast<std::size_t>(len));
        DBG_Append(log, "\n------ CC_FAIL_INVALID_GLB_TABLES: %s\n", kGbkBadModuleBuffer);
        return CC_FAIL_INVALID_GLB_TABLES;
    }

    const bool cost = in->bEnableCalcCostTime == 1;
    CalcCostTime mark{};
    if (cost) DBG_StartMark(&mark);
    CC_CalcCoefParas(b, in, len);
    if (cost) out->fCostTimeMS_CalcParas = DBG_MarkMS(&mark, true);

    if (in->pusAmp != nullptr) {
        CC_CalcCoefByDepthAmp(in->pusDepth, in->pusAmp, conf, len, b->pusDepthCoefLUT,
                              b->pusAmpCoefLUT, 14, team);
    } else {
        CC_CalcCoefByDepth(in->pusDepth, conf, len, b->pusDepthCoefLUT, team);
    }
    if (cost) out->fCostTimeMS_CalcConfid = DBG_MarkMS(&mark, true);

    if (v.bEnableRepairLowConfidence == 1) {
        const GLB_DYN_BUFFERS* s = in->pGlbDynBuffers;
        const std::size_t expanded = static_cast<std::size_t>(in->iWidth + 2) * (in->iHeight + 2);
        if (s != nullptr && s->pusExpandImgTemp != nullptr && s->pucExpandFlagTemp != nullptr &&
            s->pusTemp != nullptr && s->stBytes.pusExpandImgTemp >= 2 * expanded &&
            s->stBytes.pucExpandFlagTemp >= expanded && s->stBytes.pusTemp >= 8 * sizeof(int) &&
            in->iWidth >= 3 && in->iHeight >= 3) {
            PP_RepairLowConfidence(in->pusDepth, s->pusExpandImgTemp, in->pucFlag,
                                   s->pucExpandFlagTemp, conf, reinterpret_cast<int*>(s->pusTemp),
                                   in->iWidth, in->iHeight, v.ucThRepairLowConfidence, team);
        }
        if (cost) {
            out->fCostTimeMS_RepairLowConfidDepth = DBG_MarkMS(&mark, true);
            out->bEnableCostTime_RepairLowConfidDepth = 1;
        }
    }

    CC_ZeroFlaggedConfidence(in->pucFlag, conf, len,
                             in->bEnableDeFlyPixelStyle == 0 ? kMaskPlain : kMaskStyle, team);
    if (cost) out->fCostTimeMS_FlyPointProcess = DBG_MarkMS(&mark, false);
    return CC_SUCCESS;
}

}  // namespace NAMESPACE_PP
