// Global and block offset: per work-frequency slot, a global offset and offsets of equal-width
// column blocks, measured at calibration, turned into one table per slot of int32 offsets in
// distance steps, one per output column (piOffsetErrLSB). On the frame road the table acts
// through the fixed-phase-pattern tables, which fold it in; OFS_CorrectGlobalOffset is the
// module's own whole correction.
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

enum OFS_SUCCESS_FLAG : uint32_t {
    OFS_SUCCESS = 0,
    OFS_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    OFS_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    OFS_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    OFS_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    OFS_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    OFS_FAIL_INVALID_INPARA_FREQID = 0x20,
    OFS_FAIL_INVALID_CALIPARA_POINTER = 0x40,
    OFS_FAIL_INVALID_INCALIPARA = 0x80,
    OFS_FAIL_INVALID_CALI_MODID = 0x100,
    OFS_FAIL_INVALID_CALI_FIRSTBYTEID = 0x200,
    OFS_FAIL_INVALID_CALI_VALIDFLAG = 0x400,
    OFS_FAIL_INVALID_CALI_FREQ = 0x800,
    OFS_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 0x1000,
    OFS_FAIL_INVALID_OFFSET_ERR_POINTER = 0x2000,
    OFS_FAIL_INVALID_CORR_MAP_POINTER = 0x4000,
};

// Room for one block offset per calibration column.
inline constexpr int kOfsMaxBlocks = 640;

typedef struct CaliParas_OFS {
    uint16_t usCaliModFreqMHZ;
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's, not owned
    float fOffsetGlobalMM;
    uint8_t ucBlockOffsetLen;  // L, the first L entries below are used
    float fOffsetBlocksMM[kOfsMaxBlocks];
} CaliParas_OFS, CALIPARAS_OFS;

typedef struct CorrectOffset_Global_Variables {
    BBOOL bEnableInitOnce[4];
    BBOOL bEnableCorrect;
    BBOOL bEnableCombineCorrectOfsFppn;
    BBOOL bHasOffsetErrCreated[4];
    BBOOL bCaliParaLoadSucc[4];
    uint32_t uiCaliParaLoadSuccFlag[4];
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
    COOR_MAP* pstCoorMap;
} CorrectOffset_Global_Variables, OFS_GLBVAR;

typedef struct CorrectOffset_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectOffset_Global_Variables* pstGlbVars;
    int32_t* piOffsetErrLSB[4];  // per slot, one offset per output column (640)
    CaliParas_OFS* pstCaliParas[4];
} CorrectOffset_Global_Buffer_Pointer, OFS_GLB_BUFFERS;

enum OFS_ABNORMAL_FLAG : uint32_t {
    OFS_NORMAL = 0,
};

typedef struct OffsetDebugInfo {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_Correct;
    float fMonitor_GlbOffset_ErrMM;
    float fMonitor_BlkOffset_ErrMM;
    float fMonitor_OFS_ErrMM;
    int32_t iMonitor_OFS_ErrLSB;
} OffsetDebugInfo, OFS_DINFO;

// Block, variables and, for iFreqsNum clamped to 1..4, one 640-entry offset table per slot.
// Null when the variables or every table failed.
CorrectOffset_Global_Buffer_Pointer* OFS_AllocateFixGlbBuffers(int iFreqsNum);
// Record of slot iFreqID (0..3, else 0 is returned); failure: CALIPARA_POINTER in that slot.
BBOOL OFS_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID);
void OFS_ReleaseGlbBuffers(void** ppGlbBuffer);
// The tables belong to the fixed allocation: nothing to allocate.
void OFS_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen);
// Defaults: once steps armed, correction and the fold into the FPPN tables on, nothing built.
void OFS_InitGlbVars(void* pThisGlbBuffer);
void OFS_ZeroThisOffsetErrLSB(void* pThisGlbBuffer, int iFreqID, int iLen);

// Status words: puiSuccFlag / puiAbnormalFlag may be null (the bit is dropped then).
void OFS_CheckInParas(const OFS_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void OFS_InitEachFrame(const int32_t* piImage, const OFS_INPARAS* pstInParas, OFS_DINFO* pstDebugInfo,
                       uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// Once step of the frequency's calibration slot: zeroes its table and reports the loader's bits.
void OFS_InitOnce(const OFS_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
// Builds the slot's table unless it is built and the work status did not change.
void OFS_PreCalculate(const OFS_INPARAS* pstInParas, uint32_t* puiSuccFlag);
// The table build: per calibration column the offset of its block plus the global offset, per
// output column that column (or, in pixel mode 4, the mean of the mapped columns), in distance
// steps rounded by trunc(x + 0.5). A block count of 0 or above the calibration width, or a
// calibration width above 640, builds nothing (INCALIPARA); columns past the last whole block
// take the last block's offset.
BBOOL OFS_CalcOffsetErr(const OFS_INPARAS* pstInParas, uint32_t* puiSuccFlag);
// Subtracts the slot's table from every row of a usWidth x usHeight depth image.
void OFS_Correct(int32_t* piImage, const OFS_INPARAS* pstInParas, OFS_DINFO* pstDebugInfo);
// Checks, once step, table build and correction; the status word.
uint32_t OFS_CorrectGlobalOffset(int32_t* piImage, const OFS_INPARAS* pstInParas, OFS_DINFO* pstDebugInfo);

}  // namespace NAMESPACE_CORR
