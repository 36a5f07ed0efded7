// Cost-time statistics of the correction library: the init summary, the three lines of the
// dynamic configuration, and per frame the running first, minimum, maximum, sum and mean of every
// time field over at most kCostTimeStatsFramesMax frames, reported block by block in the run
// cost-time log. Every routine does nothing for a NULL record; files that cannot be opened are
// skipped and the statistics still updated.
#pragma once

#include "correction/debug_state.h"

namespace NAMESPACE_CORR {

inline constexpr const char* kInitCostTimeLog = "vedazi_vuduzezuzezur_init_costtime_log.txt";
inline constexpr const char* kRunCostTimeLog = "vedazi_vuduzezuzezur_run_costtime_log.txt";
inline constexpr const char* kDynConfigCostTimeLog = "vedazi_vuduzezuzezur_dynconfig_costtime_log.txt";
inline constexpr const char* kNoCostTimeRecords = "\nError: pstDBGGlbVarsDyn == NULL!\n";

typedef enum DBG_CALC_TYPE {
    DBG_CALC_TYPE_UNKNOWN = 0,
    DBG_CALC_TYPE_MIN = 1,
    DBG_CALC_TYPE_MAX = 2,
    DBG_CALC_TYPE_ADD = 3,
} DBG_CALC_TYPE;

// The summary of qotcorrInit, only when ucEnableCostTimeLogFile is 1: the four step times go
// to the init record and, with the once-init's six, to the init cost-time log.
void DBG_UpdateCostTime_Init(unsigned char ucEnableCostTimeLogFile, void* pGlbBuffer_DBG, float fCostTimeMS_Total,
                             float fCostTimeMS_PRE_CheckFixedParas, float fCostTimeMS_PRE_AllocateGlbBuffer,
                             float fCostTimeMS_PRE_InitOnce);

// Steps of qotcorrSetDynamicConfig: the step stopwatch stopped and restarted (the total one
// stopped) into the record, and the line into the dynamic-configuration cost-time log.
void DBG_UpdateCostTime_PRE_CheckDynamicParas(DBG_CTIME_DYN* pstCostTimeDyn, COSTTIME* pstCostTime);
void DBG_UpdateCostTime_SetDynamicdParas(DBG_CTIME_DYN* pstCostTimeDyn, COSTTIME* pstCostTime);
void DBG_UpdateCostTime_Dyn_Total(DBG_CTIME_DYN* pstCostTimeDyn, COSTTIME* pstCostTime);

// End of a frame: total stopped into the frame record, statistics updated, report written.
void DBG_UpdateRunCosttime_BeforeReturn(DBG_CTIME_RUN* pstCostTimeRun, COSTTIME* pstCostTime,
                                        DBG_GLBVAR_DYN* pstDBGGlbVarsDyn, CORR_USECASE_ID eUsecaseID,
                                        ARITH_WORK_MODE eArithWorkMode, unsigned int uiFrameID);
void DBG_UpdateRunCostTime(DBG_GLBVAR_DYN* pstDBGGlbVarsDyn);
// Each time field of the result becomes the smaller, the larger or the sum of itself and the
// frame's; flags and iFreqsNum of the result stay.
void DBG_CalcRunCostTime(const DBG_CTIME_RUN* pstCostTime_This, DBG_CTIME_RUN* pstCostTime_Result,
                         DBG_CALC_TYPE eCalcType);
// Count 0: zero record; 1: a copy of the sum; else every time field divided by the count.
void DBG_CalcRunCostTimeMean(const DBG_CTIME_RUN* pstCostTime_Sum, unsigned int uiCostTimeRunCnt,
                             DBG_CTIME_RUN* pstCostTime_Mean);
void DBG_PrintRunCostTime(const DBG_GLBVAR_DYN* pstDBGGlbVarsDyn, CORR_USECASE_ID eUsecaseID,
                          ARITH_WORK_MODE eArithWorkMode, unsigned int uiFrameID);

}  // namespace NAMESPACE_CORR
