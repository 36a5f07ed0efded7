#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for SECONDS seconds
# (default 60), starting from its checked-in seed corpus. Findings land in build/fuzz/findings.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 config_parser
# QO_FUZZ_SEED fixes libFuzzer's seed (scripts/test.sh does, so a CI run repeats itself).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
bash scripts/deps.sh fuzz
jobs=${QO_JOBS:-$(nproc)}
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQO_BUILD_FUZZ=ON \
  -DQO_BUILD_TESTS=OFF -DQO_BUILD_BENCH=OFF -DQO_BUILD_EXAMPLES=OFF -DQO_BUILD_PYTHON=OFF >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in tests/fuzz/*_fuzz.cpp; do
    [ -e "$f" ] || continue
    n=$(basename "$f" .cpp); targets+=("${n%_fuzz}")
  done
fi
((${#targets[@]} > 0)) || { echo "== no fuzz targets"; exit 0; }
# Only the targets and what they link: the shared library and the module are not fuzzed.
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/findings"
for t in "${targets[@]}"; do
  # Work on a copy of the seeds so a run never rewrites the checked-in corpus.
  work="$dir/corpus/$t"
  mkdir -p "$work"
  [ -d "tests/fuzz/corpus/$t" ] && cp -r "tests/fuzz/corpus/$t/." "$work/"
  echo "== fuzz_$t for ${seconds}s"
  "$dir/tests/fuzz/fuzz_$t" -max_total_time="$seconds" ${QO_FUZZ_SEED:+-seed=$QO_FUZZ_SEED} -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$dir/findings/$t-" -print_final_stats=1 "$work" 2>&1 | tail -n 12
  test "${PIPESTATUS[0]}" -eq 0
done
echo "== fuzzing found nothing"
