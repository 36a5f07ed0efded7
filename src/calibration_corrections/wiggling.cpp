/*
 * Removes a distance-dependent error from depth images by subtracting an entry of a table with one
 * entry per millimetre. For each calibration slot the table is built once, from stored samples or
 * from a fitted curve, and kept in the block until the once step is armed again.
 * WIG_CorrectWigglingError runs the checks, the once step, the table build and the subtraction for
 * one frequency. With several frequencies it also leaves behind the raw depth of the base
 * frequency and the error taken from each pixel. After fusion WIG_SecondCorrect uses both to
 * exchange that error for the one at the unwrapped distance, so it has to follow the first
 * correction of the same frame.
 */
#include "calibration_corrections/wiggling.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/lanes.h"
#include "base/team_size.h"
#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {
namespace {

using Block = CorrectWIG_Global_Buffer_Pointer;

void Or(uint32_t* word, uint32_t bit) {
    if (word != nullptr) *word |= bit;
}

Block* BlockOf(const WIG_INPARAS* in) { return in != nullptr ? static_cast<Block*>(in->pThisGlbBuffer) : nullptr; }

// Half away from zero, then toward zero.
int32_t RoundHalfAway(float x) { return static_cast<int32_t>(x > 0.0f ? x + 0.5f : x - 0.5f); }

// trunc of a value that may not fit an int32: saturated instead of undefined.
int32_t TruncSaturated(double x) {
    // The negated comparison also catches NaN, which becomes 0; everything else arriving here is
    // too small and gets the lowest value.
    if (!(x > -2147483648.0)) return x != x ? 0 : INT32_MIN;
    if (!(x < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(x);
}

}  // namespace

CorrectWIG_Global_Buffer_Pointer* WIG_AllocateFixGlbBuffers(int /*iFreqsNum*/) {
    return AllocateCaliModuleBlock<CorrectWIG_Global_Buffer_Pointer>();
}

// A failed allocation is noted in the slot's load flags and not returned as a status; WIG_InitOnce
// passes those flags on when a frame runs.
BBOOL WIG_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<CorrectWIG_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3) return 0;
    if (EnsureCaliRecord(b->pstCaliParas[iFreqID], b->uiDynBufferBytes)) return 1;
    if (b->pstGlbVars != nullptr)
        b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= WIG_FAIL_INVALID_CALI_BUFFER | WIG_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

// The record has to exist already and its usLUTLen has to be set, because the array is sized from
// it.
BBOOL WIG_AllocateThisDynGlbBuffers_CaliLUTErrMM(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<CorrectWIG_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3 || b->pstCaliParas[iFreqID] == nullptr) return 0;
    CaliParas_Wiggling_V3& c = *b->pstCaliParas[iFreqID];
    if (AllocateCaliArray(c.psLUT_ErrMM, b->uiDynBufferBytes, c.usLUTLen)) return 1;
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= WIG_FAIL_INVALID_CALI_BUFFER;
    return 0;
}

// Gives each frequency its millimetre table and, from two frequencies on, the images for the
// second correction. More than four frequencies are treated as four.
void WIG_AllocateDynGlbBuffers(void* pGlbBuffer, int iFreqsNum, int iImgLen) {
    auto* b = static_cast<Block*>(pGlbBuffer);
    if (b == nullptr || iFreqsNum < 1) return;
    const int freqs = std::min(iFreqsNum, 4);
    for (int f = 0; f < freqs; ++f) WIG_AllocateThisDynGlbBuffers_LUTErrorLSB(b, f, kWigStep1mmLen);
    if (freqs < 2 || iImgLen < 1) return;
    // The error images and the base frequency's raw depth feed the second correction after
    // fusion; a single frequency has no fusion and so none of them.
    const auto image = [&](int32_t*& img) {
        if (img != nullptr) {  // a second allocation replaces the first
            GLB_FreeAndNull(img);
            b->uiDynBufferBytes -= static_cast<uint32_t>(sizeof(int32_t) * static_cast<uint32_t>(iImgLen));
        }
        img = static_cast<int32_t*>(GLB_Calloc(static_cast<std::size_t>(iImgLen), sizeof(int32_t)));
        if (img != nullptr) b->uiDynBufferBytes += static_cast<uint32_t>(sizeof(int32_t) * static_cast<uint32_t>(iImgLen));
    };
    for (int f = 0; f < freqs; ++f) {
        image(b->piWigCorrErrImageLSB[f]);
        // The memory comes zeroed, so the image counts as all zero until WIG_Correct writes to it.
        b->bWigCorrErrImageZero[f] = b->piWigCorrErrImageLSB[f] != nullptr ? 1 : 0;
    }
    image(b->piBaseFreqDepthLSBBeforeWigCorr);
}

BBOOL WIG_AllocateThisDynGlbBuffers_LUTErrorLSB(void* pGlbBuffer, int iFreqID, int iLUTLen) {
    auto* b = static_cast<Block*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3 || iLUTLen < 1) return 0;
    // The old table's bytes are subtracted while its length is still known, before that length is
    // cleared.
    if (b->piLUTErrLSB[iFreqID] != nullptr) {
        b->uiDynBufferBytes -= static_cast<uint32_t>(sizeof(int32_t) * static_cast<uint32_t>(b->iStep1mmLUTLen[iFreqID]));
        GLB_FreeAndNull(b->piLUTErrLSB[iFreqID]);
        b->iStep1mmLUTLen[iFreqID] = 0;
    }
    b->piLUTErrLSB[iFreqID] = static_cast<int32_t*>(GLB_Calloc(static_cast<std::size_t>(iLUTLen), sizeof(int32_t)));
    b->bLUTErrLSBZero[iFreqID] = b->piLUTErrLSB[iFreqID] != nullptr ? 1 : 0;
    if (b->piLUTErrLSB[iFreqID] == nullptr) return 0;
    b->uiDynBufferBytes += static_cast<uint32_t>(sizeof(int32_t) * static_cast<uint32_t>(iLUTLen));
    // Start and length are stored only with a table in place, so a failed allocation leaves length
    // 0 and the other functions find a null pointer.
    b->iStep1mmLUTXStartMM[iFreqID] = kWigStep1mmStartMM;
    b->iStep1mmLUTLen[iFreqID] = iLUTLen;
    return 1;
}

// Arms the once step for every slot and marks nothing as loaded. The pixel mode starts at 0,
// outside the 1 to 4 that WIG_InitEachFrame accepts, so whoever loads a record must set the mode
// too.
void WIG_InitGlbVars(void* pThisGlbBuffer) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    WIG_GLBVAR& v = *b->pstGlbVars;
    for (int s = 0; s < 4; ++s) {
        v.bEnableInitOnce[s] = 1;
        v.bHasLUTCreated[s] = 0;
        v.bCaliParaLoadSucc[s] = 0;
        v.uiCaliParaLoadSuccFlag[s] = 0;
    }
    v.bEnableCorrect = 1;
    v.eCaliCorrPixelMode = static_cast<CALI_CORR_PIXEL_MODE>(0);
    v.pstCoorMap = nullptr;
}

void WIG_ZeroThisLUTErrLSB(void* pThisGlbBuffer, int iFreqID, int iLen) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || iLen < 1) return;
    const int s = CaliSlot(iFreqID);
    if (b->piLUTErrLSB[s] == nullptr) return;
    // The length is cut to the table's own, so asking for more than was allocated stays inside it.
    std::memset(b->piLUTErrLSB[s], 0, sizeof(int32_t) * static_cast<std::size_t>(std::min(iLen, b->iStep1mmLUTLen[s])));
    // The all-zero mark is set only if the whole table was covered; a partial clear leaves it as
    // it was.
    if (iLen >= b->iStep1mmLUTLen[s]) b->bLUTErrLSBZero[s] = 1;
}

int WIG_LargestStoredError(const int16_t* psErrMM, int n) {
    int largest = 0;
    // Widening to int before abs matters for -32768, whose magnitude 32768 does not fit 16 bits.
    for (int i = 0; psErrMM != nullptr && i < n; ++i) largest = std::max(largest, std::abs(int{psErrMM[i]}));
    return largest;
}

int32_t WIG_Step1mmIndex(int64_t d, float fUnitOfDepth, int32_t iStart, int32_t iLen) {
    const float mm = static_cast<float>(d) * fUnitOfDepth + 0.5f;
    // Beyond the int32 range (or not a number) the clamp decides; no conversion overflows.
    if (!(mm > -1.0e9f)) return 0;
    if (!(mm < 1.0e9f)) return iLen - 1;
    const int32_t i = static_cast<int32_t>(mm) - iStart;
    // The inner max keeps the upper limit from falling below the lower one for an empty table,
    // which std::clamp does not allow.
    return std::clamp(i, 0, std::max(iLen - 1, 0));
}

// Collects all faults in one word and does not stop at the first; only a null parameter struct
// returns early, as nothing else can be read then.
void WIG_CheckInParas(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    if (pstInParas == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_INPARA);
        return;
    }
    if (pstInParas->pThisGlbBuffer == nullptr) Or(puiSuccFlag, WIG_FAIL_INVALID_GLB_BUFFER);
    if (!ModuleSizeValid(pstInParas->usWidth, pstInParas->usHeight)) Or(puiSuccFlag, WIG_FAIL_INVALID_INSIZE);
    // Written as a negated comparison so that NaN is refused along with values near 0, by which
    // the table build divides.
    if (!(std::fabs(pstInParas->fUnitOfDepth) > 1e-6f)) Or(puiSuccFlag, WIG_FAIL_INVALID_INPARA_UNITOFDEPTH);
    if (pstInParas->ucFreqID > 3) Or(puiSuccFlag, WIG_FAIL_INVALID_INPARA_FREQID);
}

void WIG_InitEachFrame(const int32_t* piImage, const WIG_INPARAS* pstInParas, WIG_DINFO* /*pstDebugInfo*/,
                       uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    if (piImage == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_INIMG);
        return;
    }
    WIG_CheckInParas(pstInParas, puiSuccFlag, puiAbnormalFlag);
    const Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    const WIG_GLBVAR& v = *b->pstGlbVars;
    const int s = CaliSlot(pstInParas->ucFreqID);
    // The pixel mode is meaningful only with a loaded record, so a slot without one is not blamed
    // for its mode here.
    if (v.bCaliParaLoadSucc[s] == 1 && (v.eCaliCorrPixelMode < 1 || v.eCaliCorrPixelMode > 4))
        Or(puiSuccFlag, WIG_FAIL_INVALID_CALI_CORR_PIXEL_MODE);
}

void WIG_InitOnce(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr) return;
    if (b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    WIG_GLBVAR& v = *b->pstGlbVars;
    // Tables, load flags and once switches belong to the calibration slot, which can differ from
    // the frame's own frequency index ucFreqID.
    const int c = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    if (v.bEnableInitOnce[c] != 0) {
        v.bHasLUTCreated[c] = 0;
        // The cleared table makes a frame whose table cannot be built subtract 0 instead of errors
        // from an earlier calibration.
        WIG_ZeroThisLUTErrLSB(b, c, kWigStep1mmLen);
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag[c]);
        // After the first run the load flags are reported again only while the slot has no loaded
        // record, so a missing calibration shows in every frame.
        v.bEnableInitOnce[c] = 0;
    } else if (v.bCaliParaLoadSucc[c] == 0) {
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag[c]);
    }
}

// Builds the table on the first frame after a reset and keeps it. A failed build leaves
// bHasLUTCreated at 0, so the next frame tries again and reports the cause again.
void WIG_PreCalculate(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    const int c = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    if (b->pstGlbVars->bHasLUTCreated[c] != 0) return;
    b->pstGlbVars->bHasLUTCreated[c] = WIG_CalcLUT(pstInParas, puiSuccFlag);
}

BBOOL WIG_CalcLUT(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    const Block* b = BlockOf(pstInParas);
    const int c = pstInParas != nullptr ? CaliSlot(pstInParas->ucEBD2CaliFreqID) : 0;
    if (b == nullptr || b->pstCaliParas[c] == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_CALIPARA_POINTER);
        return 0;
    }
    // Type 1 holds sampled errors, type 2 the coefficients of a curve. Another type builds nothing
    // and sets no status bit; the table then keeps its zeros.
    switch (b->pstCaliParas[c]->ucCaliFileType) {
        case 1: return WIG_CreateCorrLUTOfStep1MM(pstInParas, puiSuccFlag);
        case 2: return WIG_CalcLUT_Fit(pstInParas, puiSuccFlag);
        default: return 0;
    }
}

// Spreads the stored samples over the millimetre table in three parts: interpolation between the
// samples, then the entries after the last sample, then those before the first. The outer parts
// are copies from whole cycles away, as the error repeats with the cycle. All checks come before
// the first write, so a refused record leaves the table as it was.
BBOOL WIG_CreateCorrLUTOfStep1MM(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr || b->pstGlbVars == nullptr || pstInParas->ucEBD2CaliFreqID > 3) return 0;
    const int c = pstInParas->ucEBD2CaliFreqID;
    const CALIPARAS_WIG_V3* rec = b->pstCaliParas[c];
    if (rec == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_CALIPARA_POINTER);
        return 0;
    }
    if (rec->psLUT_ErrMM == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_CALI_LUT_ERR_POINTER);
        return 0;
    }
    int32_t* T = b->piLUTErrLSB[c];
    if (T == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_LUT_ERR_POINTER);
        return 0;
    }
    const float u = pstInParas->fUnitOfDepth;
    if (!(std::fabs(u) >= 1e-6f)) return 0;
    if (rec->ucErrIntZoomMultiple == 0) {  // the scale would divide by zero
        Or(puiSuccFlag, WIG_FAIL_INVALID_CALI_LUT_ERRZOOM);
        return 0;
    }
    const int32_t S = b->iStep1mmLUTXStartMM[c];
    const int32_t N = b->iStep1mmLUTLen[c];
    const int n = rec->usLUTLen;
    const int step = rec->ucLUT_StepDistMM;
    const int zoom = rec->ucDistIntZoomMultiple;
    const int16_t* v = rec->psLUT_ErrMM;
    if (n < 1 || zoom < 1) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_CALI_LUT_LEN);
        return 0;
    }
    const float startMM = static_cast<float>(rec->usLUT_StartDistMM) / static_cast<float>(zoom);
    // Converts a stored integer into distance steps. With a precision of 1 mm, an error zoom of 10
    // and a unit of 0.5 the scale is 0.2, so a stored 25, which is 2.5 mm, becomes 5 steps.
    const float scale = rec->fErrPrecisionMM / static_cast<float>(rec->ucErrIntZoomMultiple) / u;
    // One cycle is 30000 distance steps, expressed in millimetres here: 15000 for a unit of 0.5.
    const float cycle = 30000.0f * u;
    // Index of the first sample: a start at 500 mm in a table from -20000 mm gives 20500.
    const int32_t e0 = static_cast<int32_t>(startMM - static_cast<float>(S));

    // Every entry written or copied must lie inside the table: the first point below its end,
    // one cycle past the first point not beyond +20000 mm (the copies back), and the last point
    // at least one cycle above -20000 mm (the copies forward). Every entry, an error between two
    // stored ones in distance steps, must fit an int32. Otherwise nothing is built.
    const int64_t eLast = int64_t{e0} + int64_t{n - 1} * step;
    // Samples reaching the table's end leave nothing to fill after them, and the condition on the
    // last sample then does not apply.
    const bool copiesForward = eLast < N;
    const bool fits = cycle > 0.0f && std::isfinite(scale) &&
                      WIG_LargestStoredError(v, n) * std::fabs(double{scale}) < 2.0e9 && e0 >= 0 && e0 < N &&
                      double{startMM} + cycle <= double(S) + (N - 1) &&
                      (!copiesForward || double(S) + double(eLast) - cycle >= double(S));
    if (!fits) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_CALI_LUT_LEN);
        return 0;
    }
    // A copy whose source lies outside the table (float rounding at the very limits) is skipped.
    const auto copy = [&](int32_t j, int32_t src) {
        if (src >= 0 && src < N) T[j] = T[src];
    };

    b->bLUTErrLSBZero[c] = 0;
    int32_t e = e0;
    bool full = false;
    // The weight gained per entry: a step of 50 with a distance zoom of 1 gives 0.02. Halfway
    // between the stored values 10 and 20 the error is 15, which a scale of 0.2 turns into 3
    // steps.
    const float fracStep = 1.0f / (static_cast<float>(step) / static_cast<float>(zoom));
    for (int i = 0; i + 1 < n && !full; ++i) {
        float f = 0.0f;
        for (int k = 0; k < step; ++k) {
            T[e] = RoundHalfAway(((1.0f - f) * v[i] + f * v[i + 1]) * scale);
            f += fracStep;
            // Stopping before e moves on keeps the next write inside the table when the samples
            // extend past its end.
            if (e == N - 1) {
                full = true;
                break;
            }
            ++e;
        }
    }
    if (!full && e < N) {
        T[e] = static_cast<int32_t>(static_cast<float>(v[n - 1]) * scale);
        for (int32_t j = e; j < N; ++j) {
            // Goes back as many whole cycles as it takes to land in the cycle ending at the last
            // sample. With that sample at 16000 mm and a cycle of 15000, the entry for 16001 mm
            // goes back one cycle and copies the one for 1001 mm.
            const auto m = static_cast<int32_t>(std::ceil(static_cast<float>(j - e) / cycle));
            const float pos = static_cast<float>(S + j) - static_cast<float>(m) * cycle + 0.5f;
            copy(j, static_cast<int32_t>(pos) - S);
        }
    }
    // Runs last because its sources lie within one cycle above the first sample and may be entries
    // the previous loop has just filled. With a start of 500 mm and a cycle of 15000, -20000 mm
    // needs ceil(20500 / 15000) = 2 cycles and copies from 10000 mm.
    for (int32_t j = 0; j < e0; ++j) {
        const float dist = static_cast<float>(S + j);
        const auto m = static_cast<int32_t>(std::ceil((startMM - dist) / cycle));
        copy(j, static_cast<int32_t>(static_cast<float>(m) * cycle + dist + 0.5f) - S);
    }
    return 1;
}

BBOOL WIG_CalcLUT_Fit(const WIG_INPARAS* pstInParas, uint32_t* puiSuccFlag) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr || pstInParas->ucEBD2CaliFreqID > 3) return 0;
    const int c = pstInParas->ucEBD2CaliFreqID;
    const CALIPARAS_WIG_V3* rec = b->pstCaliParas[c];
    if (rec == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_CALIPARA_POINTER);
        return 0;
    }
    if (b->piLUTErrLSB[c] == nullptr) {
        Or(puiSuccFlag, WIG_FAIL_INVALID_LUT_ERR_POINTER);
        return 0;
    }
    // Only fit mode 2 has a curve here; with another mode the result is 0 and the table is not
    // touched.
    if (!(std::fabs(pstInParas->fUnitOfDepth) >= 1e-6f) || rec->ucFitMode != 2) return 0;
    unsigned int status = 0;
    b->bLUTErrLSBZero[c] = 0;
    WIG_PixelSurfaceFitting_Polynomial(rec, b->piLUTErrLSB[c], b->iStep1mmLUTXStartMM[c], b->iStep1mmLUTLen[c],
                                       &status);
    Or(puiSuccFlag, status);
    return 1;
}

// Evaluates a constant, two harmonics of the base angle p[0] x, and a linear and a quadratic term
// at each millimetre. The sum goes into the table without any scaling by the unit of depth, so the
// coefficients have to yield distance steps. It is truncated, not rounded: 3.7 is stored as 3.
void WIG_PixelSurfaceFitting_Polynomial(const CALIPARAS_WIG_V3* pstCaliPara, int* piLUTErrLSB,
                                        int iStep1mmLUTXStartMM, int iStep1mmLUTLen, unsigned int* /*puiSuccFlag*/) {
    if (pstCaliPara == nullptr || piLUTErrLSB == nullptr) return;
    const float* p = pstCaliPara->fWigFitParas;
    // Each entry depends on its own index alone, so the lanes can run in any order.
    qo::lanes::ForEach(iStep1mmLUTLen, qo::TeamSize(), [&](int j) {
        const float x = static_cast<float>(iStep1mmLUTXStartMM + j);
        const float a = p[0] * x;
        const float b = (p[0] + p[0]) * x;
        const float lin = p[6] * x;
        const float quad = p[7] * x * x;
        const double e = double{p[1]} + p[2] * std::cos(double{a}) + p[3] * std::sin(double{a}) +
                         p[4] * std::cos(double{b}) + p[5] * std::sin(double{b}) + double{lin} + double{quad};
        piLUTErrLSB[j] = TruncSaturated(e);
    });
}

// Subtracts from every pixel the table entry at its own distance. With several frequencies it also
// keeps what WIG_SecondCorrect needs after fusion.
void WIG_Correct(int32_t* piImage, const WIG_INPARAS* pstInParas, WIG_DINFO* pstDebugInfo) {
    Block* b = BlockOf(pstInParas);
    if (piImage == nullptr || b == nullptr || b->pstGlbVars == nullptr || pstInParas->ucFreqID > 3) return;
    const int n = pstInParas->usWidth * pstInParas->usHeight;
    const int c = CaliSlot(pstInParas->ucEBD2CaliFreqID);
    // Copied before the loop changes the image, because the second correction adds whole cycles to
    // the uncorrected depth.
    if (pstInParas->ucFreqID == pstInParas->ucFusionBaseFreqID && b->piBaseFreqDepthLSBBeforeWigCorr != nullptr && n > 0)
        std::memcpy(b->piBaseFreqDepthLSBBeforeWigCorr, piImage, sizeof(int32_t) * static_cast<std::size_t>(n));
    const int32_t* T = b->piLUTErrLSB[c];
    if (T == nullptr) return;
    const float u = pstInParas->fUnitOfDepth;
    const int32_t S = b->iStep1mmLUTXStartMM[c];
    const int32_t N = b->iStep1mmLUTLen[c];
    int32_t* errImg = b->piWigCorrErrImageLSB[c];
    if (errImg != nullptr) b->bWigCorrErrImageZero[c] = 0;
    const auto pixel = [&](int i) {
        // The entry is looked up with the raw depth before the subtraction; the same value is then
        // stored, so that it can be taken back exactly later.
        const int32_t e = T[WIG_Step1mmIndex(piImage[i], u, S, N)];
        piImage[i] -= e;
        if (errImg != nullptr) errImg[i] = e;
    };
    // An error image exists only with two or more frequencies; without it the loop runs on a
    // single thread.
    qo::lanes::ForEach(n, errImg != nullptr ? qo::TeamSize() : 1, pixel);
    // The unsigned comparison rejects a negative monitor index together with one past the end of
    // the image.
    if (errImg != nullptr && pstInParas->bEnableMonitorPnt == 1 && pstDebugInfo != nullptr &&
        static_cast<uint32_t>(pstInParas->iMonitorPnt) < static_cast<uint32_t>(n))
        pstDebugInfo->iMonitor_WIG_Err = errImg[pstInParas->iMonitorPnt];
}

uint32_t WIG_CorrectWigglingError(int32_t* piImage, const WIG_INPARAS* pstInParas, WIG_DINFO* pstDebugInfo) {
    if (pstInParas == nullptr) return WIG_FAIL_INVALID_INPARA;
    const Block* b = BlockOf(pstInParas);
    uint32_t abnormal = 0;
    // The once step must precede the table build, since it clears both the table and its created
    // mark; the other way round a fresh table would be wiped. The correction comes last and reads
    // the finished table.
    return RunWholeCorrection(
        pstInParas->bEnableCalcCostTime == 1, pstDebugInfo,
        [&](uint32_t& succ) { WIG_InitEachFrame(piImage, pstInParas, pstDebugInfo, &succ, &abnormal); },
        [&] { return b != nullptr && b->pstGlbVars != nullptr && b->pstGlbVars->bEnableCorrect != 0; },
        [&](uint32_t& succ) { WIG_InitOnce(pstInParas, &succ, &abnormal); },
        [&](uint32_t& succ) { WIG_PreCalculate(pstInParas, &succ); },
        [&] { WIG_Correct(piImage, pstInParas, pstDebugInfo); });
}

namespace {

// The second correction of one fused frame: for each pixel the fusion moved by k > 0 base
// cycles, the error taken at the wrapped distance (errImg) is swapped for the error at the
// unwrapped one, scaled to the fused unit and capped at 65535.
struct SecondCorrection {
    // The fused depth, changed in place. All pointers are borrowed from the caller or the block
    // and must outlive the pass.
    int32_t* depth;
    const int32_t* cycles;
    // The base frequency's depth as WIG_Correct saved it, before any error was subtracted.
    const int32_t* raw;
    const int32_t* errImg;
    const int32_t* T;
    float unit;   // of the base frequency
    float ratio;  // base unit / fused unit
    int32_t start;
    int32_t len;
    float firstMM;  // start and start + len - 1
    float lastMM;

    void Pixel(int i) const {
        const int32_t k = cycles[i];
        // Without added cycles the wrapped and the real distance are the same, so the error
        // already subtracted was the right one.
        if (k <= 0) return;
        // In 64 bits, because k x 30000 leaves the int32 range from k = 71583 on.
        const int64_t p = int64_t{k} * 30000 + raw[i];
        const int32_t e = T[WIG_Step1mmIndex(p, unit, start, len)];
        // The difference wraps, as the vector one does: table entries may span the int range.
        const auto diff = static_cast<int32_t>(static_cast<uint32_t>(errImg[i]) - static_cast<uint32_t>(e));
        // The first pass subtracted errImg, so adding errImg - e leaves e as the error removed.
        // With errImg 8, e 5 and a ratio of 2 the pixel rises by trunc(6.5) = 6.
        const int64_t d = int64_t{depth[i]} + TruncSaturated(static_cast<float>(diff) * ratio + 0.5f);
        depth[i] = static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, 65535));
    }

    // Four pixels from i, the same values as Pixel, in 32 bits where that is exact: k <= 32767,
    // |raw| and |depth| <= 2^30 and a scaled difference below 2^30 in size keep k 30000 + raw
    // (so its single-precision value is the rule's) and the sum with the depth in range, and
    // make the saturated truncation a plain one. A block with a moved pixel outside that
    // takes Pixel. The index clamps in single precision to the table's first and last
    // millimetre (whole numbers, exact there; NaN goes to the first), which is the rule's
    // clamp of the truncated value, beyond +-1e9 included.
    [[gnu::always_inline]] void Block(int i) const {
        using namespace cv;
        const v_int32x4 zero = v_setzero_s32();
        const v_int32x4 k = v_load(cycles + i);
        const v_int32x4 moved = k > zero;
        // A block without a moved pixel needs no change and skips the table reads.
        if (!v_check_any(moved)) return;
        const v_int32x4 r = v_load(raw + i);
        const v_int32x4 d = v_load(depth + i);
        // k < 2^15 in the low half of each word, 0 in the high half: one multiply-add.
        const v_int16x8 perCycle(30000, 0, 30000, 0, 30000, 0, 30000, 0);
        // The mask turns k of unmoved pixels into 0, so a negative k cannot put bits into the
        // upper half-words.
        const v_int32x4 p = v_dotprod(v_reinterpret_as_s16(k & moved), perCycle) + r;
        const v_float32x4 mm = v_cvt_f32(p) * v_setall_f32(unit) + v_setall_f32(0.5f);
        const v_int32x4 idx = v_trunc(v_min(v_max(mm, v_setall_f32(firstMM)), v_setall_f32(lastMM))) - v_setall_s32(start);
        const v_uint64x2 pair = v_reinterpret_as_u64(idx);
        // Two 64-bit reads deliver all four indices, one in each half. The clamp made them
        // non-negative, so taking the halves as unsigned does not change them.
        const uint64_t lo = pair.get0(), hi = v_extract_n<1>(pair);
        const v_int32x4 e(T[static_cast<uint32_t>(lo)], T[lo >> 32], T[static_cast<uint32_t>(hi)], T[hi >> 32]);
        const v_float32x4 x = v_cvt_f32(v_load(errImg + i) - e) * v_setall_f32(ratio) + v_setall_f32(0.5f);
        const v_int32x4 half = v_setall_s32(1 << 30);
        // Adding 2^30 checks both limits at once: a value below -2^30 stays negative, and one of
        // 2^30 or more wraps to negative. The inverted comparison on x also marks NaN as too wide.
        const v_int32x4 wide = (k > v_setall_s32(32767)) | ((r + half) < zero) | ((d + half) < zero) |
                               ~v_reinterpret_as_s32(v_abs(x) < v_setall_f32(1073741824.0f));
        // Nothing has been stored yet, so Pixel can redo all four from unchanged depths. Unmoved
        // pixels outside the limits do not force this path, as their results are dropped anyway.
        if (v_check_any(moved & wide)) {
            for (int j = i; j < i + 4; ++j) Pixel(j);
            return;
        }
        // The selection keeps unmoved pixels exactly as they were, even those above 65535, just as
        // Pixel does by returning early.
        v_store(depth + i, v_select(moved, v_min(d + v_trunc(x), v_setall_s32(65535)), d));
    }

    // Blocks of [from, to) on a copy local to the call, whose fields the stores to the depth
    // image cannot alias, so they stay in registers.
    void Blocks(int from, int to) const {
        const SecondCorrection local = *this;
        for (int i = from; i < to; i += 4) local.Block(i);
    }
};

// Pixels a thread takes at a time, whole blocks.
inline constexpr int kSecondCorrectBand = 1024;

}  // namespace

void WIG_SecondCorrect(int32_t* piDepth, const int32_t* piBaseFreqExpandTimesImg, int iWidth, int iHeight,
                       int iFreqID, uint8_t ucEBD2CaliFreqID, float fThisDepthUnit, float fFreqDepthUnit,
                       void* pThisGlbBuffer) {
    WIG_SecondCorrectOnLanes(piDepth, piBaseFreqExpandTimesImg, iWidth, iHeight, iFreqID, ucEBD2CaliFreqID,
                             fThisDepthUnit, fFreqDepthUnit, pThisGlbBuffer, qo::lanes::LanePath::kVector);
}

// Does nothing unless the first correction's buffers exist, so a single-frequency setup, which has
// no error images, passes through unchanged. The path argument chooses between blocks of four and
// single pixels for the same result.
void WIG_SecondCorrectOnLanes(int32_t* piDepth, const int32_t* piBaseFreqExpandTimesImg, int iWidth, int iHeight,
                              int /*iFreqID*/, uint8_t ucEBD2CaliFreqID, float fThisDepthUnit, float fFreqDepthUnit,
                              void* pThisGlbBuffer, qo::lanes::LanePath ePath) {
    const auto* b = static_cast<const Block*>(pThisGlbBuffer);
    if (b == nullptr || piDepth == nullptr || piBaseFreqExpandTimesImg == nullptr || b->pstGlbVars == nullptr ||
        b->piBaseFreqDepthLSBBeforeWigCorr == nullptr || !(std::fabs(fThisDepthUnit) >= 1e-6f) ||
        !(std::fabs(fFreqDepthUnit) >= 1e-6f))
        return;
    const int c = CaliSlot(ucEBD2CaliFreqID);
    const int32_t* T = b->piLUTErrLSB[c];
    const int32_t* errImg = b->piWigCorrErrImageLSB[c];
    const int32_t S = b->iStep1mmLUTXStartMM[c];
    const int32_t N = b->iStep1mmLUTLen[c];
    if (T == nullptr || errImg == nullptr || N <= 0 || iWidth < 1 || iHeight < 1) return;
    // Computed in 64 bits so that a large start plus the length cannot overflow before the range
    // test below.
    const int64_t last = int64_t{S} + N - 1;
    const SecondCorrection pass{piDepth, piBaseFreqExpandTimesImg, b->piBaseFreqDepthLSBBeforeWigCorr, errImg, T,
                                fFreqDepthUnit, fFreqDepthUnit / fThisDepthUnit, S, N, static_cast<float>(S),
                                static_cast<float>(last)};
    const int n = iWidth * iHeight;
    const int team = qo::TeamSize();
    // The blocks' clamp needs both ends exact in single precision.
    const bool exactEnds = S >= -(1 << 24) && last <= (1 << 24);
    // The blocks take the largest multiple of 4: of 1003 pixels they cover 1000 and the last three
    // go through Pixel. On another path, or with inexact ends, the count is 0 and Pixel handles
    // the whole image.
    const int blocks = ePath == qo::lanes::LanePath::kVector && exactEnds ? n / 4 * 4 : 0;
    constexpr int kBand = kSecondCorrectBand;
    // The band size is a multiple of 4, so every band starts on a block and no two threads share
    // one. For 5000 pixels there are five bands, the last from 4096 to 5000.
    qo::lanes::ForEach(
        (blocks + kBand - 1) / kBand, team, [&](int b) { pass.Blocks(b * kBand, std::min(blocks, (b + 1) * kBand)); }, 2);
    qo::lanes::ForEach(n - blocks, team, [&](int i) { pass.Pixel(blocks + i); });
}

void WIG_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<CorrectWIG_Global_Buffer_Pointer*>(*ppGlbBuffer);
    for (int s = 0; s < 4; ++s) {
        // The stored samples hang on the record, so they are freed while the record can still be
        // read.
        if (b->pstCaliParas[s] != nullptr) GLB_FreeAndNull(b->pstCaliParas[s]->psLUT_ErrMM);
        GLB_FreeAndNull(b->pstCaliParas[s]);
        GLB_FreeAndNull(b->piLUTErrLSB[s]);
        GLB_FreeAndNull(b->piWigCorrErrImageLSB[s]);
    }
    GLB_FreeAndNull(b->piBaseFreqDepthLSBBeforeWigCorr);
    GLB_FreeAndNull(b->pstGlbVars);
    // The block goes last, once nothing it points to remains, and the caller's pointer is cleared
    // so that a second release does nothing.
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
