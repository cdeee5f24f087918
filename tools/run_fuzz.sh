#!/usr/bin/env bash
# Builds the status-parser fuzz target with clang (libFuzzer, ASan, UBSan)
# and runs it for a bounded time from the seed inputs in fuzz/seeds:
#   run_fuzz.sh [DIR [SECONDS]]      (default build-fuzz, 20 s)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-fuzz}
seconds=${2:-20}
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
mkdir -p "$dir/corpus" "$dir/artifacts"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$top/filter" "$top/fuzz/status_parsers_fuzz.cpp" "$top/filter/snmp_message.cpp" "$top/filter/device_id.cpp" \
  -o "$dir/status_parsers_fuzz"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/status_parsers_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$top/fuzz/seeds"
