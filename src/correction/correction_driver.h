// The correction driver: for every kind of image it fixes which correction modules touch it and
// in which order, fills each module's input record from the handle, runs the module, and turns a
// module failure into that module's bit of the frame's abnormal word (CORR_ARITH_ABNORMAL_FLAG)
// plus one line of the run log. Module failures never stop the chain.
//
// A module step runs only when the handle holds the module's block, the block holds its variables
// and their bEnableCorrect equals 1 (exactly 1: other values skip the step). A module that is
// disabled or absent is skipped without any bit or line.
//
// Abnormal words may be null (no bit is set then). Run-log lines are written only when the log
// switch ucEnableLogFile equals 1.
#pragma once

#include <cstdint>

#include "correction/correction_handle.h"
#include "calibration_corrections/bad_points.h"
#include "calibration_corrections/gray_fpn.h"
#include "calibration_corrections/lens.h"
#include "calibration_corrections/lens_shading.h"
#include "calibration_corrections/mask.h"
#include "base/depth_utils.h"
#include "calibration_corrections/module_inputs.h"
#include "calibration_corrections/white_board.h"
#include "depth/registration.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

struct Debug_MonitorPointInfo;
struct Debug_CostTimesInfo_RunCorrection;

// Image kinds. The kind selects the run-log text and, for bad-point repair, the class of defects:
// depth and amplitude use class 1, gray and background class 2, any other kind class 0 (which the
// bad-point module refuses).
enum IMAGE_TYPE : int {
    IMAGE_TYPE_UNKNOWN = 0,
    IMAGE_TYPE_PHASE = 1,
    IMAGE_TYPE_DEPTH = 2,
    IMAGE_TYPE_AMP = 3,
    IMAGE_TYPE_GRAY = 4,
    IMAGE_TYPE_BG = 5,
};

// Bad-pixel class of an image kind.
int CRR_BadPixelClassOf(IMAGE_TYPE eImageType);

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

// ---- Module steps and image corrections -----------------------------------------------------

// Timing: given the frame's cost-time record (may be null: nothing is timed), each module step
// below times itself and copies its times into the record's slot of the image kind (depth 0,
// amplitude 1, gray 2, background 3; the lens' flag slot 4) and marks the module timed.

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

// Valid-area mask into the flags' ucIsMask bit; the mask module decides for itself (no switch).
void CRR_RunCorrectMASK(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag);

// Flag image in place: the mask always, then, with the lens module enabled, the nearest-pixel
// undistortion through the map the 16-bit corrections of this frame left. Reports nothing.
void CRR_CorrectFlag(GLB_BUFFERS* pstGlbBuffers, FLAG_PIXEL* pucFlag,
                     Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);

// Background image in place: lens undistortion when enabled. A null handle or image writes the
// background note to the run log when ucEnableLogFile is non-zero. No frame road calls it.
void CRR_CorrectBg(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusBg, unsigned int* puiAbnormalFlag,
                   unsigned char ucEnableLogFile);

// Gray image in place: FPN, background subtraction (only when nothing before succeeded and the
// background is given and not all zero), LUMA, bad points, lens. *pbCorrGraySucc receives 1 when a step
// changed the gray zero level convention (FPN, subtraction or LUMA corrected it), else 0. A null
// handle or image writes the gray note to the run log when ucEnableLogFile is non-zero.
void CRR_CorrectGray(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusGray, const uint16_t* pusBg,
                     unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile, BBOOL* pbCorrGraySucc,
                     Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);

// Amplitude image in place: bad points, lens. Nothing for a null handle or image.
void CRR_CorrectAmplitude(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusAmp, unsigned int* puiAbnormalFlag,
                          unsigned char ucEnableLogFile, Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);

// 16-bit output depth after fusion, in place: bad points, lens. Nothing for a null handle or image.
// With a monitor record, a lens step that ran stores the depth at the monitor pixel (when inside).
void CRR_CorrectDepthAfterFusion_BPLens(GLB_BUFFERS* pstGlbBuffers, uint16_t* pusDepth,
                                        unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile,
                                        int iMonitorPntX = -1, int iMonitorPntY = -1,
                                        Debug_MonitorPointInfo* pstMonitorPntInfo = nullptr,
                                        Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);

// Per-frequency corrections of a 32-bit depth image of the output size, each when its module is
// enabled: wiggling, offset, FPPN, temperature, then the manual offset of the frequency's
// calibration slot when switched on and non-zero. While the FPPN step runs and the offset module
// folds its column offsets into the FPPN tables, the offsets come with the FPPN table and the
// offset step is left out, as in the single-frequency pipeline. The frame road does not call it:
// the pipeline subtracts the same modules' tables itself. Nothing for a null handle or depth.
void CRR_CorrectDepthThisFreq(GLB_BUFFERS* pstGlbBuffers, int* piDepth, uint8_t ucFreqID,
                              unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);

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

// gray = max(bg - gray, 0) in mode CORR_PIXEL_GRAYBG_MODE_2048DOWN, else max(gray - bg, 0).
void CRR_CorrectGray_SubBg(uint16_t* pusGray, const uint16_t* pusBg, int iLen, CORR_PIXEL_GRAYBG_MODE ePixelGrayBgMode);

// Sets a module's abnormal bit (when the word is given) and writes its run-log line for the image
// kind (when ucEnableLogFile is 1). uiModuleBit is one of CORR_ARITH_ABNORMAL_CORRECT_*_FAIL.
void CRR_ReportModuleFailure(unsigned int uiModuleBit, IMAGE_TYPE eImageType, unsigned int* puiAbnormalFlag,
                             unsigned char ucEnableLogFile);

// The depth pipeline subtracts the wiggling, offset and FPPN tables without asking the modules;
// a module that is on, with a calibration loaded for the slot of one of the frame's frequencies
// but no table built from it, goes without its correction. Each such module is reported as a
// failure of its entry would be: its abnormal bit and run-log line. So is a two-phase handle
// whose calibration should give the phase reference but did not (the 2048 level stands in).
void CRR_ReportUnbuiltTables(const GLB_BUFFERS* pstGlbBuffers, unsigned int* puiAbnormalFlag,
                             unsigned char ucEnableLogFile);

}  // namespace NAMESPACE_CORR
