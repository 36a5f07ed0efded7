/*
 * Folds the stage times of a finished frame into running statistics and appends them, like the
 * init and dynamic-configuration times, to text logs. At the end of a frame the total is stopped
 * first, then the frame record is merged into the minimum, maximum and sum records, and last the
 * report is printed with a mean derived from the sum and the frame count. Merging and averaging
 * walk one table of float offsets, so a time field added to the frame record takes part only if
 * that table covers it. The state lives in the caller's DBG_GLBVAR_DYN; nothing is kept here
 * between calls.
 */
#include "correction/cost_time_report.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/log_file.h"
#include "correction/record_printers.h"

namespace NAMESPACE_CORR {
namespace {

using Run = DBG_CTIME_RUN;

// The time fields of the frame record as runs of consecutive floats [begin, end) in bytes; the
// flags and iFreqsNum lie between them.
struct FloatRun {
    std::size_t begin, end;
};
// The size of the last member is added so that a trailing array is covered whole: with 4-byte
// floats, a run ending in a float[4] ends 16 bytes past that member's offset. A run over a single
// field names it twice.
#define QO_RUN(first, last) FloatRun{offsetof(Run, first), offsetof(Run, last) + sizeof(Run::last)}
// Nothing but floats may lie between the two ends of a run, or a flag would be merged as if it
// were a time. Runs must not overlap either, since a field covered twice would be added twice to
// the sum. The CorrDepth run, for example, spans 4 + 4 + 1 = 9 floats.
constexpr FloatRun kTimeRuns[] = {
    QO_RUN(fCostTimeMS_Total, fCostTimeMS_REG),
    QO_RUN(fCostTimeMS_ParseInputData, fCostTimeMS_PreprocessData),
    QO_RUN(fCostTImeMS_DataSwapHighLowBits, fCostTimeMS_SubBgPhase),
    QO_RUN(fCostTimeMS_Gray_Total, fCostTimeMS_Gray_Flip),
    QO_RUN(fCostTimeMS_Bg_Total, fCostTimeMS_Bg_Flip),
    QO_RUN(fCostTimeMS_GrayBg_Total, fCostTimeMS_GrayBg_Flip),
    QO_RUN(fCostTimeMS_Ph_InitOutputImages, fCostTimeMS_CD_CalcDepthAndAmp),
    QO_RUN(fCostTimeMS_CorrDepth_Total, fCostTimeMS_CorrDepth_SecondWig),
    QO_RUN(fCostTimeMS_CorrAmp_Total, fCostTimeMS_CorrAmp_Total),
    QO_RUN(fCostTimeMS_CorrFlag_Total, fCostTimeMS_ConvertDepthINT2US),
    QO_RUN(fCostTimeMS_BP_Total, fCostTimeMS_BP_BPDetectAuto),
    QO_RUN(fCostTimeMS_LEN_Total, fCostTimeMS_LEN_Correct),
    QO_RUN(fCostTimeMS_T_Total, fCostTimeMS_T_Correct),
    QO_RUN(fCostTimeMS_FPPN_Total, fCostTimeMS_FPPN_Correct),
    QO_RUN(fCostTimeMS_WIG_Total, fCostTimeMS_WIG_Correct),
    QO_RUN(fCostTimeMS_OFS_Total, fCostTimeMS_OFS_Correct),
    QO_RUN(fCostTimeMS_CorrManualOffset, fCostTimeMS_CorrManualOffset),
    QO_RUN(fCostTimeMS_FPN_Total, fCostTimeMS_FPN_Correct),
    QO_RUN(fCostTimeMS_LUMA_Total, fCostTimeMS_MASK_Correct),
    QO_RUN(fCostTimeMS_SDA_Total, fCostTimeMS_SDA_AliasingCorrSecond),
    QO_RUN(fCostTimeMS_MFF, fCostTimeMS_MFF_Flag),
    QO_RUN(fCostTimeMS_CC_Total, fCostTimeMS_CC_RepairLowConfidDepth),
    QO_RUN(fCostTimeMS_CPC_Total, fCostTimeMS_CPC_CalcPC),
    QO_RUN(fCostTimeMS_DepthToXYZ, fCostTimeMS_DepthToXYZ),
    QO_RUN(fCostTimeMS_DepthToDEPTH16, fCostTimeMS_DepthToDEPTH16),
};
#undef QO_RUN

// Applies op(result field, this field) to every time field.
template <class Op>
void ForEachTime(Run& result, const Run& other, Op op) {
    // A run crosses member boundaries, so the records are walked as bytes and the floats copied in
    // and out with memcpy, which is valid whatever the member type.
    auto* r = reinterpret_cast<unsigned char*>(&result);
    const auto* o = reinterpret_cast<const unsigned char*>(&other);
    for (const FloatRun& run : kTimeRuns) {
        for (std::size_t at = run.begin; at < run.end; at += sizeof(float)) {
            float a, b;
            // Both values are loaded before op runs, so the result record has to be initialised
            // even for an op that ignores its first argument.
            std::memcpy(&a, r + at, sizeof a);
            std::memcpy(&b, o + at, sizeof b);
            a = op(a, b);
            std::memcpy(r + at, &a, sizeof a);
        }
    }
}

// The format must hold one floating-point conversion, as value is its single argument.
void AppendIf(const void* record, const char* path, const char* fmt, float value) {
    if (record != nullptr) qo::AppendLog(path, fmt, static_cast<double>(value));
}

// One value line: the current frame's value, mean, maximum, minimum and first frame's value.
struct Stats {
    // Both members are references, so a Stats must not outlive the records it was built from.
    const DBG_GLBVAR_DYN& d;
    const Run& mean;
};

// The accessor is called on five records in the order of the five conversions and has to return
// double for %.4f. The label goes through fputs, so a percent sign in it is printed as it stands.
template <class Field>
void ValueLine(std::FILE* fp, const Stats& s, const char* label, Field field) {
    std::fputs(label, fp);
    std::fprintf(fp, "%.4f ms  (mean- %.4f ms,  max- %.4f ms,  min- %.4f,  Frm1st- %.4f ms)\n",
                 field(s.d.stCostTimeRun), field(s.mean), field(s.d.stCostTimeRun_Max), field(s.d.stCostTimeRun_Min),
                 field(s.d.stCostTimeRun_Frm1st));
}

// Suits scalar times only: an array member would decay to a pointer, which cannot be cast to
// double. Array times go through perFreq, which picks one entry.
#define QO_FIELD(name) [](const Run& r) { return static_cast<double>(r.name); }

}  // namespace

// The InitOnce sub-steps are printed from the record, so they must be stored there before this
// call; a DBG_InitGlbVars in between would turn them into zeros.
void DBG_UpdateCostTime_Init(unsigned char ucEnableCostTimeLogFile, void* pGlbBuffer_DBG, float fTotal, float fCheck,
                             float fAllocate, float fInitOnce) {
    if (ucEnableCostTimeLogFile != 1) return;
    auto* block = static_cast<DBG_GLB_BUFFERS*>(pGlbBuffer_DBG);
    if (block == nullptr || block->pstGlbVarsDyn == nullptr) {
        qo::AppendLog(kInitCostTimeLog, "%s", "\nAbnormal: the inner char* pGlbBuffer_DBG = NULL\n");
        return;
    }
    DBG_CTIME_INIT& t = block->pstGlbVarsDyn->stCostTimeInit;
    // Stored before the log is opened, so the record is filled even when the file is not
    // available.
    t.fCostTimeMS_Total = fTotal;
    t.fCostTimeMS_PRE_CheckFixedParas = fCheck;
    t.fCostTimeMS_PRE_AllocateGlbBuffer = fAllocate;
    t.fCostTimeMS_PRE_InitOnce = fInitOnce;
    const qo::AppendFile file(kInitCostTimeLog);
    std::FILE* fp = file.get();
    if (fp == nullptr) return;
    std::fprintf(fp, "\n Total Cost Time:                             %.4f ms\n", t.fCostTimeMS_Total);
    std::fprintf(fp, "------ Check Fixed Parameters:                  %.4f ms\n", t.fCostTimeMS_PRE_CheckFixedParas);
    std::fprintf(fp, "------ Allocate Global Buffer:                  %.4f ms\n", t.fCostTimeMS_PRE_AllocateGlbBuffer);
    std::fprintf(fp, "------ Init Once - Total:                       %.4f ms\n", t.fCostTimeMS_PRE_InitOnce);
    std::fprintf(fp, "       = InitOnce_AllocateFixBuffers:           %.4f ms\n",
                 t.fCostTimeMS_InitOnce_AllocateFixBuffers);
    std::fprintf(fp, "       + InitOnce_SetGlbFixVars:                %.4f ms\n", t.fCostTimeMS_InitOnce_SetGlbFixVars);
    std::fprintf(fp, "       + InitOnce_LoadCaliParas:                %.4f ms\n", t.fCostTimeMS_InitOnce_LoadCaliParas);
    std::fprintf(fp, "       + InitOnce_ModuleArithInit:              %.4f ms\n",
                 t.fCostTimeMS_InitOnce_SetModuleArithInit);
    std::fprintf(fp, "       + InitOnce_AllocateDynBuffers:           %.4f ms\n",
                 t.fCostTimeMS_InitOnce_AllocateDynBuffers);
    std::fprintf(fp, "       + InitOnce_InitModuleArithAndPreCalc:    %.4f ms\n",
                 t.fCostTimeMS_InitOnce_InitModuleArithAndPreCalc);
}

// Reading the stopwatch also restarts it, so the next step's span begins where this one ends. With
// a NULL record the stopwatch is left alone and its span keeps running; with a NULL stopwatch the
// step is stored and logged as 0.
void DBG_UpdateCostTime_PRE_CheckDynamicParas(DBG_CTIME_DYN* pstCostTimeDyn, COSTTIME* pstCostTime) {
    if (pstCostTimeDyn == nullptr) return;
    pstCostTimeDyn->fCostTimeMS_PRE_CheckDynamicParas = DBG_StopAndRestartCostTime(pstCostTime);
    AppendIf(pstCostTimeDyn, kDynConfigCostTimeLog, "------ Check Dynamic Parameters:    %.4f ms\n",
             pstCostTimeDyn->fCostTimeMS_PRE_CheckDynamicParas);
}

// Measures from the last restart, so the check step has to be taken from the same stopwatch first.
// If the watch starts at 0 ms, the check ends at 2 ms and the setting at 5 ms, the two lines show
// 2 ms and 3 ms.
void DBG_UpdateCostTime_SetDynamicdParas(DBG_CTIME_DYN* pstCostTimeDyn, COSTTIME* pstCostTime) {
    if (pstCostTimeDyn == nullptr) return;
    pstCostTimeDyn->fCostTimeMS_SetDynamicdParas = DBG_StopAndRestartCostTime(pstCostTime);
    AppendIf(pstCostTimeDyn, kDynConfigCostTimeLog, "------ Set Dynamic Parameters:      %.4f ms\n",
             pstCostTimeDyn->fCostTimeMS_SetDynamicdParas);
}

// Needs a stopwatch of its own, started before the first step: the step stopwatch has been
// restarted by then and would give only the time since the last step.
void DBG_UpdateCostTime_Dyn_Total(DBG_CTIME_DYN* pstCostTimeDyn, COSTTIME* pstCostTime) {
    if (pstCostTimeDyn == nullptr) return;
    pstCostTimeDyn->fCostTimeMS_Total = DBG_StopCostTime(pstCostTime);
    AppendIf(pstCostTimeDyn, kDynConfigCostTimeLog, "\n Total Cost Time:                 %.4f ms\n",
             pstCostTimeDyn->fCostTimeMS_Total);
}

void DBG_CalcRunCostTime(const DBG_CTIME_RUN* pstThis, DBG_CTIME_RUN* pstResult, DBG_CALC_TYPE eCalcType) {
    if (pstThis == nullptr || pstResult == nullptr) return;
    switch (eCalcType) {
        // The lambdas return float by value, so the reference that std::min and std::max give to a
        // local parameter does not escape.
        case DBG_CALC_TYPE_MIN: ForEachTime(*pstResult, *pstThis, [](float a, float b) { return std::min(a, b); }); break;
        case DBG_CALC_TYPE_MAX: ForEachTime(*pstResult, *pstThis, [](float a, float b) { return std::max(a, b); }); break;
        case DBG_CALC_TYPE_ADD: ForEachTime(*pstResult, *pstThis, [](float a, float b) { return a + b; }); break;
        default: break;
    }
}

// For two or more frames only the time fields of the mean are written and its flags stay as the
// caller left them, while counts 0 and 1 overwrite the whole record. A sum of 8 ms over 2 frames
// gives 4 ms.
void DBG_CalcRunCostTimeMean(const DBG_CTIME_RUN* pstSum, unsigned int uiCount, DBG_CTIME_RUN* pstMean) {
    if (pstSum == nullptr || pstMean == nullptr) return;
    if (uiCount == 0) {
        *pstMean = DBG_CTIME_RUN{};
    } else if (uiCount == 1) {
        *pstMean = *pstSum;
    } else {
        const auto n = static_cast<float>(uiCount);
        ForEachTime(*pstMean, *pstSum, [n](float, float sum) { return sum / n; });
    }
}

// The frame has to be complete in stCostTimeRun, as it is merged as it stands. At the frame limit
// the function returns before touching anything, so count and sum keep matching and the mean stays
// valid.
void DBG_UpdateRunCostTime(DBG_GLBVAR_DYN* d) {
    if (d == nullptr || d->uiCostTimeRunCnt >= kCostTimeStatsFramesMax) return;
    ++d->uiCostTimeRunCnt;
    // Minimum and maximum start as the first frame, because a zeroed minimum would stay at 0. The
    // sum starts at zero because the merge below adds the first frame as well. Frames of 3 ms and
    // 5 ms end with minimum 3, maximum 5 and sum 8.
    if (d->uiCostTimeRunCnt == 1) {
        d->stCostTimeRun_Frm1st = d->stCostTimeRun;
        d->stCostTimeRun_Min = d->stCostTimeRun;
        d->stCostTimeRun_Max = d->stCostTimeRun;
        d->stCostTimeRun_Sum = DBG_CTIME_RUN{};
    }
    DBG_CalcRunCostTime(&d->stCostTimeRun, &d->stCostTimeRun_Min, DBG_CALC_TYPE_MIN);
    DBG_CalcRunCostTime(&d->stCostTimeRun, &d->stCostTimeRun_Max, DBG_CALC_TYPE_MAX);
    DBG_CalcRunCostTime(&d->stCostTimeRun, &d->stCostTimeRun_Sum, DBG_CALC_TYPE_ADD);
}

void DBG_PrintRunCostTime(const DBG_GLBVAR_DYN* d, CORR_USECASE_ID eUsecaseID, ARITH_WORK_MODE /*eArithWorkMode*/,
                          unsigned int uiFrameID) {
    if (d == nullptr) return;
    const qo::AppendFile file(kRunCostTimeLog);
    std::FILE* fp = file.get();
    if (fp == nullptr) return;
    // Zeroed because the averaging loads the old fields of its result before it replaces them, and
    // leaves the flags unwritten.
    DBG_CTIME_RUN mean{};
    // Once the frame limit is reached the statistics stand still while the current value goes on
    // changing, so it may then lie outside the printed minimum and maximum.
    DBG_CalcRunCostTimeMean(&d->stCostTimeRun_Sum, d->uiCostTimeRunCnt, &mean);
    const Stats s{*d, mean};
    const Run& r = d->stCostTimeRun;

    std::fprintf(fp, "\n--------------------------------------------- Frame: %d\n", static_cast<int>(uiFrameID));
    std::fprintf(fp, "uiFrameID         = %d\n", static_cast<int>(uiFrameID));
    std::fprintf(fp, "iCostTime_RunCnt  = %d\n", static_cast<int>(d->uiCostTimeRunCnt));
    std::fputs("\nCalculating cost time of qotcorrRunCorrection() ...\n\n", fp);
    DBG_PrintUsecaseID(fp, eUsecaseID);
    std::fputs("\n\n======================== Total Cost Time:\n", fp);
    ValueLine(fp, s, "Total Cost Time:                                ", QO_FIELD(fCostTimeMS_Total));
    ValueLine(fp, s, "------ PRE_InitEachFrame:                       ", QO_FIELD(fCostTimeMS_InitEachFrame));
    ValueLine(fp, s, "------ Run Work Mode Processing:                ", QO_FIELD(fCostTimeMS_RunWorkMode));
    // The flags are read from the current frame, since merging does not carry them into the
    // statistics. A stage that is off in this frame gets no line even if earlier frames timed it.
    if (r.bEnableCostTime_WB == 1)
        ValueLine(fp, s, "------ Run WB Processing:                       ", QO_FIELD(fCostTimeMS_WB));
    if (r.bEnableCostTime_AE == 1)
        ValueLine(fp, s, "------ Run Auto Exposure Processing:            ", QO_FIELD(fCostTimeMS_AE));
    if (r.bEnableCostTime_REG == 1)
        ValueLine(fp, s, "------ Run Registration Processing:             ", QO_FIELD(fCostTimeMS_REG));

    std::fputs("\n\n======================== Sub Modules Cost Time:\n", fp);
    // The per-frequency arrays hold four entries, whatever the record's count says.
    const int freqs = std::clamp(r.iFreqsNum, 0, 4);
    // The label is a format here and must hold one %d, which receives the frequency counted from
    // 1. The member pointer lets one lambda read the same entry of the array from the five
    // records.
    const auto perFreq = [&](const char* label, auto member) {
        for (int i = 0; i < freqs; ++i) {
            std::fputs("\n", fp);
            std::fprintf(fp, label, i + 1);
            ValueLine(fp, s, "", [member, i](const Run& x) { return static_cast<double>((x.*member)[i]); });
        }
    };
    perFreq("F%d Phase Diff Process - Total Cost Time:      ", &Run::fCostTimeMS_PDP_Total);
    perFreq("F%d Pipeline - Total Cost Time:                 ", &Run::fCostTimeMS_SP_Total);
    perFreq("F%d CalcDepthAndAmp - Total Cost Time:           ", &Run::fCostTimeMS_CD_Total);
    if (r.bEnableCostTime_CorrDepth == 1)
        perFreq("F%d Depth Correction - Total Cost Time:          ", &Run::fCostTimeMS_CorrDepth_Total);
    const auto single = [&](BBOOL on, const char* label, auto field) {
        if (on != 1) return;
        std::fputs("\n", fp);
        ValueLine(fp, s, label, field);
    };
    single(r.bEnableCostTime_CorrAmp, "Amplitude Correction - Total Cost Time:         ",
           QO_FIELD(fCostTimeMS_CorrAmp_Total));
    single(r.bEnableCostTime_CorrFlag, "Flag Correction - Total Cost Time:              ",
           QO_FIELD(fCostTimeMS_CorrFlag_Total));
    single(r.bEnableCostTime_SDA, "Single Frequency DeAliasing - Total Cost Time:  ", QO_FIELD(fCostTimeMS_SDA_Total));
    single(r.bEnableCostTime_MFF, "Multi Frequency Fusion:                         ", QO_FIELD(fCostTimeMS_MFF));
    // Passed as 1 because the record has no flag for the confidence total, only for three of its
    // sub-steps.
    single(1, "Calculate Confidence - Total Cost Time:         ", QO_FIELD(fCostTimeMS_CC_Total));
    single(r.bEnableCostTime_CPC, "Calculate Point Cloud - Total Cost Time:        ", QO_FIELD(fCostTimeMS_CPC_Total));
}

// The time is stored through pstCostTimeRun but the statistics read stCostTimeRun of the other
// argument, so the total reaches them only when the first pointer refers to that member.
void DBG_UpdateRunCosttime_BeforeReturn(DBG_CTIME_RUN* pstCostTimeRun, COSTTIME* pstCostTime,
                                        DBG_GLBVAR_DYN* pstDBGGlbVarsDyn, CORR_USECASE_ID eUsecaseID,
                                        ARITH_WORK_MODE eArithWorkMode, unsigned int uiFrameID) {
    if (pstCostTimeRun == nullptr || pstDBGGlbVarsDyn == nullptr) return;
    // Stopped before the statistics and the report, so their own work and the file output do not
    // count as frame time.
    pstCostTimeRun->fCostTimeMS_Total = DBG_StopCostTime(pstCostTime);
    // Must precede the report, which would otherwise show a mean without this frame, and zeros for
    // the statistics of the first one.
    DBG_UpdateRunCostTime(pstDBGGlbVarsDyn);
    DBG_PrintRunCostTime(pstDBGGlbVarsDyn, eUsecaseID, eArithWorkMode, uiFrameID);
}

}  // namespace NAMESPACE_CORR
