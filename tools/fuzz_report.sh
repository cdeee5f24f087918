#!/usr/bin/env bash
# Runs every fuzz target of fuzz/targets.txt for a chosen time (as many at once
# as there are cores, or FUZZ_JOBS; FUZZ_ONLY="a b" runs only those; FUZZ_RUNS=N
# stops a target at N executions when that comes first) and prints per target:
# seconds run, executions, executions per second of the run and per CPU
# second, coverage (libFuzzer's final cov and ft) and findings (the artifacts
# written), then each finding's file.
#   fuzz_report.sh [SECONDS [DIR]]      (default 60 s, build-fuzz)
set -euo pipefail
source "$(dirname "$0")/fuzz_common.sh"
seconds=${1:-60}
dir=${2:-build-fuzz}
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac
fuzz_read_list
build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
fuzz_build "$dir" >"$build_log" 2>&1 || { cat "$build_log"; exit 1; }
fuzz_run_all "$dir" "$seconds" "${FUZZ_JOBS:-$(nproc)}" || true

stat_of() { sed -n "s/^stat::$2: *//p" "$1" | tail -n 1; }
# exec/s is per second of the run; exec/cpu-s per second of CPU the target
# used (user and system), the rate of one core whatever else the machine runs.
printf '%-24s %8s %12s %10s %11s %8s %8s %9s\n' target seconds executions exec/s exec/cpu-s cov ft findings
status=0
for name in "${fuzz_names[@]}"; do
  log="$dir/logs/$name.log"
  runs=$(stat_of "$log" number_of_executed_units)
  speed=$(stat_of "$log" average_exec_per_sec)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
  # The last status line libFuzzer printed carries the final coverage.
  last=$(grep -E '^#[0-9]+.* cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  cpu=$(awk '$1 ~ /^[0-9.]+$/ && $2 ~ /^[0-9.]+$/ {s = $1 + $2} END {if (s > 0) print s}' "$dir/logs/$name.cpu" 2>/dev/null || true)
  percpu=$([ -n "$runs" ] && [ -n "$cpu" ] && awk -v n="$runs" -v s="$cpu" 'BEGIN {printf "%.0f", n / s}' || true)
  findings=$(fuzz_findings "$dir" "$name" | wc -l)
  [ "$findings" -eq 0 ] && [ -n "$runs" ] || status=1
  printf '%-24s %8s %12s %10s %11s %8s %8s %9s\n' "$name" "${took:-?}" "${runs:-?}" "${speed:-?}" "${percpu:-?}" "${cov:-?}" "${ft:-?}" "$findings"
done
for name in "${fuzz_names[@]}"; do
  fuzz_findings "$dir" "$name" | sed "s/^/finding: /"
done
exit "$status"
