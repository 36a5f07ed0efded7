// The correction modules' frame steps and run drivers that the frame road (work_modes.cpp,
// sf_frame_step.cpp), the image corrections (correction_driver.cpp) and the exported calls call
// in their orders, each defined in its module's file beside this header. They take the handle,
// images, words and the cost and monitor records only, so this header includes no module's
// kernel; the input-record setters, which take the kernels' records, are in module_setters.h.
//
// Depth-side drivers: for each depth step they fill the step's records from the handle and the
// frame's images, check them, call the step only while the frame's success word is still 0, and
// turn failures into bits of the frame's words (CORR_ARTIH_SUCCESS_FLAG, CORR_ARITH_ABNORMAL_FLAG;
// only ORed). Because every step waits for a clean success word, a failure leaves every later
// depth step of the frame unrun.
//
// Run-log lines are written only when ucEnableLogFile is 1. The drivers keep no state.
#pragma once

#include <cstdint>

#include "base/cost_time.h"
#include "correction/correction_driver.h"
#include "correction/correction_handle.h"
#include "correction/debug_state.h"
#include "correction/monitor_point.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// De-motion blur (failure 0x8000000) and phase differences (0x4000000) of frequency f, each only
// while the success word is 0. With the frame's cost record they time themselves into it
// (lapping the frequency's stage timer); with a monitor point on, their values at the pixel go to
// its record. The phase differences may leave the planes to the pipeline (bLeaveDiffsToPipeline)
// and hand it the terms in pusDiffTerms.
void CRR_RunDeMotionBlur(GLB_BUFFERS* pstGlbBuffers, int iFreqID, unsigned int* puiSuccFlag,
                         unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun, const MonitorPoint* pstMonitor,
                         CostTimer& stage);
void CRR_RunPhaseDiff(GLB_BUFFERS* pstGlbBuffers, int iFreqID, BBOOL bLeaveDiffsToPipeline, unsigned int* puiSuccFlag,
                      unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun, const MonitorPoint* pstMonitor,
                      CostTimer& stage, const uint16_t* (&pusDiffTerms)[4]);

// What the frame road takes from the fusion: whether it succeeded, whether it left the fused
// amplitude and flags valid, and the unit of the fused depth. All 0 when it did not run.
struct FusionOutcome {
    BBOOL bIsMultiDepthFusionSucc = 0;
    BBOOL bIsAmpValid = 0;
    BBOOL bIsFlagValid = 0;
    float fFusionDepthUnitMM = 0.0f;
};

// Fusion of the per-frequency images; 0x100000 when the set-up fails, or the fusion does not
// succeed or leaves an output invalid. *pstOutcome receives the fusion's results.
void MAINC_RunMutliFreqsFusion(GLB_BUFFERS* pstGlbBuffers, int32_t* const* ppiDepths, uint16_t* const* ppusAmps,
                               FLAG_PIXEL* const* ppucFlags, int32_t* piFusedDepth, uint16_t* pusFusedAmp,
                               FLAG_PIXEL* pucFusedFlag, FusionOutcome* pstOutcome, int iFreqsNum,
                               unsigned int* puiSuccFlag, unsigned char ucEnableLogFile,
                               DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// De-aliasing of the single-frequency output depth, one cycle being 30000 steps: only while the
// module exists and is switched on and the success word is 0; a failed set-up sets 0x800000.
void MAINC_RunSFDepthDeAliasing(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth, uint16_t* pusAmp,
                                float fUnitOfDepthMM, unsigned int* puiSuccFlag, unsigned char ucEnableLogFile,
                                DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// 1 when the confidence was computed. 0 at once when the success word is not 0; after a failed
// set-up, or when the module reports a failure, 0x200000 is set, the confidence image (when
// given) is set to 255 and the result is 0. So a call that finds the success word 0 writes the
// whole confidence image it was given.
BBOOL MAIC_RunCalculateConfidence(GLB_BUFFERS* pstGlbBuffers, uint8_t* pucConfidence, uint16_t* pusDepth,
                                  uint16_t* pusAmp, FLAG_PIXEL* pucFlag, uint8_t ucHasDeAliasing,
                                  uint8_t ucHasRepairOutliers, unsigned int* puiSuccFlag,
                                  unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// 1 when the point cloud was written: only when wanted (bCalcPointCloud 1) with a 0 success word;
// a failed set-up or calculation sets 0x400000.
BBOOL MAINC_RunCalculatePointCloud(GLB_BUFFERS* pstGlbBuffers, char* pcPointCloudBuffer, uint16_t* pusDepth,
                                   uint8_t* pucConfidence, BBOOL bCalcPointCloud, unsigned int* puiSuccFlag,
                                   unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile,
                                   DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// Proposals into the output record, only with auto exposure on (its bEnableCorrect 1): the
// update flag is ORed into ucSetAEIntTimeFlag when the module returns 0, and an update goes to
// usAEIntTimeUS entry 4 (and 5 with backgrounds) for gray, to the frame's frequencies' entries
// for phases. Gray needs a gray image and a use case with gray; phases a depth output
// descriptor and an amplitude image.
void MAINC_RunAEOfGray(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, uint16_t* pusAmp, FLAG_PIXEL* pucFlag,
                       CORR_OUTDATAS* pstOutDatas);
void MAINC_RunAEOfDepthAmp(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusAmp, FLAG_PIXEL* pucFlag,
                           CORR_OUTDATAS* pstOutDatas);

// Registration of the input's colour frame onto the output depth. ucRegRgbSuccFlag = 0, then,
// with a colour frame in and a registered-colour descriptor out, the module runs on the depth in
// millimetres (none unless the frame's success word uiFrameSuccFlag is 0, the calibration is
// loaded and the use case has frequencies) and sets the flag to 1 when it returns 0.
void MAINC_RunRegistration(GLB_BUFFERS* pstGlbBuffers, const CORR_INDATAS* pstInDatas, CORR_OUTDATAS* pstOutDatas,
                           unsigned int uiFrameSuccFlag);

// The output-grid intrinsics (fx, fy, cx, cy) and zoom of the lens module's loaded calibration
// into pfLensParas; false, nothing written, when the module holds none.
bool CRR_CalibratedOutLens(const GLB_BUFFERS* pstGlbBuffers, float (&pfLensParas)[5]);

// Bad-point repair of one 16-bit image of the output size; bit 0x1000 and the kind's line on
// failure. bAfterFusion has no effect. Nothing for a null handle.
void CRR_RunCorrectBP(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusImage, IMAGE_TYPE eImageType,
                      unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, BBOOL bAfterFusion,
                      Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);

// Lens undistortion of one 16-bit image of the output size; bit 0x2000 and the kind's line on
// failure. Nothing for a null handle.
void CRR_RunCorrectLens(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusImage, IMAGE_TYPE eImageType,
                        unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile,
                        Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);

// Gray-image steps of the fixed-pattern noise and lens shading modules: the module's record, its
// correction (which may change the frame's gray zero level convention), on failure bit 0x40000
// (FPN) or 0x80000 (LUMA) and the line. 1 when the correction succeeded. The caller tests the
// module's switch.
BBOOL CRR_RunCorrectFPN(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, unsigned int* puiAbnormalFlag,
                        unsigned char ucEnableLogFile, Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);
BBOOL CRR_RunCorrectLUMA(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, unsigned int* puiAbnormalFlag,
                         unsigned char ucEnableLogFile, Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);

// Nearest-pixel lens undistortion of the flag image through the map this frame's 16-bit lens
// corrections left. The caller tests the module's switch.
void CRR_RunCorrectLensFlag(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag);

// Whether the offset module folds its column offsets into the FPPN tables (its fold switch).
bool CRR_OffsetsFoldedIntoFPPN(const GLB_BUFFERS* pstGlbBuffers);

// Valid-area mask into the flags' ucIsMask bit; the mask module decides for itself (no switch).
void CRR_RunCorrectMASK(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag);

// One per-frequency module step on a 32-bit depth image of the output size, frequency ucFreqID
// (4 or more counts as 0): fills the module's record, runs its whole correction and, on a
// non-zero result, sets the module's abnormal bit (0x4000 temperature, 0x20000 wiggling,
// 0x10000 offset, 0x8000 FPPN) and writes its run-log line. The caller tests the module's
// enable switch.
void CRR_RunCorrectT(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                     unsigned char ucEnableLogFile);
void CRR_RunCorrectWig(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                       unsigned char ucEnableLogFile);
void CRR_RunCorrectOFS(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                       unsigned char ucEnableLogFile);
void CRR_RunCorrectFPPN(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint8_t ucFreqID, unsigned int* puiAbnormalFlag,
                        unsigned char ucEnableLogFile);

// Second wiggling correction of the fused 32-bit depth (unit fUnitOfOutDepth) with the fusion's
// base-frequency cycle counts. Runs only when the wiggling module is enabled, the base frequency
// index is at most 3, its calibration loaded and the fusion succeeded.
// With a monitor record, a correction that ran stores the depth at pixel iMonitorPnt (when inside).
void CRR_CorrectDepthAfterFusion_SecWig(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, int iFusionBaseFreqIdx,
                                        BBOOL bIsMultiDepthFusionSucc, int iMonitorPnt = -1,
                                        Debug_MonitorPointInfo* pstMonitorPntInfo = nullptr);

// White-board repair of the frame's 16-bit output depth, on a frame without failure bits only
// (uiSuccFlag 0) with the module on, a calibration and a depth buffer. The detection's result is
// kept in the handle for qotcorrdGetWBRegion; a repair that does not run leaves the previous
// result. True when the repair ran.
bool CRR_RunWhiteBoardRepair(GLB_BUFFERS* pstGlbBuffers, CORR_OUTDATAS* pstOutDatas, unsigned int uiSuccFlag);

// White board's switches (qotcorrdSetWBDetectAndCorrect): the repair switch; detection on
// allocates the caches for ucCacheFrms frames (at most kWbCacheFrmsMax; a new count while on
// replaces them and the histories restart), off frees them; the handle's dynamic byte count
// follows. Nothing without the module's block.
void CRR_SetWhiteBoard(GLB_BUFFERS* pstGlbBuffers, unsigned char ucEnableDetectWB, unsigned char ucEnableCorrectWB,
                       unsigned char ucCacheFrms);

}  // namespace NAMESPACE_CORR
