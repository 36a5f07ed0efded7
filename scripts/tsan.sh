#!/usr/bin/env bash
# The whole test suite under ThreadSanitizer: a clang build of the tree with -fsanitize=thread,
# then every ctest test with OpenMP teams of two. Not part of scripts/test.sh: the instrumented
# build alone takes longer than CI can spare.
#
# clang's OpenMP runtime is used because the sanitizer sees its barriers: the runtime loads its
# sanitizer tool (libarcher) when the program is instrumented, which tells the sanitizer what the
# team's fork, barriers and join order. With GCC's OpenMP runtime every real team gives false
# reports. The runtime itself is not instrumented, and ignore_noninstrumented_modules keeps its
# inner workings out of the reports, as that tool asks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh tsan
jobs=${QO_JOBS:-3}
started=$(date +%s)
CC=clang CXX=clang++ cmake -S . -B build/tsan -DQO_TSAN=ON -DQO_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build/tsan -j "$jobs"
# The sanitizer tool of the OpenMP runtime the build found, named outright: the runtime finds it
# by itself only on the program's own library path, which not every program names.
omp=$(sed -n 's/^OpenMP_omp_LIBRARY:FILEPATH=//p' build/tsan/CMakeCache.txt)
export OMP_TOOL_LIBRARIES=${omp%/*}/libarcher.so
[ -f "$OMP_TOOL_LIBRARIES" ] || { echo "no $OMP_TOOL_LIBRARIES: is clang's OpenMP runtime installed?" >&2; exit 1; }
# Teams of two: every parallel region forks a real team, so the kernels' bands run on two threads
# at once, while the instrumented run stays affordable.
export OMP_THREAD_LIMIT=2 KMP_WARNINGS=false
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
export QO_SOAK_CYCLES=${QO_SOAK_CYCLES:-100}
(cd build/tsan && ctest --output-on-failure -j "$jobs" --timeout 900)
echo "== no data race found ($(( ($(date +%s) - started) / 60 )) min)"
