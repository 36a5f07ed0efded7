#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for SECONDS seconds
# (default 60), starting from its checked-in seed corpus. Findings land in build/fuzz/findings.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 config_parser
# QO_FUZZ_SEED fixes libFuzzer's seed. QO_FUZZ_RUNS runs each target on its checked-in seeds
# alone, then on a fixed number of inputs of its own instead of for SECONDS: "N" for every
# target, "N name=M ..." with counts of their own for some. With a fixed seed every machine,
# loaded or idle, then tries the same inputs (scripts/test.sh does both, so a CI run repeats
# itself): each target runs on one processor, where the libraries' teams are one thread, with
# the same addresses every run (some coverage follows them: maps keyed by pointers), and its
# mutations do not take the values of comparisons, nor does it re-read its corpus folder while it
# runs, so the coverage that guides them is the same everywhere.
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
# Without address randomisation where the system lets a process ask for that.
fixed_addresses=()
if setarch "$(uname -m)" -R true 2>/dev/null; then fixed_addresses=(setarch "$(uname -m)" -R); fi
# The processors this script may run on, one a line.
allowed_cpus() {
  local list r
  list=$(taskset -pc $$)
  list=${list##*: }
  local IFS=,
  for r in $list; do seq "${r%-*}" "${r#*-}"; done
}
for t in "${targets[@]}"; do
  # Work on a copy of the seeds so a run never rewrites the checked-in corpus. A stretch of a
  # fixed number of runs starts from the seeds alone, not from what earlier runs added.
  work="$dir/corpus/$t"
  [ -z "${QO_FUZZ_RUNS:-}" ] || rm -rf "$work"
  mkdir -p "$work"
  [ -d "tests/fuzz/corpus/$t" ] && cp -r "tests/fuzz/corpus/$t/." "$work/"
  if [ -n "${QO_FUZZ_RUNS:-}" ]; then
    runs=
    for w in $QO_FUZZ_RUNS; do
      case $w in
        "$t"=*) runs=${w#*=} ;;
        *=*) ;;
        *) [ -n "$runs" ] || runs=$w ;;
      esac
    done
    [[ $runs =~ ^[0-9]+$ ]] || { echo "== QO_FUZZ_RUNS gives no count for $t: $QO_FUZZ_RUNS"; exit 1; }
    # libFuzzer counts the seeds among its runs. It also re-reads the corpus folder every second
    # by default, taking in what it wrote there itself; when a re-read lands shifts with the
    # machine's speed and moves the run counter, so the fixed stretch never re-reads.
    seeds=$(find "$work" -type f | wc -l)
    limit=(-runs=$((seeds + runs)) -use_cmp=0 -reload=0)
    cpus=($(allowed_cpus))
    pin=("${fixed_addresses[@]}" taskset -c "${cpus[$((RANDOM % ${#cpus[@]}))]}")
    echo "== fuzz_$t for $runs runs past its $seeds seeds"
  else
    limit=(-max_total_time="$seconds")
    pin=()
    echo "== fuzz_$t for ${seconds}s"
  fi
  "${pin[@]}" "$dir/tests/fuzz/fuzz_$t" "${limit[@]}" ${QO_FUZZ_SEED:+-seed=$QO_FUZZ_SEED} -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$dir/findings/$t-" -print_final_stats=1 "$work" 2>&1 | tail -n 12
  test "${PIPESTATUS[0]}" -eq 0
done
echo "== fuzzing found nothing"
