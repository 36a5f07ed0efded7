// Wall clock of every cost timing, at microsecond resolution, and the step timer of the modules.
// Nothing here reads the clock unless timing is on: a disabled timer returns 0 and the cost-time
// fields of a record stay 0. Tests replace the clock (SetCostClockForTest) so that timings and
// the reports built from them are exact.
#pragma once

#include <cstdint>

#include "qo_namespaces.h"

namespace qo {

// Microseconds of the current clock: the wall clock, or the clock a test installed.
int64_t CostClockUSec();

// Installs `clock` for every later timing (nullptr: the wall clock again) and returns the one
// it replaces. For tests only: the clock is process-wide and must not change while a timed call
// runs on another thread.
using CostClockFn = int64_t (*)();
CostClockFn SetCostClockForTest(CostClockFn clock);

}  // namespace qo

namespace NAMESPACE_CORR {

class CostTimer {
public:
    explicit CostTimer(bool enabled) : enabled_(enabled) {
        if (enabled_) begin_ = qo::CostClockUSec();
    }
    // Milliseconds since the previous lap (or the construction); the next lap starts now.
    float Lap() {
        if (!enabled_) return 0.0f;
        const int64_t end = qo::CostClockUSec();
        const float ms = static_cast<float>(end - begin_) / 1000.0f;
        begin_ = end;
        return ms;
    }

private:
    bool enabled_;
    int64_t begin_ = 0;
};

}  // namespace NAMESPACE_CORR
