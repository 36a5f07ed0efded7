/*
 * Corrects an image for temperature drift by subtracting one offset from its pixels. The offset
 * comes from a fitted polynomial, evaluated at the current temperatures and at those of the
 * calibration; the difference is scaled to image units. T_CorrectTemperatureShift hands the frame
 * checks, once step, offset calculation and subtraction to RunWholeCorrection as callbacks. Load
 * status, once flags and offsets are kept per frequency in a shared block, so the calculation
 * stores what the subtraction reads back.
 */
#include "calibration_corrections/temperature.h"

#include <algorithm>
#include <cmath>

#include "calibration_corrections/calibration_block.h"

namespace NAMESPACE_CORR {
namespace {

using Block = TCorrect_Global_Buffer_Pointer;

// A null status word drops the bit, so the callers need no check of their own.
void Or(uint32_t* word, uint32_t bit) {
    if (word != nullptr) *word |= bit;
}

Block* BlockOf(const T_INPARAS* in) { return in != nullptr ? static_cast<Block*>(in->pThisGlbBuffer) : nullptr; }

}  // namespace

// The frequency count is ignored because the block has room for frequencies 0 to 3 whatever number
// is in use.
TCorrect_Global_Buffer_Pointer* T_AllocateFixGlbBuffers(int /*iFreqsNum*/) {
    return AllocateCaliModuleBlock<TCorrect_Global_Buffer_Pointer>();
}

BBOOL T_AllocateDynGlbBuffers_CaliParasPointer(void* pGlbBuffer, int iFreqID) {
    auto* b = static_cast<TCorrect_Global_Buffer_Pointer*>(pGlbBuffer);
    if (b == nullptr || iFreqID < 0 || iFreqID > 3) return 0;
    if (EnsureCaliRecord(b->pstCaliParas[iFreqID], b->uiDynBufferBytes)) return 1;
    // The bit is kept in the frequency's own slot until T_InitOnce reports it for a frame of that
    // frequency.
    if (b->pstGlbVars != nullptr) b->pstGlbVars->uiCaliParaLoadSuccFlag[iFreqID] |= T_FAIL_INVALID_CALIPARA_POINTER;
    return 0;
}

// Nothing is allocated per pixel: the correction needs just one offset for each frequency.
void T_AllocateDynGlbBuffers(void* /*pGlbBuffer*/, int /*iImgLen*/) {}

// Arms the once step and clears the load state of all four frequencies. The enable switch is a
// single one shared by them.
void T_InitGlbVars(void* pThisGlbBuffer) {
    auto* b = static_cast<Block*>(pThisGlbBuffer);
    if (b == nullptr || b->pstGlbVars == nullptr) return;
    T_GLBVAR& v = *b->pstGlbVars;
    for (int s = 0; s < 4; ++s) {
        v.bEnableInitOnce[s] = 1;
        v.sThisTempOffsetLSB[s] = 0;
        v.bCaliParaLoadSucc[s] = 0;
        v.uiCaliParaLoadSuccFlag[s] = 0;
    }
    v.bEnableCorrect = 1;
}

void T_CheckInParas(const T_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    if (pstInParas == nullptr) {
        Or(puiSuccFlag, T_FAIL_INVALID_INPARA);
        return;
    }
    if (pstInParas->pThisGlbBuffer == nullptr) Or(puiSuccFlag, T_FAIL_INVALID_GLB_BUFFER);
    if (!ModuleSizeValid(pstInParas->usWidth, pstInParas->usHeight)) Or(puiSuccFlag, T_FAIL_INVALID_INSIZE);
    // The negated comparison also catches NaN, for which every ordered comparison is false. A unit
    // this close to zero could not serve as the divisor in T_PreCalculate.
    if (!(std::fabs(pstInParas->fUnitOfDepth) > 1e-6f)) Or(puiSuccFlag, T_FAIL_INVALID_INPARA_UNITOFDEPTH);
    if (pstInParas->ucFreqID > 3) Or(puiSuccFlag, T_FAIL_INVALID_INPARA_FREQID);
}

// A null image ends the checks at once, so its bit is then the only one reported.
void T_InitEachFrame(const int32_t* piImage, const T_INPARAS* pstInParas, T_DINFO* /*pstDebugInfo*/,
                     uint32_t* puiSuccFlag, uint32_t* puiAbnormalFlag) {
    if (piImage == nullptr) {
        Or(puiSuccFlag, T_FAIL_INVALID_INIMG);
        return;
    }
    T_CheckInParas(pstInParas, puiSuccFlag, puiAbnormalFlag);
}

void T_InitOnce(const T_INPARAS* pstInParas, uint32_t* puiSuccFlag, uint32_t* /*puiAbnormalFlag*/) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr) return;
    if (b->pstGlbVars == nullptr) {
        Or(puiSuccFlag, T_FAIL_INVALID_GLB_VARS_POINTER);
        return;
    }
    T_GLBVAR& v = *b->pstGlbVars;
    const int s = CaliSlot(pstInParas->ucFreqID);
    // Each frequency has its own once pass, so the first frame of one does not use up the report
    // of another. After that pass the loader's bits are repeated only while that frequency has no
    // loaded calibration.
    if (v.bEnableInitOnce[s] != 0) {
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag[s]);
        v.bEnableInitOnce[s] = 0;
    } else if (v.bCaliParaLoadSucc[s] == 0) {
        Or(puiSuccFlag, v.uiCaliParaLoadSuccFlag[s]);
    }
}

// Coefficients run from the highest power down to the constant, so order n reads n + 1 of them.
// With order 2, p = {1, 2, 3} and x = 2 the result is 4 + 4 + 3 = 11. An order outside 1 to 3
// gives 0.
float T_CalcPolynomialUnary(float fX, const float* p, unsigned char ucOrder) {
    if (p == nullptr) return 0.0f;
    const float x = fX;
    switch (ucOrder) {
        case 1: return p[1] + p[0] * x;
        case 2: return (p[1] * x + p[0] * x * x) + p[2];
        case 3: return (p[2] * x + (p[1] * x * x + p[0] * x * x * x)) + p[3];
        default: return 0.0f;
    }
}

// Here the constant comes first, the reverse of the unary form, followed by the terms of rising
// degree. Orders 1, 2 and 3 read 3, 6 and 10 coefficients. With order 1, p = {1, 2, 3}, x = 10 and
// y = 20 the result is 21 + 60 = 81.
float T_CalcPolynomialBinary(float fX, float fY, const float* p, unsigned char ucOrder) {
    if (p == nullptr || ucOrder < 1 || ucOrder > 3) return 0.0f;
    const float x = fX, y = fY;
    float r = (p[1] * x + p[0]) + p[2] * y;
    if (ucOrder >= 2) {
        r += p[3] * x * x;
        r += p[4] * x * y;
        r += p[5] * y * y;
    }
    if (ucOrder >= 3) {
        r += p[6] * x * x * x;
        r += p[7] * x * x * y;
        r += p[8] * x * y * y;
        r += p[9] * y * y * y;
    }
    return r;
}

void T_PreCalculate(const T_INPARAS* pstInParas, uint32_t* puiSuccFlag, T_DINFO* pstDebugInfo) {
    Block* b = BlockOf(pstInParas);
    if (b == nullptr) {
        Or(puiSuccFlag, T_FAIL_INVALID_CALIPARA_POINTER);
        return;
    }
    const CALIPARAS_T_V3* rec = b->pstCaliParas[CaliSlot(pstInParas->ucFreqID)];
    if (rec == nullptr) {
        Or(puiSuccFlag, T_FAIL_INVALID_CALIPARA_POINTER);
        return;
    }
    const bool store = b->pstGlbVars != nullptr && pstInParas->ucFreqID <= 3;
    // The slot is cleared before the calculation, so a unit too small to divide by leaves 0 there
    // and not an earlier frame's offset.
    if (store) b->pstGlbVars->sThisTempOffsetLSB[pstInParas->ucFreqID] = 0;

    const float* p = rec->fTempFitParas;
    const unsigned char n = rec->ucFitMode;
    const bool sensor = rec->eTSensorType == T_SENSOR_VRT7340;
    const bool driver = rec->eTDriverType >= 1 && rec->eTDriverType <= 3;
    float d = 0.0f;
    // The polynomial is evaluated twice with the same coefficients, so its constant term cancels
    // and equal temperatures give no drift. Both temperatures are used when both types are
    // recognised, otherwise the one that is; with neither, the drift stays 0.
    if (sensor && driver)
        d = T_CalcPolynomialBinary(pstInParas->fTSensorDEG, pstInParas->fTDriverDEG, p, n) -
            T_CalcPolynomialBinary(rec->fTSensor, rec->fTDriver, p, n);
    else if (sensor)
        d = T_CalcPolynomialUnary(pstInParas->fTSensorDEG, p, n) - T_CalcPolynomialUnary(rec->fTSensor, p, n);
    else if (driver)
        d = T_CalcPolynomialUnary(pstInParas->fTDriverDEG, p, n) - T_CalcPolynomialUnary(rec->fTDriver, p, n);

    int32_t o = 0;
    const float u = pstInParas->fUnitOfDepth;
    if (std::fabs(u) > 1e-6f) {
        // A drift beyond the 16-bit range saturates rather than wrapping into the wrong sign.
        const float steps = d * rec->fErrPrecisionMM / u;
        // Testing for finite values first matters because clamp lets NaN through and converting
        // NaN to an integer is undefined. The cast drops the fraction: a drift of 12 with
        // precision 0.5 and unit 0.3 gives about 20 steps, and 20.7 steps would also store 20.
        o = std::isfinite(steps) ? static_cast<int32_t>(std::clamp(steps, -32768.0f, 32767.0f)) : 0;
        if (store) b->pstGlbVars->sThisTempOffsetLSB[pstInParas->ucFreqID] = static_cast<int16_t>(o);
    }
    if (pstDebugInfo != nullptr && pstInParas->bEnableMonitorPnt == 1) pstDebugInfo->iMonitor_T_Err_LSB = o;
}

void T_Correct(int32_t* piImage, int iWidth, int iHeight, int iTempOffsetLSB) {
    // A zero offset returns before touching the pixels, so a frame without drift costs nothing
    // here.
    if (piImage == nullptr || iTempOffsetLSB == 0 || iWidth < 1 || iHeight < 1) return;
    const int n = iWidth * iHeight;
    for (int i = 0; i < n; ++i) piImage[i] -= iTempOffsetLSB;
}

uint32_t T_CorrectTemperatureShift(int32_t* piImage, const T_INPARAS* pstInParas, T_DINFO* pstDebugInfo) {
    if (pstInParas == nullptr) return T_FAIL_INVALID_INPARA;
    const Block* b = BlockOf(pstInParas);
    uint32_t abnormal = 0;
    return RunWholeCorrection(
        pstInParas->bEnableCalcCostTime == 1, pstDebugInfo,
        [&](uint32_t& succ) { T_InitEachFrame(piImage, pstInParas, pstDebugInfo, &succ, &abnormal); },
        [&] { return b != nullptr && b->pstGlbVars != nullptr && b->pstGlbVars->bEnableCorrect != 0; },
        [&](uint32_t& succ) { T_InitOnce(pstInParas, &succ, &abnormal); },
        [&](uint32_t& succ) { T_PreCalculate(pstInParas, &succ, pstDebugInfo); },
        [&] {
            // This callback reads the block without a check and so depends on the enable callback
            // above, which tests both the block and its variables.
            T_Correct(piImage, pstInParas->usWidth, pstInParas->usHeight,
                      b->pstGlbVars->sThisTempOffsetLSB[CaliSlot(pstInParas->ucFreqID)]);
        });
}

void T_ReleaseGlbBuffers(void** ppGlbBuffer) {
    if (ppGlbBuffer == nullptr || *ppGlbBuffer == nullptr) return;
    auto* b = static_cast<TCorrect_Global_Buffer_Pointer*>(*ppGlbBuffer);
    // The loop takes each record pointer by reference so that the block's own entry is nulled. The
    // block itself must go last, since the records and variables are reached through it.
    for (CaliParas_TemperatureV3*& record : b->pstCaliParas) GLB_FreeAndNull(record);
    GLB_FreeAndNull(b->pstGlbVars);
    GLB_Free(b);
    *ppGlbBuffer = nullptr;
}

}  // namespace NAMESPACE_CORR
