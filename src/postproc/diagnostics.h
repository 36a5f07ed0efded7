// Diagnostics of the post-processing library: text logs of each exported call and the
// cost-time records with their statistics. Nothing here changes a result or a status word; a
// log file that cannot be opened is skipped. Log targets are file names in the working
// directory; a null name means the call's switch is off and nothing is written.
#pragma once

#include <cstdint>

#include "filters/local_base.h"
#include "filters/module_log.h"
#include "handle.h"
#include "qo_namespaces.h"
#include "qo_postproc.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

// The run log's name (kRunLog), the log switch (DBG_LogIf) and the time marks are in
// filters/module_log.h: the modules write and time through them too.
inline constexpr const char kInitLog[] = "vedazi_tofpostproc_init_log.txt";
inline constexpr const char kInitCostTimeLog[] = "vedazi_tofpostproc_init_costtime_log.txt";
inline constexpr const char kDynConfigLog[] = "vedazi_tofpostproc_dynconfig_log.txt";
inline constexpr const char kDynConfigCostTimeLog[] =
    "vedazi_tofpostproc_dynconfig_costtime_log.txt";
inline constexpr const char kRunCostTimeLog[] = "vedazi_tofpostproc_run_costtime_log.txt";
inline constexpr const char kReleaseLog[] = "vedazi_tofpostproc_release_log.txt";
inline constexpr const char kVersionFile[] = "vedazi_tofpostproc_version.txt";

// GBK phrases of the log lines (escapes, so they do not depend on the compiler's charset).
inline constexpr const char kGbkInvalidInput[] =
    "\xcb\xe3\xb7\xa8\xca\xe4\xc8\xeb\xca\xfd\xbe\xdd\xce\xde\xd0\xa7";
inline constexpr const char kGbkInvalidOuterBuffer[] =
    "\xcd\xe2\xb2\xbf\xbb\xba\xb4\xe6\xd6\xb8\xd5\xeb\xce\xde\xd0\xa7";
inline constexpr const char kGbkInvalidDynPara[] =
    "\xca\xe4\xc8\xeb\xb6\xaf\xcc\xac\xc5\xe4\xd6\xc3\xb2\xce\xca\xfd\xce\xde\xd0\xa7";
inline constexpr const char kGbkDynConfigAbnormal[] =
    "\xb6\xaf\xcc\xac\xb2\xce\xca\xfd\xc5\xe4\xd6\xc3\xd2\xec\xb3\xa3";
inline constexpr const char kGbkInvalidSize[] =
    "\xcb\xe3\xb7\xa8\xca\xe4\xc8\xeb\xca\xfd\xbe\xdd\xbf\xed\xb8\xdf\xce\xde\xd0\xa7";

typedef struct Debug_Global_Variables {
    BBOOL bEnableCalcCostTime;  // decided once at init
} Debug_Global_Variables;

typedef struct Debug_CostTimesInfo_Init {
    float fCostTimeMS_Total, fCostTimeMS_AllocateGlbBuffer, fCostTimeMS_PRE_InitOnce,
        fCostTimeMS_InitOnce_AllocateFixBuffers, fCostTimeMS_InitOnce_SetGlbFixVars,
        fCostTimeMS_InitOnce_SetModuleArithInit, fCostTimeMS_InitOnce_AllocateDynBuffers,
        fCostTimeMS_InitOnce_InitModuleArithAndPreCalc;
} Debug_CostTimesInfo_Init;

typedef struct Debug_CostTimesInfo_DynamicConfig {
    float fCostTimeMS_Total, fCostTimeMS_PRE_CheckDynamicParas, fCostTimeMS_SetDynamicdParas;
} Debug_CostTimesInfo_DynamicConfig;

typedef struct Debug_CostTimesInfo_RunCorrection {
    float fCostTimeMS_Total, fCostTimeMS_InitEachFrame, fCostTimeMS_RunDepthPostProc,
        fCostTimeMS_RunGrayPostProc, fCostTimeMS_RunGrayMapping, fCostTimeMS_DepthProc_InitImages,
        fCostTimeMS_DepthProc_RDO, fCostTimeMS_DepthProc_TDeNoise, fCostTimeMS_DepthProc_SDeNoise,
        fCostTimeMS_DepthProc_CC, fCostTimeMS_DepthProc_DistLimit, fCostTimeMS_DepthProc_CPC,
        fCostTimeMS_DepthProc_FreeTempMemory, fCostTimeMS_GrayProc_InitImages,
        fCostTimeMS_GrayProc_DeNoise, fCostTimeMS_GrayProc_FreeTempMemory;
    BBOOL bEnableCostTime_CC_ConfidTF, bEnableCostTime_CC_ConfidSF,
        bEnableCostTime_CC_RepairLowConfidDepth;
    float fCostTimeMS_CC_Total, fCostTimeMS_CC_CalcParas, fCostTimeMS_CC_CalcConfid,
        fCostTimeMS_CC_ModifyAbnorDepthConfid, fCostTimeMS_CC_ConfidTF, fCostTimeMS_CC_ConfidSF,
        fCostTimeMS_CC_RepairLowConfidDepth, fCostTimeMS_FlyPointProcess;
    BBOOL bEnableCostTime_CPC;
    float fCostTimeMS_CPC_Total, fCostTimeMS_CPC_InitOnce, fCostTimeMS_CPC_CalcPC;
    BBOOL bEnableCostTime_DepthToXYZ;
    float fCostTimeMS_DepthToXYZ;
    BBOOL bEnableCostTime_DepthToDEPTH16;
    float fCostTimeMS_DepthToDEPTH16;
    BBOOL bEnableCostTime_GM;
    float fCostTimeMS_GM_InitOnce, fCostTimeMS_GM_InitEachFrame, fCostTimeMS_GM_GrayGammaTrans;
} Debug_CostTimesInfo_RunCorrection;

// Frames whose times enter the statistics; later frames are still printed.
inline constexpr uint32_t kMaxCostTimeFrames = 10000;

typedef struct Debug_Global_Variables_Dynamic {
    Debug_CostTimesInfo_Init stCostTimeInit;
    Debug_CostTimesInfo_DynamicConfig stCostTimeDyn;
    Debug_CostTimesInfo_RunCorrection stCostTimeRun;
    uint32_t uiCostTimeRunCnt;
    Debug_CostTimesInfo_RunCorrection stCostTimeRun_Frm1st, stCostTimeRun_Min, stCostTimeRun_Max,
        stCostTimeRun_Sum;
} Debug_Global_Variables_Dynamic;

typedef struct Debug_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    Debug_Global_Variables* pstGlbVars;
    Debug_Global_Variables_Dynamic* pstGlbVarsDyn;  // only while cost timing is on
} Debug_Global_Buffer_Pointer;

typedef enum DBG_CALC_TYPE {
    DBG_CALC_TYPE_UNKNOWN = 0,
    DBG_CALC_TYPE_MIN = 1,
    DBG_CALC_TYPE_MAX = 2,
    DBG_CALC_TYPE_ADD = 3
} DBG_CALC_TYPE;

float DBG_CalcTwoValue(DBG_CALC_TYPE eType, float a, float b);
// result = result (type) this, field by field over every time field but the fly-point one.
void DBG_CalcRunCostTime(const Debug_CostTimesInfo_RunCorrection* pstThis,
                         Debug_CostTimesInfo_RunCorrection* pstResult, DBG_CALC_TYPE eType);
void DBG_CalcRunCostTimeMean(const Debug_CostTimesInfo_RunCorrection* pstSum, uint32_t uiCount,
                             Debug_CostTimesInfo_RunCorrection* pstMean);

// Module life cycle.
void* DBG_AllocateFixGlbBuffers();
void DBG_InitGlbVars(void* block);
bool DBG_AllocateDynGlbBuffers(void* block, int w, int h, GLB_DYN_BUFFERS* shared);
void DBG_ReleaseGlbBuffers(void** block);
extern const Module_Operations kDebugModule;

// The dynamic records while cost timing is on, else null.
Debug_Global_Variables_Dynamic* DBG_CostTimeRecords(const GLB_BUFFERS* glb);

void DBG_UpdateCostTime_Init(const char* pcCostLog, void* block, float fTotal, float fAllocate,
                             float fInitOnce);
// Folds the frame into the statistics (first 10000 frames) and prints it.
void DBG_UpdateRunCosttime_BeforeReturn(Debug_CostTimesInfo_RunCorrection* pstRun,
                                        CalcCostTime* mark, Debug_Global_Variables_Dynamic* vars,
                                        uint32_t uiFrameID);
void DBG_UpdateRunCostTime(Debug_Global_Variables_Dynamic* vars);
void DBG_PrintRunCostTime(const Debug_Global_Variables_Dynamic* vars, uint32_t uiFrameID);

// Log writers (file name null: nothing).
void DBG_PrintLogFail_SuccAbnormalFlag(const char* pcLog, const unsigned int* puiSuccFlag);
void DBG_PrintLogFail_AbormalFlag(const char* pcLog, const unsigned int* puiAbnormalFlag);
void DBG_PrintLogAbnormal_InvalidDynParaPointer(const char* pcLog);
void DBG_PrintInputDynamicParas(const char* pcLog, const PP_DYNPARA* pstDynParas);
void DBG_PrintLogAbnormal_InvalidDepth(const char* pcLog, const PP_IMG* pstDepth);
void DBG_PrintLogAbnormal_InvalidGray(const char* pcLog, const PP_IMG* pstGray);
void DBG_PrintLogAbnormal_InvalidAmpSize(const char* pcLog, const PP_IMG* pstImg,
                                         const PP_IMG* pstDepth);
void DBG_PrintLogAbnormal_InvalidConfidenceSize(const char* pcLog, const PP_IMG* pstImg,
                                                const PP_IMG* pstDepth);
void DBG_PrintLogAbnormal_InvalidFlagSize(const char* pcLog, const PP_IMG* pstImg,
                                          const PP_IMG* pstDepth);
void DBG_PrintLogAbnormal_InvalidPointCloudSize(const char* pcLog, const PP_IMG* pstImg,
                                                const PP_IMG* pstDepth);
void DBG_PrintLogFail_InvalidHandle(const char* pcLog, const GLB_BUFFERS* glb);
void DBG_PrintBufferBytes(const char* pcLog, const GLB_BUFFERS* glb);

}  // namespace NAMESPACE_PP
