/*
 * Stands between the frame handle and the processing modules: for a step it fills the module's
 * records from the handle, checks them, runs the module and turns a bad outcome into bits of the
 * success word. The set-up routines clear a record before filling it, so timing and monitor
 * switches have to be put in afterwards. The depth, fusion, confidence and point cloud drivers
 * share the success word, and a bit left by an earlier step makes the later ones skip their work.
 * Auto exposure and registration set no success bits; they report through fields of the output
 * record.
 */
#include "correction/module_drivers.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/cost_time.h"
#include "correction/module_check_logs.h"
#include "correction/output_images.h"
#include "correction/road_trace.h"
#include "correction/run_log.h"
#include "correction/correction_driver.h"
#include "correction/sf_frame_step.h"
#include "calibration_corrections/phase_fppn.h"

namespace NAMESPACE_CORR {

namespace {

// Magnitudes below this count as zero. GLB_CalcThisUnitOfDepthMM stores 0.0f as the unit of a
// frequency it takes for zero, so the checks below catch such a slot before a module works with
// it.
constexpr float kNearZero = 1e-6f;
// Region limits of the point cloud: the raw sensor grid.
constexpr int kImgWidthMax = kRawWidth;
constexpr int kImgHeightMax = kRawHeight;

// The run log lent as a stream to a depth step; closed when the holder goes.
class RunLogStream : public qo::ScopedFile {
public:
    // Append mode keeps the lines already in the log. With logging off the path is null and no log
    // file is named. The holder must stay in scope until the module that was lent the stream has
    // returned.
    explicit RunLogStream(unsigned char ucEnableLogFile)
        : ScopedFile(ucEnableLogFile == 1 ? kRunLogFile : nullptr, "a") {}
};

// The diagnostics switches of a de-motion-blur or phase-difference record: its own timing with
// the frame's cost record, the monitor pixel while monitoring is on.
template <class Record>
void ArmDiagnostics(Record& r, const DBG_CTIME_RUN* cost, const DBG_MONIPNTINFO* info, int iMonitorPnt) {
    // Has to run after the record's set-up, which resets the whole record. Timing and monitoring
    // are independent: without an info record the monitor index keeps the -1 that FillPhaseRecord
    // gave it.
    r.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    if (info == nullptr) return;
    r.bEnableMonitorPnt = 1;
    r.iMonitorPnt = iMonitorPnt;
}

// The missing-record lines of a fill driver; true when handle, records and fixed variables exist.
bool RecordsPresent(const char* driver, const char* inType, const void* in, const char* outType, const void* out,
                    const GLB_BUFFERS* h, unsigned char log) {
    // A driver with a single in/out record passes the same pointer twice and a null outType, so
    // the separate output test is skipped and a null record is logged once, not twice.
    const bool onePair = outType == nullptr;  // one in/out record
    if (in == nullptr) {
        RunLog(log, "\nError: in MAINC_SetInOutParas%s(), the Input '%s* %s' = NULL\n", driver, inType,
               onePair ? "pstInOutParas" : "pstInParas");
    }
    if (!onePair && out == nullptr) {
        RunLog(log, "\nError: in MAINC_SetInOutParas%s(), the Input '%s* pstOutParas' = NULL\n", driver, outType);
    }
    // The phase-difference driver has always named itself PDD in these two lines.
    const char* inner = onePair ? "PDD" : driver;
    if (h == nullptr) {
        RunLog(log, "\nError: in MAINC_SetInOutParas%s(), the inner 'GLB_BUFFERS* pstGlbBuffers' = NULL\n", inner);
    } else if (h->pstGlbFixVars == nullptr) {
        RunLog(log, "\nError: in MAINC_SetInOutParas%s(), the inner 'GLB_FIXVAR* pstGlbFixVars' = NULL\n", inner);
    }
    // The tests above do not stop at the first miss, so one call can log a missing input, output
    // and handle together. No success bit is set here; a set-up routine that gets false returns
    // with its records and the success word as they were.
    return in != nullptr && (onePair || out != nullptr) && h != nullptr && h->pstGlbFixVars != nullptr;
}

// Bits are added, never replaced, so the word gathers the failures of several steps. A null word
// is accepted and the bits are then dropped.
void Set(unsigned int* puiWord, unsigned int uiBits) {
    if (puiWord != nullptr) *puiWord |= uiBits;
}

// The sub-frame of an index, or none for a negative or out-of-range index.
uint16_t* SubFrame(const GLB_FIXVAR& v, int id) {
    // Ids come from signed fields where a negative value means the sub-frame is absent. An id
    // inside the array but beyond the frame's own count also yields null, because the split clears
    // all entries before it fills them.
    return id >= 0 && id < kMaxSubFrames ? v.pusInImgs[id] : nullptr;
}

// The cap matches the four phase pointers of the records. A use case with two phases gives 2, and
// the pointers of phases 2 and 3 then stay null without counting as missing.
int PhaseCount(const GLB_FIXVAR& v) { return std::min<int>(v.ucDepthPhaseNum, 4); }

// Phase images of frequency f into pusPhases; the phase-pointer checks of DMB and PDP. A missing
// first id misses every phase of the frequency (it never reaches into another frequency's
// sub-frames by adding k to -1).
void FillPhases(uint16_t* (&pusPhases)[4], const GLB_FIXVAR& v, int f, unsigned int* puiSuccFlag, unsigned char log) {
    const int first = v.cIn1stPhaseId[f];
    bool ok = true;
    for (int k = 0; k < PhaseCount(v); ++k) {
        const int id = first < 0 ? first : first + k;
        pusPhases[k] = SubFrame(v, id);
        // The loop goes on after a missing phase, so the log names each one that is absent and not
        // just the first.
        if (pusPhases[k] != nullptr) continue;
        ok = false;
        Set(puiSuccFlag, CORR_ARITH_FAIL_INVALID_PHASE_POINTER);
        RunLog(log, "\n------ CORR_ARITH_FAIL_INVALID_PHASE_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcf\xe0\xce\xbb\xcd\xbc\xd6\xb8\xd5\xeb\n");
        RunLog(log, "       Error: Input phase image == NULL of (Frequency %dth, Phase %dth)\n", f, k);
        if (id < 0) {
            RunLog(log, "              cThisPhaseId = %d (<0)\n", id);
        } else {
            RunLog(log, "              cThisPhaseId = %d, but NULL != pstGlbFixVars->pusInImgs[%d]\n", id, id);
        }
    }
    // A missing phase therefore leaves two bits, the pointer bit from the loop and this
    // phase-difference bit. An empty input size or a frame without frequencies sets this bit
    // alone.
    if (!ok || v.usInWidth * v.usInHeight == 0 || v.ucModFreqsNum == 0) {
        Set(puiSuccFlag, CORR_ARITH_FAIL_INVALID_PHASE_DIFF);
        RunLog(log, "CORR_ARITH_FAIL_INVALID_PHASE_DIFF (of frequency %dth): \xcf\xe0\xce\xbb\xb2\xee\xcd\xbc\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc\n", f);
        RunLog(log, "    ------ set input or output parameters failure!\n");
    }
}

// The bit in the word is what stops the frame; the set-up routines below ignore the returned
// value, which lets them check and log both planes of a frequency.
bool PhaseDiffPresent(int16_t* psPhaseDiff, int f, int id, unsigned int* puiSuccFlag, unsigned char log) {
    if (psPhaseDiff != nullptr) return true;
    Set(puiSuccFlag, CORR_ARITH_FAIL_INVALID_PHASE_DIFF);
    RunLog(log, "\n------ CORR_ARITH_FAIL_INVALID_PHASE_DIFF: \xce\xde\xd0\xa7\xb5\xc4\xcf\xe0\xce\xbb\xb2\xee\xcd\xbc\xd6\xb8\xd5\xeb\n");
    RunLog(log, "       Error: Input phase diff image == NULL of (Frequency %dth, Phasediff %dth)\n", f, id);
    return false;
}

// The fields the de-motion-blur and phase-difference records share: frequency f's phases at
// the input size.
template <class Record>
void FillPhaseRecord(Record* p, void* pThisGlbBuffer, const GLB_FIXVAR& v, int f, unsigned int* puiSuccFlag,
                     unsigned char log) {
    *p = Record{};
    // The record has just been reset, so fields not set in this function hold their defaults.
    // Callers must add their module's own fields after this call, or the reset would wipe them.
    p->pThisGlbBuffer = pThisGlbBuffer;
    FillPhases(p->pusPhases, v, f, puiSuccFlag, log);
    p->usWidth = v.usInWidth;
    p->usHeight = v.usInHeight;
    p->ucFreqID = static_cast<uint8_t>(f);
    p->ucModFreqsNum = v.ucModFreqsNum;
    // The capped count is stored, not the raw one, so it agrees with the number of pointers
    // FillPhases tried to fill.
    p->ucDepthPhaseNum = static_cast<uint8_t>(PhaseCount(v));
    p->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    // -1 stands for no monitor pixel. ArmDiagnostics replaces it when monitoring is on.
    p->iMonitorPnt = -1;
}

}  // namespace

// Prepares the de-motion-blur record of frequency f. A missing phase or an empty input size sets
// success bits through FillPhases, and the caller must look at the word before it runs the module.
void MAINC_SetInOutParasDMB(DMB_INOUTPARAS* p, GLB_BUFFERS* h, int f, unsigned int* puiSuccFlag,
                            unsigned char log) {
    if (!RecordsPresent("DMB", "DMB_INOUTPARAS", p, nullptr, p, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    FillPhaseRecord(p, h->pGlbBuffer_DMB, v, f, puiSuccFlag, log);
    // A negative background id gives a null pointer here and sets no bit: a frame without a
    // background image can still go through this step.
    p->pusBg = SubFrame(v, v.cInBgId[0]);
}

// Prepares the phase-difference record of frequency f: its phase images come from the burst, its
// two output planes from the handle. FillPhaseRecord has to come first because it resets the
// record.
void MAINC_SetInOutParasPDP(PDP_INOUTPARAS* p, GLB_BUFFERS* h, int f, unsigned int* puiSuccFlag,
                            unsigned char log) {
    if (!RecordsPresent("PDP", "PDP_INOUTPARAS", p, nullptr, p, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    FillPhaseRecord(p, h->pGlbBuffer_PDP, v, f, puiSuccFlag, log);
    p->pGlbBuffer_PhaseFPPN = h->pGlbBuffer_PhaseFPPN;
    // Only a built reference: the table's allocated zeros would pass for real levels, while
    // without one the two-phase differences fail the frame.
    if (const auto* ref = static_cast<const CorrectPHASE_FPPN_Global_Buffer_Pointer*>(h->pGlbBuffer_PhaseFPPN);
        ref != nullptr && ref->pstGlbVars != nullptr && ref->pstGlbVars->bHasPhaseFPPNCreated == 1) {
        p->pusPhaseFPPN = ref->usPhaseFPPN;
        // The length is forced to 0 when the table pointer is null, so a positive length always
        // comes with a table.
        p->iPhaseFPPNLen = ref->usPhaseFPPN != nullptr ? ref->iPhaseFPPNLen : 0;
    }
    // The handle keeps the planes of all frequencies in one array, two per frequency: f = 0 uses
    // entries 0 and 1, f = 3 uses entries 6 and 7. MAINC_SetInOutParasSP computes the same indexes
    // and so reads the planes named here.
    p->psPhaseDiff[0] = h->psPhaseDiff[2 * f];
    p->psPhaseDiff[1] = h->psPhaseDiff[2 * f + 1];
    p->ePixelPhaseMode = v.stWorkSensorStatus.ePixelPhaseMode;
    p->eCaliBinningMode = v.stCaliSensorStatus.eCaliBinningMode;
    for (int i = 0; i < 2; ++i) PhaseDiffPresent(p->psPhaseDiff[i], f, i, puiSuccFlag, log);
}

// Prepares the single-frequency pipeline for frequency f. The depth, amplitude and flag images are
// the caller's, while the phase differences are the handle's planes that the phase-difference step
// was given.
void MAINC_SetInOutParasSP(SP_INPARAS* in, SP_OUTPARAS* out, GLB_BUFFERS* h, int32_t* piDepth, uint16_t* pusAmp,
                           FLAG_PIXEL* pucFlag, int f, unsigned int* puiSuccFlag, unsigned char log) {
    if (!RecordsPresent("SP", "SP_INPARAS", in, "SP_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = SP_INPARAS{};
    *out = SP_OUTPARAS{};
    in->pstGlbBuffers = h;
    in->psPhaseDiff[0] = h->psPhaseDiff[2 * f];
    in->psPhaseDiff[1] = h->psPhaseDiff[2 * f + 1];
    // Input and output sizes are passed separately because they can differ: the phase differences
    // have the input size, and the output may have half as many columns, as the test on binning
    // below shows.
    in->usInWidth = v.usInWidth;
    in->usInHeight = v.usInHeight;
    in->usOutWidth = v.usOutWidth;
    in->usOutHeight = v.usOutHeight;
    in->ucFreqID = static_cast<uint8_t>(f);
    // Millimetres per depth step, from GLB_CalcThisUnitOfDepthMM. At 100 MHz the range is about
    // 1500 mm, split into 30000 steps, which makes about 0.05 mm per step.
    in->fUnitOfDepth = v.fThisUnitOfDepthMM[f];
    in->iMonitorPnt = -1;
    const CORR_PIXEL_BINNING_MODE binning = v.stWorkSensorStatus.ePixelBinningMode;
    // Set only for this sensor type, for a binning mode that joins columns, and when the input is
    // exactly twice as wide as the output. With 1x2 binning, 640 input columns and 320 output
    // columns give 1; 640 columns on both sides give 0.
    in->bSkipInvalidDigitalBinningCols =
        (v.eSensorType == SENSOR_TYPE_7340 &&
         (binning == CORR_PIXEL_BINNING_1x2 || binning == CORR_PIXEL_BINNING_2x2) && 2 * v.usOutWidth == v.usInWidth)
            ? 1
            : 0;
    out->piOutDepth = piDepth;
    out->pusOutAmp = pusAmp;
    out->pcOutFlag = pucFlag;

    // Failures are gathered in a local word first, so the depth bit and its log lines below depend
    // on this set-up alone and not on bits that earlier steps left in the caller's word.
    unsigned int word = 0;
    for (int i = 0; i < 2; ++i) PhaseDiffPresent(in->psPhaseDiff[i], f, i, &word, log);
    const struct {
        const void* image;
        unsigned int bit;
        const char* header;
        const char* field;
    } outputs[] = {
        {piDepth, CORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER,
         "\nCORR_ARITH_FAIL_INVALID_OUT_DEPTH_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xc9\xee\xb6\xc8\xcd\xbc" "buffer\xd6\xb8\xd5\xeb\n", "pusOutDepth"},
        {pusAmp, CORR_ARITH_FAIL_INVALID_OUT_AMP_POINTER,
         "\nCORR_ARITH_FAIL_INVALID_OUT_AMP_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xb7\xf9\xb6\xc8\xcd\xbc" "buffer\xd6\xb8\xd5\xeb\n", "pusOutAmp"},
        {pucFlag, CORR_ARITH_FAIL_INVALID_OUT_FLAG_POINTER,
         "\nCORR_ARITH_FAIL_INVALID_OUT_FLAG_POINTER: \xce\xde\xd0\xa7\xb5\xc4\xcb\xe3\xb7\xa8\xca\xe4\xb3\xf6\xb1\xea\xbc\xc7\xcd\xbc" "buffer\xd6\xb8\xd5\xeb\n", "pcOutFlag"},
    };
    // All three images are checked before the verdict, so each missing one gets its own bit and
    // its own log lines.
    for (const auto& o : outputs) {
        if (o.image != nullptr) continue;
        word |= o.bit;
        RunLog(log, "%s", o.header);
        RunLog(log, "------ Error: in MAINC_SetInOutParasCD(), the output 'pstOutParas->%s' = NULL\n", o.field);
    }
    // Any single failure above also raises the general depth bit. A null amplitude image, for
    // instance, leaves both the amplitude pointer bit and the depth bit.
    if (word != 0) {
        word |= CORR_ARITH_FAIL_CALC_DEPTH;
        RunLog(log, "CORR_ARITH_FAIL_CALC_DEPTH (of frequency %dth): \xc9\xee\xb6\xc8\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc\n", f);
        RunLog(log, "    ------ set input or output parameters failure!\n");
    }
    Set(puiSuccFlag, word);
}

// Takes one frequency from phase images to depth, amplitude and flag. Each of the three stages is
// set up even after a failure, so that its own missing pointers are logged as well, but a stage
// runs only while the success word is still 0. The word may already hold bits from before this
// call, and these block the stages too.
void MAINC_RunSFPipeline(GLB_BUFFERS* h, int32_t* piDepth, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, int f,
                         unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char log,
                         DBG_CTIME_RUN* cost, const MonitorPoint* mp) {
    // The per-frequency arrays of the handle and of the diagnostics are indexed with f directly,
    // and the frequency tables have four slots, hence the range 0 to 3.
    if (h == nullptr || puiSuccFlag == nullptr || f < 0 || f > 3) return;
    // A non-null info implies a non-null mp. The blocks below rely on this when they read
    // mp->iIndex after testing info alone.
    DBG_MONIPNTINFO* info = mp != nullptr && mp->bEnable == 1 ? mp->pstInfo : nullptr;
    CostTimer stage(cost != nullptr);

    DMB_INOUTPARAS dmb{};
    MAINC_SetInOutParasDMB(&dmb, h, f, puiSuccFlag, log);
    ArmDiagnostics(dmb, cost, info, mp != nullptr ? mp->iIndex : -1);
    // Covers the set-up just done as well as everything before it, so the module never starts with
    // a phase pointer that was found missing.
    if (*puiSuccFlag == 0) {
        MAINC_TraceRoadStep("DMB", f);
        if (DMB_DeMotionBlurProcess(&dmb, log) != 0) {
            *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_DEMOTION_BLUR;
            RunLog(log, "Fail to run demotion blur process!\n");
        }
    }
    // One timer spans all three stages and is read after each, so a stage's total includes its
    // set-up and not just the module call. The other values are the module's own timings, copied
    // from its record.
    if (cost != nullptr) {
        cost->fCostTimeMS_DMB_Total[f] = stage.Lap();
        cost->fCostTimeMS_DMB_InitOnce[f] = dmb.fCostTimeMS_InitOnce;
        cost->fCostTimeMS_DMB_CalcOffsetMean[f] = dmb.fCostTimeMS_CalcOffsetMean;
        cost->fCostTimeMS_DMB_MotionBlurMarks[f] = dmb.fCostTimeMS_MotionBlurMarks;
        cost->fCostTimeMS_DMB_BlurAreaCorrection[f] = dmb.fCostTimeMS_BlurAreaCorrection;
    }
    // The cast to unsigned folds two tests into one: an index of -1 becomes 4294967295 and fails
    // like any index past the image. At 640 x 480 the indexes 0 to 307199 pass.
    if (info != nullptr && static_cast<uint32_t>(mp->iIndex) < static_cast<uint32_t>(dmb.usWidth * dmb.usHeight)) {
        info->usMonitor_Phase0_MotionBlued[f] = dmb.usMonitor_Phase0_MotionBlued;
        info->usMonitor_Phase1_MotionBlued[f] = dmb.usMonitor_Phase1_MotionBlued;
        info->usMonitor_Phase2_MotionBlued[f] = dmb.usMonitor_Phase2_MotionBlued;
        info->usMonitor_Phase3_MotionBlued[f] = dmb.usMonitor_Phase3_MotionBlued;
    }

    PDP_INOUTPARAS pdp{};
    MAINC_SetInOutParasPDP(&pdp, h, f, puiSuccFlag, log);
    // Placed after the set-up because that resets the record, and before the module, which reads
    // the switches.
    ArmDiagnostics(pdp, cost, info, mp != nullptr ? mp->iIndex : -1);
    // Nothing but the pipeline below reads the two planes; it forms the differences itself when
    // it reads them in pixel order (a mirror map may name any element of the planes).
    pdp.bLeaveDiffsToPipeline = SP_MirrorMapOf(h) == nullptr ? 1 : 0;
    if (*puiSuccFlag == 0) {
        MAINC_TraceRoadStep("PDP", f);
        if (PDP_PhaseDiffProcess(&pdp, log) != 0) *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_PHASE_DIFF;
    }
    if (cost != nullptr) {
        cost->fCostTimeMS_PDP_Total[f] = stage.Lap();
        cost->fCostTimeMS_PDP_InitOnce[f] = pdp.fCostTimeMS_InitOnce;
        cost->fCostTimeMS_PDP_CalcPhaseDiff[f] = pdp.fCostTimeMS_CalcPhaseDiff;
        cost->fCostTimeMS_PDP_PhaseDiffFilter[f] = pdp.fCostTimeMS_PhaseDiffFilter;
    }
    // The same range test as above, this time on the size in the phase-difference record. That
    // record is empty if its set-up returned early, and a size of 0 lets no index pass.
    if (info != nullptr && static_cast<uint32_t>(mp->iIndex) < static_cast<uint32_t>(pdp.usWidth * pdp.usHeight)) {
        info->usMonitor_Phase0[f] = pdp.usMonitor_Phase0;
        info->usMonitor_Phase1[f] = pdp.usMonitor_Phase1;
        info->usMonitor_Phase2[f] = pdp.usMonitor_Phase2;
        info->usMonitor_Phase3[f] = pdp.usMonitor_Phase3;
        info->sMonitor_PhaseDiff31[f] = pdp.sMonitor_PhaseDiff31;
        info->sMonitor_PhaseDiff42[f] = pdp.sMonitor_PhaseDiff42;
        info->sMonitor_PhaseDiff31_Filter[f] = pdp.sMonitor_PhaseDiff31_Filter;
        info->sMonitor_PhaseDiff42_Filter[f] = pdp.sMonitor_PhaseDiff42_Filter;
    }

    SP_INPARAS in{};
    SP_OUTPARAS out{};
    MAINC_SetInOutParasSP(&in, &out, h, piDepth, pusAmp, pucFlag, f, puiSuccFlag, log);
    in.pstCostTimeRun = cost;
    // Hands over what the phase-difference step left in its record, so that the pipeline can form
    // the differences itself when they were left to it. It must follow both the phase-difference
    // call, which comes before the pipeline's set-up, and that set-up, which resets the target
    // record.
    std::copy(std::begin(pdp.pusDiffTerms), std::end(pdp.pusDiffTerms), in.pusDiffTerms);
    if (info != nullptr) {
        in.bEnableMonitorPnt = 1;
        in.iMonitorPnt = mp->iIndex;
        in.pstMonitorPntInfo = info;
    }
    // The last gate: a bit from either earlier stage or from the pipeline's own set-up ends the
    // frequency here, before the output images are touched.
    if (*puiSuccFlag != 0) return;
    MAINC_TraceRoadStep("SP", f);
    SP_RunThisFreqPipeline(&in, &out, puiSuccFlag, puiAbnormalFlag, log);
    if (cost != nullptr) cost->fCostTimeMS_SP_Total[f] = stage.Lap();
    if (info != nullptr) {
        // Turned into millimetres with the unit of this frequency, after the pipeline has run. A
        // raw value of 20000 at 0.05 mm per step gives 1000 mm.
        info->fMonitor_DepthMM_Raw[f] =
            static_cast<float>(info->iMonitor_DepthLSB_Raw[f]) * h->pstGlbFixVars->fThisUnitOfDepthMM[f];
    }
}

// Prepares the fusion of up to four frequencies into one depth, amplitude and flag image. It fails
// when an output image is missing or when a frequency in use has no real value or no unit of
// depth.
void MAINC_SetInOutParasMFF(MFF_INPARAS* in, MFF_OUTPARAS* out, GLB_BUFFERS* h, int32_t* const* ppiDepths,
                            uint16_t* const* ppusAmps, FLAG_PIXEL* const* ppucFlags, int32_t* piFusedDepth,
                            uint16_t* pusFusedAmp, FLAG_PIXEL* pucFusedFlag, int iFreqsNum, unsigned int* puiSuccFlag,
                            unsigned char log) {
    if (!RecordsPresent("MFF", "MFF_INPARAS", in, "MFF_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = MFF_INPARAS{};
    *out = MFF_OUTPARAS{};
    in->pThisGlbBuffer = h->pGlbBuffer_MFF;
    // Keeps the loops inside the four-entry arrays: 6 becomes 4 and -1 becomes 0.
    const int n = std::clamp(iFreqsNum, 0, 4);
    for (int k = 0; k < n; ++k) {
        in->piDepth[k] = ppiDepths != nullptr ? ppiDepths[k] : nullptr;
        in->pusAmp[k] = ppusAmps != nullptr ? ppusAmps[k] : nullptr;
        in->pucFlag[k] = ppucFlags != nullptr ? ppucFlags[k] : nullptr;
        // The real frequency is used, not the requested one, because the phase follows what the
        // sensor can produce. With a maximum of 960 MHz a request for 70 MHz snaps to 480 / 7,
        // about 68.57 MHz.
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
    // The two arrays are lent from the handle's fixed variables, which must outlive the fusion
    // call. They are in rising order: real frequencies 96 and 80 give values 80, 96 with ids 1, 0,
    // and the base id is the last one, 0, the highest frequency.
    in->pfSortedModFreqsRealMHz = v.fSortedModFreqsRealMHz;
    in->piSortedModFreqsIDArray = v.iSortedModFreqsIDArray;
    in->ucFusionBaseFreqID = v.ucFusionBaseFreqID;
    // Without the module's block the threshold keeps the default the record was reset to.
    if (const auto* block = static_cast<const MFF_GLB_BUFFERS*>(h->pGlbBuffer_MFF);
        block != nullptr && block->pstGlbVars != nullptr) {
        in->fFusionErrorExpandMinTsh = block->pstGlbVars->fFusionErrorExpandMinTsh;
    }
    out->piDepth = piFusedDepth;
    out->pusAmp = pusFusedAmp;
    out->pucFlag = pucFusedFlag;

    bool ok = piFusedDepth != nullptr && pusFusedAmp != nullptr && pucFusedFlag != nullptr;
    for (int k = 0; k < n; ++k) {
        // One frequency without a value or unit spoils the whole fusion; it is not left out while
        // the others go on.
        ok = ok && std::fabs(in->fFreqsMHZ[k]) >= kNearZero && std::fabs(in->fUnitOfDepthMM[k]) >= kNearZero;
    }
    if (!ok) {
        Set(puiSuccFlag, CORR_ARITH_FAIL_MULTI_FREQ_FUSION);
        DBG_PrintLogFail_MFFSet(log, in, out, iFreqsNum);
    }
}

void MAINC_RunMutliFreqsFusion(GLB_BUFFERS* h, int32_t* const* ppiDepths, uint16_t* const* ppusAmps,
                               FLAG_PIXEL* const* ppucFlags, int32_t* piFusedDepth, uint16_t* pusFusedAmp,
                               FLAG_PIXEL* pucFusedFlag, MFF_OUTPARAS* out, int iFreqsNum, unsigned int* puiSuccFlag,
                               unsigned char log, DBG_CTIME_RUN* cost) {
    // After an earlier failure the fusion is skipped, and the output record stays as the caller
    // left it.
    if (puiSuccFlag == nullptr || *puiSuccFlag != 0) return;
    MFF_INPARAS in{};
    MAINC_SetInOutParasMFF(&in, out, h, ppiDepths, ppusAmps, ppucFlags, piFusedDepth, pusFusedAmp, pucFusedFlag,
                           iFreqsNum, puiSuccFlag, log);
    // The pointer tests are needed next to the word: a missing handle or output record is logged
    // by the set-up without setting a bit, so the word alone would still read 0.
    if (*puiSuccFlag != 0 || h == nullptr || out == nullptr) return;
    in.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    {
        CostTimer timer(cost != nullptr);
        // The inner block ends right after the fusion, so the lent stream is closed before the
        // failure lines further down are logged.
        const RunLogStream stream(log);
        MAINC_TraceRoadStep("MFF");
        MFF_MultiFreqsFusion(&in, out, stream.get());
        if (cost != nullptr) {
            cost->bEnableCostTime_MFF = 1;
            cost->fCostTimeMS_MFF = timer.Lap();
            cost->fCostTimeMS_MFF_Depth = out->fCostTimeMS_FusionDepth;
            cost->fCostTimeMS_MFF_Amp = out->fCostTimeMS_FusionAmp;
            cost->fCostTimeMS_MFF_Flag = out->fCostTimeMS_FusionFlag;
        }
    }
    // Success is read from the output record, and all four marks are needed. A valid depth with an
    // invalid amplitude, for example, still fails the frame.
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

// Prepares the de-aliasing of a single-frequency depth image. The caller supplies the length of
// one cycle in depth steps and the unit that belongs to that image.
void MAINC_SetInOutParasSDA(SDA_INPARAS* in, SDA_OUTPARAS* out, GLB_BUFFERS* h, uint16_t* pusDepth,
                            uint16_t* pusAmp, float fUnitOfDepthMM, int iMaxDistLSB, BBOOL bEnableCalcCostTime,
                            unsigned int* puiSuccFlag, unsigned char log) {
    if (!RecordsPresent("SDA", "SDA_INPARAS", in, "SDA_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = SDA_INPARAS{};
    *out = SDA_OUTPARAS{};
    in->pThisGlbBuffer = h->pGlbBuffer_SDA;
    in->pusDepth = pusDepth;
    in->pusAmp = pusAmp;
    in->iWidth = v.usOutWidth;
    in->iHeight = v.usOutHeight;
    in->fUnitOfDepthMM = fUnitOfDepthMM;
    in->iMaxDistLSB = iMaxDistLSB;
    in->bEnableCalcCostTime = bEnableCalcCostTime;
    // This is the good path, which returns without setting a bit. The upper limit of 65535 is the
    // largest value a 16-bit depth pixel can hold.
    if (pusDepth != nullptr && pusAmp != nullptr && in->iWidth * in->iHeight != 0 &&
        std::fabs(fUnitOfDepthMM) >= kNearZero && iMaxDistLSB <= 65535) {
        return;
    }
    Set(puiSuccFlag, CORR_ARITH_FAIL_CORR_SINGLE_DEPTH);
    DBG_PrintLogFail_SDA(log, in);
}

void MAINC_RunSFDepthDeAliasing(GLB_BUFFERS* h, uint16_t* pusDepth, uint16_t* pusAmp, float fUnitOfDepthMM,
                                unsigned int* puiSuccFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (h == nullptr || puiSuccFlag == nullptr || *puiSuccFlag != 0) return;
    const auto* sda = static_cast<const SDA_GLB_BUFFERS*>(h->pGlbBuffer_SDA);
    // A module that is absent or switched off is no failure: the depth passes on unchanged and the
    // success word stays 0.
    if (sda == nullptr || sda->pstGlbVars == nullptr || sda->pstGlbVars->bEnableCorrSingleDepth != 1) return;
    SDA_INPARAS in{};
    SDA_OUTPARAS out{};
    // The same cycle length in steps that the unit of depth is computed with. At 0.05 mm per step
    // one cycle covers 1500 mm.
    constexpr int kOneCycleLSB = 30000;
    MAINC_SetInOutParasSDA(&in, &out, h, pusDepth, pusAmp, fUnitOfDepthMM, kOneCycleLSB, cost != nullptr ? 1 : 0,
                           puiSuccFlag, log);
    if (*puiSuccFlag != 0) return;
    CostTimer timer(cost != nullptr);
    const RunLogStream stream(log);
    // A module whose bins could not be allocated does nothing; only a module that can work shows
    // in the road's trace.
    if (sda->pusDepthAmpCurve != nullptr) MAINC_TraceRoadStep("SDA");
    SDA_SFDepthDeAliasing(&in, &out, stream.get());
    if (cost != nullptr) {
        cost->bEnableCostTime_SDA = 1;
        cost->fCostTimeMS_SDA_Total = timer.Lap();
        cost->fCostTimeMS_SDA_Init = out.fCostTimeMS_Init;
        cost->fCostTimeMS_SDA_JudgeAliasing = out.fCostTimeMS_JudgeAliasing;
        cost->fCostTimeMS_SDA_AliasingCorr = out.fCostTimeMS_AliasingCorr;
        cost->fCostTimeMS_SDA_AliasingCorrSecond = out.fCostTimeMS_AliasingCorrSecond;
    }
}

// Prepares the confidence step on the output-sized images. The two flags tell the module whether
// de-aliasing and outlier repair were applied to the depth it receives.
void MAINC_SetInOutParasCC(CC_INPARAS* in, CC_OUTPARAS* out, GLB_BUFFERS* h, uint16_t* pusDepth, uint16_t* pusAmp,
                           FLAG_PIXEL* pucFlag, uint8_t ucHasDeAliasing, uint8_t ucHasRepairOutliers,
                           float fUnitOfDepthMM, uint8_t* pucConfidence, unsigned int* puiSuccFlag,
                           unsigned char log) {
    if (!RecordsPresent("CC", "CC_INPARAS", in, "CC_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = CC_INPARAS{};
    *out = CC_OUTPARAS{};
    in->pThisGlbBuffer = h->pGlbBuffer_CC;
    in->pusDepth = pusDepth;
    in->pusAmp = pusAmp;
    in->pucFlag = pucFlag;
    in->iWidth = v.usOutWidth;
    in->iHeight = v.usOutHeight;
    in->ucModFreqsNum = v.ucModFreqsNum;
    in->ucHasDeAliasing = ucHasDeAliasing;
    in->ucHasRepairOutliers = ucHasRepairOutliers;
    in->fUnitOfDepthMM = fUnitOfDepthMM;
    out->pucConfidence = pucConfidence;

    unsigned int word = 0;
    if (pusDepth == nullptr || pusAmp == nullptr || pucFlag == nullptr || in->iWidth * in->iHeight == 0 ||
        in->ucModFreqsNum > 4 || std::fabs(fUnitOfDepthMM) < kNearZero) {
        word |= CORR_ARITH_FAIL_CALC_CONFIDENCE;
    }
    // A missing confidence image sets two bits, the pointer bit and the general confidence bit,
    // whereas a bad input sets only the general one.
    if (pucConfidence == nullptr) word |= CORR_ARITH_FAIL_INVALID_OUT_CONFIDENCE_POINTER | CORR_ARITH_FAIL_CALC_CONFIDENCE;
    if (word != 0) DBG_PrintLogFail_CC(log, in, out);
    Set(puiSuccFlag, word);
}

// Returns 1 only when the module has computed the confidence image. If the frame has already
// failed it returns 0 and leaves the image alone; if this step itself fails, the image is filled
// with 255 where one was given.
BBOOL MAIC_RunCalculateConfidence(GLB_BUFFERS* h, uint8_t* pucConfidence, uint16_t* pusDepth, uint16_t* pusAmp,
                                  FLAG_PIXEL* pucFlag, uint8_t ucHasDeAliasing, uint8_t ucHasRepairOutliers,
                                  unsigned int* puiSuccFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (puiSuccFlag == nullptr || *puiSuccFlag != 0 || h == nullptr || h->pstGlbFixVars == nullptr) return 0;
    CC_INPARAS in{};
    CC_OUTPARAS out{};
    // A local word separates a failure of this set-up from other bits and decides whether the
    // image has to be filled.
    unsigned int word = 0;
    MAINC_SetInOutParasCC(&in, &out, h, pusDepth, pusAmp, pucFlag, ucHasDeAliasing, ucHasRepairOutliers,
                          h->pstGlbFixVars->fUnitOfOutDepth, pucConfidence, &word, log);
    *puiSuccFlag |= word;
    if (word != 0) {
        if (pucConfidence != nullptr) {
            // One byte per output pixel, so the caller's buffer must hold at least output width
            // times height bytes.
            std::memset(pucConfidence, 255,
                        static_cast<std::size_t>(h->pstGlbFixVars->usOutWidth) * h->pstGlbFixVars->usOutHeight);
        }
        return 0;
    }
    in.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    CostTimer timer(cost != nullptr);
    const RunLogStream stream(log);
    MAINC_TraceRoadStep("CC");
    if (CC_CalculateConfidence(&in, &out, stream.get()) != CC_SUCCESS) {
        // The module wrote nothing: a failure like a failed set-up, never a confidence image
        // left as it was and called computed.
        *puiSuccFlag |= CORR_ARITH_FAIL_CALC_CONFIDENCE;
        DBG_PrintLogFail_CC(log, &in, &out);
        // No null test is needed here: a missing confidence image has already failed the set-up
        // and returned above.
        std::memset(pucConfidence, 255,
                    static_cast<std::size_t>(h->pstGlbFixVars->usOutWidth) * h->pstGlbFixVars->usOutHeight);
        return 0;
    }
    if (cost != nullptr) {
        cost->fCostTimeMS_CC_Total = timer.Lap();
        cost->bEnableCostTime_CC_ConfidTF = out.bEnableCostTime_ConfidTF;
        cost->bEnableCostTime_CC_ConfidSF = out.bEnableCostTime_ConfidSF;
        cost->bEnableCostTime_CC_RepairLowConfidDepth = out.bEnableCostTime_RepairLowConfidDepth;
        cost->fCostTimeMS_CC_CalcParas = out.fCostTimeMS_CalcParas;
        cost->fCostTimeMS_CC_CalcConfid = out.fCostTimeMS_CalcConfid;
        cost->fCostTimeMS_CC_ModifyAbnorDepthConfid = out.fCostTimeMS_ModifyAbnorDepthConfid;
        cost->fCostTimeMS_CC_ConfidTF = out.fCostTimeMS_ConfidTF;
        cost->fCostTimeMS_CC_ConfidSF = out.fCostTimeMS_ConfidSF;
        cost->fCostTimeMS_CC_RepairLowConfidDepth = out.fCostTimeMS_RepairLowConfidDepth;
    }
    return 1;
}

// Cuts one block of the handle into four tables laid end to end, two with an entry per column and
// two with an entry per row. At 640 x 480 they start at entries 0, 640, 1280 and 1760, and the
// block must hold 2240 entries. The cuts follow the current output size, so the tables have to be
// filled and read with the same size.
PointCloudRayTables MAINC_PointCloudRays(const GLB_BUFFERS& h) {
    PointCloudRayTables t;
    if (h.pfPointCloudRays == nullptr || h.pstGlbFixVars == nullptr) return t;
    const std::size_t w = h.pstGlbFixVars->usOutWidth, ht = h.pstGlbFixVars->usOutHeight;
    t.dxDivFx = h.pfPointCloudRays;
    t.dx2DivFx2 = t.dxDivFx + w;
    t.dyDivFy = t.dx2DivFx2 + w;
    t.dy2DivFy2 = t.dyDivFy + ht;
    return t;
}

// Gives the point cloud its lens. True means the calibrated values were used and false that
// defaults stand in; false also comes back for a null argument, and then nothing is written.
bool MAINC_SetLensParasCPC(CPC_INPARAS* in, const GLB_BUFFERS* h) {
    if (in == nullptr || h == nullptr || h->pstGlbFixVars == nullptr) return false;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    if (const CaliParas_LenV3* lens = CRR_CalibratedLens(h)) {
        in->fFocusX = lens->fLenParasOut[0];
        in->fFocusY = lens->fLenParasOut[1];
        in->fCenterX = lens->fLenParasOut[2];
        in->fCenterY = lens->fLenParasOut[3];
        in->fZoomCoef = lens->fZoomCoefOut;
        // The geometry at calibration goes along with the lens, because focal lengths and centre
        // are given in pixels of that geometry and the frame may run with another region, step or
        // binning.
        const GLB_CALI_SENSOR_STATUS& c = v.stCaliSensorStatus;
        in->eCaliPixelBinningMode = c.eCaliBinningMode;
        in->usCaliPixelRoiStartX = c.usCaliPixelRoiStartX;
        in->usCaliPixelRoiStartY = c.usCaliPixelRoiStartY;
        in->ucCaliPixelLowResoStepX = c.ucCaliPixelLowResoStepX;
        in->ucCaliPixelLowResoStepY = c.ucCaliPixelLowResoStepY;
        return true;
    }
    // The default lens puts the centre in the middle of the output, at 320 and 240 for 640 x 480,
    // and describes the calibration geometry as unbinned and starting at the origin.
    in->fFocusX = 528.0f;
    in->fFocusY = 528.0f;
    in->fCenterX = v.usOutWidth * 0.5f;
    in->fCenterY = v.usOutHeight * 0.5f;
    in->fZoomCoef = 1.0f;
    in->eCaliPixelBinningMode = CORR_PIXEL_BINNING_OFF;
    in->usCaliPixelRoiStartX = 0;
    in->usCaliPixelRoiStartY = 0;
    in->ucCaliPixelLowResoStepX = 0;
    in->ucCaliPixelLowResoStepY = 0;
    return false;
}

// Prepares the point cloud from the depth image, the lens and the frame's geometry. Falling back
// to the default lens only marks the frame abnormal, while a missing buffer or a value out of
// range sets a success bit and prevents the calculation.
void MAINC_SetInOutParasCPC(CPC_INPARAS* in, CPC_OUTPARAS* out, GLB_BUFFERS* h, uint16_t* pusDepth,
                            uint8_t* pucConfidence, float fUnitOfDepthMM, char* pcPointCloudBuffer,
                            PointCloudRayTables* pstRays, unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                            unsigned char log) {
    if (!RecordsPresent("CPC", "CPC_INPARAS", in, "CPC_OUTPARAS", out, h, log)) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    const GLB_WORK_SENSOR_STATUS& s = v.stWorkSensorStatus;
    *in = CPC_INPARAS{};
    *out = CPC_OUTPARAS{};
    in->pThisGlbBuffer = h->pGlbBuffer_CPC;
    if (pstRays != nullptr) {
        // Only the pointers are copied; the tables stay in the handle's block and must remain in
        // place until the module returns.
        in->pfDX_Div_FX_OfWidth = pstRays->dxDivFx;
        in->pfDX2_Div_FX2_OfWidth = pstRays->dx2DivFx2;
        in->pfDY_Div_FY_OfHeight = pstRays->dyDivFy;
        in->pfDY2_Div_FY2_OfHeight = pstRays->dy2DivFy2;
    }
    in->pusDepth = pusDepth;
    in->pucConfidence = pucConfidence;
    in->iWidth = v.usOutWidth;
    in->iHeight = v.usOutHeight;
    in->fUnitOfDepthMM = fUnitOfDepthMM;
    if (!MAINC_SetLensParasCPC(in, h)) {
        Set(puiAbnormalFlag, CORR_ARITH_ABNORMAL_CALC_POINTCLOUD);
        RunLog(log, "\n------ CORR_ARITH_ABNORMAL_CALC_POINTCLOUD: \xb5\xe3\xd4\xc6\xbc\xc6\xcb\xe3\xd6\xb4\xd0\xd0\xd2\xec\xb3\xa3\n"
                    "       Abnormal: no effective calibration parameters!\n"
                    "       Use the following default parameters instead to calculate the point cloud:\n");
        RunLog(log, "       ------ fx:                       %.2f\n", in->fFocusX);
        RunLog(log, "              fy:                       %.2f\n", in->fFocusY);
        RunLog(log, "              cx:                       %.2f\n", in->fCenterX);
        RunLog(log, "              cy:                       %.2f\n", in->fCenterY);
        RunLog(log, "              fZoomCoef:                %.2f\n", in->fZoomCoef);
        RunLog(log, "              CaliPixelBinningMode:     %d\n", static_cast<int>(in->eCaliPixelBinningMode));
        RunLog(log, "              usCaliPixelRoiStartX:     %d\n", static_cast<int>(in->usCaliPixelRoiStartX));
        RunLog(log, "              usCaliPixelRoiStartY:     %d\n", static_cast<int>(in->usCaliPixelRoiStartY));
        RunLog(log, "              ucCaliPixelLowResoStepX:  %d\n", static_cast<int>(in->ucCaliPixelLowResoStepX));
        RunLog(log, "              ucCaliPixelLowResoStepY:  %d\n", static_cast<int>(in->ucCaliPixelLowResoStepY));
    }
    in->ePixelBinningMode = s.ePixelBinningMode;
    in->usPixelRoiStartX = s.usPixelRoiStartX;
    in->usPixelRoiStartY = s.usPixelRoiStartY;
    // A step of 0 is taken as 1, meaning that no pixels are skipped, so the module never gets a
    // zero step.
    in->ucPixelLowResoStepX = s.ucPixelLowResoStepX == 0 ? 1 : s.ucPixelLowResoStepX;
    in->ucPixelLowResoStepY = s.ucPixelLowResoStepY == 0 ? 1 : s.ucPixelLowResoStepY;
    in->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    in->eOutPCDataType = v.eOutPointCloudType;
    out->pcOutPointCloudBuffer = pcPointCloudBuffer;

    // The confidence image is required only for the type that carries it,
    // PC_TYPE_DEPTH_POINT_CLOUD. Testing the first ray table is enough, since MAINC_PointCloudRays
    // sets all four tables or none. The region start has to lie inside the raw sensor grid.
    const bool ok = pusDepth != nullptr &&
                    (pucConfidence != nullptr || v.eOutPointCloudType != PC_TYPE_DEPTH_POINT_CLOUD) &&
                    in->iWidth * in->iHeight > 0 && static_cast<int>(s.ePixelBinningMode) >= 0 &&
                    s.ePixelBinningMode <= CORR_PIXEL_BINNING_4x4 && std::fabs(fUnitOfDepthMM) > kNearZero &&
                    s.usPixelRoiStartX < kImgWidthMax && s.usPixelRoiStartY < kImgHeightMax &&
                    pcPointCloudBuffer != nullptr && static_cast<int>(v.eOutPointCloudType) >= 0 &&
                    v.eOutPointCloudType <= PC_TYPE_DEPTH_POINT_CLOUD && pstRays != nullptr &&
                    pstRays->dxDivFx != nullptr;
    if (!ok) {
        Set(puiSuccFlag, CORR_ARITH_FAIL_CALC_POINTCLOUD);
        DBG_PrintLogFail_CPC(log, in, out, v.eOutPointCloudType, kImgWidthMax, kImgHeightMax);
    }
}

// Returns 1 only when valid points were written. A caller that did not ask for a point cloud gets
// 0 with no bit set, so 0 alone does not mean failure; the success word tells the two apart.
BBOOL MAINC_RunCalculatePointCloud(GLB_BUFFERS* h, char* pcPointCloudBuffer, uint16_t* pusDepth,
                                   uint8_t* pucConfidence, BBOOL bCalcPointCloud, unsigned int* puiSuccFlag,
                                   unsigned int* puiAbnormalFlag, unsigned char log, DBG_CTIME_RUN* cost) {
    if (bCalcPointCloud != 1 || puiSuccFlag == nullptr || *puiSuccFlag != 0 || h == nullptr ||
        h->pstGlbFixVars == nullptr) {
        return 0;
    }
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    PointCloudRayTables rays = MAINC_PointCloudRays(*h);
    CPC_INPARAS in{};
    CPC_OUTPARAS out{};
    MAINC_SetInOutParasCPC(&in, &out, h, pusDepth, pucConfidence, v.fUnitOfOutDepth, pcPointCloudBuffer, &rays,
                           puiSuccFlag, puiAbnormalFlag, log);
    // An abnormal lens does not stop here, as it goes to the other word; only a success bit does.
    if (*puiSuccFlag != 0) return 0;
    uint32_t result;
    in.bEnableCalcCostTime = cost != nullptr ? 1 : 0;
    {
        CostTimer timer(cost != nullptr);
        const RunLogStream stream(log);
        MAINC_TraceRoadStep("CPC");
        result = CPC_CalculatePointCloud(&in, &out, stream.get());
        // The timings are stored before the result is judged, so a failed calculation reports its
        // time too.
        if (cost != nullptr) {
            cost->bEnableCostTime_CPC = 1;
            cost->fCostTimeMS_CPC_Total = timer.Lap();
            cost->fCostTimeMS_CPC_InitOnce = out.fCostTimeMS_InitOnce;
            cost->fCostTimeMS_CPC_CalcPC = out.fCostTimeMS_CalcPC;
        }
    }
    // A calculation that reports success without marking its points valid wrote nothing: that
    // is no point cloud either.
    if (result != 0 || out.bIsOutPointCloudValid != 1) {
        *puiSuccFlag |= CORR_ARITH_FAIL_CALC_POINTCLOUD;
        RunLog(log, "CORR_ARITH_FAIL_CALC_POINTCLOUD: \xb5\xe3\xd4\xc6\xbc\xc6\xcb\xe3\xca\xa7\xb0\xdc\n");
        return 0;
    }
    return 1;
}

namespace {

// Frame index of the highest modulation frequency; the first of equal ones.
int HighestFreq(const GLB_FIXVAR& v) {
    // The strict comparison keeps the first of equal frequencies: 80, 96, 96, 60 gives index 1.
    // Without frequencies the result is 0.
    int best = 0;
    for (int f = 1; f < std::min<int>(v.ucModFreqsNum, 4); ++f)
        if (v.fModFreqsRealMHZ[f] > v.fModFreqsRealMHZ[best]) best = f;
    return best;
}

AE_GLBVAR* AEVars(const GLB_BUFFERS* h) {
    const auto* block = h != nullptr ? static_cast<const AE_GLB_BUFFERS*>(h->pGlbBuffer_AE) : nullptr;
    return block != nullptr ? block->pstGlbVars : nullptr;
}

// True also guarantees the fixed variables, so callers may dereference h->pstGlbFixVars right
// after this test.
bool AEOn(const GLB_BUFFERS* h) {
    const AE_GLBVAR* v = AEVars(h);
    return v != nullptr && v->bEnableCorrect == 1 && h->pstGlbFixVars != nullptr;
}

}  // namespace

// Fills the gray exposure record from the output-sized images and the frame's current gray
// integration time. With a null argument the record is left as it was.
void MAIN_SetInParasAE_Gray(AE_INPARAS_GRAY* in, GLB_BUFFERS* h, uint16_t* pusGray, uint16_t* pusAmp,
                            FLAG_PIXEL* pucFlag) {
    if (in == nullptr || h == nullptr || h->pstGlbFixVars == nullptr) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = AE_INPARAS_GRAY{};
    in->pThisGlbBuffer = h->pGlbBuffer_AE;
    in->pusGray = pusGray;
    in->pusAmp = pusAmp;
    in->pstFlag = pucFlag;
    in->usWidth = v.usOutWidth;
    in->usHeight = v.usOutHeight;
    in->stSensorStatus = v.stWorkSensorStatus;
    in->eGrayValueMode = v.eOutGrayValueMode;
    in->usCurrExposureTimeUS_Gray = v.usGrayIntTimeUS;
}

namespace {

// The phase mean of auto exposure takes the amplitude's bad-pixel repair (class 1, no cost time);
// its status is not consulted.
void RepairAEPhaseMean(void* pCtx, uint16_t* pusImage, const AE_INPARAS_PHASE* in) {
    // The context is the handle's bad-pixel block, stored next to this function in
    // MAIN_SetInParasAE_Phase. If that module is absent or switched off, the mean image stays
    // unrepaired and exposure goes on with it.
    auto* bp = static_cast<CorrectBP_Global_Buffer_Pointer*>(pCtx);
    if (bp == nullptr || bp->pstGlbVars == nullptr || bp->pstGlbVars->bEnableCorrect != 1) return;
    constexpr int kBadPixelClassAmp = 1;
    // The initializer is positional, so its order has to follow the member order of BP_INPARAS.
    BP_INPARAS bpIn{bp, in->usWidth, in->usHeight, kBadPixelClassAmp, in->stSensorStatus,
                    in->bThisWorkStatusChanged, 0};
    BPDebugInfo info{};
    BP_CorrectBadPoints(pusImage, &bpIn, &info);
}

}  // namespace

void MAIN_SetInParasAE_Phase(AE_INPARAS_PHASE* in, GLB_BUFFERS* h, uint16_t* pusAmp, FLAG_PIXEL* pucFlag) {
    if (in == nullptr || h == nullptr || h->pstGlbFixVars == nullptr) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    *in = AE_INPARAS_PHASE{};
    in->pThisGlbBuffer = h->pGlbBuffer_AE;
    in->pfnRepairBadPixels = RepairAEPhaseMean;
    in->pRepairCtx = h->pGlbBuffer_BP;
    // The phases are read over the output size: an output larger than the input has none.
    const int first = v.cIn1stPhaseId[HighestFreq(v)];
    // Compares pixel counts, not width and height one by one. An output of 1280 x 960 over an
    // input of 640 x 480 does not fit, and all four phase pointers are then null.
    const bool fits = long{v.usOutWidth} * v.usOutHeight <= long{v.usInWidth} * v.usInHeight;
    for (int k = 0; k < 4; ++k) {
        const int id = first + k;
        // Testing the first id keeps an absent frequency from reaching sub-frame 0 through -1 + 1.
        // The frame's own count is the upper limit: with 18 sub-frames and a first id of 16, the
        // last two pointers are null.
        in->pusPhases[k] = first >= 0 && fits && id < v.ucInSubFrmsNum ? SubFrame(v, id) : nullptr;
    }
    in->pusAmp = pusAmp;
    in->pstFlag = pucFlag;
    in->usWidth = v.usOutWidth;
    in->usHeight = v.usOutHeight;
    in->stSensorStatus = v.stWorkSensorStatus;
    in->bThisWorkStatusChanged = v.bThisWorkStatusChanged;
    in->usCurrExposureTimeUS_Phase = v.usPhIntTimeUS[0];
}

// Proposes the next gray integration time. It does nothing when auto exposure is off or the frame
// has no gray image, and a module error leaves the output record untouched.
void MAINC_RunAEOfGray(GLB_BUFFERS* h, uint16_t* pusGray, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, CORR_OUTDATAS* out) {
    if (!AEOn(h) || out == nullptr || pusGray == nullptr || h->pstGlbFixVars->ucIsHasGray != 1) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    AE_INPARAS_GRAY in{};
    MAIN_SetInParasAE_Gray(&in, h, pusGray, pusAmp, pucFlag);
    BBOOL update = 0;
    // Starts from the current time, so the variable holds a usable value whether or not the module
    // changes it.
    uint16_t next = v.usGrayIntTimeUS;
    MAINC_TraceRoadStep("AEGray");
    if (AE_AutoExposureTimeOfGray(&in, &update, &next) != 0) return;
    // Combined by OR because the gray and phase exposure steps share this one flag; a plain
    // assignment would let the later step erase the earlier one's request.
    out->ucSetAEIntTimeFlag |= update;
    if (update != 1) return;
    out->usAEIntTimeUS[4] = next;
    // Entry 4 is the gray time and entry 5 the background time. They move together because
    // GLB_GetBgIdWithGrayIntTime matches a background to the gray image only when their
    // integration times are equal.
    if (v.ucBgNum != 0) out->usAEIntTimeUS[5] = next;
}

// Proposes the next phase integration time from the amplitude image and the phases of the highest
// frequency. It is skipped when the frame has no depth output record.
void MAINC_RunAEOfDepthAmp(GLB_BUFFERS* h, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, CORR_OUTDATAS* out) {
    if (!AEOn(h) || out == nullptr || out->pstOutDepth == nullptr || pusAmp == nullptr) return;
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    AE_INPARAS_PHASE in{};
    MAIN_SetInParasAE_Phase(&in, h, pusAmp, pucFlag);
    BBOOL update = 0;
    uint16_t next = v.usPhIntTimeUS[0];
    MAINC_TraceRoadStep("AEPhase");
    if (AE_AutoExposureTimeOfPhase(&in, &update, &next) != 0) return;
    out->ucSetAEIntTimeFlag |= update;
    if (update != 1) return;
    // One proposed time goes to all working frequencies. With two frequencies entries 0 and 1 are
    // written; the limit of 4 keeps the gray and background entries out of reach.
    for (int f = 0; f < std::min<int>(v.ucModFreqsNum, 4); ++f) out->usAEIntTimeUS[f] = next;
}

// Maps the colour image for this frame and reports through ucRegRgbSuccFlag alone. A frame that
// failed earlier does not skip the step; it only takes the depth away from it.
void MAINC_RunRegistration(GLB_BUFFERS* h, const CORR_INDATAS* in, CORR_OUTDATAS* out, unsigned int uiFrameSuccFlag) {
    if (out == nullptr) return;
    // Cleared before any other test, so each early return reports that there is no registered
    // image instead of the previous frame's result.
    out->ucRegRgbSuccFlag = 0;
    if (h == nullptr || h->pstGlbFixVars == nullptr || in == nullptr || in->pucInYuvImg == nullptr ||
        out->pstOutRegRgb == nullptr) {
        return;
    }
    const GLB_FIXVAR& v = *h->pstGlbFixVars;
    // Owns the depth in millimetres until the function ends, which covers the registration call
    // that reads it through a plain pointer. It stays null without a written depth buffer, working
    // frequencies, loaded calibration or a clean success word, and registration is then called
    // with no depth.
    std::unique_ptr<uint16_t[]> depthMM;
    // A depth buffer left under type NULL was not written this frame and has no known size.
    if (out->pstOutDepth != nullptr && out->pstOutDepth->eBufferType != OIMG_BUFFER_NULL && v.ucModFreqsNum != 0 &&
        v.bLoadCaliParasSuccFlag == 1 && uiFrameSuccFlag == 0)
        depthMM = MAINC_GetOutDepthMMBuffer(out->pstOutDepth);
    REG_INPARAS regIn{};
    CRR_SetRegistrationInParasREG(h, depthMM.get(), in->pucInYuvImg, &regIn);
    REG_OUTPARAS regOut{reinterpret_cast<uint8_t*>(out->pstOutRegRgb->pcBuffer)};
    MAINC_TraceRoadStep("REG");
    // Any other result leaves the flag at the 0 set above and adds nothing to the frame's success
    // word.
    if (REG_RunRegistration(&regIn, &regOut) == REG_SUCCESS) out->ucRegRgbSuccFlag = 1;
}

}  // namespace NAMESPACE_CORR
