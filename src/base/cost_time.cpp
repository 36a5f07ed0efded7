/*
 * Holds the process-wide clock as an atomic function pointer that readers load and call.
 */
#include "base/cost_time.h"

#include <sys/time.h>

#include <atomic>

namespace qo {
namespace {

int64_t WallClockUSec() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

std::atomic<CostClockFn> g_clock{&WallClockUSec};

}  // namespace

int64_t CostClockUSec() { return g_clock.load(std::memory_order_relaxed)(); }

CostClockFn SetCostClockForTest(CostClockFn clock) {
    // Null maps to the wall clock, so the stored pointer is always callable.
    return g_clock.exchange(clock != nullptr ? clock : &WallClockUSec);
}

}  // namespace qo
