// Real modulation frequencies, their order, units of depth and the background choice.
//
// The sensor makes its modulation frequency by dividing a maximum frequency M (MHz): the real
// frequency of divider d is M * 0.5 / d, d in 3..32. A requested frequency is snapped to the
// nearest real one, a tie going to the higher frequency.
#include <cmath>
#include <utility>

#include "correction/correction_handle.h"

namespace NAMESPACE_CORR {
namespace {

// One full phase cycle is 30000 depth steps; the unambiguous range at f MHz is
// 150000.0071246177 / f mm.
constexpr double kRangeMHzMM = 150000.0071246177;
constexpr float kStepsPerCycle = 30000.0f;
constexpr float kFreqEpsilon = 1e-6f;

// Index of the table entry nearest to f; ties keep the earlier (higher) entry. -1 for an empty
// table.
int NearestRealFreqIndex(const GLB_FIXVAR* vars, float f) {
    const int count = static_cast<unsigned char>(vars->iModFreqsRealCnt);
    int best = -1;
    float bestDist = 1e6f;
    for (int i = 0; i < count && i < 30; ++i) {
        const float dist = std::fabs(f - vars->fModFreqsRealDivMHZ[i]);
        if (dist < bestDist) {
            bestDist = dist;
            best = i;
        }
    }
    return best;
}

}  // namespace

void GLB_SetModFreqsDivNum(GLB_FIXVAR* pstGlbFixVars, int iDivMin, int iDivMax) {
    if (pstGlbFixVars == nullptr) return;
    // The count is kept to 8 bits, as the table readers take its low byte.
    const int count = static_cast<unsigned char>(iDivMax - iDivMin + 1);
    const int stored = count < 30 ? count : 30;
    for (int i = 0; i < stored; ++i) pstGlbFixVars->iModFreqsDivNum[i] = iDivMin + i;
    pstGlbFixVars->iModFreqsRealCnt = stored;
}

void GLB_CalcModFreqsRealMHZ(GLB_FIXVAR* pstGlbFixVars, int iMaxFreqMHZ) {
    if (pstGlbFixVars == nullptr) return;
    const int count = static_cast<unsigned char>(pstGlbFixVars->iModFreqsRealCnt);
    for (int i = 0; i < count && i < 30; ++i) {
        const int d = pstGlbFixVars->iModFreqsDivNum[i];
        pstGlbFixVars->fModFreqsRealDivMHZ[i] =
            d < 1 ? 0.0f : static_cast<float>(iMaxFreqMHZ) * 0.5f / static_cast<float>(d);
    }
}

float GLB_GetThisModFreqRealMHZ(const GLB_FIXVAR* pstGlbFixVars, float fModFreqMHZ) {
    if (pstGlbFixVars == nullptr || std::fabs(fModFreqMHZ) < kFreqEpsilon) return 0.0f;
    const int best = NearestRealFreqIndex(pstGlbFixVars, fModFreqMHZ);
    return best < 0 ? fModFreqMHZ : pstGlbFixVars->fModFreqsRealDivMHZ[best];
}

void GLB_GetThisModFreqRealMHZ_AndDivNum(const GLB_FIXVAR* pstGlbFixVars, float fModFreqMHZ,
                                         float* pfRealMHZ, int* piDivNum) {
    if (pstGlbFixVars == nullptr || pfRealMHZ == nullptr || piDivNum == nullptr) return;
    *pfRealMHZ = 0.0f;
    *piDivNum = 0;
    if (std::fabs(fModFreqMHZ) < kFreqEpsilon) return;
    const int best = NearestRealFreqIndex(pstGlbFixVars, fModFreqMHZ);
    if (best < 0) {
        *pfRealMHZ = fModFreqMHZ;
        return;
    }
    *pfRealMHZ = pstGlbFixVars->fModFreqsRealDivMHZ[best];
    *piDivNum = pstGlbFixVars->iModFreqsDivNum[best];
}

void GLB_SortFreqsArray(float* pfFreqs, int iNum, int* piIDs) {
    if (pfFreqs == nullptr || piIDs == nullptr) return;
    for (int i = 0; i < iNum; ++i) piIDs[i] = i;
    // Exchange sort: equal values never swap with each other directly.
    for (int i = 0; i + 1 < iNum; ++i) {
        for (int j = i + 1; j < iNum; ++j) {
            if (pfFreqs[i] > pfFreqs[j]) {
                std::swap(pfFreqs[i], pfFreqs[j]);
                std::swap(piIDs[i], piIDs[j]);
            }
        }
    }
}

void GLB_InitGlbFixVars_ModFreqs(GLB_FIXVAR* pstGlbFixVars, int iMaxFreqMHZ, unsigned char ucEnableRecalc) {
    if (pstGlbFixVars == nullptr) return;
    if (ucEnableRecalc == 1 && pstGlbFixVars->eSensorType == SENSOR_TYPE_7340) {
        GLB_SetModFreqsDivNum(pstGlbFixVars, 3, 32);
        GLB_CalcModFreqsRealMHZ(pstGlbFixVars, iMaxFreqMHZ);
    }
    const int freqs = pstGlbFixVars->ucModFreqsNum < 4 ? pstGlbFixVars->ucModFreqsNum : 4;
    for (int f = 0; f < freqs; ++f) {
        pstGlbFixVars->fModFreqsRealMHZ[f] = GLB_GetThisModFreqRealMHZ(pstGlbFixVars, pstGlbFixVars->fModFreqsMHZ[f]);
    }
    for (int f = 0; f < 4; ++f) pstGlbFixVars->fSortedModFreqsRealMHz[f] = pstGlbFixVars->fModFreqsRealMHZ[f];
    GLB_SortFreqsArray(pstGlbFixVars->fSortedModFreqsRealMHz, freqs, pstGlbFixVars->iSortedModFreqsIDArray);
    // Without frequencies there is no base; slot 0 stands in.
    pstGlbFixVars->ucFusionBaseFreqID =
        freqs > 0 ? static_cast<unsigned char>(pstGlbFixVars->iSortedModFreqsIDArray[freqs - 1]) : 0;
}

void GLB_CalcThisUnitOfDepthMM(GLB_FIXVAR* pstGlbFixVars) {
    if (pstGlbFixVars == nullptr) return;
    const int freqs = pstGlbFixVars->ucModFreqsNum < 4 ? pstGlbFixVars->ucModFreqsNum : 4;
    for (int f = 0; f < freqs; ++f) {
        const float r = pstGlbFixVars->fModFreqsRealMHZ[f];
        // The range is rounded to float before the division, so 100 MHz gives the float
        // nearest 1500.0001220703125 / 30000, not 0.05f.
        pstGlbFixVars->fThisUnitOfDepthMM[f] =
            std::fabs(r) > kFreqEpsilon ? static_cast<float>(kRangeMHzMM / r) / kStepsPerCycle : 0.0f;
    }
}

int GLB_GetBgIdWithSetIntTime(const unsigned short* pusBgIntTimeUS, unsigned short usIntTimeUS) {
    if (pusBgIntTimeUS == nullptr) return -1;
    if (usIntTimeUS == pusBgIntTimeUS[0]) return 0;
    if (usIntTimeUS == pusBgIntTimeUS[1]) return 1;
    return -1;
}

int GLB_GetBgIdWithGrayIntTime(const GLB_FIXVAR* pstGlbFixVars) {
    if (pstGlbFixVars == nullptr) return -1;
    return GLB_GetBgIdWithSetIntTime(pstGlbFixVars->usBgIntTimeUS, pstGlbFixVars->usGrayIntTimeUS);
}

int GLB_GetBgId(const GLB_FIXVAR* pstGlbFixVars) {
    if (pstGlbFixVars == nullptr) return -1;
    if (pstGlbFixVars->usGrayIntTimeUS != 0) return GLB_GetBgIdWithGrayIntTime(pstGlbFixVars);
    return pstGlbFixVars->usBgIntTimeUS[0] != 0 ? 0 : -1;
}

}  // namespace NAMESPACE_CORR
