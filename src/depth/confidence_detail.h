// Team-size and lane-choice form of the confidence computation, for tests; the module calls
// it with the library's team size and the vector path.
#pragma once

#include "depth/confidence.h"
#include "base/lanes.h"

namespace NAMESPACE_CORR::cc_detail {

void CalcConfidence(const CC_INPARAS* pstInParas, CC_OUTPARAS* pstOutParas, int iTeamSize,
                    qo::lanes::LanePath ePath);

}  // namespace NAMESPACE_CORR::cc_detail
