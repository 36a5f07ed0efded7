// Temporal filters of the post-processing library: the recursive blend (FIR_) and the median over
// cached frames (MF_). Both filter a 16-bit image in place and keep separate state for the three
// image kinds (0 depth, 1 amplitude, 2 gray); the denoise dispatch picks one, chooses the level
// and clears a kind's bHasInitOnce to restart it.
//
// Per-level tables have 15 entries, index (level - 1) x 3 + kind; levels above 5 count as 5.
// Ownership: each block owns its variables and per-image buffers; the filters borrow the
// handle's shared planes (pusExpandImgTemp) through the input record for the call only.
#pragma once

#include <cstdint>

#include "dynamic_buffers.h"
#include "module_blocks.h"
#include "local_base.h"
#include "qo_namespaces.h"
#include "qo_types.h"

inline constexpr int kDenoiseKinds = 3;   // depth, amplitude, gray
inline constexpr int kDenoiseLevels = 5;  // per-level tables: kDenoiseLevels x kDenoiseKinds
inline constexpr int kDenoiseTableLen = kDenoiseLevels * kDenoiseKinds;
inline constexpr int kFirWeightTableLen = 3000;  // entries reserved per image kind
inline constexpr int kMfCacheSlots = 10;         // cached frames per image kind

// Slot of a level (1 and above; above 5 counts as 5) in the per-level tables of 5.
constexpr int DEN_LevelSlot(int iLevel) {
    return (iLevel > kDenoiseLevels ? kDenoiseLevels : iLevel) - 1;
}
// Index of a level and kind into the tables of 15.
constexpr int DEN_LevelIndex(int iLevel, int iImgIndex) {
    return DEN_LevelSlot(iLevel) * kDenoiseKinds + iImgIndex;
}

// ---------------------------------------------------------------------------------------------
// Recursive blend

typedef struct FIR_Global_Variables {
    BBOOL bHasInitOnce[kDenoiseKinds];            // the kind's history holds a frame
    BBOOL bHasCreateIntensityGWT[kDenoiseKinds];  // the kind's weight table is built
    uint8_t ucFIRWeightMethod;                    // 1; read by no filter
    BBOOL bEnableFIRDistWeight;                   // 1; read by no filter
    float fFIRWeightHistory;                      // largest history weight, 0.5
    BBOOL bEnableFIRMotionWeight;                 // simple blend only
    uint16_t usFIRThMotionMin[kDenoiseKinds];     // simple blend only
    uint16_t usSigmaIntensity[kDenoiseTableLen];
    uint16_t usIntensityGWTLen[kDenoiseTableLen];
    uint8_t ucGaussWeightPowerOrder[kDenoiseTableLen];
    // What each kind's current table was built with.
    uint16_t usSigmaIntensity_PreFrm[kDenoiseKinds];
    uint16_t usIntensityGWTLen_PreFrm[kDenoiseKinds];
    uint8_t ucGaussWeightPowerOrder_PreFrm[kDenoiseKinds];
} FIR_Global_Variables, FIR_GLBVAR;

typedef struct FIR_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    FIR_GLBVAR* pstGlbVars;
    uint16_t* pusHistoryImage;  // kDenoiseKinds images of width x height, in kind order
    uint16_t* pusDiffImgSub;    // width x height
    uint16_t* pusIntensityGWT;  // kDenoiseKinds tables of kFirWeightTableLen, in kind order
    uint16_t** pusRowCache;     // three row pointers of the 3 x 3 mean
    uint32_t* puiEachColSum;    // width + 2 column sums of the 3 x 3 mean
    int iDynPixels;             // width x height the per-image buffers were made for
} FIR_Gloabl_Buffer_Pointer, FIR_GLB_BUFFERS;

typedef struct FIRInputParas {
    void* pThisGlbBuffer;  // FIR_GLB_BUFFERS
    void* pGlbDynBuffers;  // NAMESPACE_PP::GLB_DYN_BUFFERS
} FIRInputParas, FIR_INPARAS;

void* FIR_AllocateFixGlbBuffers();
void FIR_InitGlbVars(void* pThisGlbBuffer);
bool FIR_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iWidth, int iHeight,
                               NAMESPACE_PP::GLB_DYN_BUFFERS* pShared = nullptr);
void FIR_ClearInitFlags(void* pThisGlbBuffer);
void FIR_ReleaseDynBuffers(void** ppThisGlbBuffer);
void FIR_ReleaseGlbBuffers(void** ppThisGlbBuffer);
extern const NAMESPACE_PP::Module_Operations kFirModule;

// Entry d = min(trunc(((2e / (e + 1))^order) x zoom + 0.5), trunc(zoom x fFIRWeightHistory)) with
// e = exp(-d^2 / (2 sigma^2 + 1e-6)); d from 0 to iTableLen - 1.
void FIR_CalcGaussianWeightTable(void* pcThisGlbBuffer, uint16_t* pusWeightTable, int iTableLen,
                                 int iGaussStd, int iWeightIntZoom, int iWeightPowerOrder);
// Rebuilds the kind's table only when never built or built with other parameters.
void FIR_UpdateGaussianWeightTable(void* pThisGlbBuffer, uint16_t* pusWeightTable,
                                   uint16_t usTableLen, int iGaussStd, int iWeightIntZoom,
                                   int iWeightPowerOrder, int iImgIndex);
// Starts the kind's history with this image when it holds none.
void FIR_InitOnce(void* pThisGlbBuffer, const uint16_t* pusImage, int iLen, int iImgIndex);

// Blends every region pixel with the kind's history by a weight that falls as the 3 x 3 mean of
// |current - history| grows; then the whole result becomes the history. iSkipValueMin >= 0
// filters only pixels below it. A missing input or buffer, a level below 1, a kind above 2 or a
// region smaller than 3 x 3 changes nothing (history included).
void FIR_ImageFiniteImpulseReponseFilter_Gauss(uint16_t* pusImage, FIR_INPARAS* pstInParas,
                                               int iWidth, int iHeight, RECT16S rsROIRect,
                                               int iImgIndex, int iDenoiseLevel,
                                               int iSkipValueMin);
// The simple blend with a linear motion weight, for the amplitude dispatch.
void FIR_ImageFiniteImpulseReponseFilter_Simple(uint16_t* pusImage, FIR_INPARAS* pstInParas,
                                                int iWidth, int iHeight, RECT16S rsROIRect,
                                                int iImgIndex, int iDenoiseLevel);

// ---------------------------------------------------------------------------------------------
// Median over cached frames

typedef enum MF_SUCCESS_FLAG {
    MF_SUCCESS = 0,
    MF_FAIL_INVALID_INIMG = 1,
    MF_FAIL_INVALID_INPARA = 2,
    MF_FAIL_INVALID_SET_CACHE_FRMS = 4,
    MF_FAIL_INVALID_GLBVARS_POINTER = 8,
    MF_FAIL_INVALID_CACHE_IMGAE_POINTER = 16,
    MF_FAIL_NOT_ENOUGH_CACHE_FRMS = 32
} MF_SUCCESS_FLAG;

typedef struct MF_Global_Variables {
    BBOOL bHasInitOnce[kDenoiseKinds];  // the kind's cache is initialised
    uint16_t usMFThMotionMin[kDenoiseTableLen];
    uint8_t ucSetCacheImgFrms[kDenoiseTableLen];
    uint8_t ucCurrCacheFrmIndex[kDenoiseKinds];  // slot the kind's next frame goes to
    int32_t iHasCachedFrms[kDenoiseKinds];       // frames cached since the last initialisation
} MF_Global_Variables, MF_GLBVAR;

// Median scratch per thread: 8 lanes of up to kMfCacheSlots values (160 bytes).
inline constexpr int kMfNearDataPerThread = 8 * kMfCacheSlots;

typedef struct MF_Gloabl_Buffer_Pointer {
    uint32_t uiFixBufferBytes;
    uint32_t uiDynBufferBytes;
    MF_GLBVAR* pstGlbVars;
    uint16_t* pusCacheImage;  // slot s of kind i at (i x kMfCacheSlots + s) x width x height
    uint16_t* pusMedianImage;
    uint16_t** pusCacheImageAddress;  // kMfCacheSlots slot addresses in use
    uint16_t* pusNearData;            // kMfNearDataPerThread per thread of iNearDataThreads
    uint16_t* pusDiffImgSub;
    uint16_t** pusRowCache;
    uint32_t* puiEachColSum;
    int iDynPixels;        // width x height the per-image buffers were made for
    int iNearDataThreads;  // threads pusNearData has room for
} MF_Gloabl_Buffer_Pointer, MF_GLB_BUFFERS;

typedef struct MFInputParas {
    void* pThisGlbBuffer;  // MF_GLB_BUFFERS
    void* pGlbDynBuffers;  // NAMESPACE_PP::GLB_DYN_BUFFERS
    float fUnitOfDepthMM;
} MFInputParas, MF_INPARAS;

void* MF_AllocateFixGlbBuffers();
void MF_InitGlbVars(void* pThisGlbBuffer);
bool MF_AllocateDynGlbBuffers(void* pThisGlbBuffer, int iWidth, int iHeight,
                              NAMESPACE_PP::GLB_DYN_BUFFERS* pShared = nullptr);
void MF_ClearInitFlags(void* pThisGlbBuffer);
void MF_ReleaseDynBuffers(void** ppThisGlbBuffer);
void MF_ReleaseGlbBuffers(void** ppThisGlbBuffer);
extern const NAMESPACE_PP::Module_Operations kMfModule;

// Zeroes the kind's first ucSetCacheFrms slots and restarts its ring, when not initialised.
void MF_InitOnce(void* pThisGlbBuffer, int iLen, int iImgIndex, uint8_t ucSetCacheFrms);

// Caches the image in the kind's ring and writes the median of the cached frames into
// pusMedianImage over the region (grown by one pixel inside the image, the part the 3 x 3 mean of
// the differences reads). With fewer than two frames cached it ORs MF_FAIL_INVALID_SET_CACHE_FRMS
// into *puiSuccFlag and computes nothing.
//
// Which frames: n = min(frames cached, ucSetCacheFrms) slots 0 .. n - 1; with n = 10, the nine
// newest (every slot but the one the next frame overwrites). The kernels keep their quirks: for
// n = 2 and 4 pixels in runs of 8 get the lower, the rest of the row the upper middle value; for
// n = 6 and 8 slot 0 takes no part.
void MF_TemporalFilterByMedian(const uint16_t* pusImage, uint16_t* pusMedianImage,
                               MF_INPARAS* pstInParas, int iWidth, int iHeight,
                               RECT16S rsROIRect, int iImgIndex, uint8_t ucSetCacheFrms,
                               unsigned int* puiSuccFlag);

// Replaces every region pixel whose 3 x 3 mean difference to the median is not 0 and at most the
// level's threshold (depth: millimetres over fUnitOfDepthMM, held to 65535) by the median. The
// cache keeps unfiltered frames. Same no-op rules as the blend; a kind above 2 counts as 0.
void MF_ImageMedianFilter(uint16_t* pusImage, MF_INPARAS* pstInParas, int iWidth, int iHeight,
                          RECT16S rsROIRect, int iImgIndex, int iDenoiseLevel, int iSkipValueMin);

// The level's motion threshold for a kind, in image counts (depth converted by the unit).
int MF_MotionThreshold(const MF_GLBVAR& vars, int iLevel, int iImgIndex, float fUnitOfDepthMM);

namespace den_detail {

// X_AllocateFixGlbBuffers of the filter modules: the zeroed block with its zeroed variables, or
// null. A block without variables could never run its filter, so it counts as not obtained and
// the init reports the failure instead of switching the filter off unnoticed.
template <class Block, class Vars>
void* AllocateBlock() {
    return NAMESPACE_PP::PP_NewModuleBlock<Block, Vars>();
}

// One per-image buffer into an empty pointer, zeroed and counted into the block; ok becomes
// false when it cannot be had.
template <class Block, class T>
void Obtain(Block* b, T*& p, std::size_t bytes, bool& ok) {
    if (p != nullptr) return;
    p = static_cast<T*>(NAMESPACE_PP::PP_Calloc(bytes));
    if (p == nullptr) {
        ok = false;
        return;
    }
    b->uiDynBufferBytes += static_cast<uint32_t>(bytes);
}

// X_ReleaseGlbBuffers: per-image buffers, variables and block; the caller's pointer nulled.
template <class Block>
void ReleaseBlock(void** pp, void (*releaseDyn)(void**)) {
    if (pp == nullptr || *pp == nullptr) return;
    releaseDyn(pp);
    auto* b = static_cast<Block*>(*pp);
    NAMESPACE_PP::PP_Free(b->pstGlbVars);
    NAMESPACE_PP::PP_Free(b);
    *pp = nullptr;
}

}  // namespace den_detail

namespace NAMESPACE_PP {
// Team of the temporal and spatial denoise loops: qo::TeamSize(), or the team a test asked for
// on this thread (iTeam >= 1; 0 goes back to the default). Results never depend on it.
int DEN_TeamSize() noexcept;
void DEN_SetTeamSizeForThisThread(int iTeam) noexcept;
// True while this thread asked the pixel loops to run one pixel at a time throughout, so tests
// and benchmarks can hold the vector runs against their one-lane twins. Kernels read it once
// before their parallel region.
bool DEN_OneLane() noexcept;
void DEN_SetOneLaneForThisThread(bool bOneLane) noexcept;
}  // namespace NAMESPACE_PP
