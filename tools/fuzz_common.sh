# Shared by run_fuzz.sh and fuzz_report.sh (sourced, not run): reads the target
# list, configures and builds the clang fuzz tree, gathers each target's seeds
# and runs the targets, several at once, each for a bounded time.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fuzz_list="$top/fuzz/targets.txt"

# Fills the arrays fuzz_names, fuzz_seeds and fuzz_flags from the list; when
# FUZZ_ONLY is set (target names, space-separated), only those targets.
fuzz_read_list() {
  fuzz_names=() fuzz_seeds=() fuzz_flags=()
  local name seeds flags
  while read -r name seeds flags; do
    case "$name" in ''|'#'*) continue ;; esac
    if [ -n "${FUZZ_ONLY:-}" ] && [[ " $FUZZ_ONLY " != *" $name "* ]]; then continue; fi
    fuzz_names+=("$name") fuzz_seeds+=("$seeds") fuzz_flags+=("$flags")
  done <"$fuzz_list"
}

# fuzz_build DIR: configures the clang tree with ASan + UBSan and builds every
# listed target and seed program.
fuzz_build() {
  local dir=$1 targets=() i
  for i in "${!fuzz_names[@]}"; do
    targets+=("${fuzz_names[$i]}")
    if [[ ",${fuzz_seeds[$i]}," =~ ,gen:([^,]*), ]]; then targets+=("${BASH_REMATCH[1]}"); fi
  done
  CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja -DJOMVP_SANITIZE=address,undefined -DJOMVP_FUZZ_INSTRUMENT=ON \
    -DJOMVP_BUILD_TESTS=OFF -DJOMVP_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target $(printf '%s\n' "${targets[@]}" | sort -u)
}

# fuzz_gather_seeds DIR NAME SOURCES: prints the folders holding the target's
# seeds, one a line (SOURCES: seed sources separated by commas).
fuzz_gather_seeds() {
  local dir=$1 name=$2 source out f
  local -a sources
  IFS=, read -ra sources <<<"$3"
  for source in "${sources[@]}"; do
    case "$source" in
      icc)
        out="$dir/seeds/$name-icc"
        rm -rf "$out" && mkdir -p "$out"
        for f in /usr/share/color/icc/*.icc /usr/share/color/icc/ghostscript/*.icc /usr/share/color/icc/colord/sRGB.icc; do
          [ -f "$f" ] && [ "$(stat -c %s "$f")" -le 200000 ] && cp "$f" "$out/"
        done ;;
      gen:*)
        out="$dir/seeds/$name"
        rm -rf "$out" && mkdir -p "$out"
        "$dir/fuzz/${source#gen:}" "$name" "$out" >/dev/null || echo "$name: no seeds from ${source#gen:}" >&2 ;;
      *)
        out="$top/$source" ;;
    esac
    printf '%s\n' "$out"
  done
}

# fuzz_run_all DIR SECONDS JOBS: runs every target for SECONDS (or until
# FUZZ_RUNS executions, when that is set and comes first), JOBS at a time,
# each on its own corpus (DIR/corpus/NAME, kept between runs) from its seeds.
# Each target's output goes to DIR/logs/NAME.log, its user and system CPU
# seconds to DIR/logs/NAME.cpu, its findings to DIR/artifacts/NAME-*. Returns non-zero if any target failed.
fuzz_run_all() {
  local dir=$1 seconds=$2 jobs=$3 i running=0 failed=0 tmp
  local -a seeds
  # The targets' temporary files (an input file written per execution, the
  # library's logs) in memory where /dev/shm takes them: on the disk the
  # runs wait on it.
  tmp=$(mktemp -d /dev/shm/jomvp-fuzz.XXXXXX 2>/dev/null) || tmp="$dir/tmp"
  mkdir -p "$dir/logs" "$dir/artifacts"
  touch "$dir/logs/.started" # findings of this run are the artifacts newer than it
  for i in "${!fuzz_names[@]}"; do
    local name=${fuzz_names[$i]}
    mapfile -t seeds < <(fuzz_gather_seeds "$dir" "$name" "${fuzz_seeds[$i]}")
    mkdir -p "$dir/corpus/$name" "$tmp/$name"
    # Each target runs in its own temporary directory: files a reader writes
    # beside itself (the ICC bridge's "link_LUT.raw") stay out of the caller's.
    # shellcheck disable=SC2086  # the extra flags are words
    (cd "$tmp/$name" && TMPDIR="$tmp/$name" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      /usr/bin/time -o "$dir/logs/$name.cpu" -f "%U %S" \
      "$dir/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 ${FUZZ_RUNS:+-runs=$FUZZ_RUNS} ${fuzz_flags[$i]} -artifact_prefix="$dir/artifacts/$name-" \
      "$dir/corpus/$name" "${seeds[@]}") >"$dir/logs/$name.log" 2>&1 &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  [ "$tmp" = "$dir/tmp" ] || rm -rf "$tmp"
  return "$failed"
}

# fuzz_findings DIR NAME: the artifacts the target wrote in the last run.
fuzz_findings() {
  find "$1/artifacts" -maxdepth 1 -name "$2-*" -newer "$1/logs/.started" | sort
}
