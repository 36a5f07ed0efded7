#!/usr/bin/env bash
# The C libraries configure for a board that has neither Python development files nor pybind11
# once the module is switched off (QO_BUILD_PYTHON=OFF). Both are hidden from CMake here; the
# same configure with the module on must then fail, or the hiding proved nothing.
#   configure_without_python_test.sh SOURCE_DIR SCRATCH_DIR [cmake arguments...]
set -euo pipefail
src=$1 scratch=$2
shift 2
rm -rf "$scratch"
mkdir -p "$scratch"
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON -DPython3_EXECUTABLE=/nonexistent/python3)
common=(-DQO_BUILD_TESTS=OFF -DQO_BUILD_BENCH=OFF -DQO_BUILD_EXAMPLES=OFF "${hidden[@]}" "$@")

if ! cmake -S "$src" -B "$scratch/off" -DQO_BUILD_PYTHON=OFF "${common[@]}" >"$scratch/off.log" 2>&1; then
  cat "$scratch/off.log"
  echo "FAIL: without the module, the C libraries did not configure without Python"
  exit 1
fi
targets=$(cmake --build "$scratch/off" --target help)
for t in qo4c velmora_config_parser; do
  grep -qw "$t" <<<"$targets" || { echo "FAIL: target $t missing"; exit 1; }
done
if grep -qw VelmoraDepthCamera <<<"$targets"; then
  echo "FAIL: the module is configured although it is switched off"
  exit 1
fi

if cmake -S "$src" -B "$scratch/on" -DQO_BUILD_PYTHON=ON "${common[@]}" >"$scratch/on.log" 2>&1 ||
   ! grep -q "CMAKE_DISABLE_FIND_PACKAGE_Python3 is enabled" "$scratch/on.log"; then
  cat "$scratch/on.log"
  echo "FAIL: with the module on, the hidden Python did not stop the configure"
  exit 1
fi
echo "PASS"
