// The correction modules' input-record setters: each fills a module's kernel record from the
// handle and the frame's images. They are the module side of the frame steps of module_steps.h,
// defined in the modules' files beside this header and used there and by tests; the framework
// calls the steps, not these.
//
// Fill drivers without handle, record or fixed variables log the missing record and return
// without bits; otherwise the record is always filled completely, even when a check fails.
// Run-log lines are written only when ucEnableLogFile is 1.
#pragma once

#include <cstdint>

#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/gray_fpn.h"
#include "calibration_corrections/lens.h"
#include "calibration_corrections/lens_shading.h"
#include "calibration_corrections/mask.h"
#include "calibration_corrections/module_inputs.h"
#include "calibration_corrections/white_board.h"
#include "correction/modules/module_steps.h"
#include "depth/auto_exposure.h"
#include "depth/confidence.h"
#include "depth/demotion_blur.h"
#include "depth/multi_freq_fusion.h"
#include "depth/phase_diff.h"
#include "depth/point_cloud.h"
#include "depth/registration.h"
#include "depth/single_freq_dealiasing.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// De-motion-blur and phase-difference records of frequency f (0 .. 3): the phase images from
// cIn1stPhaseId[f] on (ucDepthPhaseNum of them, at most 4), input size. A missing phase sets
// 0x10000; any missing phase, an empty input or no frequency sets 0x4000000. PDP also needs the
// handle's phase-difference images 2f and 2f + 1 (0x4000000 for each missing one).
void MAINC_SetInOutParasDMB(DMB_INOUTPARAS* pstInOutParas, GLB_BUFFERS* pstGlbBuffers, int iFreqID,
                            unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);
void MAINC_SetInOutParasPDP(PDP_INOUTPARAS* pstInOutParas, GLB_BUFFERS* pstGlbBuffers, int iFreqID,
                            unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

// Fusion records over iFreqsNum frequencies (their lists may be NULL: entries stay empty). A
// missing fused image or a frequency or unit within 1e-6 of 0 sets 0x100000.
void MAINC_SetInOutParasMFF(MFF_INPARAS* pstInParas, MFF_OUTPARAS* pstOutParas, GLB_BUFFERS* pstGlbBuffers,
                            int32_t* const* ppiDepths, uint16_t* const* ppusAmps, FLAG_PIXEL* const* ppucFlags,
                            int32_t* piFusedDepth, uint16_t* pusFusedAmp, FLAG_PIXEL* pucFusedFlag, int iFreqsNum,
                            unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

// De-aliasing records: the handle's block, the 16-bit output depth and amplitude, the output
// size, fUnitOfDepthMM and iMaxDistLSB. A missing image, an empty size, a unit within 1e-6 of 0
// or a maximum distance of 65536 or more set 0x800000 (the record is filled all the same).
void MAINC_SetInOutParasSDA(SDA_INPARAS* pstInParas, SDA_OUTPARAS* pstOutParas, GLB_BUFFERS* pstGlbBuffers,
                            uint16_t* pusDepth, uint16_t* pusAmp, float fUnitOfDepthMM, int iMaxDistLSB,
                            BBOOL bEnableCalcCostTime, unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

// Confidence records. Missing depth, amplitude or flag, an empty size, more than 4 frequencies or
// a unit within 1e-6 of 0 set 0x200000; a missing confidence image 0x8000 and 0x200000.
void MAINC_SetInOutParasCC(CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas, GLB_BUFFERS* pstGlbBuffers,
                           uint16_t* pusDepth, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, uint8_t ucHasDeAliasing,
                           uint8_t ucHasRepairOutliers, float fUnitOfDepthMM, uint8_t* pucConfidence,
                           unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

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

// Auto-exposure records. Gray: the gray, amplitude and flag images of the output size, the
// output gray zero mode and the gray integration time. Phase: the four sub-frames from the first
// phase of the highest frequency (the first of equal ones; none when its id is negative, runs
// past the burst or the output has more pixels than the input), amplitude and flag, the first
// frequency's integration time.
void MAIN_SetInParasAE_Gray(AE_INPARAS_GRAY* pstInParas, GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray,
                            uint16_t* pusAmp, FLAG_PIXEL* pucFlag);
void MAIN_SetInParasAE_Phase(AE_INPARAS_PHASE* pstInParas, GLB_BUFFERS* pstGlbBuffers, uint16_t* pusAmp,
                             FLAG_PIXEL* pucFlag);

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

}  // namespace NAMESPACE_CORR
