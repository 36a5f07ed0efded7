// Monitor point: one output pixel followed through the depth road of a window of frames. Every
// stage that touches depth stores the pixel's value in the debug state's monitor record while
// the switch is on; at the end of each frame in the window the record is written as a text file
// of its own, and on the window's first frame the wiggling calibration tables are dumped too.
//
// The public debug call stores the caller's control, switch included. A switch set ahead of the
// window monitors nothing until the window's first frame; it turns itself off for good at the
// first frame past the window or with an output that no longer holds the pixel.
#pragma once

#include <cstdint>

#include "correction/debug_state.h"

namespace NAMESPACE_CORR {

// What the work modes hand to their stages: the switch (on only for a frame in the window), the
// pixel index (output width x Y + X) and the record; 0, -1 and NULL without a debug state.
struct MonitorPoint {
    BBOOL bEnable = 0;
    int iIndex = -1;
    int iX = -1, iY = -1;
    DBG_MONIPNTINFO* pstInfo = nullptr;
};
MonitorPoint DBG_GetMonitorPoint(GLB_BUFFERS* pstGlbBuffers);

// The window check of a frame after its per-frame init: switches monitoring off for good when
// the pixel lies outside the output or the frame count has passed the window's end; a frame
// before the window leaves the switch on and monitors nothing.
void DBG_CheckMonitorWindow(GLB_BUFFERS* pstGlbBuffers);

// The neighbourhood mean of the final output depth into the two near-mean fields; nothing for a
// NULL control or record or a pixel outside the image. A neighbourhood that covers no pixel
// (a width or height of 0) leaves both fields 0.
void DBG_UpdateMonitorPntInfo_OutDepthNearMean(DBG_MONIPNTINFO* pstMonitorPntInfo,
                                               const CORRD_MONIPNT* pstMonitorPntCtrl, int iOutWidth, int iOutHeight,
                                               const uint16_t* pusOutDepth, float fUnitOfOutDepth);

// Mean of the iNearW x iNearH rectangle starting iNearW/2 left and iNearH/2 above the pixel,
// clamped to the image, zeros included; 0 when it covers no pixel.
float DBG_CalcMonitorPosNearMean(const uint16_t* pusImage, int iWidth, int iHeight, int iPosX, int iPosY,
                                 int iNearW, int iNearH);

// The frame's monitor file (and on the window's first frame the wiggling dumps); nothing when
// an argument is NULL or the switch is off.
void DBG_PrintMonitorPosInfo2Txt(DBG_GLBVAR* pstDBGGlbVars, const GLB_FIXVAR* pstGlbFixVars,
                                 const GLB_BUFFERS* pstGlbBuffers);

}  // namespace NAMESPACE_CORR
