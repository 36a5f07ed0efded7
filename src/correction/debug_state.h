// Diagnostics block of the correction handle (pGlbBuffer_DBG): the debug-image descriptors of
// the debug calls, the monitor-point control and values, the cost-time switch and, while cost
// timing is on, the cost-time records with their running statistics.
//
// Everything here is off in normal use: the switches start at 0 and only a call with its log
// switch at 1 (or a test through the monitor hook) turns them on. With them off no clock is read
// and no file is touched.
#pragma once

#include <cstdint>

#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

inline constexpr int kDebugImagesNum = 6;

// Stopwatch of all cost timing: begin and end of the span in seconds and microseconds.
typedef struct CalcCostTime {
    int64_t iFrequency;  // not used
    int64_t iBeginTimeUSec;
    int64_t iBeginTimeSec;
    int64_t iEndTimeUSec;
    int64_t iEndTimeSec;
} CalcCostTime, COSTTIME;

// Starts the span now. Nothing for NULL.
void DBG_StartCostTime(COSTTIME* pstCostTime);
// Milliseconds from the begin to now (0 for NULL); the end fields hold now.
float DBG_StopCostTime(COSTTIME* pstCostTime);
// As DBG_StopCostTime, and the next span begins at that same instant.
float DBG_StopAndRestartCostTime(COSTTIME* pstCostTime);

typedef struct Debug_CostTimesInfo_Init {
    float fCostTimeMS_Total;
    float fCostTimeMS_PRE_CheckFixedParas;
    float fCostTimeMS_PRE_AllocateGlbBuffer;
    float fCostTimeMS_PRE_InitOnce;
    float fCostTimeMS_InitOnce_AllocateFixBuffers;
    float fCostTimeMS_InitOnce_SetGlbFixVars;
    float fCostTimeMS_InitOnce_LoadCaliParas;
    float fCostTimeMS_InitOnce_SetModuleArithInit;
    float fCostTimeMS_InitOnce_AllocateDynBuffers;
    float fCostTimeMS_InitOnce_InitModuleArithAndPreCalc;
} Debug_CostTimesInfo_Init, DBG_CTIME_INIT;

typedef struct Debug_CostTimesInfo_DynamicConfig {
    float fCostTimeMS_Total;
    float fCostTimeMS_PRE_CheckDynamicParas;
    float fCostTimeMS_SetDynamicdParas;
} Debug_CostTimesInfo_DynamicConfig, DBG_CTIME_DYN;

// The times of one frame. A stage that runs stores its time and sets its flag; arrays of four
// hold one value per frequency of the frame, arrays of five one per image kind of the lens.
typedef struct Debug_CostTimesInfo_RunCorrection {
    float fCostTimeMS_Total, fCostTimeMS_InitEachFrame, fCostTimeMS_RunWorkMode, fCostTimeMS_WB, fCostTimeMS_AE,
        fCostTimeMS_REG;
    BBOOL bEnableCostTime_WB, bEnableCostTime_AE, bEnableCostTime_REG;

    float fCostTimeMS_ParseInputData, fCostTimeMS_PreCalculate, fCostTimeMS_PreprocessData;
    BBOOL bEnableCostTime_DataSwapHighLowBits, bEnableCostTime_SubBgPhase;
    float fCostTImeMS_DataSwapHighLowBits, fCostTimeMS_SubBgPhase;

    BBOOL bEnableCostTime_Gray;
    float fCostTimeMS_Gray_Total, fCostTimeMS_Gray_InitOutputImages, fCostTimeMS_Gray_ProcessImageIn2Out,
        fCostTimeMS_Gray_Correction, fCostTimeMS_Gray_InvertImageValues, fCostTimeMS_Gray_Flip;
    BBOOL bEnableCostTime_Bg;
    float fCostTimeMS_Bg_Total, fCostTimeMS_Bg_InitOutputImages, fCostTimeMS_Bg_ProcessImageIn2Out,
        fCostTimeMS_Bg_Correction, fCostTimeMS_Bg_InvertImageValues, fCostTimeMS_Bg_Flip;
    BBOOL bEnableCostTime_GrayBg;
    float fCostTimeMS_GrayBg_Total, fCostTimeMS_GrayBg_InitOutputImages, fCostTimeMS_GrayBg_ProcessImageIn2Out_Gray,
        fCostTimeMS_GrayBg_ProcessImageIn2Out_Bg, fCostTimeMS_GrayBg_Correction_Gray,
        fCostTimeMS_GrayBg_Correction_Bg, fCostTimeMS_GrayBg_InvertImageValues, fCostTimeMS_GrayBg_Flip;

    int iFreqsNum;  // frequencies of the frame, 0 .. 4
    float fCostTimeMS_Ph_InitOutputImages, fCostTimeMS_Ph_GetOutputBuffers, fCostTimeMS_FlipImgs[4],
        fCostTimeMS_InvFlipImgs;

    float fCostTimeMS_DMB_Total[4], fCostTimeMS_DMB_InitOnce[4], fCostTimeMS_DMB_CalcOffsetMean[4],
        fCostTimeMS_DMB_MotionBlurMarks[4], fCostTimeMS_DMB_BlurAreaCorrection[4];
    float fCostTimeMS_PDP_Total[4], fCostTimeMS_PDP_InitOnce[4], fCostTimeMS_PDP_CalcPhaseDiff[4],
        fCostTimeMS_PDP_PhaseDiffFilter[4];
    float fCostTimeMS_SP_Total[4], fCostTimeMS_SP_InitOnce[4], fCostTimeMS_SP_InitModuleParas[4],
        fCostTimeMS_SP_Mirror[4], fCostTimeMS_SP_CalcCorr[4];
    float fCostTimeMS_CD_Total[4], fCostTimeMS_CD_InitOnce[4], fCostTimeMS_CD_InitEachFrame[4],
        fCostTimeMS_CD_PreCalculate[4], fCostTimeMS_CD_CalcDepthAndAmp[4];

    BBOOL bEnableCostTime_CorrDepth, bEnableCostTime_SecondWig;
    float fCostTimeMS_CorrDepth_Total[4], fCostTimeMS_CorrDepth_LimitDepthValue[4], fCostTimeMS_CorrDepth_SecondWig;

    BBOOL bEnableCostTime_CorrAmp;
    float fCostTimeMS_CorrAmp_Total;
    BBOOL bEnableCostTime_CorrGray, bEnableCostTime_CorrBg, bEnableCostTime_CorrFlag;
    float fCostTimeMS_CorrFlag_Total, fCostTimeMS_CorrFlag_Mask, fCostTimeMS_ConvertDepthINT2US;

    BBOOL bEnableCostTime_CorrBP;
    float fCostTimeMS_BP_Total[4], fCostTimeMS_BP_PreCalculate[4], fCostTimeMS_BP_Correct[4],
        fCostTimeMS_BP_BPDetectAuto[4];
    BBOOL bEnableCostTime_CorrLEN;
    float fCostTimeMS_LEN_Total[5], fCostTimeMS_LEN_PreCalculate[5], fCostTimeMS_LEN_Correct[5];
    BBOOL bEnableCostTime_CorrT;
    float fCostTimeMS_T_Total[4], fCostTimeMS_T_PreCalculate[4], fCostTimeMS_T_Correct[4];
    BBOOL bEnableCostTime_CorrFPPN;
    float fCostTimeMS_FPPN_Total[4], fCostTimeMS_FPPN_InitOnce[4], fCostTimeMS_FPPN_PreCalculate[4],
        fCostTimeMS_FPPN_Correct[4];
    BBOOL bEnableCostTime_CorrWIG;
    float fCostTimeMS_WIG_Total[4], fCostTimeMS_WIG_InitOnce[4], fCostTimeMS_WIG_PreCalculate[4],
        fCostTimeMS_WIG_Correct[4];
    BBOOL bEnableCostTime_CorrOFS;
    float fCostTimeMS_OFS_Total[4], fCostTimeMS_OFS_InitEach[4], fCostTimeMS_OFS_InitOnce[4],
        fCostTimeMS_OFS_PreCalculate[4], fCostTimeMS_OFS_Correct[4];
    BBOOL bEnableCostTime_CorrManualOffset;
    float fCostTimeMS_CorrManualOffset[4];

    BBOOL bEnableCostTime_CorrFPN;
    float fCostTimeMS_FPN_Total, fCostTimeMS_FPN_InitOnce, fCostTimeMS_FPN_PreCalculate, fCostTimeMS_FPN_Correct;
    BBOOL bEnableCostTime_CorrLUMA;
    float fCostTimeMS_LUMA_Total, fCostTimeMS_LUMA_InitOnce, fCostTimeMS_LUMA_PreCalculate, fCostTimeMS_LUMA_Correct,
        fCostTimeMS_MASK_Correct;

    BBOOL bEnableCostTime_SDA;
    float fCostTimeMS_SDA_Total, fCostTimeMS_SDA_Init, fCostTimeMS_SDA_JudgeAliasing, fCostTimeMS_SDA_AliasingCorr,
        fCostTimeMS_SDA_AliasingCorrSecond;
    BBOOL bEnableCostTime_MFF;
    float fCostTimeMS_MFF, fCostTimeMS_MFF_Depth, fCostTimeMS_MFF_Amp, fCostTimeMS_MFF_Flag;

    BBOOL bEnableCostTime_CC_ConfidTF, bEnableCostTime_CC_ConfidSF, bEnableCostTime_CC_RepairLowConfidDepth;
    float fCostTimeMS_CC_Total, fCostTimeMS_CC_CalcParas, fCostTimeMS_CC_CalcConfid,
        fCostTimeMS_CC_ModifyAbnorDepthConfid, fCostTimeMS_CC_ConfidTF, fCostTimeMS_CC_ConfidSF,
        fCostTimeMS_CC_RepairLowConfidDepth;

    BBOOL bEnableCostTime_CPC;
    float fCostTimeMS_CPC_Total, fCostTimeMS_CPC_InitOnce, fCostTimeMS_CPC_CalcPC;
    BBOOL bEnableCostTime_DepthToXYZ;
    float fCostTimeMS_DepthToXYZ;
    BBOOL bEnableCostTime_DepthToDEPTH16;
    float fCostTimeMS_DepthToDEPTH16;
} Debug_CostTimesInfo_RunCorrection, DBG_CTIME_RUN;

// Frames whose times enter the statistics; later frames are still reported.
inline constexpr uint32_t kCostTimeStatsFramesMax = 10000;

typedef struct Debug_Global_Variables_Dynamic {
    DBG_CTIME_INIT stCostTimeInit;
    DBG_CTIME_DYN stCostTimeDyn;
    DBG_CTIME_RUN stCostTimeRun;  // the current frame
    uint32_t uiCostTimeRunCnt;    // frames counted, at most kCostTimeStatsFramesMax
    DBG_CTIME_RUN stCostTimeRun_Frm1st;
    DBG_CTIME_RUN stCostTimeRun_Min;
    DBG_CTIME_RUN stCostTimeRun_Max;
    DBG_CTIME_RUN stCostTimeRun_Sum;
} Debug_Global_Variables_Dynamic, DBG_GLBVAR_DYN;

// The monitored pixel's values of the current frame; arrays of four: one per frequency index.
typedef struct Debug_MonitorPointInfo {
    int iMonitorX, iMonitorY;
    uint16_t usMonitor_Phase0[4], usMonitor_Phase1[4], usMonitor_Phase2[4], usMonitor_Phase3[4];
    uint16_t usMonitor_Phase0_MotionBlued[4], usMonitor_Phase1_MotionBlued[4], usMonitor_Phase2_MotionBlued[4],
        usMonitor_Phase3_MotionBlued[4];
    int16_t sMonitor_PhaseDiff31[4], sMonitor_PhaseDiff42[4];
    int16_t sMonitor_PhaseDiff31_Filter[4], sMonitor_PhaseDiff42_Filter[4];
    uint16_t usMonitor_Amp_Raw[4];
    int iMonitor_DepthLSB_Raw[4];
    float fMonitor_DepthMM_Raw[4];
    float fMonitor_GlbOffset_ErrMM[4], fMonitor_BlkOffset_ErrMM[4], fMonitor_OFS_ErrMM[4];
    int iMonitor_OFS_ErrLSB[4], iMonitor_DepthLSB_OFS[4];
    float fMonitor_DepthMM_OFS[4];
    int iMonitor_FPPN_Err[4], iMonitor_DepthLSB_FPPN[4];
    int iMonitor_WIG_Err[4], iMonitor_DepthLSB_WIG[4];
    int iMonitor_T_Err_LSB[4], iMonitor_DepthLSB_T[4];
    int iMonitor_DepthLSB_LEN;
    float fMonitor_DepthMM_LEN;
    int iMonitor_DepthLSB_Fusion;
    float fMonitor_DepthMM_Fusion;
    int iMonitor_DepthLSB_WIGSEC;
    float fMonitor_DepthMM_WIGSEC;
    int iMonitor_DepthLSB_Out;
    float fMonitor_DepthMM_Out;
    int iMonitor_DepthLSB_Out_NearMean;
    float fMonitor_DepthMM_Out_NearMean;
} Debug_MonitorPointInfo, DBG_MONIPNTINFO;

typedef struct Debug_Global_Variables {
    BBOOL bEnableCalcCostTime;    // all cost-time measurement on
    BBOOL bEnableOutputDebugImg;  // debug images of the debug calls wanted
    CORRD_OIMG pstDebugImgs[kDebugImagesNum];
    CORRD_MONIPNT stMonitorPntCtrl;
    DBG_MONIPNTINFO stMonitorPntInfo;
} Debug_Global_Variables, DBG_GLBVAR;

// Module block: byte counts first, as every module block of the handle.
typedef struct Debug_Global_Buffer_Pointer {
    unsigned int uiFixBufferBytes;  // the block and its variables
    unsigned int uiDynBufferBytes;  // the cost-time records
    DBG_GLBVAR* pstGlbVars;
    DBG_GLBVAR_DYN* pstGlbVarsDyn;  // only while cost timing is on
} Debug_Global_Buffer_Pointer, DBG_GLB_BUFFERS;

// Zeroed block with zeroed variables, or NULL (nothing left allocated).
void* DBG_AllocateFixGlbBuffers();
// Zeroed cost-time records into the block (nothing for NULL; the pointer stays NULL and the
// count unchanged when the allocation fails).
void DBG_AllocateDynGlbBuffers(void* pGlbBuffer);
// Zeroes the variables (every switch off, descriptors and monitor cleared) and the cost-time
// records but the first-frame record, which is written before it is ever read.
void DBG_InitGlbVars(void* pThisGlbBuffer);
// Frees the debug images' buffers, the variables, the records and the block; *pGlbBuffer = NULL.
void DBG_ReleaseGlbBuffers(void** pGlbBuffer);

// The variables of a handle's diagnostics block, or NULL when the handle, its fixed variables,
// the block or its variables are missing.
DBG_GLBVAR* DBG_GetGlbVars(void* pGlbBuffer);
// The cost-time records of a handle, or NULL.
DBG_GLBVAR_DYN* DBG_GetGlbVarsDyn(void* pGlbBuffer);

}  // namespace NAMESPACE_CORR
