// Input burst of one frame: the split of the caller's buffers into sub-frame images and
// embedded-data blocks, the per-frame parse of the embedded data, the binding of the work
// frequencies to calibration slots, and the per-frame init that runs first in every run.
#pragma once

#include <cstdint>

#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

struct Debug_CostTimesInfo_RunCorrection;

// Run log of qotcorrRunCorrection.
inline constexpr const char* kRunLogFile = "vedazi_vuduzezuzezur_run_log.txt";

// Splits the burst into sub-frame i's 16-bit image and embedded-data block, i < iInSubFrmsNum
// (at most 18). Both 18-entry arrays are cleared first, so missing entries are NULL. With
// S = width x height x 2 and E = uiEbdBytes:
//   one buffer B:   before-image: image B + i(E+S) + E, block B + i(E+S);
//                   after-image and add-info: image B + i(S+E), block B + i(S+E) + S;
//                   independent: image B + iS, block pcInEbds[i]; none: image B + iS.
//   per sub-frame P(i): the same with P(i) in place of B + i(...).
// Missing buffers set CORR_ARITH_FAIL_INVALID_IN_DEPTHMAP, _IN_SUBFRAMES or _IN_EBDS in
// *puiSuccFlag and are logged to the run log when ucEnableLogFile is 1.
void PRE_GetInImgsAndEbdsBuffer(const CORR_INDATAS* pstInDatas, int iInSubFrmsNum, int iInImgWidth, int iInImgHeight,
                                CORR_EBD_TYPE eIsHasEbd, unsigned int uiEbdBytes, uint16_t** pusSubFrmImgs,
                                char** pcSubFrmEbds, unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

// Reads this frame's embedded data into the fixed variables: per frequency slot (from the
// block of its first phase) the sensor's maximum frequency (960 MHz when it decodes to 0), the
// slot frequency and integration time, region start, steps (0 read as 32; the row step halved
// under row binning), mirror and phase mode, frame id, and the sensor and driver temperatures
// averaged over the slot's own phase blocks; then the gray and background integration times.
// Each block is decoded once, into scratch; the caller's blocks are never written. Values
// whose blocks are missing keep the previous frame's. Nothing without embedded data.
void PRE_ParseEbdsInfo_7340(GLB_FIXVAR* pstGlbFixVars, unsigned char ucEnableLogFile);

// Split, then the embedded-data parse for the known sensor type.
void PRE_ParseInputData(const CORR_INDATAS* pstInDatas, GLB_FIXVAR* pstGlbFixVars, unsigned int* puiSuccFlag,
                        unsigned int* puiAbnormalFlag, unsigned char ucEnableLogFile);

// In-place preprocessing of the split images: byte swap with right shift (when switched on),
// then subtraction of each frequency's background phases from its phases (when the use case has
// them and ucEnableSubBgPhase is 1), over the frame's phase count only. With
// bEnableCalcCostTime, the step times in ms and their marks are written; both are cleared first.
void PRE_PreprocessData(GLB_FIXVAR* pstGlbFixVars, BBOOL bEnableCalcCostTime, float* pfCostTimeMS_DataSwapHighLowBits,
                        float* pfCostTimeMS_SubBgPhase, BBOOL* pbEnableCostTime_DataSwapHighLowBits,
                        BBOOL* pbEnableCostTime_SubBgPhase);

// Calibration frequency binding (PRE_BindWorkFreqsToCali uses both). Save: each slot's frequency
// rounded up to whole MHz, the frequency its calibration records are loaded for. Bind: every
// slot's ucEBD2CaliFreqID is 255, then the first saved slot whose frequency equals the slot's
// current frequency rounded up.
void PRE_SaveThisFreqsInCali(GLB_FIXVAR* pstGlbFixVars);
void PRE_GetThisFreqsInCaliId(GLB_FIXVAR* pstGlbFixVars);
// Frequency f of the frame (fModFreqsMHZ) as the binding compares it: rounded up to whole MHz.
unsigned short PRE_BindingMHzOf(const GLB_FIXVAR& v, int f);

// What a frame must rebuild after its parse.
struct PRE_FRAME_REARM {
    bool bRebuildFreqTable = false;  // divider table from the embedded maximum frequency
    bool bRebuildMaps = false;       // pixel mode and the two coordinate maps
    bool bRerunModules = false;      // module once-init and pre-calculation pass
};

// Compares this frame's geometry with the last frame's (writing bThisWorkStatusChanged and
// bThisWorkStatusChangedOnlyRRXY, the latter when only the region start or steps changed) and
// decides the re-arming: any change of output size, region, steps, binning or mirror rebuilds
// the maps and re-runs the modules. The embedded maximum frequency replaces a differing
// calibration value once (abnormal CORR_ARITH_ABNORMAL_DIFFERENT_EBD_AND_CALI_MAX_FREQ) and
// rebuilds the table, as does a new embedded value or the first frame of a handle without a
// calibration maximum; a rebuilt table re-runs the modules. The first frame of a handle whose
// frame parameters were not given at init always builds maps and modules.
PRE_FRAME_REARM PRE_DetectWorkStatusChange(GLB_FIXVAR* pstGlbFixVars, bool bFirstFrame, int iMaxFreqBefore,
                                           unsigned int* puiAbnormalFlag);

// First step of every run; nothing unless all four records are given. Parses the burst (and
// stops when that set a success bit), hands the integration times to the output record,
// detects geometry changes against the last frame, rebuilds the frequency tables from the
// embedded maximum frequency, rebinds the calibration slots, re-arms the coordinate maps and the
// module once-init pass when the geometry or the frequency table changed (and always on the
// first frame of a handle whose frame parameters were not given at init), preprocesses the
// images and clears the handle's own output parameter line (never through the caller's
// pcOutParasLn, which this call does not read). The first frame is the first one whose parse
// succeeds: a refused frame leaves that work to the next.
// With the frame's cost-time record (may be null) the parse, the re-arming work and the
// preprocessing are timed into it.
void PRE_InitEachFrame(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars, const CORR_INDATAS* pstInDatas,
                       CORR_OUTDATAS* pstOutDatas, unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                       unsigned char ucEnableLogFile, Debug_CostTimesInfo_RunCorrection* pstCostTimeRun = nullptr);

// Last step of a run: a frame that ends with the success word 0 has taken every geometry change
// up to it, so the next frame is told of none (bWorkStatusChangeUnseen). A frame stopped by
// anything, in its init or later, leaves its change to the next frame that runs.
void PRE_FinishEachFrame(GLB_FIXVAR* pstGlbFixVars, unsigned int uiSuccFlag);

}  // namespace NAMESPACE_CORR
