#!/usr/bin/env bash
# Builds the fuzz targets listed in fuzz/targets.txt in a clang tree of their
# own (libFuzzer, ASan, UBSan) and runs each for a bounded time, as many at
# once as there are cores (or FUZZ_JOBS). A target that finds a fault fails
# the run; its log is printed.
#   run_fuzz.sh [DIR [SECONDS]]      (default build-fuzz, 20 s)
set -euo pipefail
source "$(dirname "$0")/fuzz_common.sh"
dir=${1:-build-fuzz}
seconds=${2:-20}
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
fuzz_read_list
fuzz_build "$dir"
status=0
fuzz_run_all "$dir" "$seconds" "${FUZZ_JOBS:-$(nproc)}" || status=1
for name in "${fuzz_names[@]}"; do
  if grep -q '^Done [0-9]* runs' "$dir/logs/$name.log"; then
    echo "$name: $(grep '^Done [0-9]* runs' "$dir/logs/$name.log")"
  else
    echo "$name: FAILED ($dir/logs/$name.log)"
    tail -n 60 "$dir/logs/$name.log"
    status=1
  fi
done
exit "$status"
