// Frame step of the single-frequency depth pipeline: resolves one frequency's frame parameters
// (arctangent table, weak-signal threshold, zero tables standing in for absent corrections,
// manual offset, mirror map, team size) from the correction handle and runs the variant the
// geometry calls for. The handle stays on this side of the line: the pipeline itself sees only
// its records.
#pragma once

#include <cstdint>

#include "correction/correction_handle.h"
#include "correction/debug_state.h"
#include "correction/monitor_point.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

// The pipeline's records (depth/sf_pipeline.h); callers of the frequency step need not see them.
typedef struct SFreqPipelineInputParas SP_INPARAS;
typedef struct SFreqPipelineOutputParas SP_OUTPARAS;

// The coordinate map the pipeline reads its inputs through under the handle's mirror mode, or
// null when it reads them in pixel order (no mirror, or no map).
const int32_t* SP_MirrorMapOf(const Global_Buffer_Pointer* pstGlbBuffers);

// Runs the pipeline for frequency ucFreqID. Invalid records return silently; a missing
// depth-calculation module or table sets CORR_ARITH_FAIL_CALC_DEPTH, a missing zero table
// CORR_ARITH_FAIL_ALLOCATE in *puiSuccFlag (may be null). puiAbnormalFlag is not written.
// With a cost record the preparation of the frame's tables and the pass are timed into
// fCostTimeMS_SP_InitModuleParas and fCostTimeMS_SP_CalcCorr of the frequency. With the monitor
// on, a pixel 0 < iMonitorPnt < N is recomputed alone into the record: raw phase, each error
// subtracted and the depth after it.
void SP_RunThisFreqPipeline(SP_INPARAS* pstInParas, SP_OUTPARAS* pstOutParas, uint32_t* puiSuccFlag,
                            uint32_t* puiAbnormalFlag, uint8_t ucEnableLogFile);

// Single-frequency pipeline records of frequency f. Missing phase differences set 0x4000000, a
// missing depth 0x400, amplitude 0x800, flag 0x4000; any of them also 0x80000.
void MAINC_SetInOutParasSP(SP_INPARAS* pstInParas, SP_OUTPARAS* pstOutParas, GLB_BUFFERS* pstGlbBuffers,
                           int32_t* piDepth, uint16_t* pusAmp, FLAG_PIXEL* pucFlag, int iFreqID,
                           unsigned int* puiSuccFlag, unsigned char ucEnableLogFile);

// One frequency: de-motion blur (failure 0x8000000), phase differences (0x4000000), then the
// pipeline into the 32-bit depth, amplitude and flag images of the output size.
// With the frame's cost record the three stages time themselves into it; with a monitor point
// on, their values at the pixel go to its record.
void MAINC_RunSFPipeline(GLB_BUFFERS* pstGlbBuffers, int32_t* piDepth, uint16_t* pusAmp, FLAG_PIXEL* pucFlag,
                         int iFreqID, unsigned int* puiSuccFlag, unsigned int* puiAbnormalFlag,
                         unsigned char ucEnableLogFile, DBG_CTIME_RUN* pstCostTimeRun = nullptr,
                         const MonitorPoint* pstMonitor = nullptr);

}  // namespace NAMESPACE_CORR
