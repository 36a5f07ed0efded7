// The correction modules' input-record setters and frame steps, each defined in its module's
// file beside this header; the frame road (work_modes.cpp, sf_frame_step.cpp) and the image
// corrections (correction_driver.cpp) call them in their orders.
//
// Depth-side drivers: for each depth step they fill the step's records from the handle and the
// frame's images, check them, call the step only while the frame's success word is still 0, and
// turn failures into bits of the frame's words (CORR_ARTIH_SUCCESS_FLAG, CORR_ARITH_ABNORMAL_FLAG;
// only ORed). Because every step waits for a clean success word, a failure leaves every later
// depth step of the frame unrun.
//
// Fill drivers without handle, record or fixed variables log the missing record and return
// without bits; otherwise the record is always filled completely, even when a check fails.
// Run-log lines are written only when ucEnableLogFile is 1. The drivers keep no state.
#pragma once

#include <cstdint>
#include <memory>

#include "correction/debug_state.h"
#include "correction/correction_handle.h"
#include "correction/monitor_point.h"
#include "depth/auto_exposure.h"
#include "depth/confidence.h"
#include "depth/demotion_blur.h"
#include "depth/multi_freq_fusion.h"
#include "depth/phase_diff.h"
#include "depth/point_cloud.h"
#include "depth/registration.h"
#include "depth/single_freq_dealiasing.h"
#include "base/cost_time.h"
#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/gray_fpn.h"
#include "calibration_corrections/lens.h"
#include "calibration_corrections/lens_shading.h"
#include "calibration_corrections/mask.h"
#include "calibration_corrections/module_inputs.h"
#include "calibration_corrections/white_board.h"
#include "correction/correction_driver.h"

namespace NAMESPACE_CORR {

// De-motion-blur and phase-difference records of frequency f (0 .. 3): the phase images from
// cIn1stPhaseId[f] on (ucDepthPhaseNum of them, at most 4), input size. A missing phase sets
// 0x10000; any missing phase, an empty input or no frequency sets 0x4000000. PDP also needs the
// handle's phase-difference images 2f and 2f + 1 (0x4000000 for each missing one).
void MAINC_SetInOutParasDMB(DMB_INOUTPARAS* pstInOutParas, GLB_BUFFERS* pstGlbBuffers, int iFreqID,
                            unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);
void MAINC_SetInOutParasPDP(PDP_INOUTPARAS* pstInOutParas, GLB_BUFFERS* pstGlbBuffers, int iFreqID,
                            unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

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

// Fusion records over iFreqsNum frequencies (their lists may be NULL: entries stay empty). A
// missing fused image or a frequency or unit within 1e-6 of 0 sets 0x100000.
void MAINC_SetInOutParasMFF(MFF_INPARAS* pstInParas, MFF_OUTPARAS* pstOutParas, GLB_BUFFERS* pstGlbBuffers,
                            int32_t* const* ppiDepths, uint16_t* const* ppusAmps, FLAG_PIXEL* const* ppucFlags,
                            int32_t* piFusedDepth, uint16_t* pusFusedAmp, FLAG_PIXEL* pucFusedFlag, int iFreqsNum,
                            unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

// Fusion of the per-frequency images; 0x100000 when the set-up fails, or the fusion does not
// succeed or leaves an output invalid. *pstOutParas receives the fusion's results.
void MAINC_RunMutliFreqsFusion(GLB_BUFFERS* pstGlbBuffers, int32_t* const* ppiDepths, uint16_t* const* ppusAmps,
                               FLAG_PIXEL* const* ppucFlags, int32_t* piFusedDepth, uint16_t* pusFusedAmp,
                               FLAG_PIXEL* pucFusedFlag, MFF_OUTPARAS* pstOutParas, int iFreqsNum,
                               unsigned int* puiSuccFlag, unsigned char ucEnableLogFile,
                               DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// De-aliasing records: the handle's block, the 16-bit output depth and amplitude, the output
// size, fUnitOfDepthMM and iMaxDistLSB. A missing image, an empty size, a unit within 1e-6 of 0
// or a maximum distance of 65536 or more set 0x800000 (the record is filled all the same).
void MAINC_SetInOutParasSDA(SDA_INPARAS* pstInParas, SDA_OUTPARAS* pstOutParas, GLB_BUFFERS* pstGlbBuffers,
                            uint16_t* pusDepth, uint16_t* pusAmp, float fUnitOfDepthMM, int iMaxDistLSB,
                            BBOOL bEnableCalcCostTime, unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

// De-aliasing of the single-frequency output depth, one cycle being 30000 steps: only while the
// module exists and is switched on and the success word is 0; a failed set-up sets 0x800000.
void MAINC_RunSFDepthDeAliasing(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth, uint16_t* pusAmp,
                                float fUnitOfDepthMM, unsigned int* puiSuccFlag, unsigned char ucEnableLogFile,
                                DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// Confidence records. Missing depth, amplitude or flag, an empty size, more than 4 frequencies or
// a unit within 1e-6 of 0 set 0x200000; a missing confidence image 0x8000 and 0x200000.
void MAINC_SetInOutParasCC(CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas, GLB_BUFFERS* pstGlbBuffers,
                           uint16_t* pusDepth, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, uint8_t ucHasDeAliasing,
                           uint8_t ucHasRepairOutliers, float fUnitOfDepthMM, uint8_t* pucConfidence,
                           unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

// 1 when the confidence was computed. 0 at once when the success word is not 0; after a failed
// set-up, or when the module reports a failure, 0x200000 is set, the confidence image (when
// given) is set to 255 and the result is 0. So a call that finds the success word 0 writes the
// whole confidence image it was given.
BBOOL MAIC_RunCalculateConfidence(GLB_BUFFERS* pstGlbBuffers, uint8_t* pucConfidence, uint16_t* pusDepth,
                                  uint16_t* pusAmp, FLAG_PIXEL* pucFlag, uint8_t ucHasDeAliasing,
                                  uint8_t ucHasRepairOutliers, unsigned int* puiSuccFlag,
                                  unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// The point cloud's four ray tables, of the output width and height: views of the handle's
// pfPointCloudRays, which only the point cloud writes, so no other module's pre-calculation can
// rewrite them between their fill and their use. All null when the handle holds none.
struct PointCloudRayTables {
    float* dxDivFx = nullptr;
    float* dx2DivFx2 = nullptr;
    float* dyDivFy = nullptr;
    float* dy2DivFy2 = nullptr;
};
PointCloudRayTables MAINC_PointCloudRays(const GLB_BUFFERS& h);

// Lens values of a point-cloud record: with a loaded lens calibration its output-grid intrinsics,
// zoom and the calibration geometry (true); otherwise the nominal lens, focal length 528, centre at
// half the output size, zoom 1, calibration geometry 0 (false).
bool MAINC_SetLensParasCPC(CPC_INPARAS* pstInParas, const GLB_BUFFERS* pstGlbBuffers);

// Point-cloud records. Without lens calibration the nominal intrinsics are used (above), with
// abnormal 0x800. The set-up fails (0x400000) without depth, without confidence for
// PC_TYPE_DEPTH_POINT_CLOUD, for an empty size, a binning mode above 4, a unit within 1e-6 of 0,
// a region start outside 640 x 480, a step of 640 or more, an unknown point type or no buffer.
void MAINC_SetInOutParasCPC(CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas, GLB_BUFFERS* pstGlbBuffers,
                            uint16_t* pusDepth, uint8_t* pucConfidence, float fUnitOfDepthMM,
                            char* pcPointCloudBuffer, PointCloudRayTables* pstRays, unsigned int* puiSuccFlag,
                            unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);

// 1 when the point cloud was written: only when wanted (bCalcPointCloud 1) with a 0 success word;
// a failed set-up or calculation sets 0x400000.
BBOOL MAINC_RunCalculatePointCloud(GLB_BUFFERS* pstGlbBuffers, char* pcPointCloudBuffer, uint16_t* pusDepth,
                                   uint8_t* pucConfidence, BBOOL bCalcPointCloud, unsigned int* puiSuccFlag,
                                   unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile,
                                   DBG_CTIME_RUN* pstCostTimeRun = nullptr);

// Auto-exposure records. Gray: the gray, amplitude and flag images of the output size, the
// output gray zero mode and the gray integration time. Phase: the four sub-frames from the first
// phase of the highest frequency (the first of equal ones; none when its id is negative, runs
// past the burst or the output has more pixels than the input), amplitude and flag, the first
// frequency's integration time.
void MAIN_SetInParasAE_Gray(AE_INPARAS_GRAY* pstInParas, GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray,
                            uint16_t* pusAmp, FLAG_PIXEL* pucFlag);
void MAIN_SetInParasAE_Phase(AE_INPARAS_PHASE* pstInParas, GLB_BUFFERS* pstGlbBuffers, uint16_t* pusAmp,
                             FLAG_PIXEL* pucFlag);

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

// ---- Calibration-side modules

// The lens calibration record when the lens module holds a loaded one (its fLenParasOut and
// fZoomCoefOut are the intrinsics of the output grid), else null.
const CaliParas_LenV3* CRR_CalibratedLens(const GLB_BUFFERS* pstGlbBuffers);

// ---- Input-record setters -------------------------------------------------------------------
// Each fills every field of its record from the handle (fixed variables, dynamic buffers, module
// blocks) and its arguments; nothing happens when the record, the handle or its fixed variables
// are missing. For the per-frequency setters a frequency id of 4 or more is replaced by 0 for every
// field that depends on it, ucFreqID included.

void CRR_SetCorrectInParasBP(BPCorrectInputParas* pstInParas, void* pGlbBuffer_BP, uint16_t usWidth,
                             uint16_t usHeight, GLB_WORK_SENSOR_STATUS stSensorStatus,
                             BBOOL bThisWorkStatusChanged, int iImageType, BBOOL bEnableCalcCostTime);
void CRR_SetCorrectInParasMASK(GLB_BUFFERS* pstGlbBuffers, MaskCorrectInputParas* pstInParas);
void CRR_SetCorrectInParasLen(GLB_BUFFERS* pstGlbBuffers, LenCorrectInputParas* pstInParas,
                              BBOOL bEnableCalcCostTime);
void CRR_SetCorrectInParasFPN(GLB_BUFFERS* pstGlbBuffers, FPNCorrectInputParas* pstInParas,
                              BBOOL bEnableCalcCostTime);
void CRR_SetCorrectInParasLUMA(GLB_BUFFERS* pstGlbBuffers, LumaCorrectInputParas* pstInParas,
                               BBOOL bEnableCalcCostTime);
void CRR_SetCorrectInParasPhaseFPPN(GLB_BUFFERS* pstGlbBuffers, PhaseFPPNCorrectInputParas* pstInParas,
                                    BBOOL bEnableCalcCostTime);
void CRR_SetCorrectInParasT(GLB_BUFFERS* pstGlbBuffers, TCorrectInputParas* pstInParas, uint8_t ucFreqID,
                            BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt);
void CRR_SetCorrectInParasFPPN(GLB_BUFFERS* pstGlbBuffers, FPPNCorrectInputParas* pstInParas, uint8_t ucFreqID,
                               BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPntX,
                               int iMonitorPntY);
void CRR_SetCorrectInParasWig(GLB_BUFFERS* pstGlbBuffers, WigglingCorrectInputParas* pstInParas, uint8_t ucFreqID,
                              BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPnt);
void CRR_SetCorrectInParasOFS(GLB_BUFFERS* pstGlbBuffers, OffsetCorrectInputParas* pstInParas, uint8_t ucFreqID,
                              BBOOL bEnableCalcCostTime, BBOOL bEnableMonitorPnt, int iMonitorPntX,
                              int iMonitorPntY);
void CRR_SetCorrectInParasWB(GLB_BUFFERS* pstGlbBuffers, WBCorrectInputParas* pstInParas);
void CRR_SetRegistrationInParasREG(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth, uint8_t* pucYuvImg,
                                   REGInputParas* pstInParas);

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
