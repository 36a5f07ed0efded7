// Global and block offset: per work-frequency slot, a global offset and offsets of equal-width
// column blocks, measured at calibration. This header holds the module's records and their
// allocation; the offset tables' build joins it with the module's correction steps.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "qo_correction.h"
#include "corrections/module_shape.h"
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

// Block, variables and, for iFreqsNum clamped to 1..4, one 640-entry offset table per slot.
// Null when the variables or every table failed.
CorrectOffset_Global_Buffer_Pointer* OFS_AllocateFixGlbBuffers(int iFreqsNum);
// Record of slot iFreqID (0..3, else 0 is returned); failure: CALIPARA_POINTER in that slot.
BBOOL OFS_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID);
void OFS_ReleaseGlbBuffers(void** ppGlbBuffer);

}  // namespace NAMESPACE_CORR
