// Wiggling correction in the correction handle.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/log_file.h"
#include "calibration_corrections/wiggling.h"
#include "correction/calibration_payload_steps.h"
#include "correction/debug_state.h"
#include "correction/modules/correction_module.h"
#include "correction/modules/input_records.h"
#include "correction/modules/module_setters.h"
#include "depth/sf_pipeline.h"
#include "depth/multi_freq_fusion.h"

namespace NAMESPACE_CORR {
namespace {
using Block = CorrectWIG_Global_Buffer_Pointer;
// Also used as a template argument in the registration and in CRR_CorrectDepthAfterFusion_SecWig,
// so it must remain constexpr.
constexpr auto kBlock = &GLB_BUFFERS::pGlbBuffer_WIG;

void* AllocateFix(const GLB_FIXVAR& v) { return WIG_AllocateFixGlbBuffers(v.ucModFreqsNum); }
void InitVars(GLB_BUFFERS& h) { WIG_InitGlbVars(h.*kBlock); }

void LoadCaliSlot(GLB_BUFFERS& h, const CaliBlockView& view, GLB_FIXVAR&, int s, int8_t id, const char*, std::FILE*) {
    CaliLoadWIG(h.*kBlock, view, s, id);
}

// The slot's error list goes with its values; the record stays allocated for the next load.
void ForgetSlot(GLB_BUFFERS& h, int s) {
    auto* wig = static_cast<Block*>(h.*kBlock);
    // The error list is owned by the record, so it is freed while the record still holds its
    // pointer and length; CORR_ForgetSlot below resets the record.
    if (wig != nullptr && wig->pstCaliParas[s] != nullptr && wig->pstCaliParas[s]->psLUT_ErrMM != nullptr) {
        // Same arithmetic as the list's size: entries times 2 bytes, taken off before the pointer
        // is cleared.
        wig->uiDynBufferBytes -= static_cast<uint32_t>(sizeof(int16_t) * wig->pstCaliParas[s]->usLUTLen);
        GLB_FreeAndNull(wig->pstCaliParas[s]->psLUT_ErrMM);
    }
    // The lambda is this module's own part of the reset: without it the slot would keep a built
    // table made from values that are gone.
    CORR_ForgetSlot<Block>(h, kBlock, s, [s](auto& b, auto& vars) {
        vars.bHasLUTCreated[s] = 0;
        WIG_ZeroThisLUTErrLSB(&b, s, kWigStep1mmLen);
    });
}

unsigned int AllocateDyn(GLB_BUFFERS& h, std::FILE* /*fpCostTimeLog*/) {
    // The helper supplies the output pixel count to the lambda, which adds the number of
    // frequencies that the allocation also depends on.
    return CORR_GrowOutImages(h, kBlock, [&](void* b, int outPixels) {
        WIG_AllocateDynGlbBuffers(b, h.pstGlbFixVars->ucModFreqsNum, outPixels);
    });
}

// The calibration records and built tables of every slot, into files of the working directory.
void PrintState(const GLB_BUFFERS& h, const GLB_FIXVAR& v) {
    const auto* wig = static_cast<const CorrectWIG_Global_Buffer_Pointer*>(h.pGlbBuffer_WIG);
    if (wig == nullptr) return;
    // At most four slots are visited, whatever the frequency count says.
    const int freqs = std::min<int>(v.ucModFreqsNum, 4);
    const qo::ScopedFile paras("vedazi_vuduzezuzezur_debug_log_WigglingParas.txt", "w");
    for (int f = 0; f < freqs; ++f) {
        const CaliParas_Wiggling_V3* c = wig->pstCaliParas[f];
        if (c == nullptr) continue;
        // A parameter file that could not be opened skips only this text; the two table files
        // below are still tried.
        if (std::FILE* fp = paras.get(); fp != nullptr) {
            std::fprintf(fp, "\n\n------------- Freq:  %d MHz\n", c->usCaliModFreqMHZ);
            std::fprintf(fp, "ucCaliFileType:          %d\n", c->ucCaliFileType);
            std::fprintf(fp, "fErrPrecisionMM:         %f mm\n", static_cast<double>(c->fErrPrecisionMM));
            std::fprintf(fp, "usLUTLen:                %d\n", c->usLUTLen);
            std::fprintf(fp, "ucDistIntZoomMultiple:   %d\n", c->ucDistIntZoomMultiple);
            std::fprintf(fp, "ucErrIntZoomMultiple:    %d\n", c->ucErrIntZoomMultiple);
            std::fprintf(fp, "usLUT_StartDistMM:       %d\n", c->usLUT_StartDistMM);
            std::fprintf(fp, "ucLUT_StepDistMM:        %d\n", c->ucLUT_StepDistMM);
            std::fprintf(fp, "ucFitMode:               %d\n", c->ucFitMode);
            std::fprintf(fp, "ucFitParasLen:           %d\n", c->ucFitParasLen);
            std::fputs("\nfWigFitParas:\n", fp);
            // The stored length comes from calibration data and is printed above as it is, so the
            // loop is bounded by the array size as well.
            const int fit = std::min<int>(c->ucFitParasLen, kWigMaxFitParas);
            for (int k = 0; k < fit; ++k) std::fprintf(fp, "%f\n", static_cast<double>(c->fWigFitParas[k]));
        }
        char name[96];
        std::snprintf(name, sizeof name, "vedazi_vuduzezuzezur_debug_log_WigglingParas_LUT_%d_%dMHz.txt", f,
                      c->usCaliModFreqMHZ);
        // The file is opened before the table pointer is tested, so a slot without a table leaves
        // an empty file. One line holds one entry of the built table.
        if (const qo::ScopedFile lut(name, "w"); lut.get() != nullptr && wig->piLUTErrLSB[f] != nullptr) {
            for (int k = 0; k < wig->iStep1mmLUTLen[f]; ++k) std::fprintf(lut.get(), "%d\n", wig->piLUTErrLSB[f][k]);
        }
        std::snprintf(name, sizeof name, "vedazi_vuduzezuzezur_debug_log_WigglingParas_CaliLUT_%d_%dMHz.txt", f,
                      c->usCaliModFreqMHZ);
        if (const qo::ScopedFile cali(name, "w"); cali.get() != nullptr && c->psLUT_ErrMM != nullptr) {
            for (int k = 0; k < c->usLUTLen; ++k) {
                // The first column is the distance of the entry: with a start of 100 and a step of
                // 10, entry 3 is at 130. The second is the stored integer, still without error
                // zoom or precision applied.
                std::fprintf(cali.get(), "%d %d\n", c->usLUT_StartDistMM + k * c->ucLUT_StepDistMM, c->psLUT_ErrMM[k]);
            }
        }
    }
}

CorrPrepared Prepare(GLB_BUFFERS& h, int iMaxFreq, std::FILE* fpLog) {
    // For each frequency the helper fills the input record through the lambda and is handed
    // WIG_InitOnce and WIG_PreCalculate as the two build steps. Timing and monitoring are off.
    return CORR_PreparedIf(CORR_BuildEachFrequency<WIG_INPARAS>(
        h, iMaxFreq, "WIG", [&](WIG_INPARAS* in, uint8_t f) { CRR_SetCorrectInParasWig(&h, in, f, 0, 0, -1); },
        WIG_InitOnce, WIG_PreCalculate, fpLog));
}

// Whether every entry of a table is 0, reading it in short runs so that a calibrated table
// (nonzero almost from its start) costs a few loads.
bool AllZero(const int32_t* t, int n) {
    // Within a run the entries are or-ed together, so one nonzero entry leaves a bit set, and the
    // test is made once per run. With n = 70 the runs cover 0 to 63 and 64 to 69. An empty table
    // counts as zero.
    constexpr int kRun = 64;
    for (int i = 0; i < n; i += kRun) {
        int32_t any = 0;
        for (int k = i; k < std::min(n, i + kRun); ++k) any |= t[k];
        if (any != 0) return false;
    }
    return true;
}

// The wiggling table of the frequency's calibration slot; none (nothing subtracted, nothing
// read) when the module is off or the slot has none. The fusion's base frequency also keeps its
// raw phase and the subtracted errors for the second correction after fusion.
void TakeFrame(GLB_BUFFERS& h, CorrFrameTake& t) {
    // Only t.frm and the zero-image mark are written here; the table itself stays owned by the
    // block.
    auto* wig = CORR_BlockWithVars<Block>(h, kBlock);
    const int slot = t.slot;
    if (wig == nullptr || wig->pstGlbVars->bEnableCorrect != 1 || wig->piLUTErrLSB[slot] == nullptr ||
        wig->iStep1mmLUTLen[slot] <= 0)
        return;
    SP_FRMPARAS& frm = t.frm;
    // Pointers into the block, not copies: the slot's table must not be released or rebuilt while
    // the frame is using them.
    frm.piLUTErrLSB = wig->piLUTErrLSB[slot];
    frm.iLUTErrLSBLen = wig->iStep1mmLUTLen[slot];
    frm.iLUTDistLSB_Start = wig->iStep1mmLUTXStartMM[slot];
    // Both images have to exist before either is handed over, so the pass gets the pair or
    // neither.
    if (t.in.ucFreqID == h.pstGlbFixVars->ucFusionBaseFreqID && wig->piWigCorrErrImageLSB[slot] != nullptr &&
        wig->piBaseFreqDepthLSBBeforeWigCorr != nullptr) {
        frm.piWigCorrErrImageLSB = wig->piWigCorrErrImageLSB[slot];
        frm.piBaseFreqDepthLSBBeforeWigCorr = wig->piBaseFreqDepthLSBBeforeWigCorr;
    }
    // A slot without calibration keeps an all-zero table, which subtracts nothing: the
    // pipeline's form without a table gives the same depths and the same zero error image
    // without a table read per pixel. The module's mark spares the scan of a table it
    // knows to be zero.
    if (wig->bLUTErrLSBZero[slot] == 1 || AllZero(frm.piLUTErrLSB, frm.iLUTErrLSBLen)) {
        // Only the table pointer is dropped. The images set above stay, so the base frequency
        // still leaves its raw phase and errors for the second correction.
        frm.piLUTErrLSB = nullptr;
        // This reads the mark left by the previous pass, before the statement below rewrites it
        // for this one, so the order matters. After a pass that used a table the mark is 0 and the
        // zeros must be written; after a pass without one it is 1.
        frm.bBaseFreqImagesHeld = wig->bWigCorrErrImageZero[slot];
    }
    // What the pass leaves in the error image: zeros without a table.
    if (frm.piWigCorrErrImageLSB != nullptr) wig->bWigCorrErrImageZero[slot] = frm.piLUTErrLSB == nullptr ? 1 : 0;
}

}  // namespace

// ---- Calibration payload

namespace {

// Gives the shared payload lookup this module's own flag bits, in the order CommonBits declares
// them. The unboundFreq entry at the end combines three of them into its mask.
constexpr CommonBits kBitsWIG{WIG_FAIL_INVALID_INCALIPARA, WIG_FAIL_INVALID_CALI_FREQ, WIG_FAIL_INVALID_CALI_MODID,
                              WIG_FAIL_INVALID_CALI_FIRSTBYTEID, WIG_FAIL_INVALID_CALI_VALIDFLAG};

// A wiggling error is a part of one phase cycle: every stored error of a table, at the block's
// precision and error zoom, lies within one cycle of the calibration frequency (30000 distance
// steps). Farther values are no wiggling error, and their distance steps would not fit the 1 mm
// table's int. An error zoom of 0 is the table build's to refuse.
bool WigErrorsWithinCycle(const CaliParas_Wiggling_V3& c) {
    if (c.ucErrIntZoomMultiple == 0) return true;
    // The cycle length in mm falls with frequency: 100 MHz gives about 1500 mm. The max keeps a
    // stored frequency of 0 from dividing by zero.
    const double cycleMM = 150000.0071246177 / std::max<int>(c.usCaliModFreqMHZ, 1);
    // A precision of 1 mm with an error zoom of 10 makes one stored unit 0.1 mm. At 100 MHz a
    // largest stored value of 12000 is then 1200 mm and passes, while 16000 is 1600 mm and is
    // refused.
    const double mmPerUnit = std::fabs(double{c.fErrPrecisionMM}) / c.ucErrIntZoomMultiple;
    return WIG_LargestStoredError(c.psLUT_ErrMM, c.usLUTLen) * mmPerUnit <= cycleMM;
}

}  // namespace

// Reads one slot's wiggling record, which holds either a table of errors or fit parameters. As in
// CaliLoadT, success is withdrawn first and granted on the last line, so any return between them
// leaves the slot unloaded even if parts of the record were already filled.
void CaliLoadWIG(void* pThisGlbBuffer, const CaliBlockView& v, int iFreqID, signed char id) {
    auto* blk = static_cast<CorrectWIG_Global_Buffer_Pointer*>(pThisGlbBuffer);
    if (blk == nullptr || blk->pstGlbVars == nullptr) return;
    const int s = CaliSlot(iFreqID);
    auto& vars = *blk->pstGlbVars;
    uint32_t& flag = vars.uiCaliParaLoadSuccFlag[s];
    vars.bCaliParaLoadSucc[s] = 0;
    // The clamp affects only the module index; PayloadOffset still receives the id as given. A
    // negative result ends the load on the next line.
    const int64_t p = PayloadOffset(v, CaliModuleIndicesOf(v.eVersion, v.iFreqsNum).iWIG + (id < 0 ? 0 : id), id,
                                    true, kBitsWIG, flag);
    // Short-circuiting keeps a payload that was not found from allocating a record.
    if (p < 0 || !CaliAllocated(v, WIG_AllocateDynGlbBuffers_CaliParasPointer(blk, s))) return;
    CaliParas_Wiggling_V3& c = *blk->pstCaliParas[s];
    c.usCaliModFreqMHZ = v.pusCaliModFreqMHZ[id];
    CaliBytes b = BytesOf(v);
    const bool v3 = v.eVersion == CALI_PARAS_V3;
    // Start of the part that depends on the file type. V3 has a type byte and a 4-byte precision
    // before it, so 5 bytes; the other layout has only the type byte. The cast is sound because
    // negative p has already returned.
    const uint64_t q = static_cast<uint64_t>(p) + (v3 ? 5 : 1);
    c.ucCaliFileType = b.U8(p);
    c.fErrPrecisionMM = v3 ? b.F32(p + 1) : v.fErrPrecisionMM;
    // The reads above are judged together here, after the fact, and before any of their values is
    // used for a decision.
    if (!b.ok) {
        flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
        return;
    }
    // Type 1 is the error table and type 2 the fit parameters; these are the only two branches
    // below.
    if (c.ucCaliFileType != 1 && c.ucCaliFileType != 2) {
        flag |= WIG_FAIL_INVALID_CALI_FILETYPE;
        return;
    }
    // Written as a negated >= so that a NaN precision fails as well.
    if (!(std::fabs(c.fErrPrecisionMM) >= kMinMagnitude)) {
        flag |= WIG_FAIL_INVALID_CALI_ERRPRECISION;
        return;
    }
    if (c.ucCaliFileType == 1) {
        // The table header takes 7 bytes: 2 for the length, 1 for each zoom, 2 for the start
        // distance and 1 for the step.
        if (!b.Fits(q, 7)) {
            flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        c.usLUTLen = b.U16(q);
        c.ucDistIntZoomMultiple = b.U8(q + 2);
        c.ucErrIntZoomMultiple = b.U8(q + 3);
        c.usLUT_StartDistMM = b.U16(q + 4);
        c.ucLUT_StepDistMM = b.U8(q + 6);
        // An empty table is refused before anything is allocated for it.
        if (c.usLUTLen == 0) {
            flag |= WIG_FAIL_INVALID_CALI_LUT_LEN;
            return;
        }
        // Only the distance zoom is tested for 0 here; WigErrorsWithinCycle lets a zero error zoom
        // through to the table build.
        if (c.ucDistIntZoomMultiple == 0) {
            flag |= WIG_FAIL_INVALID_CALI_LUT_DISTZOOM;
            return;
        }
        // With a step of 0 all entries would lie at the start distance.
        if (c.ucLUT_StepDistMM == 0) {
            flag |= WIG_FAIL_INVALID_CALI_STEPDIST;
            return;
        }
        // Checked before allocating, so a length larger than the payload costs no memory. The
        // factor is 64-bit: 1000 entries need 2000 bytes after the header.
        if (!b.Fits(q + 7, 2ull * c.usLUTLen)) {
            flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        // The call gets only the block and the slot, so the length has to be in the record
        // already.
        if (!CaliAllocated(v, WIG_AllocateThisDynGlbBuffers_CaliLUTErrMM(blk, s))) return;
        // Each entry is a signed 16-bit value; entry 3 is read at q + 7 + 6 = q + 13.
        for (uint64_t i = 0; i < c.usLUTLen; ++i) c.psLUT_ErrMM[i] = b.I16(q + 7 + 2 * i);
        // This can only be asked once all entries are in place. On refusal the list stays with the
        // record, and the slot stays unloaded.
        if (!WigErrorsWithinCycle(c)) {
            flag |= WIG_FAIL_INVALID_CALI_ERRPRECISION;
            return;
        }
    } else {
        c.ucFitMode = b.U8(q);
        c.ucFitParasLen = b.U8(q + 1);
        // Covers both single-byte reads above before either value is tested.
        if (!b.ok) {
            flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        // Only modes 1 and 2 are accepted.
        if (c.ucFitMode < 1 || c.ucFitMode > 2) {
            flag |= WIG_FAIL_INVALID_CALI_FITMODE;
            return;
        }
        // The upper limit is what makes the ReadFloats call below stay inside fWigFitParas.
        if (c.ucFitParasLen < 1 || c.ucFitParasLen > kWigMaxFitParas) {
            flag |= WIG_FAIL_INVALID_CALI_FITPARA_LEN;
            return;
        }
        // Five parameters need 20 bytes, counted from q + 2, after the mode and the count.
        if (!b.Fits(q + 2, 4ull * c.ucFitParasLen)) {
            flag |= WIG_FAIL_INVALID_CALI_FIRSTBYTEID;
            return;
        }
        ReadFloats(b, q + 2, c.fWigFitParas, c.ucFitParasLen);
    }
    // Reached by both file types only after all their checks.
    vars.bCaliParaLoadSucc[s] = 1;
}

// Differs from the next function only in the header type; the view hides that difference from the
// loader.
void CPD3_LoadCaliParasFromIn_WIG(void* g, const char* pc, const CPD3_COMPARA* h, int s, signed char id) {
    CaliLoadWIG(g, CaliBlockViewOf(pc, h), s, id);
}

void CPD3P1_LoadCaliParasFromIn_WIG(void* g, const char* pc, const CPD3P1_COMPARA* h, int s, signed char id) {
    CaliLoadWIG(g, CaliBlockViewOf(pc, h), s, id);
}

// ---- Input record and frame step

void CRR_SetCorrectInParasWig(GLB_BUFFERS* pstGlbBuffers, WigglingCorrectInputParas* pstInParas, uint8_t ucFreqID,
                              BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPnt) {
    // A silent return: the record keeps whatever the caller had in it.
    if (pstInParas == nullptr || !CRR_HasFixVars(pstGlbBuffers)) return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const int f = CRR_SlotOf(ucFreqID);
    pstInParas->pThisGlbBuffer = pstGlbBuffers->pGlbBuffer_WIG;
    CRR_SetFrequencyFields(v, pstInParas, f);
    // Taken from the same slot f as the other per-frequency fields, while the fusion base
    // frequency below is one value for the whole handle.
    pstInParas->ucEBD2CaliFreqID = v.ucEBD2CaliFreqID[f];
    pstInParas->ucFusionBaseFreqID = v.ucFusionBaseFreqID;
    pstInParas->bEnableCalcCostTime = bEnableCalcCostTime;
    pstInParas->bEnableMonitorPnt = bEnableMonitorPnt;
    pstInParas->iMonitorPnt = iMonitorPnt;
}

void CRR_RunCorrectWig(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                       unsigned char ucEnableLogFile) {
    // Failures are reported through the bit named here into puiAbnormalFlag. The -1 in the lambda
    // is passed on as the monitor point, with monitoring off.
    CRR_RunDepthStep<WIG_INPARAS, WIG_DINFO>(
        pstGlbBuffers, piDepth, CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL, puiAbnormalFlag, ucEnableLogFile,
        [&](WIG_INPARAS* in) { CRR_SetCorrectInParasWig(pstGlbBuffers, in, ucFreqID, 0, 0, -1); },
        WIG_CorrectWigglingError);
}

// Corrects the fused depth a second time, using the raw phase and errors that TakeFrame arranged
// to be kept for the base frequency. It therefore has to run after both that frequency's pass and
// the fusion.
void CRR_CorrectDepthAfterFusion_SecWig(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, int iFusionBaseFreqIdx,
                                        BBOOL bIsMultiDepthFusionSucc, int iMonitorPnt,
                                        DBG_MONIPNTINFO* pstMonitorPntInfo) {
    // The fixed variables are tested first because the second test dereferences the handle.
    // CORR_SwitchedOn must also hold before the block's variables are read below.
    if (!CRR_HasFixVars(pstGlbBuffers) || !CORR_SwitchedOn<Block, kBlock>(*pstGlbBuffers)) return;
    auto* wig = static_cast<Block*>(pstGlbBuffers->*kBlock);
    // The range test stands before the lookup, so the index stays within the four slots. A slot
    // without a successful load, or a frame whose fusion failed, keeps its depth as it is.
    if (iFusionBaseFreqIdx < 0 || iFusionBaseFreqIdx > 3 || wig->pstGlbVars->bCaliParaLoadSucc[iFusionBaseFreqIdx] != 1 ||
        bIsMultiDepthFusionSucc != 1)
        return;
    const GLB_FIXVAR& v = *pstGlbBuffers->pstGlbFixVars;
    const auto* mff = static_cast<const MFF_GLB_BUFFERS*>(pstGlbBuffers->pGlbBuffer_MFF);
    // When there is no fusion block, null is passed on as the cycle image.
    const int32_t* cycles = mff != nullptr ? mff->piBaseFreqExpandTimesImg : nullptr;
    // The cycle-count image must cover the output; a smaller one is not read.
    if (mff != nullptr && mff->iExpandTimesImgLen < v.usOutWidth * v.usOutHeight) cycles = nullptr;
    // Works on piDepth directly, so the monitor values below are read after this step.
    WIG_SecondCorrect(piDepth, cycles, v.usOutWidth, v.usOutHeight, iFusionBaseFreqIdx,
                      v.ucEBD2CaliFreqID[iFusionBaseFreqIdx], v.fUnitOfOutDepth, v.fThisUnitOfDepthMM[iFusionBaseFreqIdx],
                      wig);
    // The cast to unsigned lets one comparison reject both ends: a monitor point of -1 becomes
    // 4294967295, which is beyond the image.
    if (pstMonitorPntInfo == nullptr || piDepth == nullptr ||
        static_cast<uint32_t>(iMonitorPnt) >= static_cast<uint32_t>(v.usOutWidth * v.usOutHeight))
        return;
    pstMonitorPntInfo->iMonitor_DepthLSB_WIGSEC = piDepth[iMonitorPnt];
    // Converted with the output unit, since the depth is already fused: 1000 steps at 0.25 mm are
    // 250 mm.
    pstMonitorPntInfo->fMonitor_DepthMM_WIGSEC = static_cast<float>(piDepth[iMonitorPnt]) * v.fUnitOfOutDepth;
}

// The switch, the pixel mode, the coordinate map and the no-calibration marking use shared
// templates bound to this block, so only the steps with logic of their own are written out in this
// file.
extern const CorrModule kCorrModuleWIG = {
    .block = kBlock,
    .name = "pGlbBuffer_WIG",
    .allocateFix = AllocateFix,
    .release = WIG_ReleaseGlbBuffers,
    .initVars = InitVars,
    .loadCaliSlot = LoadCaliSlot,
    .forgetSlot = ForgetSlot,
    .markNoCali = CORR_MarkNoCaliSlots<Block, kBlock, WIG_FAIL_INVALID_INCALIPARA>,
    .allocateDyn = AllocateDyn,
    .applyDynamic = CORR_ApplySwitch<Block, kBlock, &CORR_DYNPARA::ucEnableCorrWig>,
    .takePixelMode = CORR_TakePixelMode<Block, kBlock>,
    .takeCoorMap = CORR_TakeCoorMap<Block, kBlock>,
    .prepare = Prepare,
    .printState = PrintState,
    .switchedOn = CORR_SwitchedOn<Block, kBlock>,
    .abnormalBit = CORR_ARITH_ABNORMAL_CORRECT_WIG_FAIL,
    .takeFrame = TakeFrame,
    .tableMissing = CORR_TableMissing<Block, kBlock, &CorrectWIG_Global_Variables::bHasLUTCreated>,
    .unboundFreq = CORR_UnboundFreq<Block, kBlock, kBitsWIG.inCali | kBitsWIG.modId | kBitsWIG.valid>,
};

}  // namespace NAMESPACE_CORR
