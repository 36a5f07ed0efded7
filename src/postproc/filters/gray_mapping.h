// Gray mapping: a 16-bit gray image becomes an 8-bit one for display through a gamma curve over
// a fixed input range, then narrow gaps between over-exposed pixels of a row are filled white.
// Ownership: the block owns its variables and gamma table; the 8-bit work plane and the row
// list are the handle's shared planes when lent at allocation, else the block's own.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dynamic_buffers.h"
#include "module_blocks.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

inline constexpr int kGmGammaLutLen = 5000;
inline constexpr int kGmGrayIntZoom = 1024;   // table index of the top of the input range
inline constexpr int kGmGammaIntZoom = 4096;  // table value of the top of the input range
inline constexpr int kGmMaxGapPixels = 20;    // longer gaps between bright pixels stay

typedef struct GrayMapping_Global_Variables {
    BBOOL bEnableInitOnce;     // 1: build the gamma table at the next run
    BBOOL bHasCreateGammaLUT;
    uint16_t usMinRange;        // gray at or below maps to 0
    uint16_t usMaxRange;        // gray at or above maps to 255
    uint16_t usMinLabelThresh;  // 8-bit values below are dark
    uint16_t usMaxLabelThresh;  // 8-bit values above are over-exposed
    float fGamma;
    float fGamma_PreFrm;  // gamma the table was built with
    BBOOL bEnableGrayMapping;
    BBOOL bEnableGlassHoleFill;
} GrayMapping_Global_Variables, GM_GLBVAR;

typedef struct GrayMapping_Global_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    GM_GLBVAR* pstGlbVars;
    uint32_t* puiGammaLUT;                    // kGmGammaLutLen entries
    uint8_t* pucTempGrayImg;                  // 8-bit result, then the label image
    BBOOL bAllocate_TempGrayImg;              // 1: the block owns pucTempGrayImg
    uint16_t* pusRowOverExposureIndex;        // over-exposed columns of one row
    BBOOL bAllocate_RowOverExposureIndex;     // 1: the block owns the row list
    // What the two work buffers hold, so an image is never mapped past them.
    int iTempGrayPixels;
    int iRowIndexEntries;
} GrayMapping_Global_Buffer_Pointer, GM_GLB_BUFFERS;

typedef struct GrayMappingInputParas {
    void* pThisGlbBuffer;
    uint16_t* pusInGray;
    uint16_t usWidth, usHeight;  // the gray image's own size
    BBOOL bEnableCalcCostTime;
} GrayMappingInputParas, GM_INPARAS;

typedef struct GrayMappingOutput_Paras {
    uint8_t* pucOutGray;  // may be the input buffer: the result overwrites its front half
    float fCostTimeMS_InitOnce;
    float fCostTimeMS_InitEachFrame;  // not written
    float fCostTimeMS_GrayGammaTrans;
    float fCostTimeMS_OverExposureHoleFill;
} GrayMappingOutput_Paras, GM_OUTPARAS;

enum GM_SUCCESS_FLAG : unsigned int {
    GM_SUCCESS = 0,
    GM_FAIL_INVALID_INOUT_POINTER = 1,  // also a missing block, variables or too small buffers
    GM_FAIL_INVALID_GLB_VARS_POINTER = 2,
    GM_FAIL_NO_CREATE_GAMMA_LUT = 4,
    GM_FAIL_GRAY_GAMMA_TRANSFER = 8,
};

// Life cycle.
void* GM_AllocateFixGlbBuffers();
void GM_InitGlbVars(void* pThisGlbBuffer);
// Gamma table; the 8-bit plane and the row list are taken when lent (with their byte counts),
// else allocated for iWidth x iHeight. False when something could not be had.
bool GM_AllocateDynGlbBuffers(void* pGlbBuffer, int iWidth, int iHeight, uint8_t* pucTempGrayImg,
                              std::size_t uiTempGrayBytes, uint16_t* pusRowIndex,
                              std::size_t uiRowIndexBytes);
void GM_ReleaseGlbBuffers(void** pGlbBuffer);
extern const Module_Operations kGrayMappingModule;

// Entry point; returns GM_SUCCESS_FLAG bits. fpLog (may be null) receives the failure notes.
unsigned int GM_GrayMapping(GM_INPARAS* pstInParas, GM_OUTPARAS* pstOutParas, const char* pcLog);
// The same with an explicit team size for the gamma transfer.
unsigned int GM_GrayMapping(GM_INPARAS* pstInParas, GM_OUTPARAS* pstOutParas, const char* pcLog,
                            int iTeamSize);

// Steps, exposed for the tests.
// Builds the table when none exists or gamma moved by more than 1e-6.
void GM_UpdateGammaLUT(GM_GLBVAR* pstGlbVars, uint32_t* puiGammaLUT, float fGamma,
                       int iGrayIntZoom, int iGammaIntZoom);
// 8-bit value of one gray level under the variables' range and the table.
uint8_t GM_MapGray(uint16_t usGray, const GM_GLBVAR& v, const uint32_t* puiGammaLUT);
// Label 1 below the low threshold, 2 above the high one, else 0. False on a null buffer or a
// negative length.
bool GM_OverExposureAreaMarking(const uint8_t* pucGray, uint8_t* pucLabel, int iMinThresh,
                                int iMaxThresh, int iLen);
// Row by row: gaps of 1 .. 20 pixels between neighbouring over-exposed columns become 255 when
// they hold at most 2 pixels or a dark one. False on a null buffer.
bool GM_OverExposureAreaFill(uint8_t* pucGray, const uint8_t* pucLabel, uint16_t* pusRowIndex,
                             int iHeight, int iWidth);

}  // namespace NAMESPACE_PP
