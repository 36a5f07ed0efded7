// Depth utilities shared by the frame road, the correction driver and the depth computation:
// conversion between the 32-bit depth of the correction library (distance steps, one phase cycle
// is 30000 steps) and 16-bit depth, the wrap of negative depth into one cycle, and the manual
// depth offset. All take plain planes; a null plane or a length below 1 does nothing.
#pragma once

#include <cstdint>

#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_CORR {

// Distance steps of one full phase cycle.
inline constexpr int kDepthStepsPerCycle = 30000;

// piDepth[i] = pusDepth[i], zero-extended.
void CRR_ConvertDepth_US2INT(const uint16_t* pusDepth, int* piDepth, int iLen);

// pusDepth[i] = the low 16 bits of piDepth[i]. Deliberately no clamping: 70000 becomes 4464 and
// -1 becomes 65535, which callers have always relied on.
void CRR_ConvertFusionDepth_INT2US(uint16_t* pusDepth, const int* piDepth, int iLen);

// Per pixel r = d % 30000 (truncated); d = r when r >= 0, else 30000. The result is written back
// to piDepth and to pusDepth, and ucIsCorrNegative of the flag (when given) is cleared.
void CRR_ConvertAndLimitDepth_INT2US_SF(uint16_t* pusDepth, int* piDepth, int iLen, FLAG_PIXEL* pucFlag);

// Raises every negative depth d by whole cycles: k = floor(-d / 30000) + 1 and d += 30000 k, so
// the result lies in 1..30000 (-30000 gives 30000). The flag byte (when given) gets the low 8 bits
// of k * 8 ORed in: k = 1 sets ucIsCorrNegative, bits 3 and 4 hold k up to 3, and larger k spill
// into higher bits. This encoding is kept as the single-frequency pipeline has always written it.
// Non-negative depths and their flags are untouched.
void CRR_LimitDepthValue_32I(int* piDepth, int iLen, FLAG_PIXEL* pucFlag);

// Subtracts o = trunc(0.5f + sOffsetMM / fThisUnitOfDepthMM) (single precision) from every depth.
// Nothing when the quotient is not a finite value an int can hold (a unit of 0, for one), since
// no step count exists then.
void CRR_CorrectDepth_ManualOffset(int* piDepth, int iLen, short sOffsetMM, float fThisUnitOfDepthMM);

namespace detail {
// Team-size overloads of the two parallel conversions, so tests can compare team sizes.
void ConvertDepthUS2INT(const uint16_t* pusDepth, int* piDepth, int iLen, int iTeam);
void ConvertDepthINT2US(uint16_t* pusDepth, const int* piDepth, int iLen, int iTeam);
}  // namespace detail

}  // namespace NAMESPACE_CORR
