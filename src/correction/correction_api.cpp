// Exported correction functions: init, dynamic configuration, run, release, version, use-case
// queries and the debug calls. Each call that can fail clears its two words on entry and ORs
// bits into them; with its log switch at 1 it resets its text log in the working directory and
// appends to it message by message.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "correction/correction_driver.h"
#include "correction/cost_time_report.h"
#include "correction/debug_state.h"
#include "correction/monitor_point.h"
#include "correction/record_printers.h"
#include "correction/frame_layout.h"
#include "correction/correction_handle.h"
#include "base/call_guard.h"
#include "correction/input_burst.h"
#include "base/log_file.h"
#include "correction/modules/module_steps.h"
#include "correction/modules/correction_module.h"
#include "correction/output_images.h"
#include "correction/parameter_checks.h"
#include "correction/road_trace.h"
#include "correction/work_modes.h"
#include "imgproc/build_date.h"
#include "qo_correction.h"

using namespace NAMESPACE_CORR;

namespace {

constexpr const char* kInitLog = "vedazi_vuduzezuzezur_init_log.txt";
constexpr const char* kDynConfigLog = "vedazi_vuduzezuzezur_dynconfig_log.txt";
constexpr const char* kReleaseLog = "vedazi_vuduzezuzezur_release_log.txt";
constexpr const char* kVersionFile = "vedazi_vuduzezuzezur_version.txt";

constexpr const char* kInitFailure = "\n\nInitialization failure!\n";
constexpr const char* kDynFailure = "\n\nDynamic parameters set failure!\n";
constexpr const char* kRunFailure = "\n\nTof correction algorithm run failure!\n";

// The text log of one exported call: inactive unless its switch is 1; every message opens,
// appends and closes. A Stream lends an append stream to the routines that log through a FILE*
// for one step and closes it at the end of its scope, so no two writers have the file open at
// once.
class CallLog {
public:
    CallLog(const char* path, unsigned char ucSwitch) : path_(ucSwitch == 1 ? path : nullptr) {}
    bool on() const { return path_ != nullptr; }
    void Reset(const char* first) const {
        if (!on()) return;
        qo::ResetLog(path_);
        qo::AppendLog(path_, "%s", first);
    }
    void Write(const char* text) const {
        if (on()) qo::AppendLog(path_, "%s", text);
    }
    template <class... A>
    void Printf(const char* fmt, A... args) const {
        if (on()) qo::AppendLog(path_, fmt, args...);
    }
    struct Stream {
        std::FILE* fp;
        explicit Stream(const char* path) : fp(path != nullptr ? std::fopen(path, "a+") : nullptr) {}
        ~Stream() {
            if (fp != nullptr) std::fclose(fp);
        }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
    };
    const char* path() const { return path_; }

private:
    const char* path_;
};

// Both words present: cleared, true. Otherwise the error lines and the failure line.
bool StartWords(const CallLog& log, unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, const char* failure) {
    if (puiSuccFlag != nullptr && puiAbnormalFlag != nullptr) {
        *puiSuccFlag = 0;
        *puiAbnormalFlag = 0;
        return true;
    }
    if (puiSuccFlag == nullptr) log.Write("\nError: the input 'unsigned int* puiSuccFlag' is NULL!\n");
    if (puiAbnormalFlag == nullptr) log.Write("\nError: the input 'unsigned int* puiAbnormalFlag' is NULL!\n");
    log.Write(failure);
    return false;
}

// The handle check of the dynamic configuration and the run: the block must be self-consistent
// and complete, and its set-up must have completed. Refusals are logged by their first cause.
GLB_BUFFERS* CheckHandle(void* pGlbBuffer, unsigned int* puiSuccFlag, const CallLog& log, const char* failure) {
    auto* h = static_cast<GLB_BUFFERS*>(pGlbBuffer);
    if (!GLB_IsGlbBufferValid(h, puiSuccFlag)) {
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n");
        if (h == nullptr) {
            log.Write("    ------ Error: the input pGlbBuffer == NULL\n");
        } else if (h->pGlbBufferAddress != h) {
            log.Write("    ------ Error: the input pGlbBuffer has been changed\n");
        } else if (h->pstGlbFixVars == nullptr) {
            log.Write("    ------ Error: the input pstGlbBuffers->pstGlbFixVars == NULL\n");
        }
        log.Write(failure);
        return nullptr;
    }
    if (h->pstGlbFixVars->bInitSuccFlag != 1) {
        *puiSuccFlag |= CORR_ARITH_FAIL_NOT_INITIALIZED;
        log.Write("\n    CORR_ARITH_FAIL_NOT_INITIALIZED:\n"
                  "    ------ has not been call qotcorrInit()\n"
                  "           or qotcorrInit() run failed\n");
        log.Write(failure);
        return nullptr;
    }
    return h;
}

// Opening of a call on a handle: its log reset with its first line, both words cleared, the
// handle checked. NULL when the call must return.
GLB_BUFFERS* OpenHandleCall(const CallLog& log, const char* first, void* pGlbBuffer, unsigned int* puiSuccFlag,
                            unsigned int* puiAbnormalFlag, const char* failure) {
    log.Reset(first);
    if (!StartWords(log, puiSuccFlag, puiAbnormalFlag, failure)) return nullptr;
    return CheckHandle(pGlbBuffer, puiSuccFlag, log, failure);
}

void LogBufferBytes(const CallLog& log, const GLB_BUFFERS* h) {
    log.Write("\nGlobal buffers has already allocated successfully! \n");
    log.Printf("------ Fixed GlbBufferBytes:    %d Bytes (%.4f MB)\n", static_cast<int>(h->uiFixBufferBytes),
               h->uiFixBufferBytes / 1024.0 / 1024.0);
    log.Printf("------ Dynamic GlbBufferBytes:  %d Bytes (%.4f MB)\n", static_cast<int>(h->uiDynBufferBytes),
               h->uiDynBufferBytes / 1024.0 / 1024.0);
}

// The cost-time span of one dynamic configuration, on only while the handle's cost accounting
// is: the log reset and both stopwatches started at construction, the check and the settings
// marked by the call, the total closed with the scope (every return after the handle check).
class DynConfigCostSpan {
public:
    explicit DynConfigCostSpan(GLB_BUFFERS* h) {
        const DBG_GLBVAR* dbg = DBG_GetGlbVars(h);
        if (dbg == nullptr || dbg->bEnableCalcCostTime != 1) return;
        CallLog(kDynConfigCostTimeLog, 1).Reset("\nCalculating cost time of qotcorrSetDynamicConfig() ...\n\n");
        DBG_GLBVAR_DYN* records = DBG_GetGlbVarsDyn(h);
        if (records == nullptr) {
            qo::AppendLog(kDynConfigCostTimeLog, "%s", kNoCostTimeRecords);
            return;
        }
        record_ = &records->stCostTimeDyn;
        DBG_StartCostTime(&total_);
        DBG_StartCostTime(&step_);
    }
    ~DynConfigCostSpan() { DBG_UpdateCostTime_Dyn_Total(record_, &total_); }
    DynConfigCostSpan(const DynConfigCostSpan&) = delete;
    DynConfigCostSpan& operator=(const DynConfigCostSpan&) = delete;
    void Checked() { DBG_UpdateCostTime_PRE_CheckDynamicParas(record_, &step_); }
    void Applied() { DBG_UpdateCostTime_SetDynamicdParas(record_, &step_); }

private:
    DBG_CTIME_DYN* record_ = nullptr;  // NULL: nothing is timed or written
    COSTTIME total_{}, step_{};
};

// Frame layout of a use case, every output starting zeroed.
struct UsecaseLayout {
    unsigned char subFrames = 0, freqs = 0, phases = 0, hasBgPhases = 0, bgNum = 0;
    signed char firstPhase[4] = {}, firstBgPhase[4] = {}, bg[2] = {}, gray = 0;

    UsecaseLayout(unsigned char ucUsecaseID, unsigned char ucDepthPhaseNum) : phases(ucDepthPhaseNum) {
        GLB_GetThisUsecaseFrameMode(ucUsecaseID, &subFrames, &freqs, &phases, &hasBgPhases, &bgNum, firstPhase,
                                    firstBgPhase, bg, &gray);
    }
};

}  // namespace

extern "C" {

static void* InitCorrection(CORR_FIXPARA* pstFixParas, unsigned int* puiInitSuccFlag, unsigned int* puiInitAbnormalFlag,
                            unsigned char ucEnableLogFile, unsigned char ucEnableCostTimeLogFile) {
    // Init's own step times, only with its cost-time switch: otherwise no clock is read and the
    // times handed over are 0.
    const bool timed = ucEnableCostTimeLogFile == 1;
    COSTTIME total{}, step{};
    if (timed) {
        DBG_StartCostTime(&total);
        DBG_StartCostTime(&step);
    }
    const CallLog log(kInitLog, ucEnableLogFile);
    log.Reset("\nTof correction algorithm is initializing ...\n\n");
    if (!StartWords(log, puiInitSuccFlag, puiInitAbnormalFlag, kInitFailure)) return nullptr;
    if (timed) {
        CallLog(kInitCostTimeLog, 1).Reset("\nCalculating cost time of qotcorrInit() ...\n\n");
        CallLog(kRunCostTimeLog, 1).Reset("\nThis file has been reset in qotcorrInit() !\n");
    }

    DBG_PrintInputFixParas(log.on() ? 1 : 0, pstFixParas);
    {
        const CallLog::Stream fp(log.path());
        PRE_CheckFixedParas(pstFixParas, puiInitSuccFlag, puiInitAbnormalFlag, fp.fp);
    }
    const float checkMS = timed ? DBG_StopAndRestartCostTime(&step) : 0.0f;
    if (*puiInitAbnormalFlag != 0) {
        log.Write("\n\nInitialization exception! \xb3\xf5\xca\xbc\xbb\xaf\xd2\xec\xb3\xa3\xa3\xa1\n");
    }
    if (*puiInitSuccFlag != 0) {
        log.Write(kInitFailure);
        return nullptr;
    }

    GLB_BUFFERS* h = nullptr;
    {
        const CallLog::Stream fp(log.path());
        h = GLB_AllocateGlbBuffersAndInit(puiInitSuccFlag, fp.fp);  // logs its own failure lines
    }
    if (h == nullptr) return nullptr;
    const float allocateMS = timed ? DBG_StopAndRestartCostTime(&step) : 0.0f;

    PRE_INITONCE_STATUS status;
    {
        // Per-frame cost accounting follows from the once-init receiving this stream.
        const CallLog::Stream fp(log.path());
        const CallLog::Stream costFp(log.on() ? kInitCostTimeLog : nullptr);
        status = PRE_InitOnce(h, pstFixParas, puiInitSuccFlag, puiInitAbnormalFlag, fp.fp, costFp.fp);
    }
    if (status == PRE_INITONCE_HANDLE_RELEASED) return nullptr;  // the once-init freed it and logged
    const float initOnceMS = timed ? DBG_StopAndRestartCostTime(&step) : 0.0f;
    log.Write(*puiInitSuccFlag == 0 ? "\n\nInitialization successfully!\n" : kInitFailure);
    const float totalMS = timed ? DBG_StopCostTime(&total) : 0.0f;
    DBG_UpdateCostTime_Init(ucEnableCostTimeLogFile, h->pGlbBuffer_DBG, totalMS, checkMS, allocateMS, initOnceMS);
    return h;
}

static void SetDynamicConfig(void* pGlbBuffer, CORR_DYNPARA* pstDynParas, unsigned int* puiSuccFlag,
                             unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    const CallLog log(kDynConfigLog, ucEnableLogFile);
    GLB_BUFFERS* h = OpenHandleCall(log, "\nTof correction algorithm is setting dynamic parameters ...\n\n", pGlbBuffer,
                                    puiSuccFlag, puiAbnormalFlag, kDynFailure);
    if (h == nullptr) return;
    GLB_FIXVAR* v = h->pstGlbFixVars;
    DynConfigCostSpan cost(h);

    // The library works on its own copy; the caller's record is never changed.
    CORR_DYNPARA dyn{};
    const unsigned char printed = log.on() ? 1 : 0;
    if (pstDynParas != nullptr) {
        dyn = *pstDynParas;
        DBG_PrintInputDynamicParas(printed, pstDynParas);
        const CallLog::Stream fp(log.path());
        PRE_CheckDynamicParasAndCorrect(&dyn, puiSuccFlag, puiAbnormalFlag, fp.fp);
    } else {
        PRE_SetDefaultDynamicParas(&dyn);
        // The defaults leave the fusion threshold alone; a record made of defaults carries the
        // value the check would give it rather than an invalid 0.
        dyn.fFusionErrorExpandMinTsh = kFusionErrorExpandMinTshDefault;
        *puiAbnormalFlag |= CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER;
        log.Write("\n    CORR_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER:\n"
                  "    ------ qotcorrSetDynamicConfig() -> CORR_DYNPARA* pstDynParas: = NULL\n"
                  "\n\nDynamic parameters has set to default value!\n");
    }
    DBG_PrintInputDynamicParas(printed, &dyn);
    cost.Checked();
    if (*puiAbnormalFlag != 0) {
        log.Write("\n\nDynamic parameters set exception! "
                  "\xb6\xaf\xcc\xac\xb2\xce\xca\xfd\xc5\xe4\xd6\xc3\xd2\xec\xb3\xa3\xa3\xa1\n");
    }
    if (*puiSuccFlag != 0) {
        log.Write(kDynFailure);
        return;
    }

    // Module switches, each in its module's variables (modules without a block skip theirs).
    for (const CorrModule* m : CORR_Modules()) {
        if (m->applyDynamic != nullptr) m->applyDynamic(*h, dyn);
    }
    // Settings that live in the handle's own variables.
    v->bEnableManualOffsetCorr = dyn.ucEnableCorrOffset;
    for (int f = 0; f < 4; ++f) v->sManualOffsetCorretionMM[f] = dyn.sOffsetCorretion[f];
    v->ucEnableSubBgPhase = dyn.ucEnableDeALI;
    cost.Applied();

    LogBufferBytes(log, h);
    log.Write(*puiSuccFlag == 0 ? "\n\nDynamic parameters set successfully!\n" : kDynFailure);
}

// The frame's cost-time record while the handle's cost accounting is on (cleared, its total
// stopwatch started), else NULL; missing records are noted in the run cost-time log.
static DBG_CTIME_RUN* StartFrameCostTime(GLB_BUFFERS* h, COSTTIME* pstTotal) {
    const DBG_GLBVAR* dbg = DBG_GetGlbVars(h);
    if (dbg == nullptr || dbg->bEnableCalcCostTime != 1) return nullptr;
    DBG_GLBVAR_DYN* records = DBG_GetGlbVarsDyn(h);
    if (records == nullptr) {
        qo::AppendLog(kRunCostTimeLog, "%s", kNoCostTimeRecords);
        return nullptr;
    }
    records->stCostTimeRun = DBG_CTIME_RUN{};
    DBG_StartCostTime(pstTotal);
    return &records->stCostTimeRun;
}

static void RunCorrection(void* pGlbBuffer, CORR_INDATAS* pstInDatas, CORR_OUTDATAS* pstOutDatas,
                          unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    const CallLog log(kRunLogFile, ucEnableLogFile);
    GLB_BUFFERS* h = OpenHandleCall(log, "\nTof correction algorithm is running ...\n\n", pGlbBuffer, puiSuccFlag,
                                    puiAbnormalFlag, kRunFailure);
    if (h == nullptr) return;
    GLB_FIXVAR* v = h->pstGlbFixVars;
    if (pstInDatas == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_INDATAS_POINTER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_INDATAS_POINTER:\n"
                  "    ------ qotcorrRunCorrection() -> CORR_INDATAS* pstInDatas: = NULL\n");
        log.Write(kRunFailure);
        return;
    }
    if (pstOutDatas == nullptr) {
        *puiSuccFlag |= CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER;
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTDATAS_POINTER:\n"
                  "    ------ Error: the inner output images buffer 'CORR_OUTDATAS* pstOutDatas' = NULL\n");
        log.Write(kRunFailure);
        return;
    }

    // The caller's line field is only ever assigned: whatever it holds may be the line of a
    // released handle. A frame that stops early hands out no line.
    pstOutDatas->pcOutParasLn = nullptr;
    pstOutDatas->usOutParasLnBytes = 0;
    // Cost accounting: with it off (the runtime's case) no clock is read on the whole road.
    COSTTIME total{}, step{};
    DBG_CTIME_RUN* cost = StartFrameCostTime(h, &total);
    COSTTIME* stepWatch = cost != nullptr ? &step : nullptr;
    DBG_StartCostTime(stepWatch);
    const auto handOver = [&] {
        DBG_UpdateRunCosttime_BeforeReturn(cost, &total, DBG_GetGlbVarsDyn(h), v->eUsecaseID, v->eArithWorkMode,
                                           v->uiFrameID);
    };

    PRE_InitEachFrame(h, v, pstInDatas, pstOutDatas, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile, cost);
    if (cost != nullptr) cost->fCostTimeMS_InitEachFrame = DBG_StopAndRestartCostTime(stepWatch);
    if (*puiSuccFlag != 0) {
        log.Write("\nInitialization of each frame failure!\n");
        log.Write(kRunFailure);
        handOver();
        return;
    }

    DBG_PrintArithWorkMode_Run(ucEnableLogFile, v->eArithWorkMode);
    DBG_CheckMonitorWindow(h);
    MAINC_RunWorkMode(h, pstOutDatas, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile, cost);
    if (cost != nullptr) cost->fCostTimeMS_RunWorkMode = DBG_StopAndRestartCostTime(stepWatch);
    DBG_PrintMonitorPosInfo2Txt(DBG_GetGlbVars(h), v, h);

    if (CRR_RunWhiteBoardRepair(h, pstOutDatas, *puiSuccFlag) && cost != nullptr) {
        cost->bEnableCostTime_WB = 1;
        cost->fCostTimeMS_WB = DBG_StopAndRestartCostTime(stepWatch);
    }
    DBG_StartCostTime(stepWatch);
    MAINC_RunRegistration(h, pstInDatas, pstOutDatas, *puiSuccFlag);
    if (cost != nullptr && pstInDatas->pucInYuvImg != nullptr && pstOutDatas->pstOutRegRgb != nullptr) {
        cost->bEnableCostTime_REG = 1;
        cost->fCostTimeMS_REG = DBG_StopAndRestartCostTime(stepWatch);
    }
    pstOutDatas->pcOutParasLn = MAINC_WriteOutParasLn(h, &pstOutDatas->usOutParasLnBytes);
    PRE_FinishEachFrame(v, *puiSuccFlag);
    log.Write(*puiSuccFlag == 0 ? "\n\nTof correction algorithm run successfully!\n" : kRunFailure);
    handOver();
}

QO_API void* qotcorrInit(CORR_FIXPARA* pstFixParas, unsigned int* puiInitSuccFlag, unsigned int* puiInitAbnormalFlag,
                         unsigned char ucEnableLogFile, unsigned char ucEnableCostTimeLogFile) {
    return qo::GuardedCall(puiInitSuccFlag, CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE, [&] {
        return InitCorrection(pstFixParas, puiInitSuccFlag, puiInitAbnormalFlag, ucEnableLogFile,
                              ucEnableCostTimeLogFile);
    });
}

QO_API void qotcorrSetDynamicConfig(void* pGlbBuffer, CORR_DYNPARA* pstDynParas, unsigned int* puiSuccFlag,
                                    unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    qo::GuardedCall(puiSuccFlag, CORR_ARITH_FAIL_ALLOCATE, [&] {
        SetDynamicConfig(pGlbBuffer, pstDynParas, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile);
    });
}

QO_API void qotcorrRunCorrection(void* pGlbBuffer, CORR_INDATAS* pstInDatas, CORR_OUTDATAS* pstOutDatas,
                                 unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    qo::GuardedCall(puiSuccFlag, CORR_ARITH_FAIL_ALLOCATE, [&] {
        RunCorrection(pGlbBuffer, pstInDatas, pstOutDatas, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile);
    });
}

QO_API void qotcorrRelease(void** pGlbBuffer, unsigned char ucEnableLogFile) {
    const CallLog log(kReleaseLog, ucEnableLogFile);
    log.Reset("\nTof correction algorithm is releasing ...\n\n");
    if (pGlbBuffer == nullptr || *pGlbBuffer == nullptr) {
        log.Write("\n    CORR_ARITH_FAIL_INVALID_OUTER_BUFFER:\n"
                  "    ------ Error: the input pGlbBuffer == NULL\n"
                  "\n\nTof correction algorithm release failure!\n");
        return;
    }
    auto* h = static_cast<GLB_BUFFERS*>(*pGlbBuffer);
    GLB_CleanUpGlbBuffersPointer(h);
    GLB_Free(h);
    *pGlbBuffer = nullptr;
    log.Write("\nThe global buffers has been successfully freed!\n");
}

QO_API void qotcorrGetVersion(char* pcDllVersion) {
    char date[16] = {};
    GLB_GetCompileTime(date, DATE_TYPE_YYMMDD, TIME_TYPE_NONE);
    if (pcDllVersion != nullptr) {
        std::snprintf(pcDllVersion, 37, "vedazi_VudUzezuzezur_V2.0.7.2_%s", date);
        return;
    }
    std::FILE* fp = std::fopen(kVersionFile, "w");
    if (fp == nullptr) return;
    std::fprintf(fp, "\nCurrent dll_VudUzezuzezur.dll/lib/so/a Version is:\n");
    std::fprintf(fp, "\nqoalib_VudUzezuzezur_V2.0.7.2_%s\n", date);
    std::fclose(fp);
}

QO_API unsigned char qotcorrGetUsecaseImagesCnt(unsigned char ucUsecaseID, unsigned char ucDepthPhaseNum) {
    return GLB_GetThisUsecaseImagesNum(ucUsecaseID, ucDepthPhaseNum);
}

QO_API unsigned char qotcorrGetUsecaseModFreqsCnt(unsigned char ucUsecaseID) {
    return GLB_GetThisUsecaseModFreqsNum(ucUsecaseID);
}

QO_API signed char qotcorrGetUsecaseThisFreq1stPhIdx(unsigned char ucUsecaseID, unsigned char ucDepthPhaseNum,
                                                     int iIndex) {
    if (iIndex < 0 || iIndex > 3) return -1;
    return UsecaseLayout(ucUsecaseID, ucDepthPhaseNum).firstPhase[iIndex];
}

QO_API signed char qotcorrGetUsecaseThisFreq1stBgPhIdx(unsigned char ucUsecaseID, unsigned char ucDepthPhaseNum,
                                                       int iIndex) {
    if (iIndex < 0 || iIndex > 3) return -1;
    return UsecaseLayout(ucUsecaseID, ucDepthPhaseNum).firstBgPhase[iIndex];
}

QO_API signed char qotcorrGetUsecaseGrayIdx(unsigned char ucUsecaseID, unsigned char m_ucDepthPhaseNum) {
    return UsecaseLayout(ucUsecaseID, m_ucDepthPhaseNum).gray;
}

QO_API signed char qotcorrGetUsecaseBackgroundIdx(unsigned char ucUsecaseID, unsigned char m_ucDepthPhaseNum,
                                                  int iIndex) {
    if (iIndex < 0 || iIndex > 1) return -1;
    return UsecaseLayout(ucUsecaseID, m_ucDepthPhaseNum).bg[iIndex];
}

QO_API void qotcorrdReleaseDebugImages(CORRD_OIMG* pstDebugImgs) {
    if (pstDebugImgs == nullptr) return;
    for (int i = 0; i < kDebugImagesNum; ++i) {
        CORRD_OIMG& img = pstDebugImgs[i];
        img.eImgName = CORRD_OIMG_NAME_UNKNOWN;
        GLB_FreeAndNull(img.pcBuffer);
        img.eDataType = CORRD_IMG_TYPE_UNKNOWN;
        img.usWidth = 0;
        img.usHeight = 0;
    }
}

// The caller receives copies of the debug images it owns: qotcorrdReleaseDebugImages frees what
// it is handed, and must never free the buffers the handle still holds. An image whose copy
// cannot be made (unknown data type, no memory) comes without a buffer.
QO_API void qotcorrdGetDebugImages(void* pGlbBuffer, CORRD_OIMG* pstDebugImgs) {
    const DBG_GLBVAR* dbg = DBG_GetGlbVars(pGlbBuffer);
    if (dbg == nullptr || pstDebugImgs == nullptr) return;
    for (int i = 0; i < kDebugImagesNum; ++i) {
        const CORRD_OIMG& own = dbg->pstDebugImgs[i];
        CORRD_OIMG copy = own;
        copy.pcBuffer = nullptr;
        const std::size_t pixel = own.eDataType == CORRD_IMG_TYPE_UINT16 ? 2 : own.eDataType == CORRD_IMG_TYPE_UINT8 ? 1 : 0;
        const std::size_t bytes = pixel * own.usWidth * own.usHeight;
        if (own.pcBuffer != nullptr && bytes > 0) {
            copy.pcBuffer = static_cast<char*>(GLB_Calloc(bytes, 1));
            if (copy.pcBuffer != nullptr) std::memcpy(copy.pcBuffer, own.pcBuffer, bytes);
        }
        pstDebugImgs[i] = copy;
    }
}

QO_API void qotcorrdSetDebugImages(void* pGlbBuffer, CORRD_OIMG* /*pstDebugImgs*/) {
    DBG_GLBVAR* dbg = DBG_GetGlbVars(pGlbBuffer);
    if (dbg != nullptr) qotcorrdReleaseDebugImages(dbg->pstDebugImgs);
}

QO_API void qotcorrdSetMonitorPoint(void* pGlbBuffer, CORRD_MONIPNT stMonitorPnt) {
    DBG_GLBVAR* dbg = DBG_GetGlbVars(pGlbBuffer);
    if (dbg == nullptr) return;
    // Stored as given: a switch of 1 monitors the point from the next frame in the window on.
    dbg->stMonitorPntCtrl = stMonitorPnt;
}

QO_API void qotcorrdGetWBRegion(void* pGlbBuffer, unsigned char* pucCorrWBSuccFlag, unsigned short* pusWBRegionYT,
                                unsigned short* pusWBRegionYB, unsigned short* pusWBRegionXL,
                                unsigned short* pusWBRegionXR) {
    unsigned short* coords[] = {pusWBRegionYT, pusWBRegionYB, pusWBRegionXL, pusWBRegionXR};
    if (pucCorrWBSuccFlag != nullptr) *pucCorrWBSuccFlag = 0;
    bool complete = pucCorrWBSuccFlag != nullptr;
    for (unsigned short* p : coords) {
        if (p != nullptr) *p = 0;
        complete = complete && p != nullptr;
    }
    const auto* h = static_cast<const GLB_BUFFERS*>(pGlbBuffer);
    if (!complete || h == nullptr || h->pstGlbFixVars == nullptr) return;
    const GLB_FIXVAR* v = h->pstGlbFixVars;
    const auto nonNegative = [](int16_t c) { return static_cast<unsigned short>(c < 0 ? 0 : c); };
    *pucCorrWBSuccFlag = v->bWBDetectSuccFlag;
    *pusWBRegionYT = nonNegative(v->rsWBRegionRect.sYT);
    *pusWBRegionYB = nonNegative(v->rsWBRegionRect.sYB);
    *pusWBRegionXL = nonNegative(v->rsWBRegionRect.sXL);
    *pusWBRegionXR = nonNegative(v->rsWBRegionRect.sXR);
}

QO_API void qotcorrdSetWBDetectAndCorrect(void* pGlbBuffer, unsigned char ucEnableDetectWB,
                                          unsigned char ucEnableCorrectWB, unsigned char ucCacheFrms) {
    auto* h = static_cast<GLB_BUFFERS*>(pGlbBuffer);
    if (h == nullptr || h->pstGlbFixVars == nullptr) return;
    CRR_SetWhiteBoard(h, ucEnableDetectWB, ucEnableCorrectWB, ucCacheFrms);
}

QO_API CORRD_IMG_DATA_TYPE qotcorrdGetDebugImgDataType(CORRD_IMG_NAME eImgName) {
    const int n = static_cast<int>(eImgName);
    if (n >= 1 && n <= 40) return CORRD_IMG_TYPE_UINT16;  // depth and amplitude
    if (n >= 41 && n <= 46) return CORRD_IMG_TYPE_UINT8;  // flags and confidence
    if (n >= 47 && n <= 53) return CORRD_IMG_TYPE_UINT16; // gray and background
    return CORRD_IMG_TYPE_UNKNOWN;
}

}  // extern "C"
