#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the normal build,
# the library's i386 build, then the whole suite under ASan + UBSan, a bounded fuzz run,
# then the threaded tests under TSan.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"

# The library as the 32-bit x86 build it ships as: layouts asserted, same output lines.
bash tools/check_i386.sh build build-i386

bash scripts/build.sh build-asan address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# Every fuzz target of fuzz/targets.txt under libFuzzer (clang, ASan + UBSan), each for a bounded time.
bash tools/run_fuzz.sh build-fuzz 20

bash scripts/build.sh build-tsan thread
# Only the tests that run jobs or pages on several threads; their names say so.
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Thread|Concurrent'
