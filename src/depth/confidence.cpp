#include "depth/confidence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/allocator.h"
#include "base/log_file.h"
#include "depth/confidence_detail.h"
#include "base/cost_time.h"
#include "depth/diagnostic_texts.h"
#include "base/lanes.h"
#include "depth/module_block.h"
#include "imgproc/image_geometry.h"
#include "imgproc/image_statistics.h"
#include "imgproc/mean_filter.h"
#include "base/team_size.h"

namespace NAMESPACE_CORR {

namespace {

using qo::lanes::I32x1;
using qo::lanes::I32x4;
using qo::lanes::LanePath;

constexpr int kDepthCoefMax = 512;
constexpr int kAmpCoefIntZoom = 4096;
constexpr int kThAmpCoefMax = 8192;
constexpr int kAmpCoefShiftLeft = 12;
constexpr uint8_t kMaskOrFly = 0x44;  // ucIsMask | ucIsFlyPixel

enum class AmpForm { kTable, kLine, kDepthOnly };

struct PixelArgs {
    const uint16_t* depth;
    const uint16_t* amp;
    uint8_t* conf;
    const int32_t* lut;
    int32_t depthK, depthB;
    int32_t ampK, ampB;
    // The table only rises, and from entry lutFlatFrom on it holds its last value: amplitudes
    // at or above that index need no table read.
    int lutFlatFrom;
    int32_t lutLast;
};

// First entry from which the (non-decreasing) table holds its last value.
int FlatFrom(const int32_t* lut) {
    int i = kCcAmpLutLen - 1;
    while (i > 0 && lut[i - 1] == lut[kCcAmpLutLen - 1]) --i;
    return i;
}

// Table factors of the amplitudes at p; the vector gathers them into registers directly (a
// stack buffer read back whole would stall on the four narrow stores).
inline int32_t AmpCoefOf(const PixelArgs& a, int p) { return a.lut[std::min<int>(a.amp[p], kCcAmpLutLen - 1)]; }
template <class L>
typename L::I AmpCoefs(const PixelArgs& a, int p) {
    if constexpr (L::kLanes == 1)
        return AmpCoefOf(a, p);
    else
        return cv::v_int32x4(AmpCoefOf(a, p), AmpCoefOf(a, p + 1), AmpCoefOf(a, p + 2), AmpCoefOf(a, p + 3));
}

// Confidence of the L::kLanes pixels starting at p, before the flag rules. Bounds: depth x depthK
// stays within int for the coefficients this module forms (depthK is 0 for every depth line it
// uses); the factor product is at most 512 x 8192.
template <class L, AmpForm kForm>
void ConfidenceAt(const PixelArgs& a, int p) {
    using I = typename L::I;
    const I dc = L::Min(L::Mul(L::LoadU16(a.depth + p), L::Set(a.depthK)) + L::Set(a.depthB), L::Set(kDepthCoefMax));
    I v;
    if constexpr (kForm == AmpForm::kTable) {
        v = L::Shr(L::Mul(dc, AmpCoefs<L>(a, p)), kAmpCoefShiftLeft);
    } else if constexpr (kForm == AmpForm::kLine) {
        const I amp = L::LoadU16(a.amp + p);
        I ac = L::Min(L::Mul(amp, L::Set(a.ampK)) + L::Set(a.ampB), L::Set(kThAmpCoefMax));
        ac = L::Select(L::Eq(amp, L::Set(0)), L::Set(0), ac);
        v = L::Shr(L::Mul(dc, ac), kAmpCoefShiftLeft);
    } else {
        v = dc;
    }
    L::StoreU8Sat(a.conf + p, v);
}

// The table form where the depth factor is one value for every pixel (depthK 0, which every
// depth line this module forms truncates to): that value and the table's factors (0 .. 8192)
// are 16-bit, so eight exact 32-bit products come from one widening multiply. The one-lane
// twin is ConfidenceAt<I32x1, AmpForm::kTable>, whose depth factor is the same value.
// Blocks whose amplitudes all reach the table's flat end take its last value without a read.
[[gnu::always_inline]] inline cv::v_int16x8 FlatDepthTable8(const PixelArgs& a, cv::v_int16x8 depthFactor, int p) {
    const auto c = [&](int l) { return static_cast<int16_t>(AmpCoefOf(a, p + l)); };
    const cv::v_uint16x8 amp = cv::v_load(a.amp + p);
    // amp >= lutFlatFrom (0 .. 499) on every lane: the saturating lutFlatFrom - amp is then 0.
    const cv::v_uint16x8 short_ = cv::v_setall_u16(static_cast<uint16_t>(a.lutFlatFrom)) - amp;
    const bool flat = cv::v_check_all(short_ == cv::v_setzero_u16());
    const cv::v_int16x8 ac = flat ? cv::v_setall_s16(static_cast<int16_t>(a.lutLast))
                                  : cv::v_int16x8(c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7));
    cv::v_int32x4 lo, hi;
    cv::v_mul_expand(depthFactor, ac, lo, hi);
    return cv::v_pack(lo >> kAmpCoefShiftLeft, hi >> kAmpCoefShiftLeft);
}

// The depth factor when it is the same for every pixel and fits 16 bits.
bool FlatDepthFactor(const PixelArgs& a, int16_t* factor) {
    const int32_t dc = std::min(a.depthB, kDepthCoefMax);
    if (a.depthK != 0 || dc < std::numeric_limits<int16_t>::min()) return false;
    *factor = static_cast<int16_t>(dc);
    return true;
}

// Rules a pixel's confidence goes through after its value is formed, when all of them look at
// that pixel alone: they then run in the same pass, on the value just formed.
struct PixelRules {
    const FLAG_PIXEL* flag = nullptr;  // null: the rules run as passes of their own
    int level = 0;
    bool cut = false;
    uint8_t cutBelow = 0;
};

// Pixels with weak signal, fusion failure or abnormal depth lose confidence: a clean pixel is
// raised to min(4c, 255), the others are shifted down (abnormal ones by 2^level more).
inline uint8_t LoweredConfidence(uint8_t c, uint8_t f, int level) {
    const bool abnormal = (f & 0x80) != 0;
    const int base = abnormal ? c : 4 * c;
    const int shift = (f & 0x01) + 8 * ((f >> 5) & 1) + (abnormal ? (1 << level) : 0);
    return static_cast<uint8_t>(std::clamp(base >> shift, 0, 255));
}

// The same on 8 pixels in 16-bit lanes: base <= 1020, the three shifts one after the other
// (a lane shifted by 16 or more is 0, as the whole shift gives), and the saturating pack
// holds the result to 255. With `rules`, the cut and the mask follow in the same lanes.
[[gnu::always_inline]] inline cv::v_uint16x8 LoweredConfidence8(cv::v_uint16x8 c, const FLAG_PIXEL* flag, int level,
                                                                const PixelRules* rules) {
    const cv::v_uint16x8 f = cv::v_load_expand(reinterpret_cast<const uint8_t*>(flag));
    const cv::v_uint16x8 zero = cv::v_setzero_u16();
    const auto has = [&](uint16_t bit) { return (f & cv::v_setall_u16(bit)) != zero; };
    const cv::v_uint16x8 abnormal = has(0x80);
    cv::v_uint16x8 base = cv::v_select(abnormal, c, c << 2);
    base = cv::v_select(has(0x01), base >> 1, base);
    base = cv::v_select(has(0x20), base >> 8, base);
    base = cv::v_select(abnormal, base >> (1 << level), base);
    if (rules) {
        // base <= 1020 and cutBelow <= 255: signed 16-bit lanes hold both, whose min and
        // compare are single instructions.
        cv::v_int16x8 r = cv::v_min(cv::v_reinterpret_as_s16(base), cv::v_setall_s16(255));
        if (rules->cut) r = r & ~(cv::v_setall_s16(rules->cutBelow) > r);
        base = cv::v_reinterpret_as_u16(r) & ~has(kMaskOrFly);
    }
    return base;
}

void LoweredConfidence8(uint8_t* conf, const FLAG_PIXEL* flag, int level) {
    const cv::v_uint16x8 v = LoweredConfidence8(cv::v_load_expand(conf), flag, level, nullptr);
    cv::v_store_low(conf, cv::v_pack(v, v));
}

// One pixel through the lowering, the cut (when on) and the mask, in that order.
uint8_t RuledConfidence(uint8_t c, uint8_t f, const PixelRules& r) {
    c = LoweredConfidence(c, f, r.level);
    if (r.cut && c < r.cutBelow) c = 0;
    return (f & kMaskOrFly) ? 0 : c;
}

// Confidences of pixels p .. p + 7 (signed, to be held to 0 .. 255), the rules applied when
// they run in this pass.
[[gnu::always_inline]] inline void StoreRuled8(uint8_t* conf, cv::v_int16x8 v, const PixelRules& rules, int p) {
    if (rules.flag) {
        const cv::v_int16x8 held = cv::v_min(cv::v_max(v, cv::v_setzero_s16()), cv::v_setall_s16(255));
        uint64_t flags = 0;
        static_assert(sizeof(FLAG_PIXEL) == 1);
        std::memcpy(&flags, rules.flag + p, sizeof flags);
        // Every lane of r ends within 0 .. 255, so the signed lanes and their unsigned pack
        // give what the unsigned ones would.
        cv::v_int16x8 r;
        if (flags == 0) {
            // Eight clean pixels, the common case: raised to min(4c, 255) (4c <= 1020), then the cut.
            r = cv::v_min(held << 2, cv::v_setall_s16(255));
            if (rules.cut) r = r & ~(cv::v_setall_s16(rules.cutBelow) > r);
        } else {
            r = cv::v_reinterpret_as_s16(
                LoweredConfidence8(cv::v_reinterpret_as_u16(held), rules.flag + p, rules.level, &rules));
        }
        cv::v_pack_u_store(conf + p, r);
    } else {
        cv::v_pack_u_store(conf + p, v);
    }
}

// The flat-depth table form over whole blocks of eight in [begin, end), with the arguments in
// locals: the confidence stores are byte stores, which may alias anything read through a
// reference, so fields read through one would be read again (and broadcast again) every block.
void FlatDepthTableBlocks(const PixelArgs& args, const PixelRules& rulesIn, int16_t flat, int begin, int end) {
    const PixelArgs a = args;
    const PixelRules rules = rulesIn;
    const cv::v_int16x8 factor = cv::v_setall_s16(flat);
    for (int p = begin; p < end; p += 8) StoreRuled8(a.conf, FlatDepthTable8(a, factor, p), rules, p);
}

template <AmpForm kForm>
void ConfidenceOfImage(const PixelArgs& a, int n, int team, LanePath path, const PixelRules& rules) {
    const auto ruled8 = [&](int p) {
        if (rules.flag) {
            const cv::v_uint16x8 v = LoweredConfidence8(cv::v_load_expand(a.conf + p), rules.flag + p, rules.level, &rules);
            cv::v_store_low(a.conf + p, cv::v_pack(v, v));
        }
    };
    const auto ruled1 = [&](int p) {
        if (rules.flag) a.conf[p] = RuledConfidence(a.conf[p], rules.flag[p].ucFlagValue, rules);
    };
    int16_t flat = 0;
    if (kForm == AmpForm::kTable && FlatDepthFactor(a, &flat)) {
        // Blocks of eight in chunks spread over the team, then one lane from where they stopped.
        constexpr int kChunk = 4096;  // pixels, whole blocks
        const int blockEnd = path == LanePath::kVector ? n - n % 8 : 0;
        qo::lanes::ForEach(
            (blockEnd + kChunk - 1) / kChunk, team,
            [&](int c) { FlatDepthTableBlocks(a, rules, flat, c * kChunk, std::min(blockEnd, (c + 1) * kChunk)); }, 4);
        qo::lanes::ForEach(n - blockEnd, team, [&](int i) {
            ConfidenceAt<I32x1, kForm>(a, blockEnd + i);
            ruled1(blockEnd + i);
        });
        return;
    }
    // Two vectors, eight pixels, a block.
    qo::lanes::ForBlocksThenTail<2 * I32x4::kLanes>(
        n, team, path,
        [&](int p) {
            ConfidenceAt<I32x4, kForm>(a, p);
            ConfidenceAt<I32x4, kForm>(a, p + I32x4::kLanes);
            ruled8(p);
        },
        [&](int p) {
            ConfidenceAt<I32x1, kForm>(a, p);
            ruled1(p);
        });
}

void LowerDoubtfulPixels(uint8_t* conf, const FLAG_PIXEL* flag, int n, int level, int team, LanePath path) {
    qo::lanes::ForBlocksThenTail<8>(
        n, team, path, [&](int p) { LoweredConfidence8(conf + p, flag + p, level); },
        [&](int i) { conf[i] = LoweredConfidence(conf[i], flag[i].ucFlagValue, level); });
}

void CutLowConfidence(uint8_t* conf, uint8_t th, int n, int team, LanePath path) {
    qo::lanes::ForBlocksThenTail<16>(
        n, team, path,
        [&](int p) {
            const cv::v_uint8x16 c = cv::v_load(conf + p);
            cv::v_store(conf + p, cv::v_select(c < cv::v_setall_u8(th), cv::v_setzero_u8(), c));
        },
        [&](int i) {
            if (conf[i] < th) conf[i] = 0;
        });
}

// Masked and flying pixels have no confidence.
void MaskDoubtfulPixels(uint8_t* conf, const FLAG_PIXEL* flag, int n, int team, LanePath path) {
    qo::lanes::ForBlocksThenTail<16>(
        n, team, path,
        [&](int p) {
            const cv::v_uint8x16 f = cv::v_load(reinterpret_cast<const uint8_t*>(flag + p));
            const cv::v_uint8x16 c = cv::v_load(conf + p);
            const cv::v_uint8x16 clean = (f & cv::v_setall_u8(kMaskOrFly)) == cv::v_setzero_u8();
            cv::v_store(conf + p, c & clean);
        },
        [&](int i) {
            if (flag[i].ucFlagValue & kMaskOrFly) conf[i] = 0;
        });
}

int PixelCount(int iWidth, int iHeight) {
    const long long n = static_cast<long long>(iWidth) * iHeight;
    if (iWidth <= 0 || iHeight <= 0 || n > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(n);
}

CC_GLB_BUFFERS* Block(const CC_INPARAS* in) { return in ? static_cast<CC_GLB_BUFFERS*>(in->pThisGlbBuffer) : nullptr; }

}  // namespace

void CC_InitEachFrame(const CC_INPARAS* /*pstInParas*/, CC_OUTPARAS* pstOutParas, uint32_t* puiSuccFlag, FILE* fpLog) {
    if (!pstOutParas || !pstOutParas->pucConfidence) {
        if (puiSuccFlag) *puiSuccFlag |= CC_FAIL_INVALID_OUTCONFIDENCE_POINTER;
        qo::StreamLog(fpLog, "\n------ CC_FAIL_INVALID_OUTCONFIDENCE_POINTER: %s\n", qo::texts::kGbkBadOutConfidence);
        return;
    }
    pstOutParas->bEnableCostTime_ConfidTF = 0;
    pstOutParas->bEnableCostTime_ConfidSF = 0;
    pstOutParas->bEnableCostTime_RepairLowConfidDepth = 0;
    pstOutParas->fCostTimeMS_CalcParas = 0;
    pstOutParas->fCostTimeMS_CalcConfid = 0;
    pstOutParas->fCostTimeMS_ModifyAbnorDepthConfid = 0;
    pstOutParas->fCostTimeMS_ConfidTF = 0;
    pstOutParas->fCostTimeMS_ConfidSF = 0;
    pstOutParas->fCostTimeMS_RepairLowConfidDepth = 0;
}

void CC_InitOnce(const CC_INPARAS* pstInParas, uint32_t* puiSuccFlag, FILE* fpLog) {
    CC_GLB_BUFFERS* blk = Block(pstInParas);
    if (!blk || !blk->pstGlbVars) {
        if (puiSuccFlag) *puiSuccFlag |= CC_FAIL_INVALID_GLB_VARS_POINTER;
        qo::StreamLog(fpLog, "\n------ CC_FAIL_INVALID_GLB_VARS_POINTER: %s\n", qo::texts::kGbkBadGlbVars);
        qo::StreamLog(fpLog, "       Error: 'CC_GLBVAR* pstGlbVars' = NULL\n");
        return;
    }
    if (blk->pstGlbVars->bEnableInitOnce) {
        CC_InitCoefBuffers(blk->pstGlbVars);
        blk->pstGlbVars->bEnableInitOnce = 0;
    }
}

uint32_t CC_CalculateConfidence(const CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas, FILE* fpLog) {
    uint32_t status = CC_SUCCESS;
    CC_InitEachFrame(pstInParas, pstOutParas, &status, fpLog);
    if (status) return status;
    CC_InitOnce(pstInParas, &status, fpLog);
    if (status) return status;
    CC_CalcConfidence(pstInParas, pstOutParas);
    return status;
}

void cc_detail::CalcConfidence(const CC_INPARAS* in, CC_OUTPARAS* out, int iTeamSize, LanePath ePath) {
    CC_GLB_BUFFERS* blk = Block(in);
    if (!in || !out || !blk || !blk->pstGlbVars || !in->pusDepth || !in->pucFlag || !out->pucConfidence) return;
    const int n = PixelCount(in->iWidth, in->iHeight);
    if (n <= 0) return;
    CC_GLBVAR& vars = *blk->pstGlbVars;
    const bool timing = in->bEnableCalcCostTime == 1;
    CostTimer timer(timing);

    // Depth line through (depth, factor): the far end of the range keeps 0.7 of the near end.
    float depthK = 0.0f, depthB = 1.2f;
    if (in->ucHasDeAliasing != 0) {
        if (in->ucModFreqsNum == 1)
            IP_SolveLinearEquation_32F(24000.0f, 1.0f, 30000.0f, 0.7f, &depthK, &depthB);
        else
            IP_SolveLinearEquation_32F(52428.0f, 1.0f, 65535.0f, 0.7f, &depthK, &depthB);
    }

    // Amplitude: reference amplitude for the table, or a line through two statistics points.
    float ampK = 0.0f, ampB = 0.0f;
    if (in->pusAmp) {
        uint16_t* amp = const_cast<uint16_t*>(in->pusAmp);  // read only
        float mean = 0.0f;
        uint16_t maxPixel = 0;
        IP_CalcMeanAndMaxOfImage(amp, n, &mean, &maxPixel, iTeamSize);
        const float maxAmp = static_cast<float>(maxPixel);
        if (blk->piAmpCoefLUT) {
            ampK = 0.6f * std::min(mean, 200.0f) + 0.4f * std::min(maxAmp, 200.0f);
        } else {
            const float x1 = std::clamp(0.9f * mean + 0.1f * maxAmp, 20.0f, 60.0f);
            const float x2 = std::clamp(0.2f * mean + 0.8f * maxAmp, 80.0f, 150.0f);
            IP_SolveLinearEquation_32F(x1, 0.6f, x2, 1.5f, &ampK, &ampB);
        }
    }
    if (vars.iCoefBufferCnt > 0) CC_GetFilterCoefs(&vars, &depthK, &depthB, &ampK, &ampB, vars.iCoefFilterNum);

    PixelArgs a{};
    a.depth = in->pusDepth;
    a.amp = in->pusAmp;
    a.conf = out->pucConfidence;
    a.lut = blk->piAmpCoefLUT;
    a.depthK = static_cast<int32_t>(depthK * 256.0f);  // truncated, not rounded
    a.depthB = static_cast<int32_t>(depthB * 256.0f);
    a.ampK = static_cast<int32_t>(ampK * kAmpCoefIntZoom);
    a.ampB = static_cast<int32_t>(ampB * kAmpCoefIntZoom);

    AmpForm form = AmpForm::kDepthOnly;
    if (in->pusAmp && blk->piAmpCoefLUT) {
        form = AmpForm::kTable;
        // Rises from 0 toward 1.5 x 4096; the divisor is the width itself, not twice its square.
        const float gaussStd = std::clamp(10.0f * ampK, 100.0f, 200.0f);
        for (int i = 0; i < kCcAmpLutLen; ++i) {
            const float e = std::exp(-static_cast<float>(i * i) / gaussStd);
            const float c = 1.5f * (1.0f - e) * static_cast<float>(kAmpCoefIntZoom);
            blk->piAmpCoefLUT[i] = std::clamp(static_cast<int32_t>(c), 0, kThAmpCoefMax);
        }
        blk->piAmpCoefLUT[0] = 0;
        a.lutFlatFrom = FlatFrom(blk->piAmpCoefLUT);
        a.lutLast = blk->piAmpCoefLUT[kCcAmpLutLen - 1];
    } else if (in->pusAmp) {
        form = AmpForm::kLine;
    }
    out->fCostTimeMS_CalcParas = timer.Lap();

    // Without the spatial mean every later rule looks at one pixel, so they all run in the
    // pass that forms the value; the mean needs the whole lowered image first.
    const int level = in->ucHasRepairOutliers == 1 ? 1 : 3;
    const bool separate = vars.bEnableConfiFilter_Spatial == 1;
    PixelRules rules;
    if (!separate) {
        rules.flag = in->pucFlag;
        rules.level = level;
        rules.cut = vars.bEnableRepairLowConfidence == 1;
        rules.cutBelow = vars.ucThRepairLowConfidence;
    }
    switch (form) {
        case AmpForm::kTable: ConfidenceOfImage<AmpForm::kTable>(a, n, iTeamSize, ePath, rules); break;
        case AmpForm::kLine: ConfidenceOfImage<AmpForm::kLine>(a, n, iTeamSize, ePath, rules); break;
        case AmpForm::kDepthOnly: ConfidenceOfImage<AmpForm::kDepthOnly>(a, n, iTeamSize, ePath, rules); break;
    }
    out->fCostTimeMS_CalcConfid = timer.Lap();

    if (separate) LowerDoubtfulPixels(out->pucConfidence, in->pucFlag, n, level, iTeamSize, ePath);
    out->fCostTimeMS_ModifyAbnorDepthConfid = timer.Lap();

    if (vars.bEnableConfiFilter_Spatial == 1) {
        // 3 x 3 mean over the whole image; zero confidences stay out of the means.
        const RECT16S whole = {0, 0, static_cast<int16_t>(in->iWidth - 1), static_cast<int16_t>(in->iHeight - 1)};
        IF_ImageMeanFilter8UC_Selected(out->pucConfidence, in->iWidth, in->iHeight, whole, 3, 3, 0, 256, 1);
        if (timing) {
            out->bEnableCostTime_ConfidSF = 1;
            out->fCostTimeMS_ConfidSF = timer.Lap();
        }
    }

    if (vars.bEnableRepairLowConfidence == 1) {
        if (separate) CutLowConfidence(out->pucConfidence, vars.ucThRepairLowConfidence, n, iTeamSize, ePath);
        if (timing) {
            out->bEnableCostTime_RepairLowConfidDepth = 1;
            out->fCostTimeMS_RepairLowConfidDepth = timer.Lap();
        }
    }
    if (separate) MaskDoubtfulPixels(out->pucConfidence, in->pucFlag, n, iTeamSize, ePath);

    CC_UpdateCoefBuffers(&vars, depthK, depthB, ampK, ampB);
}

void CC_CalcConfidence(const CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas) {
    cc_detail::CalcConfidence(pstInParas, pstOutParas, qo::TeamSize(), LanePath::kVector);
}

// ---------------------------------------------------------------------------------------------
// Coefficient ring.

void CC_InitCoefBuffers(CC_GLBVAR* pstGlbVars) {
    if (!pstGlbVars) return;
    std::fill(std::begin(pstGlbVars->fDepthCoefBuffer_K), std::end(pstGlbVars->fDepthCoefBuffer_K), 0.0f);
    std::fill(std::begin(pstGlbVars->fDepthCoefBuffer_B), std::end(pstGlbVars->fDepthCoefBuffer_B), 0.0f);
    std::fill(std::begin(pstGlbVars->fAmpCoefBuffer_K), std::end(pstGlbVars->fAmpCoefBuffer_K), 0.0f);
    std::fill(std::begin(pstGlbVars->fAmpCoefBuffer_B), std::end(pstGlbVars->fAmpCoefBuffer_B), 0.0f);
    pstGlbVars->iCoefBufferCnt = 0;
    pstGlbVars->iCoefBufferEndId = -1;
}

void CC_UpdateCoefBuffers(CC_GLBVAR* pstGlbVars, float fDepthK, float fDepthB, float fAmpK, float fAmpB) {
    if (!pstGlbVars) return;
    // The push count runs on for as long as the handle lives; it wraps at a multiple of the
    // ring length, so the slots stay in order and the count never overflows int.
    constexpr int kWrap = kCcCoefRingLen * 1000;
    const int end = pstGlbVars->iCoefBufferEndId;
    const int i = end < 0 ? 0 : (end % kWrap + 1) % kWrap;
    const int slot = i % kCcCoefRingLen;
    pstGlbVars->fDepthCoefBuffer_K[slot] = fDepthK;
    pstGlbVars->fDepthCoefBuffer_B[slot] = fDepthB;
    pstGlbVars->fAmpCoefBuffer_K[slot] = fAmpK;
    pstGlbVars->fAmpCoefBuffer_B[slot] = fAmpB;
    pstGlbVars->iCoefBufferEndId = i;
}

void CC_GetFilterCoefs(const CC_GLBVAR* pstGlbVars, float* pfDepthK, float* pfDepthB, float* pfAmpK, float* pfAmpB,
                       int /*iFilterFrmNum*/) {
    if (!pstGlbVars) return;
    const int n = std::min(pstGlbVars->iCoefBufferCnt, kCcCoefRingLen);
    if (n <= 0) return;
    float sum[4] = {};
    for (int k = 0; k < n; ++k) {
        const int slot = ((pstGlbVars->iCoefBufferEndId - k) % kCcCoefRingLen + kCcCoefRingLen) % kCcCoefRingLen;
        sum[0] += pstGlbVars->fDepthCoefBuffer_K[slot];
        sum[1] += pstGlbVars->fDepthCoefBuffer_B[slot];
        sum[2] += pstGlbVars->fAmpCoefBuffer_K[slot];
        sum[3] += pstGlbVars->fAmpCoefBuffer_B[slot];
    }
    float* dst[4] = {pfDepthK, pfDepthB, pfAmpK, pfAmpB};
    for (int j = 0; j < 4; ++j)
        if (dst[j]) *dst[j] = sum[j] / static_cast<float>(n);
}

// ---------------------------------------------------------------------------------------------
// Life cycle.

CC_GLB_BUFFERS* CC_AllocateFixGlbBuffers() { return AllocateModuleBlock<CC_GLB_BUFFERS>(); }

void CC_AllocateDynGlbBuffers(void* pThisGlbBuffer) {
    auto* blk = static_cast<CC_GLB_BUFFERS*>(pThisGlbBuffer);
    if (!blk || blk->piAmpCoefLUT) return;  // a second call keeps the table it has
    blk->piAmpCoefLUT = static_cast<int32_t*>(GLB_Calloc(kCcAmpLutLen, sizeof(int32_t)));
    if (blk->piAmpCoefLUT) blk->uiDynBufferBytes += sizeof(int32_t) * kCcAmpLutLen;
}

void CC_InitGlbVars(void* pThisGlbBuffer) {
    auto* blk = static_cast<CC_GLB_BUFFERS*>(pThisGlbBuffer);
    if (!blk || !blk->pstGlbVars) return;
    CC_GLBVAR& v = *blk->pstGlbVars;
    v.bEnableInitOnce = 1;
    v.bEnableConfiFilter_Temporal = 0;
    v.bEnableConfiFilter_Spatial = 0;
    v.bEnableRepairLowConfidence = 0;
    v.ucThRepairLowConfidence = 51;
    v.iCoefFilterNum = kCcCoefRingLen;
    CC_InitCoefBuffers(&v);
}

void CC_ReleaseGlbBuffers(void** ppThisGlbBuffer) {
    ReleaseModuleBlock<CC_GLB_BUFFERS>(ppThisGlbBuffer, &CC_GLB_BUFFERS::piAmpCoefLUT);
}

}  // namespace NAMESPACE_CORR
