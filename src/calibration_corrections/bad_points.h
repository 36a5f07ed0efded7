// Bad-point correction. The calibration lists defective pixels, rows and columns in calibration
// coordinates, each tagged with a class c (1: bad in depth and amplitude images, 2: bad in gray and
// background images, 3: bad in both). For the working geometry the module turns them into a
// per-pixel class image and repairs every flagged pixel of a 16-bit image with the upper median of
// its good neighbours (3x3 window, then the 5x5 ring, then the 7x7 ring).
//
// Follows the module shape of module_shape.h; the success word is BP_SUCCESS_FLAG.
#pragma once

#include <cstdint>

#include "base/allocator.h"
#include "base/sensor_geometry.h"
#include "calibration_corrections/module_shape.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

// A pixel position as stored in the calibration point list.
typedef struct Coordinate2D_Short16 {
    int16_t sX;
    int16_t sY;
} Coordinate2D_Short16;

enum BP_SUCCESS_FLAG : uint32_t {
    BP_SUCCESS = 0,
    BP_FAIL_INVALID_INIMG = kModuleInvalidInImg,
    BP_FAIL_INVALID_INPARA = kModuleInvalidInPara,
    BP_FAIL_INVALID_GLB_BUFFER = kModuleInvalidGlbBuffer,
    BP_FAIL_INVALID_GLB_VARS_POINTER = kModuleInvalidGlbVarsPointer,
    BP_FAIL_INVALID_INSIZE = kModuleInvalidInSize,
    BP_FAIL_INVALID_INPARA_IMAGETYPE = 32,
    BP_FAIL_INVALID_INPARA_SENSOR_STATUS = 64,
    BP_FAIL_INVALID_CALIPARA_POINTER = 128,
    BP_FAIL_INVALID_INCALIPARA = 256,
    BP_FAIL_INVALID_CALI_MODID = 512,
    BP_FAIL_INVALID_CALI_FIRSTBYTEID = 1024,
    BP_FAIL_INVALID_CALI_VALIDFLAG = 2048,
    BP_FAIL_INVALID_CALI_BUFFER = 4096,
    BP_FAIL_INVALID_BPFLAG = 8192,
    BP_FAIL_INVALID_CALI_CORR_PIXEL_MODE = 16384,
};

// Calibration record. As loaded, a point is {column, c * 1000 + row}, a row entry c * 1000 + row,
// a column entry c * 1000 + column, all in calibration coordinates; slots beyond the counts hold -1.
// The loaded lists never change after loading. The working lists (same capacity) hold the entries
// kept for the current working geometry as plain output coordinates without the class; every
// rebuild starts again from the loaded lists.
typedef struct BPCaliParas_V3 {
    GLB_CALI_SENSOR_STATUS* pstCaliSensorStatus;  // the handle's calibration geometry, not owned
    Coordinate2D_Short16* pcoor2sBPList;
    uint32_t uiValidBPCnt;
    int16_t* psBPRowsList;
    uint32_t uiValidBPRowsCnt;
    int16_t* psBPColsList;
    uint32_t uiValidBPColsCnt;
    // Capacity of every list above and below; counts beyond it are treated as this many.
    uint32_t uiListLen;
    Coordinate2D_Short16* pcoor2sWorkBPList;
    uint32_t uiWorkBPCnt;
    int16_t* psWorkBPRowsList;
    uint32_t uiWorkBPRowsCnt;
    int16_t* psWorkBPColsList;
    uint32_t uiWorkBPColsCnt;
} BPCaliParas_V3;

typedef struct CorrectBP_Global_Variables {
    BBOOL bEnableInitOnce;
    BBOOL bEnableCorrect;
    uint8_t ucBPCorrectMethod;    // 0 neighbour median; 1 inpainting (leaves the image as it is)
    BBOOL bEnableDetectBPAuto;    // not consulted
    uint8_t ucCorrectNearRadius;  // 1
    BBOOL bHasThisFrmInitOnce;    // the once step ran in this frame (cleared by the framework)
    BBOOL bHasThisFlagCreated;    // the class image is valid
    BBOOL bCaliParaLoadSucc;
    uint32_t uiCaliParaLoadSuccFlag;
    CALI_CORR_PIXEL_MODE eCaliCorrPixelMode;
} CorrectBP_Global_Variables;

typedef struct CorrectBP_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    CorrectBP_Global_Variables* pstGlbVars;
    BPCaliParas_V3* pstCaliParas;
    uint8_t* pucBPFlag;  // class image, one byte per output pixel
    int iBPFlagLen;      // pixels allocated for pucBPFlag; a larger image is refused
} CorrectBP_Global_Buffer_Pointer;

typedef struct BPCorrectInputParas {
    void* pThisGlbBuffer;  // CorrectBP_Global_Buffer_Pointer
    uint16_t usWidth;
    uint16_t usHeight;
    int iImageType;  // class of the image to repair: 1 depth/amplitude, 2 gray/background, 3 any
    GLB_WORK_SENSOR_STATUS stSensorStatus;
    BBOOL bThisWorkStatusChanged;
    BBOOL bEnableCalcCostTime;
} BPCorrectInputParas, BP_INPARAS;

typedef struct BPDebugInfo {
    float fCostTimeMS_Total;
    float fCostTimeMS_InitEach;
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_PreCalculate;
    float fCostTimeMS_Correct;
    float fCostTimeMS_BPDetectAuto;  // no detection step exists: an empty span
} BPDebugInfo;

// Allocation and release. Blocks and records are zeroed; byte counts go to the block's counters.
CorrectBP_Global_Buffer_Pointer* BP_AllocateFixGlbBuffers();
void BP_InitGlbVars(CorrectBP_Global_Buffer_Pointer* pstGlbBuffer);
BBOOL BP_AllocateDynGlbBuffers_CaliParasPointer(CorrectBP_Global_Buffer_Pointer* pstGlbBuffer);
BBOOL BP_AllocateDynGlbBuffers_List(CorrectBP_Global_Buffer_Pointer* pstGlbBuffer, int iListLen);
void BP_AllocateDynGlbBuffers(CorrectBP_Global_Buffer_Pointer* pstGlbBuffer, int iImgLen);
// Frees everything the block owns and the block, and nulls *ppGlbBuffer (the handle's slot).
void BP_ReleaseGlbBuffers(void** ppGlbBuffer);

void BP_ZeroCoor2sBadPointList(Coordinate2D_Short16* pcoor2sList, int iCount);  // fills -1
void BP_ZeroBPRowsList(int16_t* psList, int iCount);                            // fills -1
void BP_ZeroBPColsList(int16_t* psList, int iCount);                            // fills -1
void BP_ZeroBPFlagImg(uint8_t* pucFlag, int iCount);                            // fills 0

// Steps of the module entry.
void BP_CheckInParas(const BPCorrectInputParas* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void BP_InitEachFrame(const uint16_t* pusImage, const BPCorrectInputParas* pstInParas, BPDebugInfo* pstDebugInfo,
                      uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void BP_InitOnce(const BPCorrectInputParas* pstInParas, uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag);
void BP_PreCalculate(const BPCorrectInputParas* pstInParas, uint32_t* puiSuccFlag);
BBOOL BP_CreateBPFlagImg_V3(const BPCorrectInputParas* pstInParas, uint32_t* puiSuccFlag);

// Module entry: repairs pusImage (output width x height) in place; returns the success word.
uint32_t BP_CorrectBadPoints(uint16_t* pusImage, const BPCorrectInputParas* pstInParas, BPDebugInfo* pstDebugInfo);

// Repairs the listed points, then rows (left to right), then columns (top to bottom) whose class
// shares a bit with iImageType. Repairs are written at once, so later repairs see repaired values,
// but a neighbour counts as good only by the class image. Entries outside the image are skipped.
void BP_CorrectByNormal(uint16_t* pusImage, int iWidth, int iHeight, const Coordinate2D_Short16* pcoor2sBPList,
                        uint32_t uiValidBPCnt, const int16_t* psBPRowsList, uint32_t uiValidBPRowsCnt,
                        const int16_t* psBPColsList, uint32_t uiValidBPColsCnt, const uint8_t* pucBPFlag,
                        int iNearRadius, int iImageType, uint32_t* puiSuccFlag);

// Replaces pixel (iX, iY) by the upper median of the good pixels in its window of half-size
// iNearRadius, else of the ring one larger, else of the ring two larger, all clipped to rsROIRect
// (inclusive); keeps the pixel when none of them holds a good pixel.
void BP_CorrectByNeigbor(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect, int iX, int iY,
                         const uint8_t* pucBPFlag, int iNearRadius, int iImageType);

}  // namespace NAMESPACE_CORR
