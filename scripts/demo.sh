#!/usr/bin/env bash
# The camera from Python, end to end: builds the module the tests use (the driver on a simulated
# host: a CSI camera looking at six walls side by side, from 700 mm on the left to 4200 mm on the
# right) and streams depth from it through the driver, its VGA device and libqo4c; prints the
# frame rate and each wall's measured depth against its distance, and writes a false-colour depth
# picture with its colour scale. The runtime alone, without the camera, is examples/depth_demo
# (target depth_demo), whose picture has the same colours and scale.
#
#   scripts/demo.sh [picture]     (default: build/demo/depth.png)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh demo
jobs=${QO_JOBS:-3}
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DQO_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo -j "$jobs" --target velmora_simulated_module
picture=$(realpath -m "${1:-build/demo/depth.png}")
mkdir -p build/demo/workdir
cd build/demo/workdir  # processing writes its default configuration texts here
PYTHONPATH="$root/build/demo/tests/python_simulated" /usr/bin/python3 "$root/scripts/depth_demo.py" "$picture"
