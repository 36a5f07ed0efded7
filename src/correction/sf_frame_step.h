// Frame step of the single-frequency depth pipeline: resolves one frequency's frame parameters
// (arctangent table, weak-signal threshold, zero tables standing in for absent corrections,
// manual offset, mirror map, team size) from the correction handle and runs the variant the
// geometry calls for. The handle stays on this side of the line: the pipeline itself sees only
// its records.
#pragma once

#include <cstdint>

#include "depth/sf_pipeline.h"
#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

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

}  // namespace NAMESPACE_CORR
