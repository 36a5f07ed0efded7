/*
 * Corrects gray, flag, background, amplitude and depth images in place, with the steps chosen by
 * the module switches in the handle and a fixed order for each image kind. The caller enters
 * through one CRR_Correct function, which hands the same pixel buffer from step to step, so a
 * later module works on what the earlier ones left. Image size, gray coding and depth units come
 * from the handle's fixed variables, and the gray chain writes the resulting gray coding back
 * there. A table turns a module's bit into its run-log text for the failure reports.
 */
#include "correction/correction_driver.h"

#include "base/cost_time.h"
#include "correction/debug_state.h"

#include <algorithm>
#include <cmath>

#include "correction/input_burst.h"
#include "base/log_file.h"
#include "correction/preprocess_pixels.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "base/simd128.h"
#include "base/lanes.h"

namespace NAMESPACE_CORR {
namespace {

// Whether the module's step runs in this frame.
bool On(const CorrModule& m, const GLB_BUFFERS* g) { return m.switchedOn(*g); }

// Run-log texts per module bit: the enumerator name, whether the line names the image kind, and
// the explanation (GBK bytes).
struct FailureText {
    unsigned int bit;
    const char* name;
    // True only for the bad-point and lens entries, whose modules run on several image kinds. The
    // FPN and LUMA entries carry "(GRAY)" inside the name instead.
    bool perKind;
    const char* why;
};
// Searched by CRR_ReportModuleFailure. A module bit without an entry here still reaches the
// abnormal word but leaves no line in the run log.
constexpr FailureText kFailureTexts[] = {
    {CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_BP_FAIL", true,
     "\xbb\xb5\xb5\xe3\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},  // bad points
    {CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LEN_FAIL", true,
     "\xbe\xb5\xcd\xb7\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},  // lens
    {CORR_ARITH_ABNORMAL_CORRECT_T_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_T_FAIL", false,
     "\xce\xc2\xb6\xc8\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},  // temperature
    {CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_FPPN_FAIL", false,
     "FPPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_OFS_FAIL", false,
     "OFS\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL", false,
     "Wiggling\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_FPN_FAIL (GRAY)", false,
     "FPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_LUMA_FAIL (GRAY)", false,
     "LUMA\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
    {CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL, "CORR_ARITH_ABNORMAL_CORRECT_PHASE_FPPN_FAIL", false,
     "PhaseFPPN\xd0\xa3\xd5\xfd\xca\xa7\xb0\xdc"},
};

// The texts begin with a space so that they can be printed straight after the enumerator name.
// Phase and unknown kinds give an empty text, never null, because the result goes to a %s.
const char* KindSuffix(IMAGE_TYPE e) {
    switch (e) {
        case IMAGE_TYPE_DEPTH: return " (DEPTH)";
        case IMAGE_TYPE_AMP: return " (AMP)";
        case IMAGE_TYPE_GRAY: return " (GRAY)";
        case IMAGE_TYPE_BG: return " (BG)";
        default: return "";
    }
}

// max(a - b, 0) on unsigned 16-bit values is the saturating subtraction in both forms.
struct SubSatScalar {
    static constexpr int kLanes = 1;
    uint16_t* dst;
    const uint16_t* minuend;
    const uint16_t* subtrahend;
    void operator()(int i) const {
        // The difference is taken in signed int so that it can go below zero before the clamp: 100
        // - 150 gives -50 and stores 0, where 16-bit wrapping would store 65486.
        dst[i] = static_cast<uint16_t>(std::max(static_cast<int>(minuend[i]) - static_cast<int>(subtrahend[i]), 0));
    }
};
struct SubSatVector {
    static constexpr int kLanes = 8;
    uint16_t* dst;
    const uint16_t* minuend;
    const uint16_t* subtrahend;
    // OpenCV's minus on unsigned 16-bit lanes saturates at 0, so no clamp is needed. dst may be
    // the same array as either operand, because the eight lanes are loaded before the same eight
    // are stored.
    void operator()(int i) const { cv::v_store(dst + i, cv::v_load(minuend + i) - cv::v_load(subtrahend + i)); }
};

// The note of a gray or background correction called without its handle or image.
void LogCorrNote(const char* what, const char* imageName, const GLB_BUFFERS* g, const uint16_t* image,
                 unsigned char ucEnableLogFile) {
    // Any non-zero switch lets this note through, while CRR_ReportModuleFailure asks for exactly
    // 1.
    if (ucEnableLogFile == 0) return;
    qo::AppendLog(kRunLogFile, "\nAbnormal: %s Correction failure!\n", what);
    // The two causes are tested separately, so a call with neither handle nor image gets both
    // lines.
    if (g == nullptr) qo::AppendLog(kRunLogFile, "------ the input pstGlbBuffers == NULL !\n");
    if (image == nullptr) qo::AppendLog(kRunLogFile, "------ the input %s == NULL !\n", imageName);
}

}  // namespace

int CRR_BadPixelClassOf(IMAGE_TYPE eImageType) {
    switch (eImageType) {
        case IMAGE_TYPE_DEPTH:
        case IMAGE_TYPE_AMP: return 1;
        case IMAGE_TYPE_GRAY:
        case IMAGE_TYPE_BG: return 2;
        default: return 0;
    }
}

void CRR_ReportModuleFailure(unsigned int uiModuleBit, IMAGE_TYPE eImageType, unsigned int* puiAbnormalFlag,
                             unsigned char ucEnableLogFile) {
    // The bit is set before the log switch is looked at, so the word is right with logging off
    // too. The OR keeps what earlier modules reported.
    if (puiAbnormalFlag != nullptr) *puiAbnormalFlag |= uiModuleBit;
    if (ucEnableLogFile != 1) return;
    for (const FailureText& t : kFailureTexts) {
        // The whole word is compared with one entry's bit, so callers pass one module's bit per
        // call.
        if (t.bit != uiModuleBit) continue;
        qo::AppendLog(kRunLogFile, "\n    %s%s: %s\n", t.name, t.perKind ? KindSuffix(eImageType) : "", t.why);
        return;
    }
}

void CRR_ReportUnbuiltTables(const GLB_BUFFERS* pstGlbBuffers, unsigned int* puiAbnormalFlag,
                             unsigned char ucEnableLogFile) {
    if (!CRR_HasFixVars(pstGlbBuffers)) return;
    // The report's order of modules.
    static const CorrModule* const kOrder[] = {&kCorrModuleWIG, &kCorrModuleOFS, &kCorrModuleFPPN,
                                               &kCorrModulePhaseFPPN};
    for (const CorrModule* m : kOrder) {
        // These modules' table entries have perKind false, so the depth kind passed on does not
        // show in the log line.
        if (m->tableMissing(*pstGlbBuffers))
            CRR_ReportModuleFailure(m->abnormalBit, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile);
    }
}

// ---- Image corrections -------------------------------------------------------------------

void CRR_CorrectGray(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, const uint16_t* pusBg,
                     unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, BBOOL* pbCorrGraySucc,
                     DBG_CTIME_RUN* cost) {
    BBOOL ignored = 0;
    // Binding to a local when the caller passed null lets the steps below set and test the result
    // without further null checks.
    BBOOL& succ = pbCorrGraySucc != nullptr ? *pbCorrGraySucc : ignored;
    if (pstGlbBuffers == nullptr || pusGray == nullptr) {
        LogCorrNote("Gray", "pusGray", pstGlbBuffers, pusGray, ucEnableLogFile);
        return;
    }
    if (pstGlbBuffers->pstGlbFixVars == nullptr) return;
    GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    // Cleared before the first step because the background test reads it: with FPN switched off, a
    // 1 left over in the caller's variable would suppress the subtraction.
    succ = 0;
    const int len = v.usOutWidth * v.usOutHeight;

    if (On(kCorrModuleFPN, pstGlbBuffers))
        succ = CRR_RunCorrectFPN(pstGlbBuffers, pusGray, puiAbnormalFlag, ucEnableLogFile, cost);

    // The background is subtracted only when no earlier step corrected the gray image.
    if (succ == 0 && pusBg != nullptr && !PRE_IsImgAllZeros(pusBg, len)) {
        CRR_CorrectGray_SubBg(pusGray, pusBg, len, v.ePixelGrayBgMode);
        succ = 1;
        // The difference grows with brightness in both codings: 2048-down with background 2000 and
        // gray 1500 gives 500, and so does normal coding with gray 700 and background 200. The
        // output mode therefore becomes NORMAL, while ePixelGrayBgMode goes on describing the
        // input.
        v.eOutGrayValueMode = CORR_PIXEL_GRAYBG_MODE_NORMAL;
    }

    // LUMA can raise the result but not lower it: if it fails after a successful FPN or
    // subtraction, the 1 stays.
    if (On(kCorrModuleLUMA, pstGlbBuffers) &&
        CRR_RunCorrectLUMA(pstGlbBuffers, pusGray, puiAbnormalFlag, ucEnableLogFile, cost) == 1)
        succ = 1;

    // Bad points come before the lens step because undistortion moves pixels away from their
    // sensor positions. Neither step touches the success result, which speaks of the gray level
    // only.
    if (On(kCorrModuleBP, pstGlbBuffers))
        CRR_RunCorrectBP(pstGlbBuffers, pusGray, IMAGE_TYPE_GRAY, puiAbnormalFlag, ucEnableLogFile, 0, cost);
    if (On(kCorrModuleLEN, pstGlbBuffers))
        CRR_RunCorrectLens(pstGlbBuffers, pusGray, IMAGE_TYPE_GRAY, puiAbnormalFlag, ucEnableLogFile, cost);
    if (cost != nullptr) cost->bEnableCostTime_CorrGray = 1;
}

void CRR_CorrectFlag(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag, DBG_CTIME_RUN* cost) {
    if (!CRR_HasFixVars(pstGlbBuffers) || pucFlag == nullptr) return;
    // The first lap covers the mask and the second the lens step, so a step added between them
    // would be counted in the lens time.
    CostTimer span(cost != nullptr);
    // The mask goes first so that the flags it sets are moved by the undistortion together with
    // the others.
    CRR_RunCorrectMASK(pstGlbBuffers, pucFlag);
    if (cost != nullptr) {
        cost->bEnableCostTime_CorrFlag = 1;
        cost->fCostTimeMS_MASK_Correct = span.Lap();
    }
    if (!On(kCorrModuleLEN, pstGlbBuffers)) return;
    CRR_RunCorrectLensFlag(pstGlbBuffers, pucFlag);
    if (cost != nullptr) cost->fCostTimeMS_LEN_Total[4] = span.Lap();
}

void CRR_CorrectBg(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusBg, unsigned int* puiAbnormalFlag,
                   unsigned char ucEnableLogFile) {
    if (pstGlbBuffers == nullptr || pusBg == nullptr) {
        LogCorrNote("Bg", "pusBg", pstGlbBuffers, pusBg, ucEnableLogFile);
        return;
    }
    if (CRR_HasFixVars(pstGlbBuffers) && On(kCorrModuleLEN, pstGlbBuffers))
        CRR_RunCorrectLens(pstGlbBuffers, pusBg, IMAGE_TYPE_BG, puiAbnormalFlag, ucEnableLogFile);
}

void CRR_CorrectAmplitude(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusAmp, unsigned int* puiAbnormalFlag,
                          unsigned char ucEnableLogFile, DBG_CTIME_RUN* cost) {
    if (pstGlbBuffers == nullptr || pusAmp == nullptr) return;
    if (On(kCorrModuleBP, pstGlbBuffers))
        CRR_RunCorrectBP(pstGlbBuffers, pusAmp, IMAGE_TYPE_AMP, puiAbnormalFlag, ucEnableLogFile, 0, cost);
    if (On(kCorrModuleLEN, pstGlbBuffers))
        CRR_RunCorrectLens(pstGlbBuffers, pusAmp, IMAGE_TYPE_AMP, puiAbnormalFlag, ucEnableLogFile, cost);
}

void CRR_CorrectDepthAfterFusion_BPLens(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth,
                                        unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile,
                                        int iMonitorPntX, int iMonitorPntY, DBG_MONIPNTINFO* pstMonitorPntInfo,
                                        DBG_CTIME_RUN* cost) {
    if (pstGlbBuffers == nullptr || pusDepth == nullptr) return;
    if (On(kCorrModuleBP, pstGlbBuffers))
        CRR_RunCorrectBP(pstGlbBuffers, pusDepth, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile, 1, cost);
    // With the lens step off the function ends here, and the monitor record keeps its old lens
    // values.
    if (!On(kCorrModuleLEN, pstGlbBuffers)) return;
    CRR_RunCorrectLens(pstGlbBuffers, pusDepth, IMAGE_TYPE_DEPTH, puiAbnormalFlag, ucEnableLogFile, cost);
    if (pstMonitorPntInfo == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    // The unsigned cast lets one comparison reject negative indices too: with the default point
    // (-1, -1) and a width of 320 the index is -321, which becomes 4294966975 and fails the bound.
    const auto i = static_cast<uint32_t>(v.usOutWidth * iMonitorPntY + iMonitorPntX);
    if (i >= static_cast<uint32_t>(v.usOutWidth * v.usOutHeight)) return;
    pstMonitorPntInfo->iMonitor_DepthLSB_LEN = pusDepth[i];
    pstMonitorPntInfo->fMonitor_DepthMM_LEN = static_cast<float>(pusDepth[i]) * v.fUnitOfOutDepth;
}

void CRR_CorrectDepthThisFreq(GLB_BUFFERS* pstGlbBuffers, int* piDepth, uint8_t ucFreqID,
                              unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    if (!CRR_HasFixVars(pstGlbBuffers) || piDepth == nullptr) return;
    GLB_BUFFERS* h = pstGlbBuffers;
    if (On(kCorrModuleWIG, h)) CRR_RunCorrectWig(h, piDepth, ucFreqID, puiAbnormalFlag, ucEnableLogFile);
    // Read once because it decides both whether the offset step is left out and whether the FPPN
    // step runs. If the two disagreed, folded offsets could be lost or subtracted twice.
    const bool fppn = On(kCorrModuleFPPN, h);
    // With the fold switch on, the FPPN table carries the column offsets: a separate offset step
    // would take them off twice.
    if (On(kCorrModuleOFS, h) && !(fppn && CRR_OffsetsFoldedIntoFPPN(h)))
        CRR_RunCorrectOFS(h, piDepth, ucFreqID, puiAbnormalFlag, ucEnableLogFile);
    if (fppn) CRR_RunCorrectFPPN(h, piDepth, ucFreqID, puiAbnormalFlag, ucEnableLogFile);
    if (On(kCorrModuleT, h))
        CRR_RunCorrectT(h, piDepth, ucFreqID, puiAbnormalFlag, ucEnableLogFile);
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    if (v.bEnableManualOffsetCorr != 1) return;
    const int f = CRR_SlotOf(ucFreqID);
    // The offset is kept per calibration slot; an unbound slot (255) falls back to the frame's
    // slot. Millimetres become steps with this frequency's own unit of depth: the depth image is in
    // this frequency's steps whatever calibration slot it is bound to.
    const int c = v.ucEBD2CaliFreqID[f] < 4 ? v.ucEBD2CaliFreqID[f] : f;
    // If slot 1 is bound to calibration slot 0, the offset comes from entry 0 but the unit of
    // depth from entry 1.
    const short offset = v.sManualOffsetCorretionMM[c];
    if (offset != 0) CRR_CorrectDepth_ManualOffset(piDepth, v.usOutWidth * v.usOutHeight, offset, v.fThisUnitOfDepthMM[f]);
}

void CRR_CorrectGray_SubBg(uint16_t* pusGray, const uint16_t* pusBg, int iLen, CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode) {
    if (pusGray == nullptr || pusBg == nullptr || iLen < 1) return;
    // In the 2048-down coding a brighter pixel has the smaller code, so the order flips.
    const bool down = ePixelGrayBgMode == CORR_PIXEL_GRAYBG_MODE_2048DOWN;
    // Swapping the operands serves both codings with one subtraction. The result goes to the gray
    // image either way, so in the 2048-down mode it is the subtrahend that gets overwritten.
    const uint16_t* minuend = down ? pusBg : pusGray;
    const uint16_t* subtrahend = down ? pusGray : pusBg;
    // The scalar form goes on from the index the vector form reached: with 20 pixels, two steps of
    // eight cover 0 to 15 and the last four are left. No pixel may be visited twice, since the
    // image is its own input and the background would be taken off again.
    const int i = qo::lanes::Sweep(0, iLen, SubSatVector{pusGray, minuend, subtrahend});
    qo::lanes::Sweep(i, iLen, SubSatScalar{pusGray, minuend, subtrahend});
}

}  // namespace NAMESPACE_CORR
