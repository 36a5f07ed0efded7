// Team-size and lane-choice forms of the fusion kernels. The module's functions call them with
// the library's team size and the vector path; tests call them with other team sizes and with
// the one-lane path alone, which is the rule the vector path must reproduce.
#pragma once

#include "base/lanes.h"
#include "depth/multi_freq_fusion.h"

namespace NAMESPACE_CORR::mff_detail {

using qo::lanes::LanePath;

void MultiFreqsFusion_AmpFlag(const MFF_INPARAS* pstInParas, MFF_OUTPARAS* pstOutParas, int iWidth, int iHeight,
                              int iTeamSize, LanePath ePath);

bool FastMultiFreqsFusion_Depth(const MFF_INPARAS* pstInParas, int32_t* piDepth, FLAG_PIXEL* pucFlag,
                                const uint16_t* pusAmp, float* pfFusionDepthUnitMM,
                                BBOOL* pbIsMultiDepthFusionSucc, int iTeamSize, LanePath ePath);

}  // namespace NAMESPACE_CORR::mff_detail
