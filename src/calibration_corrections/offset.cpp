/*
 * Turns the calibrated offsets from millimetres into whole distance steps per output column and
 * subtracts them from a depth image. OFS_CorrectGlobalOffset runs the frame checks, once step,
 * table build and correction in that order through RunWholeCorrection; a bit left in the status
 * word by one step keeps the later ones from running. The steps share the module block: its
 * variables hold the armed and built marks per slot, and its tables carry the result from the
 * build to the subtraction. The coordinate map must be set in the variables before a table can be
 * built.
 */
#include "calibration_corrections/offset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {
namespace {

using Block = CorrectOffset_Global_Buffer_Pointer;

void Or(uint32_t* word, uint32_t bit) {
    if (word != nullptr) *word |= bit;
}

// A null record yields a null block, so a caller that has tested the block may read the record
// without a test of its own.
Block* BlockOf(const OFS_INPARAS* in) { return in != nullptr ? static_cast<Block*>(in->pThisGlbBuffer) : nullptr; }

}  // namespace

CorrectOffset_Global_Buffer_Pointer* OFS_AllocateFixGlbBuffers(int iFreqsNum) {
    auto* b = AllocateCaliModuleBlock<CorrectOffset_Global_Buffer_Pointer>();
    if (b == nullptr) return nullptr;
    const int slots = std::clamp(iFreqsNum, 1, 4);
    bool any = false;
    for (int s = 0; s < slots; ++s) {
        b->piOffsetErrLSB[s] = static_cast<int32_t*>(GLB_Calloc(kOfsMaxBlocks, sizeof(int32_t)));
        // One failed slot does not fail the module: its pointer stays null, and the table build
        // later reports OFFSET_ERR_POINTER for it.
        if (b->piOffsetErrLSB[s] == nullptr) continue;
        b->uiFixBufferBytes += kOfsMaxBlocks * sizeof(int32_t);
        any = true;
    }
    if (!any) {
        // Release takes the address of a void pointer, hence the copy.
        void* p = b;
        OFS_ReleaseGlbBuffers(&p);
        return nullptr;
    }
    return b;
}

BBOOL OFS_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<CorrectOffset_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3) return 0;
    if (EnsureCaliRecord(b->pstCaliParas[iFreqID], b->uiDynBufferBytes)) return 1;
    // The bit waits in the slot's load word until OFS_InitOnce passes it on to the status word.
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= OFS_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

void OFS_AllocateDynGlbBuffers(void* /*pGlbBuffer*/, int /*iImgLen*/) {}

// Must run before the calibration is loaded: it clears the load results, the pixel mode and the
// map pointer of a block already filled.
void OFS_InitGlbVars(void* pThisGlbBuffer) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    OFS_GLBVAR& v = *b->pstGlbVars;
    for (int s = 0; s < 4; ++s) {
        v.bEnableInitOnce[s] = 1;
        v.bHasOffsetErrCreated[s] = 0;
        v.bCaliParaLoadSucc[s] = 0;
        v.uiCaliParaLoadSuccFlag[s] = 0;
    }
    v.bEnableCorrect = 1;
    v.bEnableCombineCorrectOfsFppn = 1;
    // Mode 0 lies outside the accepted 1 to 4, so a loaded slot fails the frame check until a real
    // mode is set.
    v.eCaliCorrPixelMode = static_cast<CALI_CORR_PIXEL_MODE>(0);
    v.pstCoorMap = nullptr;
}

void OFS_ZeroThisOffsetErrLSB(void* pThisGlbBuffer, int iFreqID, int iLen) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || iLen < 1) return;
    int32_t* t = b->piOffsetErrLSB[CaliSlot(iFreqID)];
    // iLen counts entries, not bytes, and is cut to the 640 a table holds.
    if (t != nullptr) std::memset(t, 0, sizeof(int32_t) * static_cast<std::size_t>(std::min(iLen, kOfsMaxBlocks)));
}

// Bits add up, so one call can report several causes: a null block together with frequency 5 gives
// 4 + 32 = 36. Only a null record ends the checks early, since the others read its fields.
void OFS_CheckInParas(const OFS_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    if (pstInParas == nullptr) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_INPARA);
        return;
    }
    if (pstInParas->pThisGlbBuffer == nullptr) Or(puiSuccFlag, OFS_FAIL_INVALID_GLB_BUFFER);
    if (!ModuleSizeValid(pstInParas->usWidth, pstInParas->usHeight)) Or(puiSuccFlag, OFS_FAIL_INVALID_INSIZE);
    if (pstInParas->ucFreqID > 3) Or(puiSuccFlag, OFS_FAIL_INVALID_INPARA_FREQID);
}

void OFS_InitEachFrame(const int32_t* piImage, const OFS_INPARAS* pstInParas, OFS_DINFO* /*pstDebugInfo*/,
                       uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    if (piImage == nullptr) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_INIMG);
        return;
    }
    OFS_CheckInParas(pstInParas, puiSuccFlag, puiAbnormalFlag);
    const Block* b = BlockOf(pstInParas);
    // Also catches the null record that OFS_CheckInParas has just reported, which therefore leaves
    // both INPARA and GLB_VARS_POINTER (2 + 8 = 10).
    if (b == nullptr || b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    const OFS_GLBVAR& v = *b->pstGlbVars;
    // The mode is judged only once a record is loaded; before that it may still hold its default
    // of 0.
    if (v.bCaliParaLoadSucc[CaliSlot(pstInParas->ucFreqID)] == 1 &&
        (v.eCaliCorrPixelMode < 1 || v.eCaliCorrPixelMode > 4))
        Or(puiSuccFlag, OFS_FAIL_INVALID_CALI_CORR_PIXEL_MODE);
}

void OFS_InitOnce(const OFS_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr) return;
    if (b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    OFS_GLBVAR& v = *b->pstGlbVars;
    const int c = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    if (v.bEnableInitOnce[c] != 0) {
        // Dropping the built mark makes OFS_PreCalculate fill the table that the next line zeroes.
        v.bHasOffsetErrCreated[c] = 0;
        OFS_ZeroThisOffsetErrLSB(b, c, pstInParas->usWidth);
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag[c]);
        v.bEnableInitOnce[c] = 0;
    } else if (v.bCaliParaLoadSucc[c] == 0) {
        // A slot that never loaded repeats its load bits on later calls too, so the failure is not
        // reported just on the first frame.
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag[c]);
    }
}

void OFS_PreCalculate(const OFS_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    const int c = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    if (b->pstGlbVars->bHasOffsetErrCreated[c] == 1 && pstInParas->bThisWorkStatusChanged == 0) return;
    // A failed build stores 0, so the next call tries again even when the work status is
    // unchanged.
    b->pstGlbVars->bHasOffsetErrCreated[c] = OFS_CalcOffsetErr(pstInParas, puiSuccFlag);
}

// The result serves as the slot's built mark. Every check comes before the first write to the
// table, so a failed build leaves the old entries in place.
BBOOL OFS_CalcOffsetErr(const OFS_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    const Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_GLB_VARS_POINTER);
        return 0;
    }
    const OFS_GLBVAR& vars = *b->pstGlbVars;
    const int c = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    const CALIPARAS_OFS* rec = b->pstCaliParas[c];
    if (rec == nullptr || rec->pstCaliSensorStatus == nullptr) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_CALIPARA_POINTER);
        return 0;
    }
    const COOR_MAP* map = vars.pstCoorMap;
    if (map == nullptr) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_CORR_MAP_POINTER);
        return 0;
    }
    int32_t* table = b->piOffsetErrLSB[c];
    if (table == nullptr) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_OFFSET_ERR_POINTER);
        return 0;
    }
    // Column sums are worked out in the module's own storage: calibration and output widths
    // never exceed the raw width of 640.
    const int W = rec->pstCaliSensorStatus->usCaliWidth;
    const int L = rec->ucBlockOffsetLen;
    const int width = pstInParas->usWidth;
    // L in 1..W keeps the block width W / L at 1 or more, which the division by w below relies on;
    // the 640 limits protect the local arrays and the table.
    if (L < 1 || L > W || W > kOfsMaxBlocks || width > kOfsMaxBlocks) {
        Or(puiSuccFlag, OFS_FAIL_INVALID_INCALIPARA);
        return 0;
    }
    std::array<float, kOfsMaxBlocks> sum{};
    std::array<float, kOfsMaxBlocks> col{};
    // The global offset is added once per block here, so each column needs a single lookup.
    for (int k = 0; k < L; ++k) sum[k] = rec->fOffsetBlocksMM[k] + rec->fOffsetGlobalMM;
    const float u = pstInParas->fUnitOfDepth;
    // A depth unit of practically zero gives a factor of 0, and with it a table of zeros instead
    // of a division by zero.
    const float inv = std::fabs(u) > 1e-6f ? 1.0f / u : 0.0f;
    const int w = W / L;
    // The minimum catches the columns left over by the integer division. With W = 320 and L = 3, w
    // is 106, and columns 318 and 319 would ask for block 3; they take block 2.
    for (int x = 0; x < W; ++x) col[x] = sum[std::min(x / w, L - 1)];

    // Mapped calibration columns outside the calibration read nothing.
    const auto at = [&](int i) -> float {
        if (i < 0 || i >= kRawWidth) return 0.0f;
        const int x = map->iRoiXMapLUT[i];
        return x >= 0 && x < W ? col[x] : 0.0f;
    };
    // Converting a float beyond the int32 range is undefined, hence the limit of 2.0e9. NaN would
    // pass through the clamp, so it is tested first.
    const auto steps = [](float v) {
        return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -2.0e9f, 2.0e9f)) : 0;
    };
    if (vars.eCaliCorrPixelMode == CALI_FULL_OFF_ONLY) {
        const int tx = map->iRoiXMapTimes;
        const int ty = map->iRoiYMapTimes;
        const float n = static_cast<float>(tx * ty);
        for (int x = 0; x < width; ++x) {
            float s = 0.0f;
            // The column does not depend on j, so the outer loop adds the same values ty times and
            // n = tx * ty cancels that again. With tx = 2 and a unit length of 320, column 5
            // averages map entries 5 and 325. An entry outside the calibration adds 0 but still
            // counts in n.
            for (int j = 0; j < ty; ++j)
                for (int i = 0; i < tx; ++i) s += at(x + i * map->iRoiXMapUnitLen);
            table[x] = n > 0.0f ? steps(s * inv / n + 0.5f) : 0;
        }
    } else {
        // The cast cuts toward zero: at 4 mm per step, 10 mm becomes 2.5 + 0.5 = 3 steps, while
        // -10 mm becomes -2.5 + 0.5 = -2.
        for (int x = 0; x < width; ++x) table[x] = steps(at(x) * inv + 0.5f);
    }
    return 1;
}

void OFS_Correct(int32_t* piImage, const OFS_INPARAS* pstInParas, OFS_DINFO* pstDebugInfo) {
    const Block* b = BlockOf(pstInParas);
    if (piImage == nullptr || b == nullptr) return;
    const int c = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    const int32_t* table = b->piOffsetErrLSB[c];
    if (table == nullptr) return;
    const int width = std::min<int>(pstInParas->usWidth, kOfsMaxBlocks);
    const int height = pstInParas->usHeight;
    for (int y = 0; y < height; ++y) {
        // The stride is the full usWidth even where the loop stops at 640, so in a wider image the
        // later columns keep their values.
        int32_t* row = piImage + static_cast<std::size_t>(y) * pstInParas->usWidth;
        for (int x = 0; x < width; ++x) row[x] -= table[x];
    }
    if (pstInParas->bEnableMonitorPnt != 1 || pstDebugInfo == nullptr) return;
    if (const CALIPARAS_OFS* rec = b->pstCaliParas[CaliSlot(pstInParas->ucFreqID)]; rec != nullptr)
        pstDebugInfo->fMonitor_GlbOffset_ErrMM = rec->fOffsetGlobalMM;
    const uint32_t n = uint32_t{pstInParas->usWidth} * pstInParas->usHeight;
    const auto p = static_cast<uint32_t>(pstInParas->iMonitorPntY * pstInParas->usWidth + pstInParas->iMonitorPntX);
    // The unsigned comparisons reject negative values as very large ones. The column needs its own
    // test: at width 320, x = -1 with y = 1 gives p = 319, which is inside the image, yet -1 must
    // not index the table.
    if (p < n && static_cast<uint32_t>(pstInParas->iMonitorPntX) < static_cast<uint32_t>(width)) {
        pstDebugInfo->iMonitor_OFS_ErrLSB = table[pstInParas->iMonitorPntX];
        pstDebugInfo->fMonitor_OFS_ErrMM = static_cast<float>(pstDebugInfo->iMonitor_OFS_ErrLSB) * pstInParas->fUnitOfDepth;
    }
    // The block share is what remains after the global offset, so it carries the rounding to whole
    // steps. Global 7 mm plus block 5 mm at 5 mm per step is stored as 2 steps, or 10 mm, and
    // shows a block share of 3 mm.
    pstDebugInfo->fMonitor_BlkOffset_ErrMM = pstDebugInfo->fMonitor_OFS_ErrMM - pstDebugInfo->fMonitor_GlbOffset_ErrMM;
}

uint32_t OFS_CorrectGlobalOffset(int32_t* piImage, const OFS_INPARAS* pstInParas, OFS_DINFO* pstDebugInfo) {
    // The timing switch is read from the record before any step runs, so null has to be answered
    // here.
    if (pstInParas == nullptr) return OFS_FAIL_INVALID_INPARA;
    const Block* b = BlockOf(pstInParas);
    uint32_t abnormal = 0;
    return RunWholeCorrection(
        pstInParas->bEnableCalcCostTime == 1, pstDebugInfo,
        [&](uint32_t& succ) { OFS_InitEachFrame(piImage, pstInParas, pstDebugInfo, &succ, &abnormal); },
        [&] { return b != nullptr && b->pstGlbVars != nullptr && b->pstGlbVars->bEnableCorrect != 0; },
        [&](uint32_t& succ) { OFS_InitOnce(pstInParas, &succ, &abnormal); },
        [&](uint32_t& succ) { OFS_PreCalculate(pstInParas, &succ); },
        [&] { OFS_Correct(piImage, pstInParas, pstDebugInfo); });
}

void OFS_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectOffset_Global_Buffer_Pointer*>(*ppGlbBuffer);
    // What the block owns goes first, as its pointers are lost with the block. The sensor status
    // and the coordinate map belong to the handle and are left alone.
    for (CaliParas_OFS*& record : b->pstCaliParas) GLB_FreeAndNull(record);
    for (int32_t*& table : b->piOffsetErrLSB) GLB_FreeAndNull(table);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
