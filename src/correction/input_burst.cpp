#include "correction/input_burst.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "base/cost_time.h"
#include "correction/record_printers.h"

#include "correction/embedded_data.h"
#include "base/log_file.h"
#include "correction/preprocess_pixels.h"

namespace NAMESPACE_CORR {

namespace {

// Where image and block of one sub-frame lie relative to its start, by placement.
struct SubFrameLayout {
    std::size_t image = 0;  // offset of the image
    std::size_t block = 0;  // offset of the block (when it follows or precedes the image)
    std::size_t stride = 0; // distance between sub-frames in the one-buffer form
    bool inlineBlock = false;
    bool independentBlock = false;
};

SubFrameLayout LayoutOf(CORR_EBD_TYPE eIsHasEbd, std::size_t S, std::size_t E) {
    switch (eIsHasEbd) {
        case CORR_EBD_BEFORE_IMG: return {E, 0, S + E, true, false};
        case CORR_EBD_AFTER_IMG:
        case CORR_ADDINFO_AFTER_IMG: return {0, S, S + E, true, false};
        case CORR_EBD_INDEPENDENT: return {0, 0, S, false, true};
        default: return {0, 0, S, false, false};
    }
}

bool LogOn(unsigned char ucEnableLogFile) { return ucEnableLogFile == 1; }

// Indexes a sub-frame position of the use-case table; -1 and positions past the burst are none.
bool ValidIndex(int k, const GLB_FIXVAR* v) { return k >= 0 && k < std::min<int>(v->ucInSubFrmsNum, kMaxSubFrames); }

bool IsRowBinning(CORR_PIXEL_BINNING_MODE m) {
    return m == CORR_PIXEL_BINNING_2x1 || m == CORR_PIXEL_BINNING_2x2 || m == CORR_PIXEL_BINNING_4x4;
}

// The sensor geometry and frame id a block reports, into the work sensor status: a step of 0
// reads as 32, and row binning halves the row step.
void ReadGeometry(const EMBEDDED_DATA_t& rec, GLB_FIXVAR* v) {
    GLB_WORK_SENSOR_STATUS& ws = v->stWorkSensorStatus;
    ws.usPixelRoiStartX = PRE_GetPixelRoiStartXFromEbd_7340(&rec);
    ws.usPixelRoiStartY = PRE_GetPixelRoiStartYFromEbd_7340(&rec);
    unsigned stepX = PRE_GetPixelLowResoStepXFromEbd_7340(&rec);
    unsigned stepY = PRE_GetPixelLowResoStepYFromEbd_7340(&rec);
    if (stepX == 0) stepX = 32;
    if (stepY == 0) stepY = 32;
    if (IsRowBinning(ws.ePixelBinningMode)) stepY /= 2;
    ws.ucPixelLowResoStepX = static_cast<unsigned char>(stepX);
    ws.ucPixelLowResoStepY = static_cast<unsigned char>(stepY);
    ws.ePixelMirrorMode = PRE_GetPixelMirrorModFromEbd_7340(&rec);
    ws.ePixelPhaseMode = PRE_GetPhaseModeFromEbd_7340(&rec);
    v->uiFrameID = PRE_GetFrameIDFromEbd_7340(&rec);
}

}  // namespace

void PRE_GetInImgsAndEbdsBuffer(const CORR_INDATAS* pstInDatas, int iInSubFrmsNum, int iInImgWidth, int iInImgHeight,
                                CORR_EBD_TYPE eIsHasEbd, unsigned int uiEbdBytes, uint16_t** pusSubFrmImgs,
                                char** pcSubFrmEbds, unsigned int* puiSuccFlag, unsigned char ucEnableLogFile) {
    if (pusSubFrmImgs == nullptr || pcSubFrmEbds == nullptr) return;
    std::fill(pusSubFrmImgs, pusSubFrmImgs + kMaxSubFrames, nullptr);
    std::fill(pcSubFrmEbds, pcSubFrmEbds + kMaxSubFrames, nullptr);
    if (pstInDatas == nullptr || puiSuccFlag == nullptr) return;
    const int n = std::clamp(iInSubFrmsNum, 0, kMaxSubFrames);
    const std::size_t S = static_cast<std::size_t>(std::max(iInImgWidth, 0)) * std::max(iInImgHeight, 0) * 2;
    const SubFrameLayout lay = LayoutOf(eIsHasEbd, S, uiEbdBytes);
    const bool log = LogOn(ucEnableLogFile);

    if (pstInDatas->ucIsInDatasUsed == 1 && pstInDatas->pcInDepthMapBuffer == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP;
        if (log) {
            qo::AppendLog(kRunLogFile,
                          "\n    CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP: "
                          "\xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xc8\xeb\xb5\xa5\xb8\xf6\xb4\xf3\xd6\xa1"
                          "\xca\xfd\xbe\xdd\xd6\xb8\xd5\xeb (NULL == pstInDatas->pcInDepthMapBuffer)\n");
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        char* start = pstInDatas->ucIsInDatasUsed == 1 ? pstInDatas->pcInDepthMapBuffer + i * lay.stride
                                                       : pstInDatas->pcInSubframes[i];
        if (start == nullptr) {
            *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
            if (log) {
                qo::AppendLog(kRunLogFile,
                              "\n    CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES:\n"
                              "    ------ qotcorrRunCorrection() -> CORR_INDATAS* pstInDatas -> pcInSubframes[%d]: = NULL\n"
                              "           but pstInDatas->ucInImagesNum == %d\n",
                              i, n);
            }
            continue;
        }
        // Sub-frame images are 16-bit rows; the caller's buffers hold them at these offsets. An
        // image off its 2-byte boundary (a caller's buffer at an odd address) cannot be read as
        // 16-bit pixels: the burst is refused like a missing buffer.
        char* image = start + lay.image;
        if (reinterpret_cast<std::uintptr_t>(image) % alignof(uint16_t) != 0) {
            const bool one = pstInDatas->ucIsInDatasUsed == 1;
            *puiSuccFlag |= one ? CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP : CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES;
            if (log) {
                qo::AppendLog(kRunLogFile, "\n    %s:\n    ------ Error: the image of sub-frame %d is not 16-bit aligned\n",
                              one ? "CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP" : "CORR_ARITH_FAIL_INVALID_IN_SUBFRAMES", i);
            }
            continue;
        }
        pusSubFrmImgs[i] = reinterpret_cast<uint16_t*>(image);
        if (lay.inlineBlock) pcSubFrmEbds[i] = start + lay.block;
    }
    if (!lay.independentBlock) return;
    for (int i = 0; i < n; ++i) {
        pcSubFrmEbds[i] = pstInDatas->pcInEbds[i];
        if (pcSubFrmEbds[i] != nullptr) continue;
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_IN_EBDS;
        if (log) {
            qo::AppendLog(kRunLogFile,
                          "\n    CORR_ARITH_FAIL_INVALID_IN_EBDS:\n"
                          "    ------ qotcorrRunCorrection() -> CORR_INDATAS* pstInDatas -> pcInEbds[%d]: = NULL\n"
                          "           but pstGlbFixVars->eIsHasEbd == CORR_EBD_INDEPENDENT (%d)\n"
                          "               && pstInDatas->ucInImagesNum == %d\n",
                          i, static_cast<int>(CORR_EBD_INDEPENDENT), n);
        }
    }
}

void PRE_ParseEbdsInfo_7340(GLB_FIXVAR* v, unsigned char ucEnableLogFile) {
    if (v == nullptr || v->eIsHasEbd == CORR_NO_EBD || v->uiEbdBytes == 0) return;
    const int n = std::min<int>(v->ucInSubFrmsNum, kMaxSubFrames);
    const BBOOL addInfo = v->eIsHasEbd == CORR_ADDINFO_AFTER_IMG ? 1 : 0;
    const unsigned char print = ucEnableLogFile == 1 ? 1 : 0;

    // Every block once, into scratch: a second read of a block (a slot's temperature average
    // reaches into the next phases) must not swap it again or see the caller's buffer changed.
    EMBEDDED_DATA_t records[kMaxSubFrames];
    bool present[kMaxSubFrames] = {};
    for (int i = 0; i < n; ++i) {
        if (v->pcInEbds[i] == nullptr) continue;
        PRE_DecodeEbdBlock_7340(v->pcInEbds[i], addInfo, v->ucEnableDataSwapHighLowBits, v->ucDataRightShiftBits,
                                v->uiEbdBytes, &records[i]);
        present[i] = true;
    }
    const auto has = [&](int k) { return ValidIndex(k, v) && present[k]; };

    const int phases = std::max<int>(v->ucDepthPhaseNum, 1);
    bool geometryRead = false;
    for (int f = 0; f < std::min<int>(v->ucModFreqsNum, 4); ++f) {
        const int k = v->cIn1stPhaseId[f];
        if (!has(k)) continue;
        const EMBEDDED_DATA_t& rec = records[k];
        int maxFreq = PRE_GetMaxFrepFromEbd_7340(&rec);
        if (maxFreq == 0) maxFreq = kDefaultSensorMaxFreqMHz;
        v->iMaxFreqFromEBD = maxFreq;
        v->fModFreqsMHZ[f] = PRE_CalcModFreqsMHzFromEbd_7340(&rec, static_cast<float>(maxFreq));
        v->usPhIntTimeUS[f] = PRE_CalcIntTimeUSFromEbd_7340(&rec, static_cast<float>(maxFreq));

        ReadGeometry(rec, v);
        geometryRead = true;

        // Temperatures: mean over the slot's own phase blocks that exist.
        float sensor = 0.0f, driver = 0.0f;
        int used = 0;
        for (int j = k; j < k + phases; ++j) {
            if (!has(j)) continue;
            sensor += PRE_GetTSensorDEGFromEbd_7340(&records[j]);
            driver += PRE_GetTDriverDEGFromEbd_7340(&records[j], addInfo, v->eTDriverType);
            ++used;
        }
        v->fTSensorDEG[f] = sensor / static_cast<float>(used);
        v->fTDriverDEG[f] = driver / static_cast<float>(used);
        DBG_PrintEbdInfo(print, v, &rec, f, 0, 0, 0);
    }
    // Gray and background sub-frames count their integration time in their own block's clock:
    // a burst without phases (gray or background only) has no phase block to borrow it from,
    // and its times would all read 0. A block that names no maximum frequency takes the phases'
    // (all blocks of a burst share one clock), else the sensor's default, as a phase block does.
    const auto ownMaxFreq = [&](int k) {
        int maxFreq = PRE_GetMaxFrepFromEbd_7340(&records[k]);
        if (maxFreq == 0) maxFreq = v->iMaxFreqFromEBD > 0 ? v->iMaxFreqFromEBD : kDefaultSensorMaxFreqMHz;
        return static_cast<float>(maxFreq);
    };
    // A burst without phase blocks (gray or background only) reports its geometry in its own
    // blocks, the gray one first: the gray corrections and mirroring need it as a depth frame's.
    if (!geometryRead) {
        const int own[] = {v->cInGrayId, v->ucBgNum > 0 ? v->cInBgId[0] : -1, v->ucBgNum > 1 ? v->cInBgId[1] : -1};
        for (const int k : own) {
            if (!has(k)) continue;
            ReadGeometry(records[k], v);
            break;
        }
    }
    if (has(v->cInGrayId)) {
        v->usGrayIntTimeUS = PRE_CalcIntTimeUSFromEbd_7340(&records[v->cInGrayId], ownMaxFreq(v->cInGrayId));
        DBG_PrintEbdInfo(print, v, &records[v->cInGrayId], -1, 1, 0, 0);
    }
    for (int b = 0; b < std::min<int>(v->ucBgNum, 2); ++b) {
        if (!has(v->cInBgId[b])) continue;
        v->usBgIntTimeUS[b] = PRE_CalcIntTimeUSFromEbd_7340(&records[v->cInBgId[b]], ownMaxFreq(v->cInBgId[b]));
        DBG_PrintEbdInfo(print, v, &records[v->cInBgId[b]], -1, 0, 1, b);
    }
}

void PRE_ParseInputData(const CORR_INDATAS* pstInDatas, GLB_FIXVAR* pstGlbFixVars, unsigned int* puiSuccFlag,
                        unsigned int* /*puiAbnormalFlag*/, unsigned char ucEnableLogFile) {
    if (pstGlbFixVars == nullptr) return;
    GLB_FIXVAR* v = pstGlbFixVars;
    PRE_GetInImgsAndEbdsBuffer(pstInDatas, v->ucInSubFrmsNum, v->usInWidth, v->usInHeight, v->eIsHasEbd, v->uiEbdBytes,
                               v->pusInImgs, v->pcInEbds, puiSuccFlag, ucEnableLogFile);
    if (v->eSensorType == SENSOR_TYPE_7340) PRE_ParseEbdsInfo_7340(v, ucEnableLogFile);
}

void PRE_PreprocessData(GLB_FIXVAR* v, BBOOL bEnableCalcCostTime, float* pfCostTimeMS_DataSwapHighLowBits,
                        float* pfCostTimeMS_SubBgPhase, BBOOL* pbEnableCostTime_DataSwapHighLowBits,
                        BBOOL* pbEnableCostTime_SubBgPhase) {
    const auto clear = [](auto* p) {
        if (p != nullptr) *p = 0;
    };
    clear(pfCostTimeMS_DataSwapHighLowBits);
    clear(pfCostTimeMS_SubBgPhase);
    clear(pbEnableCostTime_DataSwapHighLowBits);
    clear(pbEnableCostTime_SubBgPhase);
    if (v == nullptr) return;
    // Timed only when asked: the frame road reads no clock with timing off.
    const bool timed = bEnableCalcCostTime == 1;
    const int n = std::min<int>(v->ucInSubFrmsNum, kMaxSubFrames);
    const int pixels = v->usInWidth * v->usInHeight;
    const auto note = [&](CostTimer& t, float* ms, BBOOL* mark) {
        if (!timed) return;
        if (ms != nullptr) *ms = t.Lap();
        if (mark != nullptr) *mark = 1;
    };

    if (v->ucEnableDataSwapHighLowBits == 1) {
        CostTimer t0(timed);
        for (int i = 0; i < n; ++i) PRE_SwapImageValueHighLow8Bits(v->pusInImgs[i], pixels, v->ucDataRightShiftBits);
        note(t0, pfCostTimeMS_DataSwapHighLowBits, pbEnableCostTime_DataSwapHighLowBits);
    }
    if (v->ucIsHasBgPhase == 1 && v->ucEnableSubBgPhase == 1) {
        CostTimer t0(timed);
        // Only the frame's own phases: with two phases per frequency, positions 2 and 3 after
        // the first phase are another frequency's phases or the gray image.
        for (int f = 0; f < std::min<int>(v->ucModFreqsNum, 4); ++f) {
            for (int k = 0; k < v->ucDepthPhaseNum; ++k) {
                const int ph = v->cIn1stPhaseId[f] + k;
                const int bg = v->cIn1stBgPhaseId[f] + k;
                if (v->cIn1stPhaseId[f] < 0 || v->cIn1stBgPhaseId[f] < 0 || !ValidIndex(ph, v) || !ValidIndex(bg, v)) {
                    continue;
                }
                PRE_PhaseSubBgPhase(v->pusInImgs[ph], v->pusInImgs[bg], pixels, kSubBgPhaseZeroValue);
            }
        }
        note(t0, pfCostTimeMS_SubBgPhase, pbEnableCostTime_SubBgPhase);
    }
}

unsigned short PRE_BindingMHzOf(const GLB_FIXVAR& v, int f) {
    return static_cast<unsigned short>(std::ceil(v.fModFreqsMHZ[f]));
}

void PRE_SaveThisFreqsInCali(GLB_FIXVAR* v) {
    if (v == nullptr) return;
    for (int f = 0; f < std::min<int>(v->ucModFreqsNum, 4); ++f) v->usCaliModFreqsMHZ[f] = PRE_BindingMHzOf(*v, f);
}

void PRE_GetThisFreqsInCaliId(GLB_FIXVAR* v) {
    if (v == nullptr) return;
    std::fill(std::begin(v->ucEBD2CaliFreqID), std::end(v->ucEBD2CaliFreqID), static_cast<unsigned char>(255));
    const int count = std::min<int>(v->ucModFreqsNum, 4);
    for (int f = 0; f < count; ++f) {
        const unsigned short mhz = PRE_BindingMHzOf(*v, f);
        for (int j = 0; j < count; ++j) {
            if (v->usCaliModFreqsMHZ[j] == mhz) {
                v->ucEBD2CaliFreqID[f] = static_cast<unsigned char>(j);
                break;
            }
        }
    }
}

}  // namespace NAMESPACE_CORR
