#!/usr/bin/env bash
# Installs the Debian packages a command needs, and only those that are missing.
#   scripts/deps.sh [COMMAND...]     COMMAND: libs python demo test bench tsan fuzz (default: all)
# With nothing missing it runs no apt-get at all, so it never needs apt's lock. Otherwise it
# prints what it installs and, while another package install holds apt's lock, waits for it (up
# to QO_APT_LOCK_TIMEOUT seconds, default 600) instead of failing.
set -euo pipefail

libs=(g++ cmake make libspdlog-dev libfmt-dev libopencv-core-dev)  # libqo4c, config parser, examples
python=(pybind11-dev python3-dev python3-numpy)                    # the module VelmoraDepthCamera
gtest=(libgtest-dev libgmock-dev)
clang=(clang libclang-rt-14-dev libomp-dev)                        # the libFuzzer targets

packages_for() {
  case $1 in
    libs) echo "${libs[*]}" ;;
    python) echo "${libs[*]} ${python[*]}" ;;
    # The simulated camera is the tests' build of the module.
    demo) echo "${libs[*]} ${python[*]} ${gtest[*]} python3-pil" ;;
    bench) echo "${libs[*]} ${python[*]} ${gtest[*]} libbenchmark-dev" ;;
    tsan) echo "${libs[*]} ${python[*]} ${gtest[*]} python3-pytest python3-pil ${clang[*]}" ;;
    fuzz) echo "${libs[*]} ${clang[*]}" ;;
    test) echo "${libs[*]} ${python[*]} ${gtest[*]} libbenchmark-dev python3-pytest python3-pil ${clang[*]}" ;;
    *) echo "deps.sh: unknown command '$1' (libs python demo test bench tsan fuzz)" >&2; return 1 ;;
  esac
}

commands=("$@")
((${#commands[@]})) || commands=(test demo)
wanted=()
for c in "${commands[@]}"; do
  list=$(packages_for "$c")
  read -r -a more <<<"$list"
  wanted+=("${more[@]}")
done

missing=()
for p in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "deps.sh: installing for ${commands[*]}: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
timeout=${QO_APT_LOCK_TIMEOUT:-600}

# apt-get waits for the dpkg lock itself (DPkg::Lock::Timeout) but not for the package lists'
# lock that `apt-get update` takes: a refusal for a lock is tried again until the timeout.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt_get() {
  local deadline=$((SECONDS + timeout))
  # Shown as it comes, and kept to tell a lock from any other failure.
  until "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$timeout" "$@" \
          2>&1 | tee "$log"; ((PIPESTATUS[0] == 0)); do
    grep -q "Could not get lock" "$log" || return 1
    if ((SECONDS >= deadline)); then
      echo "deps.sh: apt's lock still held after ${timeout} s (QO_APT_LOCK_TIMEOUT); giving up" >&2
      return 1
    fi
    echo "deps.sh: another package install holds apt's lock; waiting"
    sleep 5
  done
}

apt_get update
apt_get install -y "${missing[@]}"
