#!/usr/bin/env bash
# The runtime end to end: builds libqo4c and the demo program only (no tests, no benchmarks),
# streams a synthetic scene of known distances through QoSDKCreate ... QoSDKDestroy, prints the
# measured depth against the true distances and the frame rate of the chain, and writes a
# false-colour depth picture.
#
#   scripts/demo.sh [picture] [frames]     (defaults: build/demo/depth_demo.png, 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=${QO_JOBS:-3}
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DQO_BUILD_TESTS=OFF -DQO_BUILD_BENCH=OFF \
  -DQO_BUILD_EXAMPLES=ON >/dev/null
cmake --build build/demo -j "$jobs" --target depth_demo
picture=${1:-build/demo/depth_demo.png}
build/demo/examples/depth_demo "$picture" "${2:-60}"
