// The five exported functions of the post-processing library. Each goes through
// PP_GuardedCall, so nothing thrown inside reaches the C caller.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "filters/local_base.h"
#include "imgproc/build_date.h"
#include "diagnostics.h"
#include "frame_road.h"
#include "handle.h"
#include "pp_modules.h"
#include "qo_postproc.h"

using namespace NAMESPACE_PP;

namespace {

// Ceiling on the bytes InitEachFrame zeroes in the caller's line: an announced length of 64 clears
// 64 bytes, one of 200 clears 116.
constexpr std::size_t kParasLnClearBytes = 116;
// The largest value a signed 16-bit field holds, so the last column and row, w - 1 and h - 1, fit
// the int16_t casts in qotppSetDynamicConfig.
constexpr int kMaxSide = 32767;

// The opening of configuration and run: reset the call's log, refuse null words, clear them,
// check the handle and its init flag. Null when the call must stop (the reason is in the words
// and the log).
GLB_BUFFERS* OpenCall(void* pGlbBuffer, unsigned int* succ, unsigned int* abnormal, const char* log,
                      const char* headline, const char* failLine) {
    DBG_Reset(log, headline);
    // Both words are tested before the first write to either, because every later step ORs its
    // bits straight into them.
    if (succ == nullptr || abnormal == nullptr) {
        DBG_PrintLogFail_SuccAbnormalFlag(log, succ);
        DBG_PrintLogFail_AbormalFlag(log, abnormal);
        DBG_Append(log, "%s", failLine);
        return nullptr;
    }
    *succ = PP_ARITH_SUCCESS;
    *abnormal = PP_ARITH_NORMAL;
    auto* glb = static_cast<GLB_BUFFERS*>(pGlbBuffer);
    // Must come before the handle's fields are read below. The success word goes along so that the
    // reason for a refusal can be recorded in it.
    if (!GLB_IsGlbBufferValid(glb, succ)) {
        DBG_PrintLogFail_InvalidHandle(log, glb);
        DBG_Append(log, "%s", failLine);
        return nullptr;
    }
    // Only the exact value 1 passes; the call stops here, before any buffer of the handle is used.
    if (glb->pstGlbFixVars->bInitSuccFlag != 1) {
        *succ |= PP_ARITH_FAIL_NOT_INITIALIZED;
        DBG_Append(log, "\n    PP_ARITH_FAIL_NOT_INITIALIZED:\n%s", failLine);
        return nullptr;
    }
    return glb;
}

// Prepares the handle and the caller's frame before the first stage. It writes into the caller's
// own descriptor and line, not into copies.
void InitEachFrame(GLB_FIXVAR& fix, PP_DATAS& frame) {
    // Counted before the stages run, so a frame in which a stage fails still counts. The cost-time
    // report at the end of the run receives this new value.
    ++fix.uiArithFrmCnt;
    PP_IMG* depth = frame.pstDepth;
    // A depth the road refuses keeps its descriptor too.
    if (MAINP_IsImageWithinHandle(depth, fix) == 1 && depth->eInDataType == OIMG_DTYPE_DEPTH16) {
        // A reference, so the correction lands in the caller's descriptor, where the later stages
        // read it. The handle test stands first in the condition, so depth is dereferenced only
        // after passing it.
        float& unit = depth->stInfo.stDepthInfo.fUnitOfDepthMM;
        // A unit closer to zero than a millionth is taken as not set: 0 and 0.0000005 become 1,
        // while 0.25 stays as given.
        if (unit < 1e-6f && unit > -1e-6f) unit = 1.0f;
    }
    // The line is cleared only as far as the caller says it reaches.
    if (frame.pcParasLn != nullptr) {
        std::memset(frame.pcParasLn, 0,
                    std::min<std::size_t>(kParasLnClearBytes, frame.usParasLnBytes));
    }
}

}  // namespace

extern "C" {

// Makes the handle that the other calls take, or returns null with the reason in the success word.
// The arguments are checked before anything is timed or allocated, so a refused size costs no
// memory.
QO_API void* qotppInit(unsigned int* puiInitSuccFlag, int iImgWidth, int iImgHeight,
                       unsigned char ucEnableLogFile, unsigned char ucEnableCostTimeLogFile) {
    // The return type is spelled out because the lambda returns both a plain null and a
    // GLB_BUFFERS pointer, from which no single type could be deduced.
    return PP_GuardedCall(puiInitSuccFlag, PP_INIT_FAIL_GLB_BUFFER_ALLOCATE, [&]() -> void* {
        const char* log = DBG_LogIf(ucEnableLogFile, kInitLog);
        DBG_Reset(log, "\nTof post-processing algorithm is initializing ...\n\n");
        if (puiInitSuccFlag == nullptr) {
            DBG_Append(log,
                       "\nError: the input 'unsigned int* puiSuccFlag' is NULL!\n"
                       "\n\nInitialization failure!\n");
            return nullptr;
        }
        *puiInitSuccFlag = PP_INIT_SUCCESS;
        // The size sizes every plane, and the region of interest (signed 16 bits) must be able
        // to cover the frame: outside 1..32767 no handle is made.
        if (iImgWidth < 1 || iImgWidth > kMaxSide)
            *puiInitSuccFlag |= PP_INIT_FAIL_INVALID_PARA_IN_IMG_WIDTH;
        // Tested apart from the width so that both bits can be set in one call: a size of 0 x
        // 40000 reports width and height together.
        if (iImgHeight < 1 || iImgHeight > kMaxSide)
            *puiInitSuccFlag |= PP_INIT_FAIL_INVALID_PARA_IN_IMG_HEIGHT;
        if (*puiInitSuccFlag != 0) {
            DBG_Append(log,
                       "\n    Error: image size (%d, %d) outside 1..32767\n"
                       "\n\nInitialization failure!\n",
                       iImgWidth, iImgHeight);
            return nullptr;
        }
        // The clock starts before the timing files are prepared, so the total reported for init
        // includes that file work as well as the creation of the handle.
        CalcCostTime mark{};
        DBG_StartMark(&mark);
        // Stays null unless timing was asked for and its file can be opened. From here on this
        // pointer, not the caller's flag, decides whether the handle is made with timing.
        const char* costLog = nullptr;
        if (ucEnableCostTimeLogFile == 1) {
            DBG_Reset(kInitCostTimeLog, "\nCalculating cost time of qotppInit() ...\n\n");
            // qotppRunPostProcess does not reset this file itself, so each init with timing on
            // starts it anew.
            DBG_Reset(kRunCostTimeLog, "\nThis file has been reset in qotppInit() !\n");
            // A trial opening: append mode keeps the headline just written, and a failure leaves
            // timing off without failing the init.
            if (std::FILE* fp = std::fopen(kInitCostTimeLog, "a+")) {
                std::fclose(fp);
                costLog = kInitCostTimeLog;
            }
        }
        GLB_BUFFERS* glb = PRE_CreateHandle(puiInitSuccFlag, iImgWidth, iImgHeight,
                                            PP_Modules(), costLog != nullptr, log);
        if (glb != nullptr && costLog != nullptr) {
            // The records can be missing although the handle exists; the two step times are then
            // reported as 0.
            const Debug_Global_Variables_Dynamic* t = DBG_CostTimeRecords(glb);
            DBG_UpdateCostTime_Init(costLog, glb->pGlbBuffer_DBG, DBG_MarkMS(&mark, false),
                                    t ? t->stCostTimeInit.fCostTimeMS_AllocateGlbBuffer : 0.0f,
                                    t ? t->stCostTimeInit.fCostTimeMS_PRE_InitOnce : 0.0f);
        }
        DBG_Append(log, *puiInitSuccFlag != 0 ? "\n\nInitialization failure!\n"
                                              : "\n\nInitialization successfully!\n");
        return glb;
    });
}

// Brings a new parameter set into the handle: check a private copy, store it, bring the on-demand
// buffers in line, then hand the modules their values. Doubtful input is corrected and reported in
// the abnormal word; the success word alone decides whether the call failed.
QO_API void qotppSetDynamicConfig(void* pGlbBuffer, PP_DYNPARA* pstDynParas, int iImgWidth,
                                  int iImgHeight, unsigned int* puiSuccFlag,
                                  unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile) {
    PP_GuardedCall(puiSuccFlag, PP_ARITH_FAIL_GLB_BUFFER_ALLOCATE, [&] {
        const char* log = DBG_LogIf(ucEnableLogFile, kDynConfigLog);
        constexpr const char* kFail = "\n\nDynamic parameters set failure!\n";
        GLB_BUFFERS* glb = OpenCall(
            pGlbBuffer, puiSuccFlag, puiAbnormalFlag, log,
            "\nTof post-processing algorithm is setting dynamic parameters ...\n\n", kFail);
        if (glb == nullptr) return;
        GLB_FIXVAR& fix = *glb->pstGlbFixVars;

        // Null when the handle keeps no timing records; the timing steps below that store or print
        // a value depend on it.
        Debug_Global_Variables_Dynamic* cost = DBG_CostTimeRecords(glb);
        const char* costLog = cost != nullptr ? kDynConfigCostTimeLog : nullptr;
        CalcCostTime total{}, step{};
        DBG_Reset(costLog, "\nCalculating cost time of qotppSetDynamicConfig() ...\n\n");
        DBG_StartMark(&total);
        DBG_StartMark(&step);

        // Every buffer was made for the init size: the region is checked against it, and a
        // caller's other size is reported instead of sizing anything.
        const int w = fix.usWidth, h = fix.usHeight;
        // Reported but not fatal. With a handle made for 240 x 180 and a caller naming 320 x 240,
        // the bit is set and the region is still checked against 240 x 180.
        if (iImgWidth != w || iImgHeight != h) {
            *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT;
            DBG_Append(log,
                       "\n    PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT: %s-(%d, %d), "
                       "buffers made for (%d, %d)\n",
                       kGbkInvalidSize, iImgWidth, iImgHeight, w, h);
        }
        // Corrections are made in this copy, so the caller's structure keeps the values it was
        // given.
        PP_DYNPARA paras{};
        if (pstDynParas != nullptr) {
            paras = *pstDynParas;
            // Printed before the check and again after it, so the log shows what the caller sent
            // beside what was really used.
            DBG_PrintInputDynamicParas(log, &paras);
            PRE_CheckDynamicParasAndCorrect(&paras, w, h, puiAbnormalFlag, log);
        } else {
            PRE_SetDefaultDynamicParas(&paras);
            // Set after the defaults so that they are not overwritten. Both bounds are inclusive:
            // a width of 240 gives 239.
            paras.sXR = static_cast<int16_t>(w - 1);
            paras.sYB = static_cast<int16_t>(h - 1);
            *puiAbnormalFlag |= PP_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER;
            DBG_PrintLogAbnormal_InvalidDynParaPointer(log);
        }
        DBG_PrintInputDynamicParas(log, &paras);
        if (*puiAbnormalFlag != 0) {
            DBG_Append(log, "\n\nDynamic parameters set exception! %s\n", kGbkDynConfigAbnormal);
        }
        if (cost != nullptr) {
            cost->stCostTimeDyn.fCostTimeMS_PRE_CheckDynamicParas = DBG_MarkMS(&step, true);
            DBG_Append(costLog, "------ Check Dynamic Parameters:    %.4f ms\n",
                       cost->stCostTimeDyn.fCostTimeMS_PRE_CheckDynamicParas);
        }

        // Stored before the next two calls, which receive only the handle and the log and so must
        // find the new parameters there.
        fix.stDynParas = paras;
        *puiSuccFlag |= GLB_ReconcileModuleBuffers(*glb, log);
        // Runs after the buffers are in line, and also when that step reported a failure, since
        // its bits are only collected in the success word.
        GLB_ApplyModuleParas(*glb);

        if (cost != nullptr) {
            cost->stCostTimeDyn.fCostTimeMS_SetDynamicdParas = DBG_MarkMS(&step, true);
            cost->stCostTimeDyn.fCostTimeMS_Total = DBG_MarkMS(&total, false);
            DBG_Append(costLog, "------ Set Dynamic Parameters:      %.4f ms\n",
                       cost->stCostTimeDyn.fCostTimeMS_SetDynamicdParas);
            DBG_Append(costLog, "\n Total Cost Time:                 %.4f ms\n",
                       cost->stCostTimeDyn.fCostTimeMS_Total);
        }
        DBG_PrintBufferBytes(log, glb);
        DBG_Append(log, "%s",
                   *puiSuccFlag != 0 ? kFail : "\n\nDynamic parameters set successfully!\n");
    });
}

// Runs one frame through the depth stage, the gray stage and gray mapping, using the parameters
// the handle holds. The results and the two words go back through the caller's pointers.
QO_API void qotppRunPostProcess(void* pGlbBuffer, PP_DATAS* pstInOutDatas,
                                unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                                unsigned char ucEnableLogFile) {
    PP_GuardedCall(puiSuccFlag, PP_ARITH_FAIL_GLB_BUFFER_ALLOCATE, [&] {
        const char* log = DBG_LogIf(ucEnableLogFile, kRunLog);
        constexpr const char* kFail = "\n\nTof post-processing algorithm run failure!\n";
        GLB_BUFFERS* glb = OpenCall(pGlbBuffer, puiSuccFlag, puiAbnormalFlag, log,
                                    "\nTof post-processing algorithm is running ...\n\n", kFail);
        if (glb == nullptr) return;
        // Checked only after OpenCall, which guarantees a success word to report in. A refused
        // call is not counted as a frame.
        if (pstInOutDatas == nullptr) {
            *puiSuccFlag |= PP_ARITH_FAIL_INVALID_INOUTDATAS_POINTER;
            DBG_Append(log, "\n    PP_ARITH_FAIL_INVALID_INOUTDATAS_POINTER: %s-pstInOutDatas\n%s",
                       kGbkInvalidInput, kFail);
            return;
        }
        GLB_FIXVAR& fix = *glb->pstGlbFixVars;
        Debug_Global_Variables_Dynamic* cost = DBG_CostTimeRecords(glb);
        CalcCostTime total{}, step{};
        if (cost != nullptr) {
            // The whole record is replaced, so a stage that does not run this time cannot show the
            // time of an earlier frame.
            cost->stCostTimeRun = Debug_CostTimesInfo_RunCorrection{};
            DBG_StartMark(&total);
            DBG_StartMark(&step);
        }

        InitEachFrame(fix, *pstInOutDatas);
        if (cost != nullptr)
            cost->stCostTimeRun.fCostTimeMS_InitEachFrame = DBG_MarkMS(&step, true);
        // Guards the entry only: once inside, the three stages follow one another without another
        // test, each receiving both words with the bits set so far.
        if (*puiSuccFlag == 0) {
            PP_DATAS& f = *pstInOutDatas;
            MAINP_RunDepthPostProcess(glb, f.pstDepth, f.pstAmp, f.pstConfidence, f.pstFlag,
                                      f.pstPointCloud, puiSuccFlag, puiAbnormalFlag,
                                      ucEnableLogFile);
            if (cost != nullptr)
                cost->stCostTimeRun.fCostTimeMS_RunDepthPostProc = DBG_MarkMS(&step, true);
            // Takes the depth image as well and therefore sees it as the depth stage left it;
            // swapping the two calls would change its input.
            MAINP_RunGrayPostProcess(glb, f.pstGray, f.pstDepth, puiSuccFlag, puiAbnormalFlag,
                                     ucEnableLogFile);
            if (cost != nullptr)
                cost->stCostTimeRun.fCostTimeMS_RunGrayPostProc = DBG_MarkMS(&step, true);
            MAINC_RunGrayMapping(glb, f.pstGray, puiSuccFlag, puiAbnormalFlag, ucEnableLogFile);
            if (cost != nullptr)
                cost->stCostTimeRun.fCostTimeMS_RunGrayMapping = DBG_MarkMS(&step, true);
        }
        // Updated after the stages, so while they run this field still holds the parameters of the
        // frame before.
        fix.stDynParasLastFrm = fix.stDynParas;

        DBG_Append(
            log, "%s",
            *puiSuccFlag != 0 ? kFail : "\n\nTof post-processing algorithm run successfully!\n");
        if (cost != nullptr) {
            DBG_UpdateRunCosttime_BeforeReturn(&cost->stCostTimeRun, &total, cost,
                                               fix.uiArithFrmCnt);
        }
    });
}

// Takes the address of the caller's handle so that it can be set to null after the release; a
// second call with the same variable then ends in the invalid-handle branch.
QO_API void qotppRelease(void** pGlbBuffer, unsigned char ucEnableLogFile) {
    PP_GuardedCall(nullptr, 0, [&] {
        const char* log = DBG_LogIf(ucEnableLogFile, kReleaseLog);
        DBG_Reset(log, "\nTof post-processing algorithm is releasing ...\n\n");
        // A null address and a null handle become the same null here, so the test below covers
        // both.
        auto* glb = pGlbBuffer == nullptr ? nullptr : static_cast<GLB_BUFFERS*>(*pGlbBuffer);
        // A copied or damaged block is not freed through: its pointers belong to the original.
        if (glb == nullptr || glb->pGlbBufferAddress != glb) {
            DBG_PrintLogFail_InvalidHandle(log, glb);
            return;
        }
        GLB_ReleaseHandle(glb);
        *pGlbBuffer = nullptr;
        DBG_Append(log, "\nThe global buffers has been successfully freed!\n");
    });
}

QO_API void qotppGetVersion(char* pcDllVersion) {
    PP_GuardedCall(nullptr, 0, [&] {
        char date[32] = {};
        GLB_GetCompileTime(date, DATE_TYPE_YYMMDD, TIME_TYPE_NONE);
        // A null buffer is a request, not an error: the version is then written to a file.
        if (pcDllVersion == nullptr) {
            std::FILE* fp = std::fopen(kVersionFile, "w");
            if (fp == nullptr) return;
            std::fprintf(fp, "\nCurrent dll_TofPostProcess.dll/lib/so/a Version is:\n");
            std::fprintf(fp, "\nqoalib_TofPostProc_V2.0.5.3_%s\n", date);
            std::fclose(fp);
            return;
        }
        // Composed here and copied whole: the caller's buffer receives exactly the text and its
        // end (35 bytes), never more.
        char text[64];
        // The fixed part has 28 characters and the date is cut to 6, so n is 34 and the text fits
        // its 64 bytes whole.
        const int n = std::snprintf(text, sizeof text, "vedazi_TofPostProc_V2.0.5.3_%.6s", date);
        if (n < 0) return;
        std::memcpy(pcDllVersion, text, static_cast<std::size_t>(n) + 1);
    });
}

}  // extern "C"
