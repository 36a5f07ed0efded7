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
#include "base/depth_utils.h"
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

// ---- Image corrections ----------------------------------------------------------------------

// Each image correction runs its modules' steps (correction/modules/module_steps.h) in its order.
// Timing: given the frame's cost-time record (may be null: nothing is timed), each module step
// times itself and copies its times into the record's slot of the image kind (depth 0,
// amplitude 1, gray 2, background 3; the lens' flag slot 4) and marks the module timed.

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
