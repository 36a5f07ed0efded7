/*
 * Repairs defective pixels of a 16-bit image from calibrated lists of bad points, rows and
 * columns. The owner allocates a block, sets its defaults, then adds the calibration record, its
 * lists and the class image; all state between calls lives in that block. For each image
 * BP_CorrectBadPoints checks the input, passes on the calibration load result, builds the class
 * image and working lists when they are missing or the geometry changed, and then replaces listed
 * pixels by a median of good neighbours. The steps OR their failure bits into one success word, so
 * a single call can report several faults.
 */
#include "bad_points.h"

#include <algorithm>
#include <vector>

#include "base/cost_time.h"
#include "imgproc/sort_kernels.h"

namespace NAMESPACE_CORR {
namespace {

// The cast is unchecked, so pThisGlbBuffer must point to a CorrectBP_Global_Buffer_Pointer. Null
// covers both a null parameter struct and an unset handle, so a caller that gets a block back may
// read p without another test.
CorrectBP_Global_Buffer_Pointer* BlockOf(const BPCorrectInputParas* p) {
    return p == nullptr ? nullptr : static_cast<CorrectBP_Global_Buffer_Pointer*>(p->pThisGlbBuffer);
}

// Allocations go through the handle's allocator, zeroed, so one failure can be injected anywhere.
template <class T>
T* AllocArray(int n, uint32_t& counter) {
    // A length below 1 gives null just as a failed allocation does, and the counter grows only
    // when memory was obtained. A caller to which an empty array is no failure must handle that
    // case itself.
    if (n < 1) return nullptr;
    T* p = static_cast<T*>(GLB_Calloc(static_cast<size_t>(n), sizeof(T)));
    if (p != nullptr) counter += static_cast<uint32_t>(sizeof(T) * static_cast<size_t>(n));
    return p;
}

// Leaves the counts and uiListLen as they are. A caller that keeps the record must reset them, or
// they would describe lists that are gone.
void FreeLists(BPCaliParas_V3& c) {
    GLB_FreeAndNull(c.pcoor2sBPList);
    GLB_FreeAndNull(c.psBPRowsList);
    GLB_FreeAndNull(c.psBPColsList);
    GLB_FreeAndNull(c.pcoor2sWorkBPList);
    GLB_FreeAndNull(c.psWorkBPRowsList);
    GLB_FreeAndNull(c.psWorkBPColsList);
}

// Most values one neighbour search can collect: the first window (2R+1)^2 or the largest ring
// 8(R+2), whichever is larger. A ring clipped to one line counts that line twice, which 8h covers.
int CollectCapacity(int iNearRadius) {
    const int r = std::max(iNearRadius, 0);
    // Radius 1 needs max(9, 24) = 24 values, where the ring decides; radius 3 needs max(49, 40) =
    // 49, where the window decides. RepairPixel does not check its writes against this size.
    return std::max((2 * r + 1) * (2 * r + 1), 8 * (r + 2));
}

// The neighbour search of BP_CorrectByNeigbor with caller-provided scratch of CollectCapacity.
void RepairPixel(uint16_t* img, int width, RECT16S roi, int x, int y, const uint8_t* flag, int radius, int type,
                 uint16_t* scratch) {
    // A neighbour is rejected only when its class shares a bit with type: class 2 is good for
    // image type 1, since 2 & 1 is 0, while class 3 is bad for types 1, 2 and 3.
    const auto good = [&](int xx, int yy) { return (flag[yy * width + xx] & type) == 0; };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Radius 1 gives half-sizes 1, 2 and 3. A later attempt runs only when the earlier ones
        // found no good pixel, so it needs to read just its outline.
        const int h = attempt + radius - 1;
        const int x0 = std::max(x - h, static_cast<int>(roi.sXL));
        const int x1 = std::min(x + h, static_cast<int>(roi.sXR));
        const int y0 = std::max(y - h, static_cast<int>(roi.sYT));
        const int y1 = std::min(y + h, static_cast<int>(roi.sYB));
        int n = 0;
        const auto take = [&](int xx, int yy) {
            if (good(xx, yy)) scratch[n++] = img[yy * width + xx];
        };
        if (attempt == 1) {
            for (int yy = y0; yy <= y1; ++yy)
                for (int xx = x0; xx <= x1; ++xx) take(xx, yy);
        } else {
            // Clipping can pull a side of the ring onto pixels that earlier attempts saw, but
            // those were all bad and add nothing. In an image of one row y0 equals y1 and each
            // value is taken twice, which keeps the median: a, b, c gives b at index 1, and a, a,
            // b, b, c, c gives b at index 3.
            for (int xx = x0; xx <= x1; ++xx) {
                take(xx, y0);
                take(xx, y1);
            }
            // Runs strictly between y0 and y1 because the loop above has already taken the
            // corners.
            for (int yy = y0 + 1; yy < y1; ++yy) {
                take(x0, yy);
                take(x1, yy);
            }
        }
        if (n > 0) {
            // Only index n >> 1 is read afterwards, so that element must be in its sorted place
            // while the rest may stay unordered. Of 4 values it is the third smallest, of 5 the
            // middle one.
            IP_BubbleSort_FindMin_Half(scratch, n);
            img[y * width + x] = scratch[n >> 1];
            return;
        }
    }
}

// Output coordinate of one calibration coordinate on one axis, or -1 when it has none.
struct AxisMap {
    bool viaSteps;  // pixel mode CALI_FULL_OFF_ONLY: go through region starts and steps
    int caliStep, caliStart, workStep, workStart;
    int operator()(int v) const {
        if (v < 0) return -1;  // no calibration coordinate is negative (a malformed entry)
        if (!viaSteps) return v;
        // Applies the calibration step and start, then undoes the working ones. With caliStep 1,
        // caliStart 0, workStep 2 and workStart 10, entry 14 gives 4 and output 2, while 15 gives
        // 5, which falls between two output pixels and yields -1. Entry 6 gives -4 and output -2;
        // the caller's range test drops such negative results.
        const int num = v * caliStep + caliStart - workStart;
        if (num % workStep != 0) return -1;
        return num / workStep;
    }
};

}  // namespace

// Returns the block with its variables or nothing at all. Zeroing leaves the calibration record
// and class image null, which the later allocators and the release rely on. The variables still
// need BP_InitGlbVars: with bEnableCorrect at 0 the module entry repairs nothing.
CorrectBP_Global_Buffer_Pointer* BP_AllocateFixGlbBuffers() {
    auto* block = static_cast<CorrectBP_Global_Buffer_Pointer*>(GLB_Calloc(1, sizeof(CorrectBP_Global_Buffer_Pointer)));
    if (block == nullptr) return nullptr;
    block->pstGlbVars = static_cast<CorrectBP_Global_Variables*>(GLB_Calloc(1, sizeof(CorrectBP_Global_Variables)));
    if (block->pstGlbVars == nullptr) {
        GLB_Free(block);
        return nullptr;
    }
    block->uiFixBufferBytes = sizeof(CorrectBP_Global_Buffer_Pointer) + sizeof(CorrectBP_Global_Variables);
    return block;
}

// Must run before the calibration is loaded, because it clears the load result and its failure
// bits. The pixel mode 0 set here lies outside the range 1 to 4 that BP_InitEachFrame accepts once
// a calibration has loaded, so loading has to set a real mode.
void BP_InitGlbVars(CorrectBP_Global_Buffer_Pointer* pstGlbBuffer) {
    if (pstGlbBuffer == nullptr || pstGlbBuffer->pstGlbVars == nullptr) return;
    CorrectBP_Global_Variables& v = *pstGlbBuffer->pstGlbVars;
    v.bEnableInitOnce = 1;
    v.bEnableCorrect = 1;
    v.ucBPCorrectMethod = 0;
    v.bEnableDetectBPAuto = 0;
    v.ucCorrectNearRadius = 1;
    v.bHasThisFrmInitOnce = 0;
    v.bHasThisFlagCreated = 0;
    v.bCaliParaLoadSucc = 0;
    v.uiCaliParaLoadSuccFlag = 0;
    v.eCaliCorrPixelMode = static_cast<CALI_CORR_PIXEL_MODE>(0);
}

BBOOL BP_AllocateDynGlbBuffers_CaliParasPointer(CorrectBP_Global_Buffer_Pointer* pstGlbBuffer) {
    if (pstGlbBuffer == nullptr) return 0;
    if (pstGlbBuffer->pstCaliParas != nullptr) return 1;  // already there: keep what the reader filled
    pstGlbBuffer->pstCaliParas = static_cast<BPCaliParas_V3*>(GLB_Calloc(1, sizeof(BPCaliParas_V3)));
    if (pstGlbBuffer->pstCaliParas == nullptr) {
        // The bits are kept in the variables because this function has no success word;
        // BP_InitOnce hands them to the caller of the module entry.
        if (pstGlbBuffer->pstGlbVars != nullptr)
            pstGlbBuffer->pstGlbVars->uiCaliParaLoadSuccFlag |=
                BP_FAIL_INVALID_CALI_BUFFER | BP_FAIL_INVALID_CALIPARA_POINTER;
        return 0;
    }
    pstGlbBuffer->uiDynBufferBytes += sizeof(BPCaliParas_V3);
    return 1;
}

// Needs the record from BP_AllocateDynGlbBuffers_CaliParasPointer first. Afterwards either all six
// lists exist with capacity iListLen, or none does and uiListLen is 0. A negative length gets null
// from AllocArray and takes the failure path.
BBOOL BP_AllocateDynGlbBuffers_List(CorrectBP_Global_Buffer_Pointer* pstGlbBuffer, int iListLen) {
    if (pstGlbBuffer == nullptr || pstGlbBuffer->pstCaliParas == nullptr) return 0;
    BPCaliParas_V3& c = *pstGlbBuffer->pstCaliParas;
    // A second allocation replaces the lists rather than leaking them; the block counts only
    // the lists it holds, so the old ones leave the count and new ones join it once all exist.
    constexpr uint32_t kBytesPerEntry = 2 * sizeof(Coordinate2D_Short16) + 4 * sizeof(int16_t);
    // One entry takes 2 * 4 + 4 * 2 = 16 bytes over the six lists, so replacing lists of 100
    // entries takes 1600 off the count. A list added to the record must be added to kBytesPerEntry
    // too, or this subtraction no longer matches what was counted.
    pstGlbBuffer->uiDynBufferBytes -= c.uiListLen * kBytesPerEntry;
    c.uiListLen = 0;
    uint32_t bytes = 0;
    FreeLists(c);
    c.uiValidBPCnt = c.uiValidBPRowsCnt = c.uiValidBPColsCnt = 0;
    c.uiWorkBPCnt = c.uiWorkBPRowsCnt = c.uiWorkBPColsCnt = 0;
    // A list of no entries is a whole list (a module without a bad pixel): nothing to allocate,
    // and nothing failed. The flag build and the repair find all counts 0 and do nothing.
    if (iListLen == 0) return 1;
    c.pcoor2sBPList = AllocArray<Coordinate2D_Short16>(iListLen, bytes);
    c.psBPRowsList = AllocArray<int16_t>(iListLen, bytes);
    c.psBPColsList = AllocArray<int16_t>(iListLen, bytes);
    c.pcoor2sWorkBPList = AllocArray<Coordinate2D_Short16>(iListLen, bytes);
    c.psWorkBPRowsList = AllocArray<int16_t>(iListLen, bytes);
    c.psWorkBPColsList = AllocArray<int16_t>(iListLen, bytes);
    const bool all = c.pcoor2sBPList && c.psBPRowsList && c.psBPColsList && c.pcoor2sWorkBPList &&
                     c.psWorkBPRowsList && c.psWorkBPColsList;
    if (!all) {
        // Also frees the lists that did succeed, and the local byte count is dropped, so the
        // block's counter never includes a partial set.
        FreeLists(c);
        c.uiListLen = 0;
        if (pstGlbBuffer->pstGlbVars != nullptr)
            pstGlbBuffer->pstGlbVars->uiCaliParaLoadSuccFlag |= BP_FAIL_INVALID_CALI_BUFFER;
        return 0;
    }
    c.uiListLen = static_cast<uint32_t>(iListLen);
    pstGlbBuffer->uiDynBufferBytes += bytes;
    // The allocator's zeros would read as coordinate 0, which is a real position, so unused slots
    // are set to -1.
    BP_ZeroCoor2sBadPointList(c.pcoor2sBPList, iListLen);
    BP_ZeroBPRowsList(c.psBPRowsList, iListLen);
    BP_ZeroBPColsList(c.psBPColsList, iListLen);
    BP_ZeroCoor2sBadPointList(c.pcoor2sWorkBPList, iListLen);
    BP_ZeroBPRowsList(c.psWorkBPRowsList, iListLen);
    BP_ZeroBPColsList(c.psWorkBPColsList, iListLen);
    return 1;
}

// Has no return value: a failed allocation or a length below 1 shows as iBPFlagLen 0, and
// BP_CreateBPFlagImg_V3 then reports BP_FAIL_INVALID_BPFLAG if the calibration lists any defect.
void BP_AllocateDynGlbBuffers(CorrectBP_Global_Buffer_Pointer* pstGlbBuffer, int iImgLen) {
    if (pstGlbBuffer == nullptr) return;
    // The class image it replaces leaves the byte count with it.
    pstGlbBuffer->uiDynBufferBytes -= static_cast<uint32_t>(pstGlbBuffer->iBPFlagLen);
    pstGlbBuffer->iBPFlagLen = 0;
    GLB_FreeAndNull(pstGlbBuffer->pucBPFlag);
    // The new image holds no classes yet, so the next BP_PreCalculate has to build it.
    if (pstGlbBuffer->pstGlbVars != nullptr) pstGlbBuffer->pstGlbVars->bHasThisFlagCreated = 0;
    pstGlbBuffer->pucBPFlag = AllocArray<uint8_t>(iImgLen, pstGlbBuffer->uiDynBufferBytes);
    pstGlbBuffer->iBPFlagLen = pstGlbBuffer->pucBPFlag != nullptr ? iImgLen : 0;
}

void BP_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* block = static_cast<CorrectBP_Global_Buffer_Pointer*>(*ppGlbBuffer);
    GLB_FreeAndNull(block->pstGlbVars);
    if (BPCaliParas_V3* c = block->pstCaliParas) {
        c->pstCaliSensorStatus = nullptr;  // the handle's, not ours
        // The list pointers live in the record, so the lists must be freed before it.
        FreeLists(*c);
        GLB_FreeAndNull(block->pstCaliParas);
    }
    GLB_FreeAndNull(block->pucBPFlag);
    GLB_Free(block);
    *ppGlbBuffer = nullptr;
}

// Despite the name it writes -1, the mark of an empty slot. Such an entry is dropped wherever
// lists are read: -1 % 1000 stays -1, and negative coordinates fail the range tests.
void BP_ZeroCoor2sBadPointList(Coordinate2D_Short16* pcoor2sList, int iCount) {
    if (pcoor2sList == nullptr || iCount < 1) return;
    std::fill(pcoor2sList, pcoor2sList + iCount, Coordinate2D_Short16{-1, -1});
}

void BP_ZeroBPRowsList(int16_t* psList, int iCount) {
    if (psList == nullptr || iCount < 1) return;
    std::fill(psList, psList + iCount, static_cast<int16_t>(-1));
}

void BP_ZeroBPColsList(int16_t* psList, int iCount) { BP_ZeroBPRowsList(psList, iCount); }

void BP_ZeroBPFlagImg(uint8_t* pucFlag, int iCount) {
    if (pucFlag == nullptr || iCount < 1) return;
    std::fill(pucFlag, pucFlag + iCount, static_cast<uint8_t>(0));
}

void BP_CheckInParas(const BPCorrectInputParas* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    if (pstInParas == nullptr || puiSuccFlag == nullptr) return;
    if (BlockOf(pstInParas) == nullptr) *puiSuccFlag |= BP_FAIL_INVALID_GLB_BUFFER;
    if (!ModuleSizeValid(pstInParas->usWidth, pstInParas->usHeight)) *puiSuccFlag |= BP_FAIL_INVALID_INSIZE;
    // The type serves as a bit mask against the classes, and 1 to 3 are the masks made of the two
    // class bits. A type of 0 would match no class and make every pixel count as good.
    if (pstInParas->iImageType < 1 || pstInParas->iImageType > 3) *puiSuccFlag |= BP_FAIL_INVALID_INPARA_IMAGETYPE;
    if (!ModuleWorkSensorStatusValid(pstInParas->stSensorStatus))
        *puiSuccFlag |= BP_FAIL_INVALID_INPARA_SENSOR_STATUS;
}

void BP_InitEachFrame(const uint16_t* pusImage, const BPCorrectInputParas* pstInParas, BPDebugInfo* /*pstDebugInfo*/,
                      uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    if (puiSuccFlag == nullptr) return;
    // Does not return yet, so that faults in the parameters are reported in the same call.
    if (pusImage == nullptr) *puiSuccFlag |= BP_FAIL_INVALID_INIMG;
    if (pstInParas == nullptr) {
        *puiSuccFlag |= BP_FAIL_INVALID_INPARA;
        return;
    }
    BP_CheckInParas(pstInParas, puiSuccFlag, puiAbnormalFlag);
    const CorrectBP_Global_Buffer_Pointer* block = BlockOf(pstInParas);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        *puiSuccFlag |= BP_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    const CorrectBP_Global_Variables& v = *block->pstGlbVars;
    const auto mode = static_cast<uint32_t>(v.eCaliCorrPixelMode);
    // Before a calibration has loaded the mode is still the default 0. That state is left to
    // BP_InitOnce, which reports the load bits instead of a misleading mode error.
    if (v.bCaliParaLoadSucc == 1 && (mode < 1 || mode > 4)) *puiSuccFlag |= BP_FAIL_INVALID_CALI_CORR_PIXEL_MODE;
}

void BP_InitOnce(const BPCorrectInputParas* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    if (puiSuccFlag == nullptr) return;
    CorrectBP_Global_Buffer_Pointer* block = BlockOf(pstInParas);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        *puiSuccFlag |= BP_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    CorrectBP_Global_Variables& v = *block->pstGlbVars;
    // The first call passes on the load bits and disarms itself through bEnableInitOnce.
    // bHasThisFrmInitOnce stays set for BP_PreCalculate, which reads it later in the same frame,
    // so the two steps must keep this order.
    if (v.bEnableInitOnce && !v.bHasThisFrmInitOnce) {
        *puiSuccFlag |= v.uiCaliParaLoadSuccFlag;
        v.bEnableInitOnce = 0;
        v.bHasThisFrmInitOnce = 1;
    } else if (!v.bCaliParaLoadSucc) {
        // A module whose calibration did not load fails every call with the reader's bits.
        *puiSuccFlag |= v.uiCaliParaLoadSuccFlag;
    }
}

// Stores the build result in bHasThisFlagCreated. A failed build stores 0, so every following call
// tries again and reports its bits again until one succeeds.
void BP_PreCalculate(const BPCorrectInputParas* pstInParas, uint32_t* puiSuccFlag) {
    if (puiSuccFlag == nullptr) return;
    CorrectBP_Global_Buffer_Pointer* block = BlockOf(pstInParas);
    if (block == nullptr || block->pstGlbVars == nullptr) {
        *puiSuccFlag |= BP_FAIL_INVALID_GLB_VARS_POINTER;
        return;
    }
    CorrectBP_Global_Variables& v = *block->pstGlbVars;
    // A geometry change in the frame whose once step ran does not rebuild an existing image.
    if (!v.bHasThisFlagCreated || (pstInParas->bThisWorkStatusChanged == 1 && !v.bHasThisFrmInitOnce))
        v.bHasThisFlagCreated = BP_CreateBPFlagImg_V3(pstInParas, puiSuccFlag);
}

BBOOL BP_CreateBPFlagImg_V3(const BPCorrectInputParas* pstInParas, uint32_t* puiSuccFlag) {
    uint32_t ignored = 0;
    uint32_t& succ = puiSuccFlag != nullptr ? *puiSuccFlag : ignored;
    CorrectBP_Global_Buffer_Pointer* block = BlockOf(pstInParas);
    if (block == nullptr || block->pstCaliParas == nullptr) {
        succ |= BP_FAIL_INVALID_CALIPARA_POINTER;
        return 0;
    }
    BPCaliParas_V3& c = *block->pstCaliParas;
    // Counts beyond the allocated lists (a malformed calibration) are cut to the capacity.
    const uint32_t nPoints = c.pcoor2sBPList != nullptr ? std::min(c.uiValidBPCnt, c.uiListLen) : 0;
    const uint32_t nRows = c.psBPRowsList != nullptr ? std::min(c.uiValidBPRowsCnt, c.uiListLen) : 0;
    const uint32_t nCols = c.psBPColsList != nullptr ? std::min(c.uiValidBPColsCnt, c.uiListLen) : 0;
    // With nothing listed no class image is needed, so this succeeds even when pucBPFlag was never
    // allocated.
    if (nPoints == 0 && nRows == 0 && nCols == 0) return 1;
    const int width = pstInParas->usWidth;
    const int height = pstInParas->usHeight;
    // An image larger than the class image it was allocated for has no usable class image.
    // In 64 bits: two 16-bit sizes can multiply past int.
    if (block->pucBPFlag == nullptr || int64_t{width} * height > block->iBPFlagLen) {
        succ |= BP_FAIL_INVALID_BPFLAG;
        return 0;
    }
    const CALI_CORR_PIXEL_MODE mode =
        block->pstGlbVars != nullptr ? block->pstGlbVars->eCaliCorrPixelMode : static_cast<CALI_CORR_PIXEL_MODE>(0);
    const bool viaSteps = mode == CALI_FULL_OFF_ONLY;
    // The calibration geometry is read only in this mode. In the other modes list coordinates are
    // taken as output coordinates unchanged, without steps, starts or binning.
    if (viaSteps && c.pstCaliSensorStatus == nullptr) {
        succ |= BP_FAIL_INVALID_CALIPARA_POINTER;
        return 0;
    }
    const GLB_WORK_SENSOR_STATUS& work = pstInParas->stSensorStatus;
    // A step of 0 counts as 1. As a working step it would otherwise divide by zero in AxisMap, and
    // as a calibration step it would map every entry to the same place.
    const auto step = [](int s) { return s == 0 ? 1 : s; };
    AxisMap mapX{viaSteps, 1, 0, 1, 0};
    AxisMap mapY{viaSteps, 1, 0, 1, 0};
    if (viaSteps) {
        const GLB_CALI_SENSOR_STATUS& cali = *c.pstCaliSensorStatus;
        mapX = {true, step(cali.ucCaliPixelLowResoStepX), cali.usCaliPixelRoiStartX, step(work.ucPixelLowResoStepX),
                work.usPixelRoiStartX};
        mapY = {true, step(cali.ucCaliPixelLowResoStepY), cali.usCaliPixelRoiStartY, step(work.ucPixelLowResoStepY),
                work.usPixelRoiStartY};
    }
    const bool halveX = viaSteps && (work.ePixelBinningMode == CORR_PIXEL_BINNING_1x2 ||
                                     work.ePixelBinningMode == CORR_PIXEL_BINNING_2x2);
    // With a row step of 2 or more the division in AxisMap alone sets the output row, so binning
    // must not halve it again. The column rule above has no such condition.
    const bool halveY = viaSteps && step(work.ucPixelLowResoStepY) < 2 &&
                        (work.ePixelBinningMode == CORR_PIXEL_BINNING_2x1 ||
                         work.ePixelBinningMode == CORR_PIXEL_BINNING_2x2);
    const auto outX = [&](int v) {
        const int x = mapX(v);
        return (halveX && x >= 0) ? x >> 1 : x;
    };
    const auto outY = [&](int v) {
        const int y = mapY(v);
        // The start's parity pairs rows by their even sensor position: with start 11, y = 0 gives
        // 0, while y = 1 and y = 2 (rows 12 and 13) both give 1. Negative y must bypass this,
        // since (1 + -1) >> 1 would turn a dropped entry into row 0.
        return (halveY && y >= 0) ? ((work.usPixelRoiStartY & 1) + y) >> 1 : y;
    };

    uint8_t* flag = block->pucBPFlag;
    // The product fits an int here because the 64-bit test above has bounded it by iBPFlagLen.
    BP_ZeroBPFlagImg(flag, width * height);
    // Class codes and values of the signed 16-bit entries, by truncated division.
    const auto cls = [](int16_t e) { return static_cast<uint8_t>(e / 1000); };
    // Entry 2045 splits into class 2 and coordinate 45, so coordinates packed with a class reach
    // at most 999. The filler -1 gives class 0 and coordinate -1, which is then dropped.
    const auto val = [](int16_t e) { return e % 1000; };

    // Points first, then rows, then columns: a later write replaces an earlier one.
    c.uiWorkBPCnt = 0;
    for (uint32_t i = 0; i < nPoints; ++i) {
        const Coordinate2D_Short16 p = c.pcoor2sBPList[i];
        // Only sY carries the class, so sX is mapped without splitting.
        const int x = outX(p.sX);
        const int y = outY(val(p.sY));
        if (x < 0 || x >= width || y < 0 || y >= height) continue;
        flag[y * width + x] = cls(p.sY);
        // Each loaded entry adds at most one working entry and nPoints is capped at uiListLen, so
        // the write stays within the list. Binning can send two entries to one pixel; both are
        // kept, and the later one sets the class.
        c.pcoor2sWorkBPList[c.uiWorkBPCnt++] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
    }
    c.uiWorkBPRowsCnt = 0;
    for (uint32_t i = 0; i < nRows; ++i) {
        const int y = outY(val(c.psBPRowsList[i]));
        if (y < 0 || y >= height) continue;
        std::fill(flag + y * width, flag + (y + 1) * width, cls(c.psBPRowsList[i]));
        c.psWorkBPRowsList[c.uiWorkBPRowsCnt++] = static_cast<int16_t>(y);
    }
    c.uiWorkBPColsCnt = 0;
    for (uint32_t i = 0; i < nCols; ++i) {
        const int x = outX(val(c.psBPColsList[i]));
        if (x < 0 || x >= width) continue;
        for (int y = 0; y < height; ++y) flag[y * width + x] = cls(c.psBPColsList[i]);
        c.psWorkBPColsList[c.uiWorkBPColsCnt++] = static_cast<int16_t>(x);
    }
    // Clears what an earlier build with more kept entries left behind the new counts.
    BP_ZeroCoor2sBadPointList(c.pcoor2sWorkBPList + c.uiWorkBPCnt, static_cast<int>(c.uiListLen - c.uiWorkBPCnt));
    BP_ZeroBPRowsList(c.psWorkBPRowsList + c.uiWorkBPRowsCnt, static_cast<int>(c.uiListLen - c.uiWorkBPRowsCnt));
    BP_ZeroBPColsList(c.psWorkBPColsList + c.uiWorkBPColsCnt, static_cast<int>(c.uiListLen - c.uiWorkBPColsCnt));
    return 1;
}

void BP_CorrectByNeigbor(uint16_t* pusImage, int iWidth, int iHeight, RECT16S rsROIRect, int iX, int iY,
                         const uint8_t* pucBPFlag, int iNearRadius, int iImageType) {
    if (pusImage == nullptr || pucBPFlag == nullptr || iWidth < 1 || iHeight < 1) return;
    if (iX < 0 || iX >= iWidth || iY < 0 || iY >= iHeight || iNearRadius < 0) return;
    // The search rectangle must lie inside the image.
    rsROIRect.sXL = static_cast<int16_t>(std::max<int>(rsROIRect.sXL, 0));
    rsROIRect.sYT = static_cast<int16_t>(std::max<int>(rsROIRect.sYT, 0));
    rsROIRect.sXR = static_cast<int16_t>(std::min<int>(rsROIRect.sXR, iWidth - 1));
    rsROIRect.sYB = static_cast<int16_t>(std::min<int>(rsROIRect.sYB, iHeight - 1));
    // Allocates on each call. BP_CorrectByNormal shares one buffer over all its repairs instead,
    // which suits long lists better.
    std::vector<uint16_t> scratch(static_cast<size_t>(CollectCapacity(iNearRadius)));
    RepairPixel(pusImage, iWidth, rsROIRect, iX, iY, pucBPFlag, iNearRadius, iImageType, scratch.data());
}

void BP_CorrectByNormal(uint16_t* pusImage, int iWidth, int iHeight, const Coordinate2D_Short16* pcoor2sBPList,
                        uint32_t uiValidBPCnt, const int16_t* psBPRowsList, uint32_t uiValidBPRowsCnt,
                        const int16_t* psBPColsList, uint32_t uiValidBPColsCnt, const uint8_t* pucBPFlag,
                        int iNearRadius, int iImageType, uint32_t* /*puiSuccFlag*/) {
    if (pusImage == nullptr || pcoor2sBPList == nullptr || psBPRowsList == nullptr || psBPColsList == nullptr ||
        pucBPFlag == nullptr)
        return;
    if (uiValidBPCnt == 0 && uiValidBPRowsCnt == 0 && uiValidBPColsCnt == 0) return;
    // The corners of RECT16S and the list entries are signed 16-bit, so larger sizes could not be
    // addressed.
    if (iWidth < 1 || iHeight < 1 || iNearRadius < 0 || iWidth > 32767 || iHeight > 32767) return;
    const RECT16S roi{0, 0, static_cast<int16_t>(iWidth - 1), static_cast<int16_t>(iHeight - 1)};
    const int r = iNearRadius;
    // Holds CollectCapacity(1) = 24 values, so the default radius 1 needs no heap memory; a radius
    // of 2 already needs 32 and goes to the vector.
    uint16_t small[24];
    std::vector<uint16_t> large;
    uint16_t* scratch = small;
    if (CollectCapacity(r) > 24) {
        large.resize(static_cast<size_t>(CollectCapacity(r)));
        scratch = large.data();
    }
    const auto bad = [&](int x, int y) { return (pucBPFlag[y * iWidth + x] & iImageType) != 0; };
    for (uint32_t i = 0; i < uiValidBPCnt; ++i) {
        const int x = pcoor2sBPList[i].sX;
        const int y = pcoor2sBPList[i].sY;
        // The lists hold defects of every class, and the class image decides which concern this
        // image: a class 2 point is passed over when iImageType is 1.
        if (x < 0 || x >= iWidth || y < 0 || y >= iHeight || !bad(x, y)) continue;
        RepairPixel(pusImage, iWidth, roi, x, y, pucBPFlag, r, iImageType, scratch);
    }
    for (uint32_t i = 0; i < uiValidBPRowsCnt; ++i) {
        const int y = psBPRowsList[i];
        if (y < 0 || y >= iHeight || !bad(0, y)) continue;
        // Pixels of the same bad row are no sources for each other. Away from the border and other
        // defects, radius 1 finds 6 good values, 3 above and 3 below, and takes the fourth
        // smallest.
        for (int x = 0; x < iWidth; ++x) RepairPixel(pusImage, iWidth, roi, x, y, pucBPFlag, r, iImageType, scratch);
    }
    for (uint32_t i = 0; i < uiValidBPColsCnt; ++i) {
        const int x = psBPColsList[i];
        // Columns are written last into the class image, so the pixel at the top holds the
        // column's final class and one test speaks for the whole column.
        if (x < 0 || x >= iWidth || !bad(x, 0)) continue;
        for (int y = 0; y < iHeight; ++y) RepairPixel(pusImage, iWidth, roi, x, y, pucBPFlag, r, iImageType, scratch);
    }
}

uint32_t BP_CorrectBadPoints(uint16_t* pusImage, const BPCorrectInputParas* pstInParas, BPDebugInfo* pstDebugInfo) {
    if (pstInParas == nullptr) return BP_FAIL_INVALID_INPARA;
    BPDebugInfo ignored{};
    BPDebugInfo& info = pstDebugInfo != nullptr ? *pstDebugInfo : ignored;
    // Cleared first so that a call that returns early shows 0 for the steps it did not reach, not
    // times from an earlier image.
    info = BPDebugInfo{};
    const bool timed = pstInParas->bEnableCalcCostTime == 1;
    CostTimer total(timed), step(timed);
    uint32_t succ = 0;
    uint32_t abnormal = 0;

    BP_InitEachFrame(pusImage, pstInParas, pstDebugInfo, &succ, &abnormal);
    info.fCostTimeMS_InitEach = step.Lap();
    if (succ != 0) return succ;
    // No null test is needed: BP_InitEachFrame sets a failure bit when the block or its variables
    // are missing, and the return above has then been taken.
    CorrectBP_Global_Buffer_Pointer* block = BlockOf(pstInParas);
    const CorrectBP_Global_Variables* v = block->pstGlbVars;
    // Switched-off correction counts as success and leaves the image unchanged, but the input
    // checks above have still run.
    if (v == nullptr || v->bEnableCorrect == 0) return 0;

    BP_InitOnce(pstInParas, &succ, &abnormal);
    info.fCostTimeMS_InitOnce = step.Lap();
    // Failure bits from the calibration load end the call before any list is read.
    if (succ != 0) return succ;

    BP_PreCalculate(pstInParas, &succ);  // its bits stay but do not stop the repair
    info.fCostTimeMS_PreCalculate = step.Lap();

    const BPCaliParas_V3* c = block->pstCaliParas;
    // Tested again here because a failed build does not stop the call, and because BP_PreCalculate
    // may keep an existing class image without comparing sizes. BP_CorrectByNormal is not told the
    // length of the class image and could read past its end.
    const bool flagFits = int64_t{pstInParas->usWidth} * pstInParas->usHeight <= block->iBPFlagLen;
    if (c != nullptr && v->ucBPCorrectMethod != 1 && flagFits) {
        BP_CorrectByNormal(pusImage, pstInParas->usWidth, pstInParas->usHeight, c->pcoor2sWorkBPList, c->uiWorkBPCnt,
                           c->psWorkBPRowsList, c->uiWorkBPRowsCnt, c->psWorkBPColsList, c->uiWorkBPColsCnt,
                           block->pucBPFlag, v->ucCorrectNearRadius, pstInParas->iImageType, &succ);
    }
    info.fCostTimeMS_Correct = step.Lap();
    info.fCostTimeMS_BPDetectAuto = step.Lap();  // no detection step: an empty span
    info.fCostTimeMS_Total = total.Lap();
    return succ;
}

}  // namespace NAMESPACE_CORR
