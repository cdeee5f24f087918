#!/usr/bin/env bash
# Configures and builds one build tree: build.sh [DIR [SANITIZERS]]
#   build.sh build                      the normal build
#   build.sh build-asan address,undefined
#   build.sh build-tsan thread
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
san=${2:-}
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
cmake -S "$top" -B "$dir" -G Ninja -DJOMVP_SANITIZE="$san" >/dev/null
cmake --build "$dir" -j "$(nproc)"
