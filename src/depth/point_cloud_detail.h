// Team-size and lane-choice form of the point computation, for tests; the module calls it
// with the library's team size and the vector path.
#pragma once

#include "base/lanes.h"
#include "depth/point_cloud.h"

namespace NAMESPACE_CORR::cpc_detail {

void CalcPointCloud(const CPC_INPARAS* pstInParas, CPC_OUTPARAS* pstOutParas, int iTeamSize,
                    qo::lanes::LanePath ePath);

}  // namespace NAMESPACE_CORR::cpc_detail
