// Multi-frequency fusion in the correction handle (several frequencies only).
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "correction/modules/record_check_logs.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "depth/multi_freq_fusion.h"

namespace NAMESPACE_CORR {
namespace {
using Block = MFF_GLB_BUFFERS;
// A pointer to member, not an address: h.*kBlock picks this module's block out of whichever handle
// is passed. The module table carries the same value, and CORR_FindModule compares it to find the
// module.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_MFF;

// One frequency leaves nothing to fuse. Besides being the table's wanted test, this is asked again
// by the init, allocation and once steps, so each of them does nothing on a single-frequency
// handle.
bool MultiFreq(const GLB_FIXVAR& v) { return v.ucModFreqsNum > 1; }
void* AllocateFix(const GLB_FIXVAR&) { return MFF_AllocateFixGlbBuffers(); }

void InitVars(GLB_BUFFERS& h) {
    if (MultiFreq(*h.pstGlbFixVars)) MFF_InitGlbVars(h.*kBlock);
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    // Zero bytes are reported for a single-frequency handle, and the output images are not
    // allocated.
    if (!MultiFreq(*h.pstGlbFixVars)) return 0;
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) { MFF_AllocateDynGlbBuffers(b, outPixels); });
}

// Fusion limits (no block: nothing).
void ApplyDynamic(GLB_BUFFERS& h, const CORR_DYNPARA& dyn) {
    // Both limits go through the fusion module's setters, with no test of the frequency count
    // here. MAINC_SetInOutParasMFF later reads fFusionErrorExpandMinTsh from the block's variables
    // for each frame.
    MFF_SetPresetMaxDist(h.*kBlock, dyn.usPresetMaxDist);
    MFF_SetFusionErrorExpandMinTsh(h.*kBlock, dyn.fFusionErrorExpandMinTsh);
}

// Fusion record of the once step: the handle's frequencies, sorted order and output size; the
// depth, amplitude and flag images are the frame's and stay null here.
MFF_INPARAS FusionOnceRecord(const GLB_BUFFERS& h, int iMaxFreq) {
    const GLB_FIXVAR& v = *h.pstGlbFixVars;
    MFF_INPARAS in{};
    in.pThisGlbBuffer = h.pGlbBuffer_MFF;
    in.iWidth = v.usOutWidth;
    in.iHeight = v.usOutHeight;
    in.ucWorkFreqsNum = v.ucModFreqsNum;
    in.iMaxFreqMHz = iMaxFreq;
    // All four entries are copied whatever the frequency count, which travels separately in
    // ucWorkFreqsNum. With two frequencies, entries 2 and 3 hold whatever the handle has there.
    // The frequencies come from fModFreqsMHZ here, while the frame record below takes
    // fModFreqsRealMHZ.
    for (int f = 0; f < 4; ++f) {
        in.fFreqsMHZ[f] = v.fModFreqsMHZ[f];
        in.fUnitOfDepthMM[f] = v.fThisUnitOfDepthMM[f];
    }
    in.ePixelMirrorMode = v.stWorkSensorStatus.ePixelMirrorMode;
    // The two sorted arrays are lent by pointer, not copied, so the record must not outlive the
    // handle's fixed variables.
    in.pfSortedModFreqsRealMHz = v.fSortedModFreqsRealMHz;
    in.piSortedModFreqsIDArray = v.iSortedModFreqsIDArray;
    in.ucFusionBaseFreqID = v.ucFusionBaseFreqID;
    return in;
}

// The fusion depth table, with several frequencies and a maximum frequency.
CorrPrepared Prepare(GLB_BUFFERS& h, int iMaxFreq, std::FILE* /*fpLog*/) {
    // Having nothing to build counts as done, so a single frequency or a maximum frequency of 0
    // does not hold up preparation.
    if (iMaxFreq <= 0 || !MultiFreq(*h.pstGlbFixVars)) return CorrPrepared::kDone;
    const MFF_INPARAS fusion = FusionOnceRecord(h, iMaxFreq);
    MFF_InitOnce_Depth(&fusion);
    return CorrPrepared::kDone;
}

}  // namespace

// ---- Input record and frame step

void MAINC_SetInOutParasMFF(MFF_INPARAS* in, MFF_OUTPARAS* out, GLB_BUFFERS* h, int32_t* const* ppiDepths,
                            uint16_t* const* ppusAmps, FLAG_PIXEL* const* ppucFlags, int32_t* piFusedDepth,
                            uint16_t* pusFusedAmp, FLAG_PIXEL* pucFusedFlag, int iFreqsNum, unsigned int* puiSuccFlag,
                            unsigned char log) {
    // This return comes before the records are touched and sets nothing in puiSuccFlag, which the
    // check is not even given. A caller therefore can't tell it from success by the flag alone;
    // Fuse tests h itself for that reason.
    if (!CRR_RecordsPresent("MFF", "MFF_INPARAS", in, "MFF_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = MFF_INPARAS{};
    *out = MFF_OUTPARAS{};
    in->pThisGlbBuffer = h->pGlbBuffer_MFF;
    // Keeps the loops within the record's four entries: a count of 6 works as 4, and -1 works as
    // 0. The clamped count is also the one handed to the fusion.
    const int n = std::clamp(iFreqsNum, 0, 4);
    for (int k = 0; k < n; ++k) {
        // A missing list gives a null image for each frequency instead of being indexed. Null
        // input images are not part of the test at the end of this method, which looks at the
        // output images and the frequencies.
        in->piDepth[k] = ppiDepths != nullptr ? ppiDepths[k] : nullptr;
        in->pusAmp[k] = ppusAmps != nullptr ? ppusAmps[k] : nullptr;
        in->pucFlag[k] = ppucFlags != nullptr ? ppucFlags[k] : nullptr;
        in->fFreqsMHZ[k] = v.fModFreqsRealMHZ[k];
        in->fUnitOfDepthMM[k] = v.fThisUnitOfDepthMM[k];
    }
    in->iWidth = v.usOutWidth;
    in->iHeight = v.usOutHeight;
    in->ucWorkFreqsNum = static_cast<uint8_t>(n);
    // The embedded value when the frames carry one, else the calibration's: a calibrated camera
    // run with fixed frame parameters and no embedded data still fuses. Without either the fusion
    // keeps failing, as the public header says.
    in->iMaxFreqMHz = v.iMaxFreqFromEBD > 0                                          ? v.iMaxFreqFromEBD
                      : v.bMaxFreqLoadFromCaliParas == 1 && v.iMaxFreqFromCali > 0 ? v.iMaxFreqFromCali
                                                                                     : 0;
    in->ePixelMirrorMode = v.stWorkSensorStatus.ePixelMirrorMode;
    in->pfSortedModFreqsRealMHz = v.fSortedModFreqsRealMHz;
    in->piSortedModFreqsIDArray = v.iSortedModFreqsIDArray;
    in->ucFusionBaseFreqID = v.ucFusionBaseFreqID;
    // Without a block or its variables the record keeps its initial threshold. The null test on
    // the block has to come first, since the second test reads through it.
    if (const auto* block = static_cast<const MFF_GLB_BUFFERS*>(h->pGlbBuffer_MFF);
        block != nullptr && block->pstGlbVars != nullptr) {
        in->fFusionErrorExpandMinTsh = block->pstGlbVars->fFusionErrorExpandMinTsh;
    }
    // The caller owns the three result images; the output record only points at them.
    out->piDepth = piFusedDepth;
    out->pusAmp = pusFusedAmp;
    out->pucFlag = pucFusedFlag;

    // The record is usable when all three output images exist and each working frequency has a
    // frequency and a depth unit that are not close to zero. The magnitude is tested, so the sign
    // does not matter. With a count of 0 the loop checks nothing and the images alone decide.
    bool ok = piFusedDepth != nullptr && pusFusedAmp != nullptr && pucFusedFlag != nullptr;
    for (int k = 0; k < n; ++k) {
        ok = ok && std::fabs(in->fFreqsMHZ[k]) >= kCrrNearZero && std::fabs(in->fUnitOfDepthMM[k]) >= kCrrNearZero;
    }
    if (!ok) {
        // The records stay filled in after a failure, so the log can print them; the bit is what
        // tells the caller not to run the fusion.
        CRR_SetBits(puiSuccFlag, CORR_ARITH_FAIL_MULTI_FREQ_FUSION);
        DBG_PrintLogFail_MFFSet(log, in, out, iFreqsNum);
    }
}

namespace {

// Fills the records, runs the fusion and turns its result flags into the frame's failure bit. It
// reads puiSuccFlag without a null test, so the caller must have checked it.
void Fuse(GLB_BUFFERS* h, int32_t* const* ppiDepths, uint16_t* const* ppusAmps, FLAG_PIXEL* const* ppucFlags,
          int32_t* piFusedDepth, uint16_t* pusFusedAmp, FLAG_PIXEL* pucFusedFlag, MFF_OUTPARAS* out, int iFreqsNum,
          unsigned int* puiSuccFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    // Any failure bit already set earlier in the frame skips the fusion, and out stays as the
    // caller initialised it.
    if (*puiSuccFlag != 0) return;
    MFF_INPARAS in{};
    MAINC_SetInOutParasMFF(&in, out, h, ppiDepths, ppusAmps, ppucFlags, piFusedDepth, pusFusedAmp, pucFusedFlag,
                           iFreqsNum, puiSuccFlag, log);
    // The setter may just have raised its bit. The test of h covers a missing handle, which the
    // setter leaves without a bit.
    if (*puiSuccFlag != 0 || h == nullptr) return;
    in.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    {
        // The inner scope ends the timer and the log stream before the failure lines below are
        // written through RunLog.
        CostTimer timer(cost != nullptr);
        const CRR_RunLogStream stream(log);
        MAINC_TraceRoadStep("MFF");
        MFF_MultiFreqsFusion(&in, out, stream.get());
        // The total is measured here by the timer, while the depth, amplitude and flag times are
        // the ones the fusion reports in out.
        if (cost != nullptr) {
            cost->bEnableCostTime_MFF = 1;
            cost->fCostTimeMS_MFF = timer.Lap();
            cost->fCostTimeMS_MFF_Depth = out->fCostTimeMS_FusionDepth;
            cost->fCostTimeMS_MFF_Amp = out->fCostTimeMS_FusionAmp;
            cost->fCostTimeMS_MFF_Flag = out->fCostTimeMS_FusionFlag;
        }
    }
    // All four flags must be exactly 1. A run with valid depth and amplitude but bIsFlagValid at 0
    // still fails the frame, and the log then shows each flag's value.
    if (out->bIsMultiDepthFusionSucc != 1 || out->bIsDepthValid != 1 || out->bIsAmpValid != 1 ||
        out->bIsFlagValid != 1) {
        *puiSuccFlag |= CORR_ARITH_FAIL_MULTI_FREQ_FUSION;
        RunLog(log, "------ CORR_ARITH_FAIL_MULTI_FREQ_FUSION: \xb6\xe0\xc6\xb5\xc8\xda\xba\xcf\xca\xa7\xb0\xdc\n");
        RunLog(log, "       Error: stDFFOutParas.bIsMultiDepthFusionSucc  = %d\n", out->bIsMultiDepthFusionSucc);
        RunLog(log, "              stDFFOutParas.bIsDepthValid           = %d\n", out->bIsDepthValid);
        RunLog(log, "              stDFFOutParas.bIsAmpValid             = %d\n", out->bIsAmpValid);
        RunLog(log, "              stDFFOutParas.bIsFlagValid            = %d\n", out->bIsFlagValid);
    }
}

}  // namespace

// Runs the fusion for one frame and hands back a short outcome instead of the whole output record.
// Either pointer missing means nothing runs and nothing is written.
void MAINC_RunMutliFreqsFusion(GLB_BUFFERS* h, int32_t* const* ppiDepths, uint16_t* const* ppusAmps,
                               FLAG_PIXEL* const* ppucFlags, int32_t* piFusedDepth, uint16_t* pusFusedAmp,
                               FLAG_PIXEL* pucFusedFlag, FusionOutcome* pstOutcome, int iFreqsNum,
                               unsigned int* puiSuccFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (puiSuccFlag == nullptr || pstOutcome == nullptr) return;
    // Starts out cleared, so when Fuse returns early the outcome still gets written and reads as
    // not fused, rather than keeping the previous frame's values.
    MFF_OUTPARAS out{};
    Fuse(h, ppiDepths, ppusAmps, ppucFlags, piFusedDepth, pusFusedAmp, pucFusedFlag, &out, iFreqsNum, puiSuccFlag,
         log, cost);
    *pstOutcome = {out.bIsMultiDepthFusionSucc, out.bIsAmpValid, out.bIsFlagValid, out.fFusionDepthUnitMM};
}

// The word extern gives this const external linkage, which the module table needs to take its
// address from another source file. The designators must follow the order of the fields in
// CorrModule.
extern const CorrModule kCorrModuleMFF = {
    .block = kBlock,
    .name = "pGlbBuffer_MFF",
    .wanted = MultiFreq,
    .allocateFix = AllocateFix,
    .release = MFF_ReleaseGlbBuffers,
    .initVars = InitVars,
    .allocateDyn = AllocateDyn,
    .applyDynamic = ApplyDynamic,
    .prepare = Prepare,
};

}  // namespace NAMESPACE_CORR
