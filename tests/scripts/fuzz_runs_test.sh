#!/usr/bin/env bash
# scripts/fuzz.sh on a small tree whose build and fuzz targets are stand-ins that record how they
# were called: a stretch of a fixed number of runs gives each target -runs (its seeds plus its
# count, its own count where QO_FUZZ_RUNS names one) and no time limit, starts from the
# checked-in seeds alone, and keeps what steers the mutations (comparison values, re-reads of the
# corpus folder) the same on every run; SECONDS alone still runs for that long from what earlier
# runs found.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/fuzz.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/t
mkdir -p "$tree/scripts" "$tree/tests/fuzz/corpus/"{alpha,beta} "$tree/build/fuzz/tests/fuzz" "$work/bin"
cp "$script" "$tree/scripts/fuzz.sh"
printf '#!/usr/bin/env bash\n' >"$tree/scripts/deps.sh"
touch "$tree/tests/fuzz/alpha_fuzz.cpp" "$tree/tests/fuzz/beta_fuzz.cpp"
echo one >"$tree/tests/fuzz/corpus/alpha/seed1"
echo two >"$tree/tests/fuzz/corpus/alpha/seed2"
echo one >"$tree/tests/fuzz/corpus/beta/seed1"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
for t in alpha beta; do
  # The target's arguments, one a line, and the files of its corpus when it started.
  printf '#!/usr/bin/env bash\nprintf "%%s\\n" "$@" >"%s"\nls "${@: -1}" >"%s"\n' \
    "$work/$t.args" "$work/$t.corpus" >"$tree/build/fuzz/tests/fuzz/fuzz_$t"
  chmod +x "$tree/build/fuzz/tests/fuzz/fuzz_$t"
done
# What an earlier run left in the work corpus.
mkdir -p "$tree/build/fuzz/corpus/alpha"
echo found >"$tree/build/fuzz/corpus/alpha/found_earlier"

failures=0
check() {  # what, condition...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
has() { grep -qx -- "$2" "$work/$1.args"; }
lacks() { ! grep -q -- "$2" "$work/$1.args"; }

PATH="$work/bin:$PATH" QO_FUZZ_SEED=7 QO_FUZZ_RUNS="100 beta=5" bash "$tree/scripts/fuzz.sh" >"$work/out" 2>&1 ||
  { echo "FAILED: the stretch of fixed runs"; cat "$work/out"; exit 1; }
check "every target runs its seeds and its count" has alpha -runs=102
check "a target's own count" has beta -runs=6
check "the fixed seed" has alpha -seed=7
check "no time limit" lacks alpha -max_total_time
check "no comparison-guided mutations" has alpha -use_cmp=0
check "no re-reading of the corpus folder while it runs" has alpha -reload=0
check "from the checked-in seeds alone" diff <(printf 'seed1\nseed2\n') "$work/alpha.corpus"

PATH="$work/bin:$PATH" QO_FUZZ_RUNS="beta=5" bash "$tree/scripts/fuzz.sh" alpha >"$work/out" 2>&1 && rc=0 || rc=$?
check "a target without a count is refused" test "$rc" -ne 0

echo found >"$tree/build/fuzz/corpus/alpha/found_earlier"
PATH="$work/bin:$PATH" bash "$tree/scripts/fuzz.sh" 9 alpha >"$work/out" 2>&1 ||
  { echo "FAILED: an open-ended run"; cat "$work/out"; exit 1; }
check "an open-ended run for SECONDS" has alpha -max_total_time=9
check "an open-ended run counts no runs" lacks alpha -runs
check "an open-ended run keeps what earlier runs found" grep -qx found_earlier "$work/alpha.corpus"
check "an open-ended run re-reads its corpus as libFuzzer does" lacks alpha -reload

((failures == 0)) || { echo "$failures failed"; exit 1; }
