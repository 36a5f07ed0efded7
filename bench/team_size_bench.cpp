/*
 * Times one qo::TeamSize() call per loop iteration.
 */
#include <benchmark/benchmark.h>

#include "team_size.h"

static void BM_TeamSize(benchmark::State& state) {
    // An unused result could let the compiler drop the call.
    for (auto _ : state) benchmark::DoNotOptimize(qo::TeamSize());
}
BENCHMARK(BM_TeamSize);
