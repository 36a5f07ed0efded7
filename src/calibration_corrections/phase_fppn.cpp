/*
 * Builds and serves a table of 16-bit reference levels, held in a block that callers pass around
 * as a void pointer. Usable calibration values are copied or averaged onto the output grid, then
 * spread to the phase-image layout; otherwise a constant level fills the table. PHASE_FPPN_Correct
 * runs the frame checks, the once step and the build in that order, going on only while the status
 * word is 0. The block's variables carry the load status, pixel mode, built flag and mirror layout
 * between frames. Readers get the table through PHASE_FPPN_ReferenceForMirror, which needs a
 * finished build.
 */
#include "calibration_corrections/phase_fppn.h"

#include <algorithm>
#include <cstring>

#include "base/cost_time.h"
#include "base/lanes.h"
#include "base/team_size.h"
#include "calibration_corrections/calibration_block.h"
#include "imgproc/image_geometry.h"

namespace NAMESPACE_CORR {
namespace {

using Block = CorrectPHASE_FPPN_Global_Buffer_Pointer;

void Or(uint32_t* word, uint32_t bit) {
    if (word != nullptr) *word |= bit;
}

Block* BlockOf(const PHASE_FPPN_INPARAS* in) {
    return in != nullptr ? static_cast<Block*>(in->pThisGlbBuffer) : nullptr;
}

// The product is formed in 64 bits because two 16-bit sides can exceed a 32-bit int. The pointer
// is not checked here, so callers test it first, as BuildReference does through BlockOf.
int64_t PixelsOf(const PHASE_FPPN_INPARAS* in) { return int64_t{in->usWidth} * in->usHeight; }

// Pixels of the phase images the reference serves: never fewer than the output's.
int64_t PhasePixelsOf(const PHASE_FPPN_INPARAS* in) {
    return int64_t{std::max(in->usPhaseWidth, in->usWidth)} * in->usHeight;
}

// BuildReference tests this before it calls `take`, which is why the two build forms read the
// record and its values without null checks of their own.
bool HasValues(const CALIPARAS_PHASE_FPPN* rec) { return rec != nullptr && rec->usPhaseFPPNParas != nullptr; }

// The table's first n entries, when it holds that many; null otherwise.
uint16_t* TableOf(Block& b, int64_t n) { return n >= 1 && n <= b.iPhaseFPPNLen ? b.usPhaseFPPN : nullptr; }

void FillDefault(uint16_t* table, int64_t n) {
    qo::lanes::ForEach(static_cast<int>(n), qo::TeamSize(), [table](int i) { table[i] = kPhaseFPPNDefaultRef; });
}

// Output pixel (x, y) takes the mean of the calibration values at the map's columns and rows
// for it, rounded to the nearest level.
void MapValues(uint16_t* table, int width, int height, const uint16_t* values, int caliW, const COOR_MAP& m) {
    // The caller must have checked that both repeat counts are at least 1, since this is the
    // divisor below.
    const int samples = m.iRoiXMapTimes * m.iRoiYMapTimes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int64_t sum = 0;
            for (int j = 0; j < m.iRoiYMapTimes; ++j) {
                // Each lookup table holds one run of iRoiYMapUnitLen entries per repeat, so entry
                // j * unit length + y is the j-th calibration row for output row y. The columns
                // are laid out the same way.
                const int64_t row = int64_t{m.iRoiYMapLUT[j * m.iRoiYMapUnitLen + y]} * caliW;
                for (int i = 0; i < m.iRoiXMapTimes; ++i) sum += values[row + m.iRoiXMapLUT[i * m.iRoiXMapUnitLen + x]];
            }
            // Adding half the sample count before the integer division rounds to nearest, halves
            // going up: samples 2040, 2041, 2042 and 2043 sum to 8166, and (8166 + 2) / 4 gives
            // 2042.
            table[int64_t{y} * width + x] = static_cast<uint16_t>((sum + samples / 2) / samples);
        }
    }
}

// The levels of the n output pixels laid out for phase images of phasePixels elements: output
// pixel p is read at element 2p of a column-binned frame's phase images, so its level goes to
// elements 2p and 2p + 1 (the skipped column keeps the level of the pixel it belongs to);
// elements no output pixel reaches take the middle level.
void SpreadOverPhaseColumns(uint16_t* table, int64_t n, int64_t phasePixels) {
    // With no more phase pixels than output pixels, the levels already lie where they are read.
    if (phasePixels <= n) return;
    // The cap at phasePixels / 2 keeps element 2p + 1 inside the table when the phase images hold
    // fewer than twice the output's pixels.
    const int64_t pairs = std::min(n, phasePixels / 2);
    std::fill(table + 2 * pairs, table + phasePixels, kPhaseFPPNDefaultRef);
    // The spread works in place, so it must run from the last pixel down: the writes at 2p and 2p
    // + 1 never reach a level at a lower index that is still to be read. Levels a, b, c over 7
    // elements become a, a, b, b, c, c, 2048. Running upwards would overwrite b with a before b
    // was read.
    for (int64_t p = pairs - 1; p >= 0; --p) table[2 * p + 1] = table[2 * p] = table[p];
}

// The table build of both forms. A built table is kept while the geometry stays; otherwise
// the loaded calibration values go in through `take` (false when it cannot use them, with its
// bits reported), and whatever they cannot give is the 2048 reference: a reference of 0 would
// be taken for real by the phase differences. Result 0 only without a table.
template <class Take>
BBOOL BuildReference(const PHASE_FPPN_INPARAS* in, PHASE_FPPN_GLBVAR* vars, const CALIPARAS_PHASE_FPPN* rec,
                     Take take) {
    Block* b = BlockOf(in);
    if (b == nullptr || vars == nullptr) return 0;
    // Keeping the table also skips `take`, so the bits for values that do not fit come only from
    // the call that builds, not from every frame.
    if (vars->bHasPhaseFPPNCreated == 1 && in->bThisWorkStatusChanged == 0) return 1;
    const int64_t n = PixelsOf(in);
    // The table is requested at the phase-image size, which is at least n, so both the fill of n
    // entries and the later spread stay inside it.
    uint16_t* table = TableOf(*b, PhasePixelsOf(in));
    if (table == nullptr) return 0;
    // The order of the tests matters: `take` runs only after the load flag and the record have
    // passed. When it returns false, the default fill below overwrites all n entries.
    vars->bRefFromCali = vars->bCaliParaLoadSucc == 1 && HasValues(rec) && take(table, n) ? 1 : 0;
    if (vars->bRefFromCali != 1) FillDefault(table, n);
    SpreadOverPhaseColumns(table, n, PhasePixelsOf(in));
    // A rebuild writes the levels unmirrored whatever the previous layout was, so the recorded
    // layout must be reset with it, or the next mirror request would flip wrongly.
    vars->eTableMirrorMode = CORR_PIXEL_MIRROR_OFF;
    return 1;
}

}  // namespace

CorrectPHASE_FPPN_Global_Buffer_Pointer* PHASE_FPPN_AllocateFixGlbBuffers() {
    return AllocateCaliModuleBlock<CorrectPHASE_FPPN_Global_Buffer_Pointer>();
}

void PHASE_FPPN_AllocateDynGlbBuffers(void* pGlbBuffer, int iImgLen) {
    auto* b = static_cast<Block*>(pGlbBuffer);
    if (b == nullptr) return;
    // The length always follows the outcome of the allocation. TableOf relies on this: with length
    // 0 it returns null for any size.
    b->iPhaseFPPNLen = AllocateCaliArray(b->usPhaseFPPN, b->uiDynBufferBytes, iImgLen) ? iImgLen : 0;
}

BBOOL PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer) {
    auto* b = static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr) return 0;
    // On failure the bits are stored in the block rather than returned, and PHASE_FPPN_InitOnce
    // later passes them to the frame's status word.
    if (EnsureCaliRecord(b->pstCaliParas, b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag |=
            PHASE_FPPN_FAIL_INVALID_CALI_BUFFER | PHASE_FPPN_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

BBOOL PHASE_FPPN_AllocateDynGlbBuffers_CaliPara(void* pGlbBuffer, int iLen) {
    auto* b = static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(pGlbBuffer);
    // The record must exist before its values can be allocated, so
    // PHASE_FPPN_AllocateDynGlbBuffers_CaliParasPointer has to be called first.
    if (b == nullptr || b->pstCaliParas == nullptr) return 0;
    CALIPARAS_PHASE_FPPN& c = *b->pstCaliParas;
    const bool ok = AllocateCaliArray(c.usPhaseFPPNParas, b->uiDynBufferBytes, iLen);
    c.iPhaseFPPNParasLen = ok ? iLen : 0;
    if (ok) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag |= PHASE_FPPN_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

// Frees from the inside out: the value array is reachable only through the record, and the record
// only through the block. The caller's pointer is nulled at the end, so a second call does
// nothing. The sensor status is left alone because the record does not own it.
void PHASE_FPPN_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectPHASE_FPPN_Global_Buffer_Pointer*>(*ppGlbBuffer);
    if (b->pstCaliParas != nullptr) {
        GLB_FreeAndNull(b->pstCaliParas->usPhaseFPPNParas);
        GLB_FreeAndNull(b->pstCaliParas);
    }
    GLB_FreeAndNull(b->usPhaseFPPN);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

void PHASE_FPPN_InitGlbVars(void* pcThisGlbBuffer) {
    auto* b = static_cast<Block*>(pcThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    PHASE_FPPN_GLBVAR& v = *b->pstGlbVars;
    // Arms the once step, which in turn clears the built and calibration-source flags on the next
    // frame; they are not set here.
    v.bEnableInitOnce = 1;
    v.bCaliParaLoadSucc = 0;
    v.uiCaliParaLoadSuccFlag = 0;
    v.eCaliCorrPixelMode = CALI_CORR_DISMATCH;
    v.pstCoorMap = nullptr;
    v.stInParasLastFrame = PHASE_FPPN_INPARAS{};
}

void PHASE_FPPN_InitCaliParas(void* pThisGlbBuffer) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || b->pstCaliParas == nullptr) return;
    CALIPARAS_PHASE_FPPN& c = *b->pstCaliParas;
    if (c.usPhaseFPPNParas != nullptr && c.iPhaseFPPNParasLen > 0)
        std::memset(c.usPhaseFPPNParas, 0, sizeof(uint16_t) * static_cast<std::size_t>(c.iPhaseFPPNParasLen));
    // The value array stays the record's (it is freed with the block).
    c.pstCaliSensorStatus = nullptr;
    // iPhaseFPPNParasLen is deliberately not cleared with the other fields, because it still
    // describes the array that stays allocated.
    c.ucIs2PhaseMode = 0;
}

void PHASE_FPPN_CheckInParas(const PHASE_FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag,
                             uint32_t* /*puiAbnormalFlag*/) {
    if (pstInParas == nullptr) {
        Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_INPARA);
        return;
    }
    // These two checks add their bits independently, so one call can report both a missing block
    // and a bad size.
    if (pstInParas->pThisGlbBuffer == nullptr) Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_GLB_BUFFER);
    if (!ModuleSizeValid(pstInParas->usWidth, pstInParas->usHeight)) Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_INSIZE);
}

void PHASE_FPPN_InitEachFrame(const PHASE_FPPN_INPARAS* pstInParas, PHASE_FPPN_DINFO* /*pstDebugInfo*/,
                              uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    PHASE_FPPN_CheckInParas(pstInParas, puiSuccFlag, puiAbnormalFlag);
    const Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    const PHASE_FPPN_GLBVAR& v = *b->pstGlbVars;
    // The pixel mode is judged only once calibration has loaded. Before that it still holds the
    // CALI_CORR_DISMATCH set by PHASE_FPPN_InitGlbVars, and the build does not use the values
    // anyway.
    if (v.bCaliParaLoadSucc == 1 && (v.eCaliCorrPixelMode < 1 || v.eCaliCorrPixelMode > 4))
        Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE);
    if (b->pstCaliParas == nullptr) Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_CALIPARA_POINTER);
}

void PHASE_FPPN_InitOnce(const PHASE_FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr) return;
    if (b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    PHASE_FPPN_GLBVAR& v = *b->pstGlbVars;
    // The first pass after arming reports the loader's bits even if the load succeeded. Later
    // passes repeat them only while nothing is loaded. Clearing the built flag here forces the
    // next build to run even when the work status is unchanged.
    if (v.bEnableInitOnce != 0) {
        v.stInParasLastFrame = *pstInParas;
        v.bHasPhaseFPPNCreated = 0;
        v.bRefFromCali = 0;
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag);
        v.bEnableInitOnce = 0;
    } else if (v.bCaliParaLoadSucc == 0) {
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag);
    }
}

void PHASE_FPPN_PreCalculate(const PHASE_FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    PHASE_FPPN_GLBVAR& v = *b->pstGlbVars;
    // The returned result becomes the built flag, so a build that finds no table leaves the flag
    // at 0 and is tried again on the next call. Bits about unusable values do not clear it, since
    // the default table counts as built.
    v.bHasPhaseFPPNCreated = v.eCaliCorrPixelMode == CALI_FULL_OFF_ONLY
                                 ? PHASE_FPPN_GetPhaseFPPN_CoorMap(pstInParas, &v, b->pstCaliParas, puiSuccFlag)
                                 : PHASE_FPPN_GetPhaseFPPN(pstInParas, &v, b->pstCaliParas, puiSuccFlag);
}

BBOOL PHASE_FPPN_GetPhaseFPPN(const PHASE_FPPN_INPARAS* pstInParas, PHASE_FPPN_GLBVAR* pstGlbVars,
                              const CALIPARAS_PHASE_FPPN* pstCaliParas, uint32_t* puiSuccFlag) {
    return BuildReference(pstInParas, pstGlbVars, pstCaliParas, [&](uint16_t* table, int64_t /*n*/) {
        // Output pixel (x, y) is calibration pixel (x, y) in a mode that matches the
        // calibration's pixels, so the grid must cover the output.
        const CALI_CORR_PIXEL_MODE mode = pstGlbVars->eCaliCorrPixelMode;
        if (mode < 1 || mode > 3) {
            Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE);
            return false;
        }
        const GLB_CALI_SENSOR_STATUS* cali = pstCaliParas->pstCaliSensorStatus;
        const int width = pstInParas->usWidth, height = pstInParas->usHeight;
        // Both conditions protect the copy below: without a sensor status the calibration row
        // length is unknown, and a grid smaller than the output would be read past its end.
        if (cali == nullptr || !ModuleGridHoldsOutput(cali->usCaliWidth, cali->usCaliHeight,
                                                      pstCaliParas->iPhaseFPPNParasLen, width, height)) {
            Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_CALI_RESO);
            return false;
        }
        // The levels are taken over unchanged, so the conversion callback is the identity.
        ModuleTakeOutputFromGrid(table, width, height, pstCaliParas->usPhaseFPPNParas, cali->usCaliWidth,
                                 [](uint16_t level) { return level; });
        return true;
    });
}

BBOOL PHASE_FPPN_GetPhaseFPPN_CoorMap(const PHASE_FPPN_INPARAS* pstInParas, PHASE_FPPN_GLBVAR* pstGlbVars,
                                      const CALIPARAS_PHASE_FPPN* pstCaliParas, uint32_t* puiSuccFlag) {
    return BuildReference(pstInParas, pstGlbVars, pstCaliParas, [&](uint16_t* table, int64_t /*n*/) {
        const COOR_MAP* map = pstGlbVars->pstCoorMap;
        const GLB_CALI_SENSOR_STATUS* cali = pstCaliParas->pstCaliSensorStatus;
        // Only the value count is compared with the calibration grid here. The grid may differ in
        // size from the output, because the map decides which calibration pixels are read.
        if (cali == nullptr || int64_t{cali->usCaliWidth} * cali->usCaliHeight > pstCaliParas->iPhaseFPPNParasLen) {
            Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_CALI_RESO);
            return false;
        }
        // Repeat counts below 1 would make MapValues divide by zero or average nothing, and the
        // coverage test keeps its lookups inside the calibration grid.
        if (map == nullptr || map->iRoiXMapTimes < 1 || map->iRoiYMapTimes < 1 ||
            !ModuleMapCovers(*map, pstInParas->usWidth, pstInParas->usHeight, cali->usCaliWidth, cali->usCaliHeight)) {
            Or(puiSuccFlag, PHASE_FPPN_FAIL_INVALID_CORR_MAP_POINTER);
            return false;
        }
        MapValues(table, pstInParas->usWidth, pstInParas->usHeight, pstCaliParas->usPhaseFPPNParas, cali->usCaliWidth,
                  *map);
        return true;
    });
}

const uint16_t* PHASE_FPPN_ReferenceForMirror(void* pThisGlbBuffer, CORR_PIXEL_MIRROR_MODE eMirror, int iWidth,
                                              int iHeight) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    // PHASE_FPPN_InitOnce clears the built flag, so readers get null from that point until the
    // table has been built again.
    if (b == nullptr || b->pstGlbVars == nullptr || b->pstGlbVars->bHasPhaseFPPNCreated != 1) return nullptr;
    uint16_t* table = iWidth >= 1 && iHeight >= 1 ? TableOf(*b, int64_t{iWidth} * iHeight) : nullptr;
    if (table == nullptr) return nullptr;
    // Mirrors compose flip by flip: from the table's layout to the frame's, the rows turn when
    // exactly one of the two flips them, and the columns likewise.
    CORR_PIXEL_MIRROR_MODE& layout = b->pstGlbVars->eTableMirrorMode;
    // Only the difference between the two layouts is applied: a table already in the requested
    // layout is not flipped, and one that differs only in its rows has just its rows turned. The
    // flip changes the contents behind pointers returned earlier, so a caller must finish with one
    // mirror before asking for another. Width and height must be those the table was built for.
    IP_FlipImageItself(table, iWidth, iHeight, MirrorFlipsRows(layout) != MirrorFlipsRows(eMirror),
                       MirrorFlipsCols(layout) != MirrorFlipsCols(eMirror));
    layout = eMirror;
    return table;
}

uint32_t PHASE_FPPN_Correct(const PHASE_FPPN_INPARAS* pstInParas, PHASE_FPPN_DINFO* pstDebugInfo) {
    if (pstInParas == nullptr) return PHASE_FPPN_FAIL_INVALID_INPARA;
    const bool timed = pstInParas->bEnableCalcCostTime == 1;
    PHASE_FPPN_DINFO ignored{};
    // A null debug pointer is replaced by a local record, so the timing lines below need no
    // checks.
    PHASE_FPPN_DINFO& info = pstDebugInfo != nullptr ? *pstDebugInfo : ignored;
    CostTimer total(timed);
    CostTimer lap(timed);
    uint32_t succ = 0, abnormal = 0;
    // The lambda lets a failed step leave early while the total time and the last-frame copy below
    // are still written.
    [&] {
        PHASE_FPPN_InitEachFrame(pstInParas, &info, &succ, &abnormal);
        info.fCostTimeMS_InitEach = lap.Lap();
        if (succ != 0) return;
        PHASE_FPPN_InitOnce(pstInParas, &succ, &abnormal);
        info.fCostTimeMS_InitOnce = lap.Lap();
        if (succ != 0) return;
        PHASE_FPPN_PreCalculate(pstInParas, &succ);
        info.fCostTimeMS_GetPhaseFPPN = lap.Lap();
    }();
    info.fCostTimeMS_Total = total.Lap();
    if (Block* b = BlockOf(pstInParas); b != nullptr && b->pstGlbVars != nullptr)
        b->pstGlbVars->stInParasLastFrame = *pstInParas;
    // A nonzero result does not always mean there is no table: the build can report values that do
    // not fit and still leave the default reference in place.
    return succ;
}

}  // namespace NAMESPACE_CORR
