// Timing of the benchmarks that pair a measured step with a baseline in the same loop: the
// machine is shared, so only the ratio of the best runs of each kind is a figure to compare.
#pragma once

#include <algorithm>
#include <chrono>
#include <limits>

namespace qo_bench {

// Wall-clock seconds of one call of fn.
template <class Fn>
double Seconds(Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of each kind seen so far.
struct Best {
    double s = std::numeric_limits<double>::infinity();
    void Add(double t) { s = std::min(s, t); }
};

}  // namespace qo_bench
