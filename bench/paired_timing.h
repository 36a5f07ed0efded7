// Timing helpers of the benchmarks that report ratios: the machine is shared and noisy, so two
// things compared are timed alternately in one loop and the best time of each is kept.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <vector>

namespace qo_bench {

template <class Fn>
double Seconds(Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Median of the times seen: on a shared machine a run now and then loses its processor for a
// while, which the median ignores.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Best of each kind seen so far.
struct Best {
    double s = std::numeric_limits<double>::infinity();
    void Add(double t) { s = std::min(s, t); }
};

// A kernel's vector path against its one-lane twin, one after the other in every iteration.
// Counters: ms_vector, ms_one_lane and x_one_lane (one-lane time / vector time).
template <class Vector, class OneLane>
void VectorAgainstOneLane(benchmark::State& state, Vector&& vector, OneLane&& oneLane) {
    Best vec, one;
    for (auto _ : state) {
        vec.Add(Seconds(vector));
        one.Add(Seconds(oneLane));
        benchmark::ClobberMemory();
    }
    state.counters["ms_vector"] = vec.s * 1e3;
    state.counters["ms_one_lane"] = one.s * 1e3;
    state.counters["x_one_lane"] = one.s / vec.s;
}

}  // namespace qo_bench
