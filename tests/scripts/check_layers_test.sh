#!/usr/bin/env bash
# The layer check on small trees: a tree that points down passes; an upward include (qualified
# or bare), a sibling include, an upward link, a public header reaching into src/, a folder
# missing from the table and a post-processing filter reaching into its framework each fail and
# name the offending file.
set -euo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {  # a clean tree in $1
  rm -rf "$1"
  mkdir -p "$1"/include "$1"/src/{base,imgproc,depth,calibration_corrections,correction,postproc/filters}
  echo '#pragma once' >"$1/include/qo_types.h"
  echo '#pragma once' >"$1/src/qo_namespaces.h"
  echo '#pragma once' >"$1/src/base/allocator.h"
  echo '#pragma once' >"$1/src/correction/correction_handle.h"
  echo '#pragma once' >"$1/src/calibration_corrections/bad_points.h"
  printf '#include "depth/phase_diff.h"\n#include "base/allocator.h"\n#include "qo_types.h"\n' \
    >"$1/src/depth/phase_diff.cpp"
  echo '#pragma once' >"$1/src/depth/phase_diff.h"
  printf '#include "correction/correction_handle.h"\n#include "depth/phase_diff.h"\n#include <vector>\n' \
    >"$1/src/correction/handle.cpp"
  echo 'qo_subsystem(qo_depth LINKS qo_imgproc)' >"$1/src/depth/CMakeLists.txt"
  echo '#pragma once' >"$1/src/postproc/handle.h"
  echo '#pragma once' >"$1/src/postproc/filters/blur.h"
  printf '#include "blur.h"\n#include "base/allocator.h"\n' >"$1/src/postproc/filters/blur.cpp"
  printf '#include "filters/blur.h"\n#include "handle.h"\n' >"$1/src/postproc/road.cpp"
}

failures=0
expect() {  # pass|fail, what, [text the report must hold]
  local want=$1 what=$2 text=${3:-}
  local out rc=0
  out=$(bash "$check" "$work/t" 2>&1) || rc=$?
  if [[ $want == pass && $rc -ne 0 ]] || [[ $want == fail && $rc -eq 0 ]] ||
     [[ -n "$text" && "$out" != *"$text"* ]]; then
    echo "FAILED: $what (exit $rc)"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

make_tree "$work/t"
expect pass "a tree that points down"

make_tree "$work/t"
echo '#include "correction/correction_handle.h"' >>"$work/t/src/depth/phase_diff.cpp"
expect fail "a module including the framework" 'src/depth/phase_diff.cpp:4 includes "correction/correction_handle.h"'

make_tree "$work/t"
echo '#include "correction_handle.h"' >>"$work/t/src/depth/phase_diff.h"
expect fail "a bare name that resolves to a folder above" 'src/depth/phase_diff.h:2 includes "correction_handle.h"'

make_tree "$work/t"
echo '#include "calibration_corrections/bad_points.h"' >>"$work/t/src/depth/phase_diff.cpp"
expect fail "a sibling module" '"calibration_corrections/bad_points.h"'

make_tree "$work/t"
echo 'qo_subsystem(qo_depth LINKS qo_imgproc qo_correction)' >"$work/t/src/depth/CMakeLists.txt"
expect fail "a library linking upward" 'links qo_correction'

make_tree "$work/t"
echo '#include "base/allocator.h"' >>"$work/t/include/qo_types.h"
expect fail "a public header including a private one" 'include/qo_types.h:2'

make_tree "$work/t"
mkdir -p "$work/t/src/gadgets"
expect fail "a folder the table does not know" 'src/gadgets is not in the layer table'

# A filter reaches into the post-processing framework, however the path is written.
for inc in handle.h ../handle.h postproc/handle.h; do
  make_tree "$work/t"
  echo "#include \"$inc\"" >>"$work/t/src/postproc/filters/blur.cpp"
  expect fail "a filter including the framework as \"$inc\"" \
    "src/postproc/filters/blur.cpp:3 includes \"$inc\": src/postproc/filters includes nothing of src/postproc"
done

[[ $failures -eq 0 ]] || exit 1
