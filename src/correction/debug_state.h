// Diagnostics block of the correction handle (pGlbBuffer_DBG): the debug-image descriptors of
// the debug calls, the monitor-point control and the cost-time switch. The per-frame monitor
// values and the cost-time records belong to the monitor-point and cost-time reports and are
// not kept here yet.
#pragma once

#include "correction/global_state.h"

namespace NAMESPACE_CORR {

inline constexpr int kDebugImagesNum = 6;

typedef struct Debug_Global_Variables {
    BBOOL bEnableCalcCostTime;    // all cost-time measurement on
    BBOOL bEnableOutputDebugImg;  // debug images of the debug calls wanted
    CORRD_OIMG pstDebugImgs[kDebugImagesNum];
    CORRD_MONIPNT stMonitorPntCtrl;
} Debug_Global_Variables, DBG_GLBVAR;

// Module block: byte counts first, as every module block of the handle.
typedef struct Debug_Global_Buffer_Pointer {
    unsigned int uiFixBufferBytes;  // the block and its variables
    unsigned int uiDynBufferBytes;  // the cost-time records
    DBG_GLBVAR* pstGlbVars;
    void* pstGlbVarsDyn;  // cost-time records; not allocated by this build
} Debug_Global_Buffer_Pointer, DBG_GLB_BUFFERS;

// Zeroed block with zeroed variables, or NULL (nothing left allocated).
void* DBG_AllocateFixGlbBuffers();
// Zeroes the variables: every switch off, descriptors and monitor control cleared.
void DBG_InitGlbVars(void* pThisGlbBuffer);
// Frees the debug images' buffers, the variables, the records and the block; *pGlbBuffer = NULL.
void DBG_ReleaseGlbBuffers(void** pGlbBuffer);

// The variables of a handle's diagnostics block, or NULL when the handle, its fixed variables,
// the block or its variables are missing.
DBG_GLBVAR* DBG_GetGlbVars(void* pGlbBuffer);

}  // namespace NAMESPACE_CORR
