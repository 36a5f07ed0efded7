// Checks of the two parameter records, the dynamic defaults, and the once-init that builds a
// handle after the fixed check has passed.
#pragma once

#include <cstdio>

#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {

// Smallest embedded-data block the parser reads: the 116-byte record, or a row of 16-bit
// add-info words carrying one byte each.
inline constexpr unsigned int kEbdRecordBytes = 116;
inline constexpr unsigned int kEbdAddInfoBytes = 2 * kEbdRecordBytes;
// Largest block accepted: four rows of the widest sensor image. Sensors deliver one row (or the
// bare record); anything larger is a caller's mistake that would make every burst buffer sized
// from it enormous.
inline constexpr unsigned int kEbdMaxRows = 4;
inline constexpr unsigned int kEbdMaxBytes = kEbdMaxRows * kRawWidth * 2;

// ORs CORR_ARITH_INIT_SUCCESS_FLAG bits into *puiInitSuccFlag and CORR_ARITH_INTI_ABNORMAL_FLAG
// bits into *puiInitAbnormalFlag (either may be NULL: its bits are skipped), rewrites replaced
// fields in the caller's record, and logs one block per finding to fpLog.
void PRE_CheckFixedParas(CORR_FIXPARA* pstFixParas, unsigned int* puiInitSuccFlag,
                         unsigned int* puiInitAbnormalFlag, std::FILE* fpLog);
// Kept for interface completeness; the fixed record has no defaults.
void PRE_SetDefaultFixedParas(CORR_FIXPARA* pstFixParas);

// Replaces each invalid entry by its default and sets CORR_ARITH_ABNORMAL_INVALID_DYNPARA in
// *puiAbnormalFlag (when given); NULL record: nothing. Sets no success bit.
void PRE_CheckDynamicParasAndCorrect(CORR_DYNPARA* pstDynParas, unsigned int* puiSuccFlag,
                                     unsigned int* puiAbnormalFlag, std::FILE* fpLog);
// Writes the defaults (fFusionErrorExpandMinTsh keeps its value); NULL: nothing.
void PRE_SetDefaultDynamicParas(CORR_DYNPARA* pstDynParas);
// What the check writes over an invalid fusion threshold.
inline constexpr float kFusionErrorExpandMinTshDefault = 0.3f;

// What PRE_InitOnce left of the handle; its caller must act on it without inspecting a block
// that may be gone.
enum PRE_INITONCE_STATUS : int {
    PRE_INITONCE_DONE = 0,              // handle built; the two words say how well
    PRE_INITONCE_SKIPPED = 1,           // a record pointer was NULL: nothing was done
    PRE_INITONCE_NO_FIXVARS = 2,        // fixed variables not allocated (0x2): the handle is kept,
                                        // every later call refuses it, it must still be released
    PRE_INITONCE_HANDLE_RELEASED = 3,   // fixed set-up failed: everything and the handle block
                                        // itself were freed; the caller must not touch it again
};

PRE_INITONCE_STATUS PRE_InitOnce(GLB_BUFFERS* pstGlbBuffers, CORR_FIXPARA* pstFixParas,
                                 unsigned int* puiInitSuccFlag, unsigned int* puiInitAbnormalFlag,
                                 std::FILE* fpLog, std::FILE* fpCostTimeLog);

void PRE_AllocateFixedGlbBuffers(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiInitSuccFlag,
                                 std::FILE* fpLog);
void PRE_AllocateDynGlbBuffers(GLB_BUFFERS* pstGlbBuffers, unsigned int* puiInitSuccFlag,
                               std::FILE* fpLog, std::FILE* fpCostTimeLog);
void PRE_SetEachModuleInitOnce(GLB_BUFFERS* pstGlbBuffers);
// A module record or payload array the calibration load could not allocate sets
// CORR_INIT_FAIL_GLB_BUFFER_ALLOCATE in *puiInitSuccFlag.
void PRE_LoadCaliParas(GLB_BUFFERS* pstGlbBuffers, CORR_FIXPARA* pstFixParas, unsigned int* puiInitSuccFlag,
                       std::FILE* fpLog);
void PRE_CalcAndSetCaliCorrPixelMode(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars,
                                     std::FILE* fpLog);
BBOOL PRE_CalcAndSetOut2CaliCoorMap(GLB_BUFFERS* pstGlbBuffers, GLB_FIXVAR* pstGlbFixVars);
BBOOL PRE_InitOnceAndPreCalcOfEachModule(GLB_BUFFERS* pstGlbBuffers, int iMaxFreq, std::FILE* fpLog);

}  // namespace NAMESPACE_CORR
