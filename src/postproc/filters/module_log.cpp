/*
 * Measures elapsed wall-clock time between two gettimeofday stamps kept in the caller's mark,
 * whose begin must be set first.
 */
#include "module_log.h"

#include <sys/time.h>

namespace NAMESPACE_PP {

void DBG_StartMark(CalcCostTime* mark) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    mark->iFrequency = 1000000;
    mark->iBeginTimeSec = tv.tv_sec;
    mark->iBeginTimeUSec = tv.tv_usec;
}

float DBG_MarkMS(CalcCostTime* mark, bool bRestart) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    mark->iEndTimeSec = tv.tv_sec;
    mark->iEndTimeUSec = tv.tv_usec;
    // A negative microsecond difference is offset by the seconds: 10.9 s to 11.1 s gives (1000000
    // - 800000) / 1000 = 200 ms.
    const float ms = static_cast<float>(((mark->iEndTimeSec - mark->iBeginTimeSec) * 1000000 +
                                         (mark->iEndTimeUSec - mark->iBeginTimeUSec)) /
                                        1000.0);
    // Reusing the end stamp leaves no gap between consecutive intervals.
    if (bRestart) {
        mark->iBeginTimeSec = mark->iEndTimeSec;
        mark->iBeginTimeUSec = mark->iEndTimeUSec;
    }
    return ms;
}

}  // namespace NAMESPACE_PP
