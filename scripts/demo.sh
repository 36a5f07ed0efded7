#!/usr/bin/env bash
# Builds the release tree and streams depth from the simulated camera: a CSI camera on the
# simulated host looking at a wall at 1500 mm, through the driver and libqo4c. Prints the frame
# rate and the depth statistics against the wall and writes build/release/depth.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQO_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target velmora_simulated_module
cd build/release
PYTHONPATH="$root/build/release/tests/python_simulated" /usr/bin/python3 "$root/scripts/depth_demo.py" depth.png
