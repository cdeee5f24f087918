#!/usr/bin/env bash
# Builds the fuzz targets in a clang tree of their own (libFuzzer, ASan, UBSan;
# the targets are defined in fuzz/CMakeLists.txt) and runs each for a bounded
# time: the status parsers from the seed inputs in fuzz/seeds, the ICC profile
# reader from the installed profiles:
#   run_fuzz.sh [DIR [SECONDS]]      (default build-fuzz, 20 s)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-fuzz}
seconds=${2:-20}
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DJOMVP_SANITIZE=address,undefined \
  -DJOMVP_BUILD_TESTS=OFF -DJOMVP_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target status_parsers_fuzz icc_profile_fuzz
mkdir -p "$dir/corpus" "$dir/artifacts"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/fuzz/status_parsers_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$top/fuzz/seeds"

# The ICC profile reader, seeded with the profiles the set-up installs.
mkdir -p "$dir/icc_corpus" "$dir/icc_seeds"
for f in /usr/share/color/icc/*.icc /usr/share/color/icc/ghostscript/*.icc /usr/share/color/icc/colord/sRGB.icc; do
  [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 200000 ] && cp "$f" "$dir/icc_seeds/"
done
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/fuzz/icc_profile_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=200000 \
  -artifact_prefix="$dir/artifacts/" "$dir/icc_corpus" "$dir/icc_seeds"
