/*
 * Keeps running statistics over the stage times of each frame and appends them, with reports on
 * bad arguments, to text files. The current frame's times sit in stCostTimeRun; at the end of a
 * run they are completed with the total, folded into the first, minimum, maximum and sum records,
 * and printed with a mean derived from the sum. Tables of pointers to members drive both the
 * folding and the printing, so a new time field has to be added to the tables to be counted or
 * shown. The records live in a block that the life-cycle functions create, reset and free, and
 * DBG_CostTimeRecords hands them out only while timing is switched on.
 */
#include "diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/algo_settings.h"
#include "filters/local_base.h"
#include "pp_modules.h"

namespace NAMESPACE_PP {

// ---------------------------------------------------------------------------------------------
// Statistics

float DBG_CalcTwoValue(DBG_CALC_TYPE eType, float a, float b) {
    // A type outside the three cases gives 0, so folding with an unknown type clears the counted
    // fields of the result instead of leaving them as they were.
    switch (eType) {
    case DBG_CALC_TYPE_MIN: return std::min(a, b);
    case DBG_CALC_TYPE_MAX: return std::max(a, b);
    case DBG_CALC_TYPE_ADD: return a + b;
    default: return 0.0f;
    }
}

namespace {

using RunRecord = Debug_CostTimesInfo_RunCorrection;
using RunField = float RunRecord::*;

// Every time field that enters the statistics (the fly-point time and the switches do not).
constexpr RunField kFoldedFields[] = {
    &RunRecord::fCostTimeMS_Total,
    &RunRecord::fCostTimeMS_InitEachFrame,
    &RunRecord::fCostTimeMS_RunDepthPostProc,
    &RunRecord::fCostTimeMS_RunGrayPostProc,
    &RunRecord::fCostTimeMS_RunGrayMapping,
    &RunRecord::fCostTimeMS_DepthProc_InitImages,
    &RunRecord::fCostTimeMS_DepthProc_RDO,
    &RunRecord::fCostTimeMS_DepthProc_TDeNoise,
    &RunRecord::fCostTimeMS_DepthProc_SDeNoise,
    &RunRecord::fCostTimeMS_DepthProc_CC,
    &RunRecord::fCostTimeMS_DepthProc_DistLimit,
    &RunRecord::fCostTimeMS_DepthProc_CPC,
    &RunRecord::fCostTimeMS_DepthProc_FreeTempMemory,
    &RunRecord::fCostTimeMS_GrayProc_InitImages,
    &RunRecord::fCostTimeMS_GrayProc_DeNoise,
    &RunRecord::fCostTimeMS_GrayProc_FreeTempMemory,
    &RunRecord::fCostTimeMS_CC_Total,
    &RunRecord::fCostTimeMS_CC_CalcParas,
    &RunRecord::fCostTimeMS_CC_CalcConfid,
    &RunRecord::fCostTimeMS_CC_ModifyAbnorDepthConfid,
    &RunRecord::fCostTimeMS_CC_ConfidTF,
    &RunRecord::fCostTimeMS_CC_ConfidSF,
    &RunRecord::fCostTimeMS_CC_RepairLowConfidDepth,
    &RunRecord::fCostTimeMS_CPC_Total,
    &RunRecord::fCostTimeMS_CPC_InitOnce,
    &RunRecord::fCostTimeMS_CPC_CalcPC,
    &RunRecord::fCostTimeMS_DepthToXYZ,
    &RunRecord::fCostTimeMS_DepthToDEPTH16,
    &RunRecord::fCostTimeMS_GM_InitOnce,
    &RunRecord::fCostTimeMS_GM_InitEachFrame,
    &RunRecord::fCostTimeMS_GM_GrayGammaTrans,
};

// Lines of the frame report; a null label is a blank line.
using ReportLine = PpCostRow;
// Both members are null, so the label has to be tested before the field is used; PrintLine does
// that.
constexpr ReportLine kBlank{nullptr, nullptr};
constexpr ReportLine kTotalLines[] = {
    {"Total Cost Time:", &RunRecord::fCostTimeMS_Total},
    {"------ PRE_InitEachFrame:", &RunRecord::fCostTimeMS_InitEachFrame},
    {"------ Run Depth Processing:", &RunRecord::fCostTimeMS_RunDepthPostProc},
    {"------ Run Gray Processing:", &RunRecord::fCostTimeMS_RunGrayPostProc},
    {"------ Run Gray Mapping:", &RunRecord::fCostTimeMS_RunGrayMapping},
};
// These rows are separate objects, not an array, so that kModuleLines can point to them in between
// rows that belong to the module records. The same field is also shown in kTotalLines, so the
// depth total appears in both sections of the report.
constexpr ReportLine kDepthTotal{"Depth Processing - Total Cost Time:",
                                 &RunRecord::fCostTimeMS_RunDepthPostProc};
constexpr ReportLine kDepthInitImages{"------ InitImages:", &RunRecord::fCostTimeMS_DepthProc_InitImages};
constexpr ReportLine kTDeNoise{"------ TDeNoise:", &RunRecord::fCostTimeMS_DepthProc_TDeNoise};
constexpr ReportLine kSDeNoise{"------ SDeNoise:", &RunRecord::fCostTimeMS_DepthProc_SDeNoise};
constexpr ReportLine kDistLimit{"------ DistLimit:", &RunRecord::fCostTimeMS_DepthProc_DistLimit};
constexpr ReportLine kDepthFree{"------ FreeMemory:", &RunRecord::fCostTimeMS_DepthProc_FreeTempMemory};
constexpr ReportLine kGrayTotal{"Gray Processing - Total Cost Time:",
                                &RunRecord::fCostTimeMS_RunGrayPostProc};
constexpr ReportLine kGrayInitImages{"------ InitImages:", &RunRecord::fCostTimeMS_GrayProc_InitImages};
constexpr ReportLine kGrayDeNoise{"------ DeNoise:", &RunRecord::fCostTimeMS_GrayProc_DeNoise};
constexpr ReportLine kGrayFree{"------ FreeMemory:", &RunRecord::fCostTimeMS_GrayProc_FreeTempMemory};
constexpr ReportLine kCcTotal{"Calculate Confidence - Total Cost Time:", &RunRecord::fCostTimeMS_CC_Total};
constexpr ReportLine kCpcTotal{"Calculate Point Cloud - Total Cost Time:",
                               &RunRecord::fCostTimeMS_CPC_Total};
// The depth road's steps in the order they run; a module's own step is its record's row.
const ReportLine* const kModuleLines[] = {
    &kBlank,
    &kDepthTotal,
    &kDepthInitImages,
    &kTDeNoise,
    &kPpModuleRDO.costRow,
    &kSDeNoise,
    &kPpModuleCC.costRow,
    &kDistLimit,
    &kPpModuleCPC.costRow,
    &kDepthFree,
    &kBlank,
    &kGrayTotal,
    &kGrayInitImages,
    &kGrayDeNoise,
    &kGrayFree,
    &kBlank,
    &kCcTotal,
};
const ReportLine* const kPointCloudLines[] = {&kBlank, &kCpcTotal};

// One row names one field, and that pointer to member is applied to five records in turn: the
// current frame, the mean, the maximum, the minimum and the first frame. The columns therefore
// cannot drift apart when a row is added.
void PrintLine(std::FILE* fp, const ReportLine& l, const Debug_Global_Variables_Dynamic& v,
               const RunRecord& mean) {
    // A blank row has no field, and applying a null pointer to member is undefined, so it must
    // return before the long print below.
    if (l.label == nullptr) {
        std::fputs("\n", fp);
        return;
    }
    // Labels padded so every value starts in column 49.
    std::fprintf(fp, "%-48s%.4f ms  (mean- %.4f ms,  max- %.4f ms,  min- %.4f,  Frm1st- %.4f ms)\n",
                 l.label, v.stCostTimeRun.*l.field, mean.*l.field, v.stCostTimeRun_Max.*l.field,
                 v.stCostTimeRun_Min.*l.field, v.stCostTimeRun_Frm1st.*l.field);
}

}  // namespace

// pstResult is input and output at once, so its earlier content matters: a minimum taken against a
// zeroed record stays 0 for ordinary positive times. The caller has to seed it first, as
// DBG_UpdateRunCostTime does. Fields that are not in the table keep their old value.
void DBG_CalcRunCostTime(const Debug_CostTimesInfo_RunCorrection* pstThis,
                         Debug_CostTimesInfo_RunCorrection* pstResult, DBG_CALC_TYPE eType) {
    if (pstThis == nullptr || pstResult == nullptr) return;
    for (RunField f : kFoldedFields) {
        // With a stored minimum of 5.0 ms and a current time of 3.0 ms, the MIN type stores 3.0;
        // the ADD type on a stored sum of 5.0 would store 8.0.
        pstResult->*f = DBG_CalcTwoValue(eType, pstResult->*f, pstThis->*f);
    }
}

// The mean is worked out from the sum when needed and is not kept in the records. The output is
// cleared first, so fields outside the table read 0 whatever the caller's record held.
void DBG_CalcRunCostTimeMean(const Debug_CostTimesInfo_RunCorrection* pstSum, uint32_t uiCount,
                             Debug_CostTimesInfo_RunCorrection* pstMean) {
    if (pstSum == nullptr || pstMean == nullptr) return;
    *pstMean = Debug_CostTimesInfo_RunCorrection{};
    // With no frame counted the cleared record is the answer, which avoids a division by zero.
    if (uiCount == 0) return;
    // A sum of 12 ms over 3 frames gives a mean of 4 ms.
    for (RunField f : kFoldedFields) pstMean->*f = pstSum->*f / static_cast<float>(uiCount);
}

// Takes the frame from v->stCostTimeRun, which must be complete before the call. For totals of 5,
// 3 and 4 ms the first-frame record holds 5, the minimum 3, the maximum 5 and the sum 12.
void DBG_UpdateRunCostTime(Debug_Global_Variables_Dynamic* v) {
    // At the limit the counter stops together with the sum, so the two still match and the mean
    // stays that of the counted frames. Raising one without the other would distort it.
    if (v == nullptr || v->uiCostTimeRunCnt >= kMaxCostTimeFrames) return;
    ++v->uiCostTimeRunCnt;
    // The first frame seeds the minimum and maximum, because a minimum starting from zeroed fields
    // would stay at 0. The sum starts empty instead, since the ADD step below runs for this frame
    // too and would otherwise count it twice.
    if (v->uiCostTimeRunCnt == 1) {
        v->stCostTimeRun_Frm1st = v->stCostTimeRun;
        v->stCostTimeRun_Min = v->stCostTimeRun;
        v->stCostTimeRun_Max = v->stCostTimeRun;
        v->stCostTimeRun_Sum = Debug_CostTimesInfo_RunCorrection{};
    }
    DBG_CalcRunCostTime(&v->stCostTimeRun, &v->stCostTimeRun_Min, DBG_CALC_TYPE_MIN);
    DBG_CalcRunCostTime(&v->stCostTimeRun, &v->stCostTimeRun_Max, DBG_CALC_TYPE_MAX);
    DBG_CalcRunCostTime(&v->stCostTimeRun, &v->stCostTimeRun_Sum, DBG_CALC_TYPE_ADD);
}

// Opens the file for appending and closes it again on each call, so the reports of earlier frames
// are kept and the text is flushed before the function returns.
void DBG_PrintRunCostTime(const Debug_Global_Variables_Dynamic* v, uint32_t uiFrameID) {
    if (v == nullptr) return;
    std::FILE* fp = std::fopen(kRunCostTimeLog, "a+");
    if (fp == nullptr) return;
    Debug_CostTimesInfo_RunCorrection mean;
    // The divisor is the number of counted frames, not uiFrameID, which only labels the report and
    // may run past the counting limit.
    DBG_CalcRunCostTimeMean(&v->stCostTimeRun_Sum, v->uiCostTimeRunCnt, &mean);
    std::fprintf(fp, "\n--------------------------------------------- Frame: %u\n", uiFrameID);
    std::fprintf(fp, "uiFrameID         = %u\n", uiFrameID);
    std::fprintf(fp, "iCostTime_RunCnt  = %u\n", v->uiCostTimeRunCnt);
    std::fputs("\nCalculating cost time of qotppRunPostProcess() ...\n\n", fp);
    std::fputs("\n\n======================== Total Cost Time:\n", fp);
    for (const ReportLine& l : kTotalLines) PrintLine(fp, l, *v, mean);
    std::fputs("\n\n======================== Sub Modules Cost Time:\n", fp);
    for (const ReportLine* l : kModuleLines) PrintLine(fp, *l, *v, mean);
    // The switch is read from the current frame's record, so the point cloud total is printed only
    // for frames that set it, even if earlier frames have left statistics for it.
    if (v->stCostTimeRun.bEnableCostTime_CPC == 1) {
        for (const ReportLine* l : kPointCloudLines) PrintLine(fp, *l, *v, mean);
    }
    std::fclose(fp);
}

// The order matters: the total is stored before the fold so that it is counted, and the fold
// precedes the print so that the printed mean includes this frame. The fold reads
// v->stCostTimeRun, so the total enters the statistics only when pstRun points to that record.
void DBG_UpdateRunCosttime_BeforeReturn(Debug_CostTimesInfo_RunCorrection* pstRun,
                                        CalcCostTime* mark, Debug_Global_Variables_Dynamic* v,
                                        uint32_t uiFrameID) {
    if (pstRun == nullptr || mark == nullptr || v == nullptr) return;
    // Taken before the statistics and the log are written, so their own cost is not part of the
    // total.
    pstRun->fCostTimeMS_Total = DBG_MarkMS(mark, false);
    DBG_UpdateRunCostTime(v);
    DBG_PrintRunCostTime(v, uiFrameID);
}

// Stores the three times handed in and prints them with two finer ones that are read back from the
// same record. Those two must have been filled in before this call, or the log shows whatever the
// record held.
void DBG_UpdateCostTime_Init(const char* pcCostLog, void* block, float fTotal, float fAllocate,
                             float fInitOnce) {
    // A null name skips the storing as well as the writing.
    if (pcCostLog == nullptr) return;
    auto* b = static_cast<Debug_Global_Buffer_Pointer*>(block);
    // Without the dynamic record there is nowhere to store the times, so one line in the log tells
    // of it and the times are dropped.
    if (b == nullptr || b->pstGlbVarsDyn == nullptr) {
        DBG_Append(pcCostLog, "\nAbnormal: the inner char* pGlbBuffer_DBG = NULL\n");
        return;
    }
    Debug_CostTimesInfo_Init& t = b->pstGlbVarsDyn->stCostTimeInit;
    t.fCostTimeMS_Total = fTotal;
    t.fCostTimeMS_AllocateGlbBuffer = fAllocate;
    t.fCostTimeMS_PRE_InitOnce = fInitOnce;
    DBG_Append(pcCostLog,
               "\n Total Cost Time:                     %.4f ms\n"
               "------ Allocate Global Buffer:          %.4f ms\n"
               "------ Init Once - Total:               %.4f ms\n"
               "       = InitOnce_SetGlbFixVars:        %.4f ms\n"
               "       + InitOnce_ModuleArithInit:      %.4f ms\n",
               fTotal, fAllocate, fInitOnce, t.fCostTimeMS_InitOnce_SetGlbFixVars,
               t.fCostTimeMS_InitOnce_SetModuleArithInit);
}

// ---------------------------------------------------------------------------------------------
// Module life cycle

void* DBG_AllocateFixGlbBuffers() {
    return PP_NewModuleBlock<Debug_Global_Buffer_Pointer, Debug_Global_Variables>();
}

// Switches timing off and, if the dynamic record already exists, wipes its statistics and frame
// counter. Whoever turns timing on has to do so after this call, or the switch is lost.
void DBG_InitGlbVars(void* block) {
    auto* b = static_cast<Debug_Global_Buffer_Pointer*>(block);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    b->pstGlbVars->bEnableCalcCostTime = 0;
    if (b->pstGlbVarsDyn != nullptr) *b->pstGlbVarsDyn = Debug_Global_Variables_Dynamic{};
}

// The size and the shared buffers are ignored, as the record does not depend on the image. A
// repeated call succeeds without allocating again, so existing statistics survive and the byte
// count is not raised twice.
bool DBG_AllocateDynGlbBuffers(void* block, int, int, GLB_DYN_BUFFERS*) {
    auto* b = static_cast<Debug_Global_Buffer_Pointer*>(block);
    if (b == nullptr) return false;
    if (b->pstGlbVarsDyn != nullptr) return true;
    b->pstGlbVarsDyn = PP_New<Debug_Global_Variables_Dynamic>();
    // On failure the byte count is left alone, so it covers only memory that was really obtained.
    if (b->pstGlbVarsDyn == nullptr) return false;
    b->uiDynBufferBytes += sizeof(Debug_Global_Variables_Dynamic);
    return true;
}

// Takes the address of the caller's pointer so that it can be set to null, which makes a second
// release do nothing. The two inner records go first, because their pointers are stored in the
// block itself.
void DBG_ReleaseGlbBuffers(void** block) {
    if (block == nullptr || *block == nullptr) return;
    auto* b = static_cast<Debug_Global_Buffer_Pointer*>(*block);
    PP_Free(b->pstGlbVarsDyn);
    PP_Free(b->pstGlbVars);
    PP_Free(b);
    *block = nullptr;
}

// Designated initialisers must follow the order in which Module_Operations declares its members;
// reordering the entries here does not compile.
const Module_Operations kDebugModule = {
    .AllocateFixGlbBuffers = DBG_AllocateFixGlbBuffers,
    .InitGlbVars = DBG_InitGlbVars,
    .AllocateDynGlbBuffers = DBG_AllocateDynGlbBuffers,
    .ReleaseGlbBuffers = DBG_ReleaseGlbBuffers,
};

// Lets a caller use one null test in place of checking the handle, the block and the switch. The
// result can still be null with timing on, if the dynamic record has not been allocated. The
// returned record is writable although the handle is const.
Debug_Global_Variables_Dynamic* DBG_CostTimeRecords(const GLB_BUFFERS* glb) {
    if (glb == nullptr) return nullptr;
    const auto* b = static_cast<const Debug_Global_Buffer_Pointer*>(glb->pGlbBuffer_DBG);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pstGlbVars->bEnableCalcCostTime != 1) {
        return nullptr;
    }
    return b->pstGlbVarsDyn;
}

// ---------------------------------------------------------------------------------------------
// Log writers

void DBG_PrintLogFail_SuccAbnormalFlag(const char* pcLog, const unsigned int* puiSuccFlag) {
    // Only the pointer is tested; the word it points to is not read, so the function can be called
    // with each run and writes only when the pointer is missing.
    if (puiSuccFlag == nullptr) {
        DBG_Append(pcLog, "\nError: the input 'unsigned int* puiSuccFlag' is NULL!\n");
    }
}

void DBG_PrintLogFail_AbormalFlag(const char* pcLog, const unsigned int* puiAbnormalFlag) {
    if (puiAbnormalFlag == nullptr) {
        DBG_Append(pcLog, "\nError: the input 'unsigned int* puiAbnormalFlag' is NULL!\n");
    }
}

// Makes no test of its own: the caller has already found the pointer to be null.
void DBG_PrintLogAbnormal_InvalidDynParaPointer(const char* pcLog) {
    DBG_Append(pcLog,
               "\n    PP_ARITH_ABNORMAL_INVALID_DYNPARA_POINTER:\n"
               "    ------ qotppSetDynamicConfig() -> PP_DYNPARA* pstDynParas: = NULL\n"
               "\n\nDynamic parameters has set to default value!\n");
}

namespace {

using qo::PpSetting;

// The order the record is printed in, behind its region of interest.
constexpr const qo::AlgoSetting* kPrintOrder[] = {
    &PpSetting("ucEnableOutPointCloud"),   &PpSetting("eTDenoiseLvl_Depth"),
    &PpSetting("eTDenoiseMethod_Depth"),   &PpSetting("eSDenoiseLvl_Depth"),
    &PpSetting("eSDenoiseMethod_Depth"),   &PpSetting("eTDenoiseLvl_Gray"),
    &PpSetting("eTDenoiseMethod_Gray"),    &PpSetting("eSDenoiseLvl_Gray"),
    &PpSetting("eSDenoiseMethod_Gray"),    &PpSetting("eRDOLvl"),
    &PpSetting("ucEnableDeFlyPixelStyle"), &PpSetting("ucEnableDeHoles"),
    &PpSetting("ucThRepairLowConfidence"), &PpSetting("ucEnableAntiALI"),
    &PpSetting("ucEnableAntiMCI"),         &PpSetting("usValidDistMinMM"),
    &PpSetting("usValidDistMaxMM"),
};

// The predicate accepts each setting that has a name, so none is exempt: a setting added without a
// place in kPrintOrder, or listed twice, stops the build instead of quietly changing the log.
static_assert(qo::NamesEachOnce(kPrintOrder, [](const qo::AlgoSetting& s) { return s.name != nullptr; }),
              "every post-processing field once in kPrintOrder");

}  // namespace

// Holds one file open for the whole record, so the values are written as one block.
void DBG_PrintInputDynamicParas(const char* pcLog, const PP_DYNPARA* p) {
    if (pcLog == nullptr || p == nullptr) return;
    std::FILE* fp = std::fopen(pcLog, "a+");
    if (fp == nullptr) return;
    std::fputs("\n       DynamicParas:\n", fp);
    // Has room for a name, its colon and the terminator; snprintf cuts a longer label short
    // instead of overrunning the buffer. The label is padded to 32 characters after a prefix of 7,
    // so values start in column 40 unless a label is longer than that.
    char label[64];
    const auto line = [&](const char* name, int value) {
        std::snprintf(label, sizeof label, "%s:", name);
        std::fprintf(fp, "------ %-32s%d\n", label, value);
    };
    line("rsROIRect: sXL", p->sXL);
    line("rsROIRect: sXR", p->sXR);
    line("rsROIRect: sYT", p->sYT);
    line("rsROIRect: sYB", p->sYB);
    // Each setting reads its own field out of the record through its accessor, and the value is
    // printed as a plain integer, so levels and methods appear as numbers.
    for (const qo::AlgoSetting* s : kPrintOrder) line(s->name, s->field.get(*p));
    std::fclose(fp);
}

namespace {

// Decides as well as reports: a usable image writes nothing, so the callers need no check
// beforehand. An image with a buffer, width 0 and height 240 gives the heading and the usWidth
// line only, while several faults in one image give one line each.
void PrintInvalidImage(const char* pcLog, const PP_IMG* img, const char* bitName,
                       const char* name) {
    if (pcLog == nullptr) return;
    const bool missing = img == nullptr;
    if (!missing && img->pcBuffer != nullptr && img->usWidth != 0 && img->usHeight != 0) return;
    DBG_Append(pcLog, "\n    %s: %s-%s!\n", bitName, kGbkInvalidInput, name);
    // Has to return here, since the checks below read through img.
    if (missing) {
        DBG_Append(pcLog, "    ------ Abnormal: the input PP_IMG* %s == NULL\n", name);
        return;
    }
    if (img->pcBuffer == nullptr) {
        DBG_Append(pcLog, "    ------ Abnormal: the input PP_IMG* %s->pcBuffer == NULL\n", name);
    }
    if (img->usWidth == 0) {
        DBG_Append(pcLog, "    ------ Abnormal: the input PP_IMG* %s->usWidth == 0\n", name);
    }
    if (img->usHeight == 0) {
        DBG_Append(pcLog, "    ------ Abnormal: the input PP_IMG* %s->usHeight == 0\n", name);
    }
}

// Does not compare the sizes; the caller must have found the mismatch already. The depth image is
// the reference, and its size is printed under that of the other image. The name is padded to 13
// characters, the length of pstConfidence and pstPointCloud, so the two lines stay aligned.
void PrintInvalidSize(const char* pcLog, const PP_IMG* img, const PP_IMG* depth, const char* name) {
    if (pcLog == nullptr || img == nullptr || depth == nullptr) return;
    DBG_Append(pcLog,
               "\n    PP_ARITH_ABNORMAL_INOUTDATAS_WIDTH_HEIGHT: %s-PP_IMG.usWidth/usHeight\n",
               kGbkInvalidSize);
    DBG_Append(pcLog, "     ------ Abnormal: %-13s(usWidth, usHeight) = (%d, %d)\n", name,
               img->usWidth, img->usHeight);
    DBG_Append(pcLog, "                 but: %-13s(usWidth, usHeight) = (%d, %d)\n", "pstDepth",
               depth->usWidth, depth->usHeight);
}

}  // namespace

void DBG_PrintLogAbnormal_InvalidDepth(const char* pcLog, const PP_IMG* pstDepth) {
    PrintInvalidImage(pcLog, pstDepth, "PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_DEPTH", "pstDepth");
}

void DBG_PrintLogAbnormal_InvalidGray(const char* pcLog, const PP_IMG* pstGray) {
    PrintInvalidImage(pcLog, pstGray, "PP_ARITH_ABNORMAL_INVALID_INOUTDATAS_GRAY", "pstGray");
}

// This and the three functions after it differ only in the image name they print; a null image or
// a null depth image writes nothing.
void DBG_PrintLogAbnormal_InvalidAmpSize(const char* pcLog, const PP_IMG* img,
                                         const PP_IMG* depth) {
    PrintInvalidSize(pcLog, img, depth, "pstAmp");
}
void DBG_PrintLogAbnormal_InvalidConfidenceSize(const char* pcLog, const PP_IMG* img,
                                                const PP_IMG* depth) {
    PrintInvalidSize(pcLog, img, depth, "pstConfidence");
}
void DBG_PrintLogAbnormal_InvalidFlagSize(const char* pcLog, const PP_IMG* img,
                                          const PP_IMG* depth) {
    PrintInvalidSize(pcLog, img, depth, "pstFlag");
}
void DBG_PrintLogAbnormal_InvalidPointCloudSize(const char* pcLog, const PP_IMG* img,
                                                const PP_IMG* depth) {
    PrintInvalidSize(pcLog, img, depth, "pstPointCloud");
}

// Call it only for a handle that has already been rejected, because it writes the heading in every
// case and merely works out which reason to print. The null test must come first, as the next one
// reads the handle.
void DBG_PrintLogFail_InvalidHandle(const char* pcLog, const GLB_BUFFERS* glb) {
    if (pcLog == nullptr) return;
    DBG_Append(pcLog, "\n    PP_ARITH_FAIL_INVALID_OUTER_BUFFER: %s!\n", kGbkInvalidOuterBuffer);
    if (glb == nullptr) {
        DBG_Append(pcLog, "    ------ Error: the input pGlbBuffer == NULL\n");
    } else if (glb->pGlbBufferAddress != glb) {
        // A valid handle stores its own address, so a difference means that its content was
        // overwritten or that it was copied to another place.
        DBG_Append(pcLog, "    ------ Error: the input pGlbBuffer has been changed\n");
    } else {
        // Reached by elimination: pstGlbFixVars itself is not tested here.
        DBG_Append(pcLog, "    ------ Error: the input pstGlbBuffers->pstGlbFixVars == NULL\n");
    }
}

// Dividing by 1024.0 twice keeps the fraction that integer division would drop: 1572864 bytes are
// printed as 1.5000 MB.
void DBG_PrintBufferBytes(const char* pcLog, const GLB_BUFFERS* glb) {
    if (pcLog == nullptr || glb == nullptr) return;
    DBG_Append(pcLog,
               "\nGlobal buffers has already allocated successfully! \n"
               "------ Fixed GlbBufferBytes:    %u Bytes (%.4f MB)\n"
               "------ Dynamic GlbBufferBytes:  %u Bytes (%.4f MB)\n",
               glb->uiFixBufferBytes, glb->uiFixBufferBytes / 1024.0 / 1024.0,
               glb->uiDynBufferBytes, glb->uiDynBufferBytes / 1024.0 / 1024.0);
}

}  // namespace NAMESPACE_PP
