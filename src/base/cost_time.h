// Step timer of the depth modules: wall clock at microsecond resolution, each Lap() returning
// the milliseconds since the previous one (or since construction). A disabled timer reads no
// clock and returns 0, so the cost-time fields of a record stay 0 with timing off.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "qo_namespaces.h"

namespace NAMESPACE_CORR {

class CostTimer {
public:
    explicit CostTimer(bool enabled) : enabled_(enabled) {
        if (enabled_) begin_ = NowUSec();
    }
    float Lap() {
        if (!enabled_) return 0.0f;
        const int64_t end = NowUSec();
        const float ms = static_cast<float>(end - begin_) / 1000.0f;
        begin_ = NowUSec();
        return ms;
    }

private:
    static int64_t NowUSec() {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    }
    bool enabled_;
    int64_t begin_ = 0;
};

}  // namespace NAMESPACE_CORR
