// Phase FPPN of the two-phase mode: the per-pixel reference level R of the phase differences
// (x = P0 - R, y = R - P1), one u16 per output pixel, from the calibration values (each output
// pixel's own, or averaged through the coordinate map in pixel mode 4), or 2048 (the
// middle of the 12-bit sample range) everywhere when there are no values it can use: none in the
// calibration, a payload the reader refused, values that do not fit the work grid. A table once
// built never holds the zeros it was allocated with. One record and one table serve every
// frequency. The table is built in the once-init pass of two-phase handles, on the output grid as
// calibrated and laid out at the size of the phase images (under column binning each output
// pixel's level at the two input columns it comes from), and read by the phase-difference step of
// every two-phase frame in the order its sensor reads the pixels out (PHASE_FPPN_ReferenceForMirror).
#pragma once

#include <cstdint>

#include "calibration_corrections/module_inputs.h"

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "calibration_corrections/module_shape.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

enum PHASE_FPPN_SUCCESS_FLAG : uint32_t {
    PHASE_FPPN_SUCCESS = 0,
    PHASE_FPPN_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    PHASE_FPPN_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    PHASE_FPPN_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    PHASE_FPPN_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    PHASE_FPPN_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    PHASE_FPPN_FAIL_INVALID_INPARA_SENSOR_STATUS = 32,
    PHASE_FPPN_FAIL_INVALID_CALI_MODID = 64,
    PHASE_FPPN_FAIL_INVALID_CALIPARA_POINTER = 128,
    PHASE_FPPN_FAIL_INVALID_INCALIPARA = 256,
    PHASE_FPPN_FAIL_INVALID_CALI_FIRSTBYTEID = 512,
    PHASE_FPPN_FAIL_INVALID_CALI_VALIDFLAG = 1024,
    PHASE_FPPN_FAIL_INVALID_CALI_RESO = 2048,
    PHASE_FPPN_FAIL_INVALID_CALI_RAW_RESO = 4096,
    PHASE_FPPN_FAIL_INVALID_CALI_START_RAW_XY = 8192,
    PHASE_FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 16384,
    PHASE_FPPN_FAIL_INVALID_CORR_MAP_POINTER = 32768,
    PHASE_FPPN_FAIL_INVALID_CALI_BUFFER = 65536,
    PHASE_FPPN_FAIL_INVALID_CALI_LUMA_PARAS = 131072,
};

typedef struct CaliParas_PhaseFPPN {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    uint8_t ucIs2PhaseMode;                       // carried from the calibration header
    uint16_t* usPhaseFPPNParas;                   // W x H, row-major
    int32_t iPhaseFPPNParasLen;                   // values in usPhaseFPPNParas
} CaliParas_PhaseFPPN, CALIPARAS_PHASE_FPPN;

typedef struct CorrectPhaseFPPN_Global_Variables {
    BBOOL bEnableInitOnce;
    PhaseFPPNCorrectInputParas stInParasLastFrame;
    BBOOL bHasPhaseFPPNCreated;  // the table holds a reference (calibrated or 2048)
    BBOOL bRefFromCali;          // ... taken from the calibration values (else the 2048 one)
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
    // The read-out mirror the table is laid out for; a build lays it out unmirrored (OFF).
    CORR_PIXEL_MIRROR_MODE eTableMirrorMode;
} CorrectPhaseFPPN_Global_Variables, PHASE_FPPN_GLBVAR;

typedef struct CorrectPHASE_FPPN_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectPhaseFPPN_Global_Variables* pstGlbVars;
    CaliParas_PhaseFPPN* pstCaliParas;
    uint16_t* usPhaseFPPN;  // one reference per phase-image pixel, laid out for eTableMirrorMode
    int32_t iPhaseFPPNLen;  // entries of usPhaseFPPN (0 while there is none)
} CorrectPHASE_FPPN_Global_Buffer_Pointer, PHASE_FPPN_GLB_BUFFERS;

enum PHASE_FPPN_ABNORMAL_FLAG : uint32_t {
    PHASE_FPPN_NORMAL = 0,
};

typedef struct PhaseFPPNDebugInfo {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_GetPhaseFPPN;
} PhaseFPPNDebugInfo, PHASE_FPPN_DINFO;

// The reference of a frame without calibration values.
inline constexpr uint16_t kPhaseFPPNDefaultRef = 2048;

CorrectPHASE_FPPN_Global_Buffer_Pointer* PHASE_FPPN_AllocateFixGlbBuffers();
// The zeroed table of iImgLen values, replacing any held; none when iImgLen < 1.
void PHASE_FPPN_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen);
// Calibration record (kept when already there); failure: CALI_BUFFER | CALIPARA_POINTER.
BBOOL PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer);
// iLen values; failure (or iLen < 1): CALI_BUFFER. False without a bit when there is no record.
BBOOL PHASE_FPPN_AllocateDynGlbBuffers_CaliPara(void* pGlbBuffer, int iLen);
void PHASE_FPPN_ReleaseGlbBuffers(void** ppGlbBuffer);
// Defaults: once step armed, nothing loaded, no pixel mode or map.
void PHASE_FPPN_InitGlbVars(void* pcThisGlbBuffer);
// Zeroes the record's values and clears its fields.
void PHASE_FPPN_InitCaliParas(void* pThisGlbBuffer);

// Status words: puiSuccFlag / puiAbnormalFlag may be null (the bit is dropped then).
void PHASE_FPPN_CheckInParas(const PHASE_FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void PHASE_FPPN_InitEachFrame(const PHASE_FPPN_INPARAS* pstInParas, PHASE_FPPN_DINFO* pstDebugInfo,
                              uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// Once step: keeps the record, clears the built flag and reports the loader's bits.
void PHASE_FPPN_InitOnce(const PHASE_FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// Builds the table (unless built and the work status did not change): pixel mode 4 through the
// coordinate-map form, every other mode the output-grid form; the result in bHasPhaseFPPNCreated.
// Run after the once step whatever it reported: without loaded values the table is the 2048 one.
void PHASE_FPPN_PreCalculate(const PHASE_FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag);
// Both forms use the calibration values only when the reader loaded them (bCaliParaLoadSucc 1)
// and they fit; values that do not fit are reported by a bit and give way to 2048 everywhere.
// bRefFromCali says which of the two the table holds. Result 0 only without a table.
// Output-grid form, in pixel modes 1..3 (else CALI_CORR_PIXEL_MODE): output pixel (x, y) takes
// the value of calibration pixel (x, y), rows of usCaliWidth values, when the calibration grid
// covers the output and its values are all there (else CALI_RESO).
// Both forms lay the table out for phase images usPhaseWidth wide: when they are wider than the
// output, output pixel p's level goes to their elements 2p and 2p + 1, and the rest is 2048.
BBOOL PHASE_FPPN_GetPhaseFPPN(const PHASE_FPPN_INPARAS* pstInParas, PHASE_FPPN_GLBVAR* pstGlbVars,
                              const CALIPARAS_PHASE_FPPN* pstCaliParas, uint32_t* puiSuccFlag);
// Coordinate-map form (pixel mode 4): each output pixel the rounded mean of the values at the
// calibration columns and rows the map names for it; CALI_RESO when the values do not hold the
// calibration grid, CORR_MAP_POINTER without a map that stays inside it.
BBOOL PHASE_FPPN_GetPhaseFPPN_CoorMap(const PHASE_FPPN_INPARAS* pstInParas, PHASE_FPPN_GLBVAR* pstGlbVars,
                                      const CALIPARAS_PHASE_FPPN* pstCaliParas, uint32_t* puiSuccFlag);
// The reference of phase images of iWidth x iHeight pixels read out under eMirror. A mirrored
// sensor puts the pixel calibrated at (x, y) at its mirror image, so the table is flipped in place
// to the frame's mirror whenever that differs from its layout (a build lays it out unmirrored).
// Null when the table is not built or holds fewer than iWidth x iHeight values.
const uint16_t* PHASE_FPPN_ReferenceForMirror(void* pThisGlbBuffer, CORR_PIXEL_MIRROR_MODE eMirror, int iWidth,
                                              int iHeight);
// Checks, once step and build; corrects no image (the phase-difference step reads the table).
uint32_t PHASE_FPPN_Correct(const PHASE_FPPN_INPARAS* pstInParas, PHASE_FPPN_DINFO* pstDebugInfo);

}  // namespace NAMESPACE_CORR
