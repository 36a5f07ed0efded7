#!/usr/bin/env bash
# Builds and runs every test twice: a release build and an ASan+UBSan build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh test
jobs=${QO_JOBS:-$(nproc)}

run_build() {  # name, extra cmake args...
  local dir="build/$1"; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

echo "== release build"
run_build release
echo "== ASan+UBSan build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Line tables only: the sanitizers still report file and line, and the build, the longest step
# of this script, is lighter than with full debug info.
run_build asan -DQO_SANITIZE=ON -DQO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
echo "== fuzz targets (clang, ASan+UBSan), about a minute together"
unset ASAN_OPTIONS UBSAN_OPTIONS
n=$(ls tests/fuzz/*_fuzz.cpp 2>/dev/null | wc -l)
if ((n > 0)); then
  # A fixed seed and a fixed number of runs per target: CI replays the seeds and one repeatable
  # stretch of new inputs, the same on every machine however loaded, so a run fails only on a
  # fault, never on the luck of the draw; scripts/fuzz.sh SECONDS alone draws afresh. The counts
  # take each target about four seconds on one processor (the correction and calibration
  # targets run their library on whole frames, the parsers on a few hundred bytes); a target
  # without a count of its own gets the first.
  QO_FUZZ_SEED=${QO_FUZZ_SEED:-1} \
    QO_FUZZ_RUNS=${QO_FUZZ_RUNS:-"30000 calibration_block=1600 correction_burst=500 correction_calls=800 postproc_params=3000"} \
    bash scripts/fuzz.sh
fi
echo "== all tests passed"
