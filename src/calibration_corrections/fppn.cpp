/*
 * Builds, per calibration slot, a table of integer depth errors and subtracts it from the depth
 * image. The table comes from a stored error image, a fitted polynomial surface, or the surface
 * plus a residual image, scaled to depth steps; a second table, the companion, holds the smoothed
 * variant or a copy. State lives in the global buffer block: allocation and FPPN_InitGlbVars come
 * first, then the reader's record and images, then the frame calls. In a frame, FPPN_InitOnce
 * clears a newly armed slot, FPPN_PreCalculate builds when needed and folds in column offsets, and
 * FPPN_Correct subtracts. bErrImageAllZero lets FPPN_TableForPipeline withhold a table that would
 * change nothing.
 */
#include "calibration_corrections/fppn.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "calibration_corrections/calibration_block.h"
#include "calibration_corrections/offset.h"

namespace NAMESPACE_CORR {
namespace {

using Block = CorrectFPPN_Global_Buffer_Pointer;

// Bits are added to what the word already holds, so one word gathers the failures of several
// steps. A null word is accepted and the bit is dropped.
void Or(uint32_t* word, uint32_t bit) {
    if (word != nullptr) *word |= bit;
}

// A non-null result also proves that `in` is non-null, which is why callers test the block alone
// before reading the parameters.
Block* BlockOf(const FPPN_INPARAS* in) { return in != nullptr ? static_cast<Block*>(in->pThisGlbBuffer) : nullptr; }

// The product is formed in 64 bits: 50000 x 50000 gives 2,500,000,000, which would not fit an
// int32_t. `in` must not be null.
int64_t PixelsOf(const FPPN_INPARAS* in) { return int64_t{in->usWidth} * in->usHeight; }

// trunc(v) limited to +-2e9; NaN reads 0. The +0.5 of the rounding is the caller's.
int32_t Steps(float v) {
    // NaN is the one value that differs from itself. It has to be caught before the clamp, because
    // converting NaN to an integer is undefined.
    if (!(v == v)) return 0;
    // The limit 2.0e9f is exact in single precision and lies inside the int32_t range, so the cast
    // is defined even for infinities. With the caller's 0.5 added, 2.6 arrives as 3.1 and becomes
    // 3.
    return static_cast<int32_t>(std::clamp(v, -2.0e9f, 2.0e9f));
}

// The sum is taken in 64 bits and then limited: 2,000,000,000 + 500,000,000 gives 2,147,483,647
// instead of overflowing.
int32_t SaturatingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

// Zero marks an unknown type. Builders must test for it before GeometryUsable, where 0 means that
// no image is read.
int ElementBytes(FPPN_CALI_ERR_IMG_TYPE t) {
    switch (t) {
        case FPPN_CALI_ERR_IMG_TYPE_CHAR: return 1;
        case FPPN_CALI_ERR_IMG_TYPE_SHORT: return 2;
        case FPPN_CALI_ERR_IMG_TYPE_FLOAT: return 4;
    }
    return 0;
}

// Calls f with a typed null pointer of the image's element type; false for an unknown type.
template <class F>
bool WithElementType(FPPN_CALI_ERR_IMG_TYPE t, F&& f) {
    // The pointer carries only a type and must not be read; the generic lambdas deduce T from it
    // and cast the record's untyped image. The builders ignore the result because ElementBytes has
    // already turned unknown types away. A new element type needs a case in both switches.
    switch (t) {
        case FPPN_CALI_ERR_IMG_TYPE_CHAR: f(static_cast<const int8_t*>(nullptr)); return true;
        case FPPN_CALI_ERR_IMG_TYPE_SHORT: f(static_cast<const int16_t*>(nullptr)); return true;
        case FPPN_CALI_ERR_IMG_TYPE_FLOAT: f(static_cast<const float*>(nullptr)); return true;
    }
    return false;
}

// The image factor kImg and the surface factor kFit, 0 where the divisor is not above 1e-6.
float ImageFactor(const CALIPARAS_FPPN_V3& rec, float unit) {
    // Stored values are divided by the zoom as well as by the depth unit. With precision 1, zoom 4
    // and unit 1 the factor is 0.25, so a stored 10 gives 2.5, plus 0.5 is 3.0, and the table gets
    // 3. A zoom of 0 gives factor 0 and thus an image contribution of 0.
    const float d = static_cast<float>(rec.ucIntZoomMultiple) * unit;
    return std::fabs(d) > 1e-6f ? rec.fErrPrecisionMM / d : 0.0f;
}
// The zoom is left out here because it applies to the stored image values, not to the surface.
// FPPN_CalcErrImage_FitAndHigh therefore needs both factors.
float SurfaceFactor(const CALIPARAS_FPPN_V3& rec, float unit) {
    return std::fabs(unit) > 1e-6f ? rec.fErrPrecisionMM / unit : 0.0f;
}

// The fitted surface at 1-based coordinates; powers are exact integers converted to float, every
// other operation single precision, terms added in coefficient order.
struct Surface {
    // Borrowed coefficients: order 2 reads p[0] to p[5], order 3 reads p[0] to p[9], so the array
    // must be at least that long.
    const float* p;
    int order;
    float operator()(int64_t X, int64_t Y) const {
        const float x = static_cast<float>(X), y = static_cast<float>(Y);
        const float x2 = static_cast<float>(X * X), y2 = static_cast<float>(Y * Y);
        // With p[0] = 1, p[1] = 2, p[4] = 0.5 and the rest 0, the point (3, 2) gives 1 + 6 + 0.5 *
        // 6 = 10. Regrouping the terms can change the last bits of the float and so tip a table
        // entry over a rounding edge.
        float s = p[0] + p[1] * x + p[2] * y + p[3] * x2 + p[4] * (x * y) + p[5] * y2;
        if (order == 3) {
            const float x3 = static_cast<float>(X * X * X), y3 = static_cast<float>(Y * Y * Y);
            s = s + p[6] * x3 + p[7] * (x2 * y) + p[8] * (x * y2) + p[9] * y3;
        }
        return s;
    }
};

// A map's samples of one output pixel: columns Xc(i) = iRoiXMapLUT[i * unit + x], rows likewise.
struct MapSamples {
    // Each lookup table is a series of runs, one run per sample index and one entry per output
    // column or row. With a unit length of 320, sample 1 of output column 5 is entry 325. The
    // indices are not checked here; GeometryUsable has to approve the map first.
    const COOR_MAP& m;
    int Col(int x, int i) const { return m.iRoiXMapLUT[i * m.iRoiXMapUnitLen + x]; }
    int Row(int y, int j) const { return m.iRoiYMapLUT[j * m.iRoiYMapUnitLen + y]; }
    // Tested before averaging, since the number of samples is the divisor.
    bool Empty() const { return m.iRoiXMapTimes < 1 || m.iRoiYMapTimes < 1; }
};

// What every builder needs of its slot: the block, variables and record; null pieces end it.
struct Slot {
    // `b`, `vars` and `rec` are set whenever SlotOf succeeds, but `table` and `companion` may
    // still be null and need their own test. All pointers are borrowed from the block.
    Block* b = nullptr;
    const FPPN_GLBVAR* vars = nullptr;
    const CALIPARAS_FPPN_V3* rec = nullptr;
    int s = 0;
    int width = 0, height = 0;
    int64_t n = 0;
    int32_t* table = nullptr;
    int32_t* companion = nullptr;
};

// Finds the slot by ucEBD2CaliFreqID, with values outside 0..3 folded to slot 0. It fails without
// setting a flag bit. A missing or too short table is not a failure here, so that each builder can
// report it itself.
bool SlotOf(const FPPN_INPARAS* in, Slot& out) {
    Block* b = BlockOf(in);
    if (b == nullptr || b->pstGlbVars == nullptr) return false;
    const int s = CaliSlot(in->ucEBD2CaliFreqID);
    if (b->pstCaliParas[s] == nullptr) return false;
    out.b = b;
    out.vars = b->pstGlbVars;
    out.rec = b->pstCaliParas[s];
    out.s = s;
    out.width = in->usWidth;
    out.height = in->usHeight;
    out.n = PixelsOf(in);
    // A table shorter than the output counts as missing.
    const bool fits = out.n >= 1 && out.n <= b->iErrImageLen;
    out.table = fits ? b->piErrImageLSB32I[s] : nullptr;
    out.companion = fits ? b->piErrImageLSB32I_Filter[s] : nullptr;
    return true;
}

// The geometry every builder checks before it reads anything: a pixel mode the calibration can
// be used in, and calibration images (of elemBytes per element, 0 for none) that hold what the
// mode reads: the output at the calibration grid's start in modes 1..3, every mapped pixel in
// mode 4.
bool GeometryUsable(const Slot& sl, int elemBytes, uint32_t* puiSuccFlag) {
    // The checks run from cheap to dependent: the mode decides whether a map is needed, and the
    // map must be known to exist before it is dereferenced at the end. Each failure sets its own
    // bit and stops.
    const CALI_CORR_PIXEL_MODE mode = sl.vars->eCaliCorrPixelMode;
    if (mode < 1 || mode > 4) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE);
        return false;
    }
    const bool mapped = mode == CALI_FULL_OFF_ONLY;
    const COOR_MAP* map = sl.vars->pstCoorMap;
    if (mapped && map == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CORR_MAP_POINTER);
        return false;
    }
    int64_t caliW = 0, caliH = 0;
    // A pure surface fit passes 0 and skips this part, since it reads no calibration image; caliW
    // and caliH then stay 0.
    if (elemBytes > 0) {
        if (sl.rec->pstCaliSensorStatus == nullptr) {
            Or(puiSuccFlag, FPPN_FAIL_INVALID_CALIPARA_POINTER);
            return false;
        }
        caliW = sl.rec->pstCaliSensorStatus->usCaliWidth;
        caliH = sl.rec->pstCaliSensorStatus->usCaliHeight;
        // Turns the byte size kept in the block into an element count. A mapped 320 x 240 grid of
        // 2-byte elements needs 76,800 elements, hence 153,600 bytes; one byte less and the image
        // is refused.
        const int64_t elements = sl.b->iCaliErrImgBytes / elemBytes;
        const bool holds = mapped ? caliW >= 1 && caliH >= 1 && caliW * caliH <= elements
                                  : ModuleGridHoldsOutput(caliW, caliH, elements, sl.width, sl.height);
        if (!holds) {
            Or(puiSuccFlag, FPPN_FAIL_INVALID_CALI_ERR_IMG);
            return false;
        }
    }
    if (mapped && !ModuleMapCovers(*map, sl.width, sl.height, caliW, caliH)) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CORR_MAP_POINTER);
        return false;
    }
    return true;
}

// For builders with no separate smoothed data. It has to run before the offsets are folded in,
// because FPPN_CalcErrImage_AddOffsetErr adds them to both tables. A missing companion is
// tolerated.
void CopyToCompanion(const Slot& sl) {
    if (sl.companion != nullptr)
        std::memcpy(sl.companion, sl.table, static_cast<std::size_t>(sl.n) * sizeof(int32_t));
}

// Unmapped modes: one calibration element per output pixel, with `caliW` as the row length of the
// source. A factor of 0 turns finite elements into 0, as the added 0.5 truncates away.
template <class T>
void ErrImagePlain(int32_t* table, int width, int height, const T* v, int caliW, float k) {
    ModuleTakeOutputFromGrid(table, width, height, v, caliW,
                             [k](T e) { return Steps(static_cast<float>(e) * k + 0.5f); });
}

// Each output pixel is the mean of the calibration elements the map lists for it. An empty map
// returns with the table untouched, which after FPPN_PreCalculate means zeros.
template <class T>
void ErrImageMapped(int32_t* table, int width, int height, const T* v, int caliW, const COOR_MAP& m, float k) {
    const MapSamples at{m};
    if (at.Empty()) return;
    // Averaging and unit conversion share one factor. For a 2 x 2 map and k = 0.5 it is 0.125:
    // samples 10, 12, 14 and 16 sum to 52, giving 6.5, then 7.0 after the 0.5, so the table gets
    // 7.
    const float scale = k / static_cast<float>(m.iRoiXMapTimes * m.iRoiYMapTimes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int j = 0; j < m.iRoiYMapTimes; ++j) {
                const int64_t row = int64_t{at.Row(y, j)} * caliW;
                for (int i = 0; i < m.iRoiXMapTimes; ++i) sum += static_cast<float>(v[at.Col(x, i) + row]);
            }
            table[int64_t{y} * width + x] = Steps(sum * scale + 0.5f);
        }
    }
}

// The surface takes 1-based coordinates, so output pixel (0, 0) is evaluated at (1, 1). The table
// must hold width * height entries; nothing is checked here.
void FitGrid(int32_t* table, int width, int height, const Surface& S, float k) {
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) table[int64_t{y} * width + x] = Steps(S(x + 1, y + 1) * k + 0.5f);
}

// The surface is evaluated at each mapped calibration pixel and the results are averaged, rather
// than evaluated once at a mean position, which would differ for a curved surface. The null tests
// serve the public wrappers, which pass table and map on unchecked.
void FitMapped(int32_t* table, int width, int height, const Surface& S, const COOR_MAP* m, float k) {
    if (table == nullptr || m == nullptr) return;
    const MapSamples at{*m};
    if (at.Empty()) return;
    const float scale = k / static_cast<float>(m->iRoiXMapTimes * m->iRoiYMapTimes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int j = 0; j < m->iRoiYMapTimes; ++j)
                for (int i = 0; i < m->iRoiXMapTimes; ++i) sum += S(at.Col(x, i) + 1, at.Row(y, j) + 1);
            table[int64_t{y} * width + x] = Steps(sum * scale + 0.5f);
        }
    }
}

// Surface plus residual r (table) and smoothed residual rs (companion) on the output grid, the
// residuals read where each output pixel lies on the calibration grid (rows of caliW).
template <class T>
void FitAndHighGrid(int32_t* table, int32_t* companion, int width, int height, const T* r, const T* rs, int caliW,
                    const Surface& S, float kFit, float kHigh) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Two indices are needed because the rows differ in length. For width 320 and caliW
            // 640, pixel x = 1, y = 2 is p = 641 in the output and q = 1281 in the residual
            // images.
            const int64_t p = int64_t{y} * width + x;
            const int64_t q = int64_t{y} * caliW + x;
            const float f = S(x + 1, y + 1) * kFit;
            table[p] = Steps(static_cast<float>(r[q]) * kHigh + f + 0.5f);
            companion[p] = Steps(f + static_cast<float>(rs[q]) * kHigh + 0.5f);
        }
    }
}

// Both factors are applied per sample, because surface and residual have different scales, and
// only the mean is left for the end. Table and companion share the surface value and differ in the
// residual they add.
template <class T>
void FitAndHighMapped(int32_t* table, int32_t* companion, int width, int height, const T* r, const T* rs, int caliW,
                      const COOR_MAP& m, const Surface& S, float kFit, float kHigh) {
    const MapSamples at{m};
    if (at.Empty()) return;
    const auto inv = static_cast<float>(1.0 / (m.iRoiXMapTimes * m.iRoiYMapTimes));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f, sumSmooth = 0.0f;
            for (int j = 0; j < m.iRoiYMapTimes; ++j) {
                const int yc = at.Row(y, j);
                for (int i = 0; i < m.iRoiXMapTimes; ++i) {
                    const int xc = at.Col(x, i);
                    // The residual index is 0-based while the surface call adds 1 to both
                    // coordinates; the two must keep describing the same calibration pixel.
                    const int64_t q = xc + int64_t{yc} * caliW;
                    const float f = S(xc + 1, yc + 1) * kFit;
                    sum += f + static_cast<float>(r[q]) * kHigh;
                    sumSmooth += f + static_cast<float>(rs[q]) * kHigh;
                }
            }
            const int64_t p = int64_t{y} * width + x;
            table[p] = Steps(sum * inv + 0.5f);
            companion[p] = Steps(sumSmooth * inv + 0.5f);
        }
    }
}

// The 0 for missing geometry is not used as a row length by the image builders, since
// GeometryUsable has refused such a record before they ask.
int CaliWidthOf(const CALIPARAS_FPPN_V3& rec) {
    return rec.pstCaliSensorStatus != nullptr ? rec.pstCaliSensorStatus->usCaliWidth : 0;
}

}  // namespace

// The frequency count is unused because the block has a fixed set of four slots. The variables
// come back zeroed, so correction stays disabled until FPPN_InitGlbVars has run. Null means that
// nothing was allocated.
CorrectFPPN_Global_Buffer_Pointer* FPPN_AllocateFixGlbBuffers(int /*iFreqsNum*/) {
    return AllocateCaliModuleBlock<CorrectFPPN_Global_Buffer_Pointer>();
}

// Can be called again for a new size or slot count: existing tables are replaced and slots beyond
// the count are freed. A count of 2 fills slots 0 and 1 and empties 2 and 3; an image length below
// 1 empties all four.
void FPPN_AllocateDynGlbBuffers(void* pGlbBuffer, int iFreqsNum, int iImgLen) {
    auto* b = static_cast<Block*>(pGlbBuffer);
    if (b == nullptr) return;
    const int slots = iImgLen < 1 ? 0 : std::clamp(iFreqsNum, 0, 4);
    for (int s = 0; s < 4; ++s) {
        if (s < slots) {
            // Zeroed when it comes at all.
            b->bErrImageAllZero[s] = AllocateCaliArray(b->piErrImageLSB32I[s], b->uiDynBufferBytes, iImgLen) ? 1 : 0;
            // The result is not needed: without a companion the image and surface builders still
            // work, while FPPN_CalcErrImage_FitAndHigh and the offset step test for it themselves.
            AllocateCaliArray(b->piErrImageLSB32I_Filter[s], b->uiDynBufferBytes, iImgLen);
        } else {
            GLB_FreeAndNull(b->piErrImageLSB32I[s]);
            GLB_FreeAndNull(b->piErrImageLSB32I_Filter[s]);
            b->bErrImageAllZero[s] = 0;
        }
    }
    // One length serves all slots, and it is set even if a table could not be allocated. Whether a
    // slot has a table is told by its pointer, not by this length.
    b->iErrImageLen = slots > 0 ? iImgLen : 0;
}

// An out-of-range slot is refused here instead of being folded to 0 by CaliSlot, so a stray index
// cannot create or claim the record of slot 0. A record already present is kept with its contents.
BBOOL FPPN_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3) return 0;
    if (EnsureCaliRecord(b->pstCaliParas[iFreqID], b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |=
            FPPN_FAIL_INVALID_CALI_BUFFER | FPPN_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

// The image pair belongs to the whole block, not to a slot: a second call frees the earlier pair,
// and pointers to it become stale. iFreqID only selects where a failure is noted.
BBOOL FPPN_AllocateDynGlbBuffers_CaliErrImg(void* pGlbBuffer, int iFreqID, int iBytes) {
    auto* b = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr) return 0;
    auto* image = static_cast<uint8_t*>(b->pCaliErrImageMM);
    auto* filtered = static_cast<uint8_t*>(b->pCaliErrImageMMFilter);
    const bool ok = AllocateCaliArray(image, b->uiDynBufferBytes, iBytes) &&
                    AllocateCaliArray(filtered, b->uiDynBufferBytes, iBytes);
    // Written back even on failure, because AllocateCaliArray has already freed the old array and
    // the fields would otherwise keep dangling pointers. A byte count of 0 then marks the pair as
    // unusable, even if one of the two arrays exists.
    b->pCaliErrImageMM = image;
    b->pCaliErrImageMMFilter = filtered;
    b->iCaliErrImgBytes = ok ? iBytes : 0;
    if (ok) return 1;
    if (b->pstGlbVars != nullptr && iFreqID >= 0 && iFreqID <= 3)
        b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= FPPN_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

// The contents go before the block that points to them, and the caller's pointer is cleared last,
// so a repeated call returns at once. The images are freed through the block's own pair, not
// through the pointers in the records.
void FPPN_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectFPPN_Global_Buffer_Pointer*>(*ppGlbBuffer);
    for (int s = 0; s < 4; ++s) {
        GLB_FreeAndNull(b->pstCaliParas[s]);
        GLB_FreeAndNull(b->piErrImageLSB32I[s]);
        GLB_FreeAndNull(b->piErrImageLSB32I_Filter[s]);
    }
    GLB_FreeAndNull(b->pCaliErrImageMM);
    GLB_FreeAndNull(b->pCaliErrImageMMFilter);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

// Resets all variables, including load results, pixel mode and map pointer, so it must come before
// the reader sets them. Arming each slot makes the next FPPN_InitOnce clear its tables and request
// a build.
void FPPN_InitGlbVars(void* pThisGlbBuffer) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    FPPN_GLBVAR& v = *b->pstGlbVars;
    v = FPPN_GLBVAR{};
    for (BBOOL& armed : v.bEnableInitOnce) armed = 1;
    v.bEnableCorrect = 1;
}

// The length is capped at the table's own. The all-zero mark is set only when the whole table was
// cleared: 1,000 entries of a 76,800-entry table leave the mark as it was, since the rest may hold
// values.
void FPPN_ZeroThisErrImageLSB32I(void* pThisGlbBuffer, int iFreqID, int iLen) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || iLen < 1) return;
    const int s = CaliSlot(iFreqID);
    if (int32_t* t = b->piErrImageLSB32I[s]; t != nullptr) {
        std::memset(t, 0, sizeof(int32_t) * static_cast<std::size_t>(std::min(iLen, b->iErrImageLen)));
        if (iLen >= b->iErrImageLen) b->bErrImageAllZero[s] = 1;
    }
}

// Leaves bErrImageAllZero alone, because that mark describes the main table and not the companion.
void FPPN_ZeroThisErrImageLSB32I_Filter(void* pThisGlbBuffer, int iFreqID, int iLen) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || iLen < 1) return;
    if (int32_t* t = b->piErrImageLSB32I_Filter[CaliSlot(iFreqID)]; t != nullptr)
        std::memset(t, 0, sizeof(int32_t) * static_cast<std::size_t>(std::min(iLen, b->iErrImageLen)));
}

// Gathers all the failures it finds instead of stopping at the first; a null parameter block is
// the exception, as nothing more can be read.
void FPPN_CheckInParas(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    if (pstInParas == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_INPARA);
        return;
    }
    if (pstInParas->pThisGlbBuffer == nullptr) Or(puiSuccFlag, FPPN_FAIL_INVALID_GLB_BUFFER);
    if (!ModuleSizeValid(pstInParas->usWidth, pstInParas->usHeight)) Or(puiSuccFlag, FPPN_FAIL_INVALID_INSIZE);
    if (pstInParas->ucFreqID > 3) Or(puiSuccFlag, FPPN_FAIL_INVALID_INPARA_FREQID);
    // Written as a negated comparison so that NaN is refused too; `<=` would let it through. The
    // sign is free, only the magnitude counts.
    if (!(std::fabs(pstInParas->fUnitOfDepth) > 1e-6f)) Or(puiSuccFlag, FPPN_FAIL_INVALID_INPARA_UNITOFDEPTH);
}

// Only reports and changes no state. A null parameter block passes through FPPN_CheckInParas and
// ends at the missing variables, so both bits are set.
void FPPN_InitEachFrame(const int32_t* piImage, const FPPN_INPARAS* pstInParas, FPPN_DINFO* /*pstDebugInfo*/,
                        uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    if (piImage == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_INIMG);
        return;
    }
    FPPN_CheckInParas(pstInParas, puiSuccFlag, puiAbnormalFlag);
    const Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    const FPPN_GLBVAR& v = *b->pstGlbVars;
    // The slot examined here comes from ucFreqID, whereas FPPN_InitOnce and the builders go by
    // ucEBD2CaliFreqID. When the two differ, these bits describe another slot than the one being
    // built.
    const int s = CaliSlot(pstInParas->ucFreqID);
    // The pixel mode is judged only for a slot whose calibration loaded; otherwise an unset mode
    // would add a second complaint to the load failure.
    if (v.bCaliParaLoadSucc[s] == 1 && (v.eCaliCorrPixelMode < 1 || v.eCaliCorrPixelMode > 4))
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CALI_CORR_PIXEL_MODE);
    if (b->pstCaliParas[s] == nullptr) Or(puiSuccFlag, FPPN_FAIL_INVALID_CALIPARA_POINTER);
}

void FPPN_InitOnce(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr) return;
    if (b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    FPPN_GLBVAR& v = *b->pstGlbVars;
    const int s = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    if (b->pstCaliParas[s] == nullptr) return;  // a slot the reader never reached: nothing to arm
    // The first call for an armed slot clears both tables, withdraws the built mark so that
    // FPPN_PreCalculate must build, and hands over the load flags. Later calls repeat those flags
    // only while the load counts as failed.
    if (v.bEnableInitOnce[s] != 0) {
        v.bHasErrImgCreated[s] = 0;
        const int n = static_cast<int>(std::min<int64_t>(PixelsOf(pstInParas), INT32_MAX));
        FPPN_ZeroThisErrImageLSB32I(b, s, n);
        FPPN_ZeroThisErrImageLSB32I_Filter(b, s, n);
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag[s]);
        v.bEnableInitOnce[s] = 0;
    } else if (v.bCaliParaLoadSucc[s] == 0) {
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag[s]);
    }
}

// Rebuilds a slot's tables when none has been built or the work status changed; otherwise it costs
// one test. It must follow FPPN_InitOnce, which withdraws the built mark of a newly armed slot.
void FPPN_PreCalculate(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Slot sl;
    if (!SlotOf(pstInParas, sl)) return;
    FPPN_GLBVAR& v = *sl.b->pstGlbVars;
    if (v.bHasErrImgCreated[sl.s] == 1 && pstInParas->bThisWorkStatusChanged == 0) return;
    // Each attempt starts from zero: whatever a builder leaves unwritten, and the offsets an
    // earlier attempt folded in, must not reach this geometry's table.
    const int n = static_cast<int>(std::min<int64_t>(sl.n, INT32_MAX));
    FPPN_ZeroThisErrImageLSB32I(sl.b, sl.s, n);
    FPPN_ZeroThisErrImageLSB32I_Filter(sl.b, sl.s, n);
    BBOOL built = 0;
    // Type 1 uses the image alone, 2 the surface alone, 3 both. Other types leave `built` at 0, so
    // the tables carry at most the offsets and the attempt is repeated on the next call.
    switch (sl.rec->ucCaliFileType) {
        case 1: built = FPPN_CalcErrImage(pstInParas, puiSuccFlag); break;
        case 2: built = FPPN_CalcErrImage_Fit(pstInParas, puiSuccFlag); break;
        case 3: built = FPPN_CalcErrImage_FitAndHigh(pstInParas, puiSuccFlag); break;
        default: break;
    }
    // Runs even when no builder succeeded, so offsets still reach the image through an otherwise
    // zero table. It has to follow the builders, which overwrite entries rather than add to them.
    FPPN_CalcErrImage_AddOffsetErr(pstInParas);
    v.bHasErrImgCreated[sl.s] = built;
    // Once per build, so that a table of zeros (no calibration and no offsets) costs the
    // frames nothing.
    if (sl.b->bErrImageAllZero[sl.s] == 0 && sl.b->piErrImageLSB32I[sl.s] != nullptr) {
        const int32_t* t = sl.b->piErrImageLSB32I[sl.s];
        // The scan covers the full allocated length, not just this frame's pixels, because
        // FPPN_TableForPipeline judges the whole table by this mark.
        sl.b->bErrImageAllZero[sl.s] = std::all_of(t, t + sl.b->iErrImageLen, [](int32_t e) { return e == 0; }) ? 1 : 0;
    }
}

BBOOL FPPN_CalcErrImage(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Slot sl;
    if (!SlotOf(pstInParas, sl)) return 0;
    // Lowered before anything is written, so the table is not taken for zeros while it holds
    // values. FPPN_PreCalculate raises it again if the finished table proves to be all zeros.
    sl.b->bErrImageAllZero[sl.s] = 0;
    if (sl.table == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_16S);
        return 0;
    }
    const CALIPARAS_FPPN_V3& rec = *sl.rec;
    if (rec.pFPPNErrImgMM == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_8C);
        return 0;
    }
    const int elemBytes = ElementBytes(rec.eFPPNErrImgType);
    // An unknown element type ends the build without a flag bit; GeometryUsable reports its own
    // reasons.
    if (elemBytes == 0 || !GeometryUsable(sl, elemBytes, puiSuccFlag)) return 0;
    const float k = ImageFactor(rec, pstInParas->fUnitOfDepth);
    WithElementType(rec.eFPPNErrImgType, [&](auto* typed) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        const T* v = static_cast<const T*>(rec.pFPPNErrImgMM);
        if (sl.vars->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY)
            ErrImageMapped(sl.table, sl.width, sl.height, v, CaliWidthOf(rec), *sl.vars->pstCoorMap, k);
        else
            ErrImagePlain(sl.table, sl.width, sl.height, v, CaliWidthOf(rec), k);
    });
    CopyToCompanion(sl);
    return 1;
}

// Builds from the polynomial alone and reads no calibration image, hence the element size of 0
// given to GeometryUsable. A null map ends the build in each mode, although only the mapped mode
// reads it. A fit mode other than 2 or 3 returns 0 without a flag bit.
BBOOL FPPN_CalcErrImage_Fit(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Slot sl;
    if (!SlotOf(pstInParas, sl)) return 0;
    sl.b->bErrImageAllZero[sl.s] = 0;
    if (sl.table == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_16S);
        return 0;
    }
    if (sl.vars->pstCoorMap == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CORR_MAP_POINTER);
        return 0;
    }
    const CALIPARAS_FPPN_V3& rec = *sl.rec;
    if (rec.ucFitMode != 2 && rec.ucFitMode != 3) return 0;
    if (!GeometryUsable(sl, 0, puiSuccFlag)) return 0;
    const float k = SurfaceFactor(rec, pstInParas->fUnitOfDepth);
    const bool mapped = sl.vars->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY;
    if (rec.ucFitMode == 2) {
        if (mapped)
            FPPN_CalcErrImage_Fit_Order2_CoorMap(sl.table, sl.width, sl.height, rec.fFPPNFitParas, sl.vars->pstCoorMap, k);
        else
            FPPN_CalcErrImage_Fit_Order2(sl.table, sl.width, sl.height, rec.fFPPNFitParas, k);
    } else {
        if (mapped)
            FPPN_CalcErrImage_Fit_Order3_CoorMap(sl.table, sl.width, sl.height, rec.fFPPNFitParas, sl.vars->pstCoorMap, k);
        else
            FPPN_CalcErrImage_Fit_Order3(sl.table, sl.width, sl.height, rec.fFPPNFitParas, k);
    }
    CopyToCompanion(sl);
    return 1;
}

// Writes both tables itself from the plain and the smoothed residual, so the companion is required
// here and CopyToCompanion is not used. If the fit mode is unusable, FPPN_CalcErrImage takes over
// and the companion becomes a copy of the table.
BBOOL FPPN_CalcErrImage_FitAndHigh(const FPPN_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Slot sl;
    if (!SlotOf(pstInParas, sl)) return 0;
    sl.b->bErrImageAllZero[sl.s] = 0;
    if (sl.table == nullptr || sl.companion == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_16S);
        return 0;
    }
    const CALIPARAS_FPPN_V3& rec = *sl.rec;
    if (rec.pFPPNErrImgMM == nullptr || rec.pFPPNErrImgMMFilter == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CALI_ERRIMG_POINTER_8C);
        return 0;
    }
    if (sl.vars->pstCoorMap == nullptr) {
        Or(puiSuccFlag, FPPN_FAIL_INVALID_CORR_MAP_POINTER);
        return 0;
    }
    // Without a usable fit the residual image is the whole error.
    if (rec.ucFitMode != 2 && rec.ucFitMode != 3) return FPPN_CalcErrImage(pstInParas, puiSuccFlag);
    const int elemBytes = ElementBytes(rec.eFPPNErrImgType);
    if (elemBytes == 0 || !GeometryUsable(sl, elemBytes, puiSuccFlag)) return 0;
    // The fit mode doubles as the polynomial order, which works because only 2 and 3 get this far.
    const Surface S{rec.fFPPNFitParas, rec.ucFitMode};
    const float kFit = SurfaceFactor(rec, pstInParas->fUnitOfDepth);
    const float kHigh = ImageFactor(rec, pstInParas->fUnitOfDepth);
    WithElementType(rec.eFPPNErrImgType, [&](auto* typed) {
        using T = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        const T* r = static_cast<const T*>(rec.pFPPNErrImgMM);
        const T* rs = static_cast<const T*>(rec.pFPPNErrImgMMFilter);
        if (sl.vars->eCaliCorrPixelMode == CALI_FULL_OFF_ONLY)
            FitAndHighMapped(sl.table, sl.companion, sl.width, sl.height, r, rs, CaliWidthOf(rec),
                             *sl.vars->pstCoorMap, S, kFit, kHigh);
        else
            FitAndHighGrid(sl.table, sl.companion, sl.width, sl.height, r, rs, CaliWidthOf(rec), S, kFit, kHigh);
    });
    return 1;
}

// Reads six coefficients. The caller vouches for a table of iWidth * iHeight entries, as only null
// pointers are caught.
void FPPN_CalcErrImage_Fit_Order2(int32_t* piFPPNErrImgLSB, int iWidth, int iHeight, const float* pfParas,
                                  float fUnitConvert) {
    if (piFPPNErrImgLSB == nullptr || pfParas == nullptr) return;
    FitGrid(piFPPNErrImgLSB, iWidth, iHeight, Surface{pfParas, 2}, fUnitConvert);
}

// Reads ten coefficients, the last four for the cubic terms; otherwise the same contract as the
// order 2 version.
void FPPN_CalcErrImage_Fit_Order3(int32_t* piFPPNErrImgLSB, int iWidth, int iHeight, const float* pfParas,
                                  float fUnitConvert) {
    if (piFPPNErrImgLSB == nullptr || pfParas == nullptr) return;
    FitGrid(piFPPNErrImgLSB, iWidth, iHeight, Surface{pfParas, 3}, fUnitConvert);
}

// Table and map are tested for null in FitMapped; only the coefficients need a test here, since
// Surface reads them unchecked.
void FPPN_CalcErrImage_Fit_Order2_CoorMap(int32_t* piFPPNErrImgLSB, int iWidth, int iHeight, const float* pfParas,
                                          const COOR_MAP* pstCoorMap, float fUnitConvert) {
    if (pfParas == nullptr) return;
    FitMapped(piFPPNErrImgLSB, iWidth, iHeight, Surface{pfParas, 2}, pstCoorMap, fUnitConvert);
}

void FPPN_CalcErrImage_Fit_Order3_CoorMap(int32_t* piFPPNErrImgLSB, int iWidth, int iHeight, const float* pfParas,
                                          const COOR_MAP* pstCoorMap, float fUnitConvert) {
    if (pfParas == nullptr) return;
    FitMapped(piFPPNErrImgLSB, iWidth, iHeight, Surface{pfParas, 3}, pstCoorMap, fUnitConvert);
}

// Adds in place, so it must run once per freshly built table; a second run would count the offsets
// twice. Offsets that change later take effect only at the next rebuild, because FPPN_PreCalculate
// skips slots already built.
void FPPN_CalcErrImage_AddOffsetErr(const FPPN_INPARAS* pstInParas) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    const auto* ofs = static_cast<const CorrectOffset_Global_Buffer_Pointer*>(pstInParas->pGlbBuffer_OFS);
    if (ofs == nullptr || ofs->pstGlbVars == nullptr || ofs->pstGlbVars->bEnableCombineCorrectOfsFppn == 0) return;
    const int s = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    const int32_t* offsets = ofs->piOffsetErrLSB[s];
    int32_t* table = b->piErrImageLSB32I[s];
    int32_t* companion = b->piErrImageLSB32I_Filter[s];
    const int64_t n = PixelsOf(pstInParas);
    // All the pieces are required together, so the table and its companion either both get the
    // offsets or both stay as they are.
    if (offsets == nullptr || table == nullptr || companion == nullptr || n == 0 || n > b->iErrImageLen) return;
    b->bErrImageAllZero[s] = 0;
    // The offset table holds one entry per column of the raw grid; columns beyond it have none.
    const int width = pstInParas->usWidth;
    const int columns = std::min(width, kOfsMaxBlocks);
    for (int y = 0; y < pstInParas->usHeight; ++y) {
        int32_t* row = table + int64_t{y} * width;
        int32_t* rowCompanion = companion + int64_t{y} * width;
        for (int x = 0; x < columns; ++x) {
            // The same column offset is added in each row: an entry of 100 with an offset of -30
            // becomes 70. Saturation keeps a large sum from changing sign.
            row[x] = SaturatingAdd(row[x], offsets[x]);
            rowCompanion[x] = SaturatingAdd(rowCompanion[x], offsets[x]);
        }
    }
}

// Works in place on usWidth * usHeight pixels, which the caller's image must hold. It does not ask
// whether the build succeeded: after a failed one the table holds zeros or just the offsets. A
// depth of 1000 with an error of 12 becomes 988.
void FPPN_Correct(int32_t* piImage, const FPPN_INPARAS* pstInParas, FPPN_DINFO* pstDebugInfo) {
    Slot sl;
    if (piImage == nullptr || !SlotOf(pstInParas, sl) || sl.table == nullptr) return;
    // Wrapping subtraction: the depth image is whatever the caller holds.
    for (int64_t p = 0; p < sl.n; ++p)
        piImage[p] = static_cast<int32_t>(static_cast<uint32_t>(piImage[p]) - static_cast<uint32_t>(sl.table[p]));
    if (pstInParas->bEnableMonitorPnt != 1 || pstDebugInfo == nullptr) return;
    // The unsigned cast folds two range tests into one: a coordinate of -1 turns into
    // 4,294,967,295 and fails the upper bound.
    const auto x = static_cast<uint32_t>(pstInParas->iMonitorPntX);
    const auto y = static_cast<uint32_t>(pstInParas->iMonitorPntY);
    if (x < pstInParas->usWidth && y < pstInParas->usHeight)
        pstDebugInfo->iMonitor_FPPN_Err = sl.table[int64_t{y} * pstInParas->usWidth + x];
}

// Supplies the stages as callbacks to RunWholeCorrection. The null test must come first, since the
// arguments already read pstInParas. Abnormal bits are collected in a local word and not passed on
// to the caller.
uint32_t FPPN_CorrectFixedPhasePatternNoise(int32_t* piImage, const FPPN_INPARAS* pstInParas,
                                            FPPN_DINFO* pstDebugInfo) {
    if (pstInParas == nullptr) return FPPN_FAIL_INVALID_INPARA;
    const Block* b = BlockOf(pstInParas);
    uint32_t abnormal = 0;
    return RunWholeCorrection(
        pstInParas->bEnableCalcCostTime == 1, pstDebugInfo,
        [&](uint32_t& succ) { FPPN_InitEachFrame(piImage, pstInParas, pstDebugInfo, &succ, &abnormal); },
        [&] { return b != nullptr && b->pstGlbVars != nullptr && b->pstGlbVars->bEnableCorrect != 0; },
        [&](uint32_t& succ) { FPPN_InitOnce(pstInParas, &succ, &abnormal); },
        [&](uint32_t& succ) { FPPN_PreCalculate(pstInParas, &succ); },
        [&] { FPPN_Correct(piImage, pstInParas, pstDebugInfo); });
}

// Null tells the pipeline to subtract nothing: correction is off, the table is missing or all
// zeros, or it is shorter than iPixels, as with 76,801 pixels against 76,800 entries. The block
// keeps ownership, so the pointer must not be used after a reallocation or release.
const int32_t* FPPN_TableForPipeline(const void* pThisGlbBuffer, int iSlot, int iPixels) {
    const auto* b = static_cast<const Block*>(pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr || b->pstGlbVars->bEnableCorrect != 1) return nullptr;
    if (iPixels < 1 || iPixels > b->iErrImageLen) return nullptr;
    const int s = CaliSlot(iSlot);
    return b->bErrImageAllZero[s] == 1 ? nullptr : b->piErrImageLSB32I[s];
}

}  // namespace NAMESPACE_CORR
