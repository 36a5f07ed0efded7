// The one place where the post-processing modules of this folder call the image primitives.
// Keeping the calls here means a change of the primitives' scratch or buffer interface is
// answered by editing these few wrappers, not every module.
#pragma once

#include <cstdint>

#include "imgproc/filter_window.h"
#include "imgproc/image_geometry.h"
#include "imgproc/repair_filter.h"
#include "imgproc/sort_kernels.h"
#include "base/team_size.h"
#include "qo_namespaces.h"
#include "qo_types.h"

namespace NAMESPACE_PP {

// Team of the road's own pixel loops and of the outlier, confidence, point-cloud and gray-mapping
// modules: half the processor count, or the team a test asked for on this thread (iTeam >= 1;
// 0 goes back to the default). Results never depend on it.
inline thread_local int tPpTeamSize = 0;
inline int PP_TeamSize() noexcept {
    return tPpTeamSize >= 1 ? tPpTeamSize : qo::TeamSize();
}
inline void PP_SetTeamSizeForThisThread(int iTeam) noexcept {
    tPpTeamSize = iTeam < 1 ? 0 : iTeam;
}

// Copies in (w x h) into out ((w + 2r) x (h + 2r)), centred, border replicated; r = 0 copies.
inline void PP_ExpandWithBorder(const uint16_t* in, int w, int h, uint16_t* out, int r) {
    IP_ExpandImageIn2Out<uint16_t>(const_cast<uint16_t*>(in), w, h, out, w + 2 * r, h + 2 * r);
}
inline void PP_ExpandWithBorder(const FLAG_PIXEL* in, int w, int h, FLAG_PIXEL* out, int r) {
    IP_ExpandImageIn2Out<FLAG_PIXEL>(const_cast<FLAG_PIXEL*>(in), w, h, out, w + 2 * r,
                                     h + 2 * r);
}

// Index offsets of the square window of radius r in a plane of width iWidth, row-major, the
// centre included; returns the count ((2r + 1)^2).
inline int PP_SquareWindowOffsets(int* piOffsets, int iWidth, int r) {
    int len = 0;
    IF_CalcCoorShiftInFilterWin(piOffsets, &len, iWidth, r, r, 2 * r + 1, 2 * r + 1);
    return len;
}

// Brings the (iLen >> 1) + 1 smallest values to the front in ascending order.
inline void PP_SortLowerHalf(uint16_t* pusValues, int iLen) {
    IP_BubbleSort_FindMin_Half(pusValues, iLen);
}

// Hole repair over the whole image with radius 1: pixels flagged 0x01 take the largest sound
// neighbour and confidence ucThreshold. The three scratch planes are the handle's.
inline void PP_RepairLowConfidence(uint16_t* pusDepth, uint16_t* pusExpandImg, FLAG_PIXEL* pstFlag,
                                   FLAG_PIXEL* pstExpandFlag, uint8_t* pucConfidence,
                                   int* piWindowOffsets, int iWidth, int iHeight,
                                   uint8_t ucThreshold, int iTeamSize) {
    const RECT16S whole{0, 0, static_cast<int16_t>(iWidth - 1), static_cast<int16_t>(iHeight - 1)};
    IF_ImageMaxFilter16US_RepairLowConfi(pusDepth, pusExpandImg, pstFlag, pstExpandFlag,
                                         pucConfidence, piWindowOffsets, iWidth, iHeight, whole, 1,
                                         1, ucThreshold, iTeamSize);
}

}  // namespace NAMESPACE_PP
