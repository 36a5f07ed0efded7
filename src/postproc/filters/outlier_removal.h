// Outlier and fly-pixel removal: marks pixels whose depth stands apart from most of their
// window (flag bit 6), sorts them by how densely they cluster (bit 3 isolated, bit 4 middling,
// bit 6 dense), and replaces the depth of isolated ones by the median of their sound neighbours.
// Bits 3 and 4 carry these meanings only on this side of the library; every step keeps bits 0,
// 1, 2, 5 and 7 (mask 0xA7).
#pragma once

#include <cstdint>

#include "dynamic_buffers.h"
#include "module_blocks.h"
#include "qo_postproc.h"
#include "qo_types.h"

// Per-level thresholds, indexed by min(max(level, 1), 5) - 1.
typedef struct RDO_Global_Variables {
    uint8_t usThFPDepthBoxRadius[5];      // window radius r
    uint16_t usThDepthBoxRadiusMaxMM[5];
    uint16_t usThDepthBoxRadiusMinMM[5];
    float fThFPFindDensityMax[5];
    float fThFPClassHignThresh[5];
    float fThFPClassLowThresh[5];
} RDO_Global_Variables, RDO_GLBVAR;

// Window capacity of the dynamic buffers (the tables may grow to a 21 x 21 window).
inline constexpr int kRdoNearWinEntries = 441;
inline constexpr std::size_t kRdoRowCacheBytes = 161;
inline constexpr int kRdoNearDataPerThread = 1764;

typedef struct RDO_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    RDO_GLBVAR* pstGlbVars;
    int32_t* piNearWinCoorShift;  // kRdoNearWinEntries window offsets
    FLAG_PIXEL** pucRowCache;     // snapshot rows of the dilation window (kRdoRowCacheBytes)
    uint16_t* pusEachColSum;      // running column sums, 2 x width + 20 entries
    uint16_t* pusNearData;        // repair scratch, kRdoNearDataPerThread entries per slice
    // What the dynamic buffers were sized for, so a call never writes past them.
    int iColSumEntries;
    int iNearDataSlices;
} RDO_Gloabl_Buffer_Pointer, RDO_GLB_BUFFERS;

typedef struct RDOInputParas {
    void* pThisGlbBuffer;                                // this module's block
    NAMESPACE_PP::GLB_DYN_BUFFERS* pGlbDynBuffers;       // shared planes (expanded copies)
    BBOOL bEnableDeFlyPixelStyle;                        // 0: edge re-confirmation runs
} RDOInputParas, RDO_INPARAS;

typedef struct RepairDepthOutliersOutputParas {
    BBOOL bRepairDepthOutlierSucc;  // never set: stays 0
    float fCostTimeMS_ExpandImage;
    float fCostTimeMS_FindOutliers;
    float fCostTimeMS_FileterOutliers;
    float fCostTimeMS_RepairOutliers;
    float fCostTimeMS_UpdataOutFlag;
} RepairDepthOutliersOutputParas, RDO_OUTPARAS;

typedef struct RepairDepthOutliers_Control_Parameters {
    uint16_t usThDepthBoxRadiusMaxMM;
    uint16_t usThDepthBoxRadiusMinMM;
    uint16_t usThFPDepthBoxRadius;
    float fThFPFindDensityMax;
    float fThFPClassHignThresh;
    float fThFPClassLowThresh;
} RepairDepthOutliers_Control_Parameters, RDO_CTRLPARA;

// Thresholds of one level and unit of depth, derived once per call.
struct RDO_LevelThresholds {
    int r;                  // window radius
    int w, n;               // window side and length
    uint16_t usMaxLSB;      // usThDepthBoxRadiusMaxMM in depth counts
    uint16_t usMinLSB;      // usThDepthBoxRadiusMinMM in depth counts
    int s3DBoxCntTsh;       // fly when at least this many window depths stand apart
    int iNearFlyPixNumTsh;  // weighted sums above this: dense cluster (bit 6)
    int iNearSingleFPNumTsh;  // at most this: isolated (bit 3); between: bit 4
};

// Working geometry of one call: the images the steps read (the frame itself, or copies with a
// border of r replicated pixels), their width and height, the region in working coordinates and
// the shift mapping a working index i to the raw index iWidth * row + col - shift.
struct RDO_WorkGeometry {
    const uint16_t* pusDepthUsed;
    FLAG_PIXEL* pstFlagSnapshot;  // flags in working geometry, refreshed before each step
    int iWidthUsed, iHeightUsed;
    RECT16S rsROIUsed;
    int iRawImgCoorShiftInUsed;
    int iRawWidth;
};

// Which form handles the runs of 8 pixels of the fly search; both follow the same run rule.
enum RDO_RunKernel : int { RDO_RUNS_VECTOR, RDO_RUNS_SCALAR };

void RDO_SetDefaultCtrlParas(RDO_CTRLPARA* pstCtrlParas);

// Life cycle (see the handle's module table). The fixed block comes with its variables or not
// at all.
void* RDO_AllocateFixGlbBuffers();
void RDO_InitGlbVars(void* pThisGlbBuffer);
// Obtains the four buffers zeroed; false when one could not be had (it stays null, the others
// stay counted).
bool RDO_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iWidth, int iHeight);
void RDO_ReleaseDynBuffers(void** ppThisGlbBuffer);
void RDO_ReleaseGlbBuffers(void** ppThisGlbBuffer);

// Thresholds of `eLevel` for the unit of depth (a unit below 1e-6 in magnitude counts as
// 0.05 mm). Millimetre limits beyond the 16-bit range of counts saturate. False without
// variables.
bool RDO_CalcLevelThresholds(const RDO_GLBVAR* pstGlbVars, PP_DENOISE_LEVEL eLevel,
                             float fUnitOfDepthMM, RDO_LevelThresholds* pstThresholds);

// Entry point: rewrites depth and flags in place inside the region (inclusive, clamped into the
// image, corners in either order). Failures show in the run log only. eRDOLvlLastFrm is unused.
void RDO_RemoveDepthOutliers(uint16_t* pusDepth, FLAG_PIXEL* pstFlag, RDO_INPARAS* pstInParas,
                             int iWidth, int iHeight, RECT16S rsROIRect, float fUnitOfDepthMM,
                             PP_DENOISE_LEVEL eRDOLvl, PP_DENOISE_LEVEL eRDOLvlLastFrm,
                             unsigned char bEnableCalcCostTime, RDO_OUTPARAS* pstOutParas,
                             unsigned char ucEnableLogFile);
// The same with an explicit team size and run kernel, so tests can show that neither changes
// a result.
void RDO_RemoveDepthOutliers(uint16_t* pusDepth, FLAG_PIXEL* pstFlag, RDO_INPARAS* pstInParas,
                             int iWidth, int iHeight, RECT16S rsROIRect, float fUnitOfDepthMM,
                             PP_DENOISE_LEVEL eRDOLvl, PP_DENOISE_LEVEL eRDOLvlLastFrm,
                             unsigned char bEnableCalcCostTime, RDO_OUTPARAS* pstOutParas,
                             unsigned char ucEnableLogFile, int iTeamSize, RDO_RunKernel eRuns);

// The steps. Each reads the working geometry and writes raw flags (and, for the repair, raw
// depth) of the region's pixels only; the window offsets are those of the (2 r + 1) x (2 r + 1)
// square of th.r in the working width, which the fly search and the re-confirmation also read as
// rows of that square.
void RDO_FindDepthFlyPixer(FLAG_PIXEL* pstFlag, const RDO_WorkGeometry& geo,
                           const RDO_LevelThresholds& th, const int32_t* piWinOffsets,
                           int iTeamSize, RDO_RunKernel eRuns);
void RDO_ReConfirmOutliersForEdge(FLAG_PIXEL* pstFlag, const RDO_WorkGeometry& geo,
                                  const RDO_LevelThresholds& th, const int32_t* piWinOffsets,
                                  int iTeamSize);
void RDO_FlagDilate(FLAG_PIXEL* pstFlag, const RDO_WorkGeometry& geo,
                    const RDO_LevelThresholds& th, FLAG_PIXEL** pucRowCache,
                    uint16_t* pusEachColSum);
void RDO_RepairDepthOutliers(uint16_t* pusDepth, const RDO_WorkGeometry& geo,
                             const RDO_LevelThresholds& th, const int32_t* piWinOffsets,
                             uint16_t* pusNearData, int iNearDataSlices, int iTeamSize);

namespace NAMESPACE_PP {
extern const Module_Operations kOutlierRemovalModule;
}  // namespace NAMESPACE_PP
