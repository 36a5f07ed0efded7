// What a post-processing module may log and time on its own: the run log it writes failure notes
// into when the call's log switch is on, and wall-clock marks for the cost-time fields of its
// output record. The rest of the diagnostics (records, statistics, the other logs) belong to the
// library's framework (diagnostics.h).
#pragma once

#include <cstdint>

#include "qo_namespaces.h"

namespace NAMESPACE_PP {

inline constexpr const char kRunLog[] = "vedazi_tofpostproc_run_log.txt";

// The log file of a call, or null when its switch is not exactly 1.
inline const char* DBG_LogIf(unsigned char ucSwitch, const char* pcFile) {
    return ucSwitch == 1 ? pcFile : nullptr;
}

// Wall-clock time mark.
typedef struct CalcCostTime {
    int64_t iFrequency, iBeginTimeUSec, iBeginTimeSec, iEndTimeUSec, iEndTimeSec;
} CalcCostTime;

void DBG_StartMark(CalcCostTime* mark);
// Milliseconds since the mark's begin; with bRestart the mark begins again now.
float DBG_MarkMS(CalcCostTime* mark, bool bRestart);

}  // namespace NAMESPACE_PP
