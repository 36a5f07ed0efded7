#!/usr/bin/env bash
# ThreadSanitizer run of the runtime's thread tests (queues, pipeline life cycle, exported calls,
# soak). Not part of scripts/test.sh: the instrumented build of the whole tree takes about ten
# minutes; the tests then take about a minute.
#
# The libraries' OpenMP runtime is not instrumented, so its barriers are invisible to the
# sanitizer; OMP_THREAD_LIMIT=1 keeps every parallel region on the thread that enters it, and
# what is checked is the runtime's own threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh tsan
jobs=${QO_JOBS:-3}
tests=(test_sdk_blocking_queue_test test_sdk_pipeline_lifecycle_test test_sdk_sdk_exports_test
       test_sdk_pipeline_soak_test)
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQO_TSAN=ON -DQO_BUILD_BENCH=OFF \
  -DQO_BUILD_EXAMPLES=OFF -DQO_BUILD_PYTHON=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tests[@]}"
export OMP_THREAD_LIMIT=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export QO_SOAK_CYCLES=${QO_SOAK_CYCLES:-100}
for t in "${tests[@]}"; do
  echo "== $t"
  (cd build/tsan/tests && "./$t" --gtest_brief=1)
done
echo "== no data race found"
