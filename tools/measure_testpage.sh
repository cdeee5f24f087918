#!/usr/bin/env bash
# Measures the filter on CUPS's test page against ghostscript rasterising
# the original PDF with the arguments that gstoraster gives it (taken from
# cupsfilter's own debug output; the raster is discarded), in colour and
# gray, at 600 and 1200 dpi. The filter reads the raster that cupsfilter
# makes with the driver's PPD, with the built colour tables installed as the main job
# installs them. The two programs run alternately, PAIRS
# times (default 11); medians of wall time, CPU time (user + system) and
# peak memory (/usr/bin/time -v), the filter's ratios to ghostscript, the
# spread of the ratios pair by pair (lowest, quartiles, highest: on a shared
# machine they move with its moments, a colour page's CPU ratio by a tenth
# or more), the share of the machine's time that its host took while each
# case ran (steal: on a virtual machine whose host is busy the filter's
# threads wait for each other's stolen time, and its wall ratio rises), and
# the 1200-dpi cost over the 600-dpi cost. Then the timeline of one colour
# page at 600 dpi, from the marks the filter writes with JOMVP_TIMELINE set.
# No DEVICE_URI or SOFTWARE: the status poll reads nothing. With BASELINE
# naming another rastertozosl binary, that one runs in every pair too (same
# raster; the same library unless BASELINE_LIB names another jomvp1kern.so),
# for the gain of a change within one run.
#   tools/measure_testpage.sh [BUILD-DIR]
#   PAIRS=9 MODELS="RGB" RESOLUTIONS="600" BASELINE=/tmp/old-rastertozosl tools/measure_testpage.sh build
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
pairs=${PAIRS:-11}
models=${MODELS:-RGB Gray}
resolutions=${RESOLUTIONS:-600 1200}
page=/usr/share/cups/data/default-testpage.pdf
ppd="$top/ppd/velmora-mervale-3825.ppd"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The library and the built colour tables at their fixed paths under a private root.
dlut=/usr/share/cups/Velmora/dlut
mkdir -p "$work/root/usr/lib" "$work/root$dlut" "$work/base-root/usr/lib" "$work/tmp"
ln -s "$build/jomvp1kern.so" "$work/root/usr/lib/jomvp1kern.so"
for f in "$build${dlut#/usr}"/*; do ln -s "$f" "$work/root$dlut/"; done
ln -s "$work/root/usr/share" "$work/base-root/usr/share"
# in_env ROOT COMMAND...: runs the command with the filter's environment
# set by this shell, not by env(1), whose own start-up (a millisecond and
# more) would be counted as the filter's: ghostscript runs bare.
in_env() {
  ( unset DEVICE_URI SOFTWARE; export TMPDIR="$work/tmp" JOMVP_ROOT="$1" PPD="$ppd"; shift; "$@" )
}
filter=("$build/rastertozosl")
baseline=${BASELINE:-}
ln -s "${BASELINE_LIB:-$build/jomvp1kern.so}" "$work/base-root/usr/lib/jomvp1kern.so"
base=("$baseline")

# run1 OUT COMMAND...: one run under /usr/bin/time -v; appends "wall cpu rss-kB" to OUT.
# Wall and CPU time (user + system, to the millisecond) are the shell's
# own: time -v shows them only to hundredths, a tenth of a colour page's
# CPU. Its peak memory is the command's; its own few hundred microseconds
# of CPU are counted in.
run1() {
  local out=$1; shift
  local took TIMEFORMAT='%3R %3U %3S'
  took=$({ time /usr/bin/time -v -o "$work/time" "$@" > /dev/null 2> "$work/err"; } 2>&1) ||
    { cat "$work/err" >&2; exit 1; }
  awk -F': ' -v took="$took" '
    /Maximum resident/ { rss = $2 }
    END { split(took, t, " "); printf "%.4f %.4f %d\n", t[1], t[2] + t[3], rss }' "$work/time" >> "$out"
}

# median FILE COLUMN
median() {
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# spread GS-FILE FILTER-FILE: the ratios of the pairs one by one (the
# filter's run over the ghostscript run before it), lowest, quartiles and
# highest: how far the machine's moments move the medians above.
spread() {
  paste -d ' ' "$1" "$2" | awk '{ print $4 / $1, $5 / $2 }' > "$work/ratios"
  local c
  for c in 1 2; do
    sort -g -k"$c","$c" "$work/ratios" | awk -v c="$c" '{ v[NR] = $c }
      END { q = (NR - 1) / 4; printf "%.2f %.2f %.2f %.2f %.2f\n", v[1], v[1 + int(q + 0.5)], v[1 + int(2 * q + 0.5)], v[1 + int(3 * q + 0.5)], v[NR] }'
  done | awk '{ line[NR] = $0 } END { printf "%-16s | per pair, lowest, quartiles, highest: wall %s; CPU %s\n", "  spread", line[1], line[2] }'
}

echo "CUPS test page; $pairs alternating pairs per case, medians; $(nproc) CPUs shown; load:$(uptime | sed 's/.*load average//')"
printf '%-10s %-5s | %-26s | %-26s | %-15s\n' case dpi "ghostscript wall/CPU/MB" "rastertozosl wall/CPU/MB" "ratio wall/CPU"
declare -A fwall fcpu
for model in $models; do
  for dpi in $resolutions; do
    opts="ColorModel=$model Resolution=${dpi}dpi"
    # cupsfilter's filters share its standard error, so a line may come out
    # broken by another filter's: made again until the command line splits.
    args=()
    for _ in 1 2 3; do
      TMPDIR="$work/tmp" cupsfilter -p "$ppd" -m application/vnd.cups-raster -o "$opts" "$page" \
        > "$work/page.ras" 2> "$work/cupsfilter.err"
      if mapfile -d '' -t args < <(sed -n 's/^DEBUG: Ghostscript command line: //p' "$work/cupsfilter.err" | head -1 |
           python3 -c 'import shlex, sys; a = shlex.split(sys.stdin.read()); assert a and a[0] == "gs" and a[-1] == "-_"; sys.stdout.write("\0".join(a))' 2>/dev/null) &&
         [ "${#args[@]}" -gt 1 ]; then
        break
      fi
      args=()
    done
    [ "${#args[@]}" -gt 1 ] || { echo "no ghostscript command line in cupsfilter's output" >&2; exit 1; }
    gs=()
    for a in "${args[@]}"; do
      case "$a" in
        -_) gs+=("$page") ;;                      # the original PDF in place of standard input
        -sOutputFile=*) gs+=("-sOutputFile=/dev/null") ;;
        *) gs+=("$a") ;;
      esac
    done
    : > "$work/gs.txt"; : > "$work/filter.txt"; : > "$work/base.txt"
    read -r _ u0 n0 s0 _ _ q0 sq0 st0 _ < /proc/stat
    for _ in $(seq "$pairs"); do
      run1 "$work/gs.txt" "${gs[@]}"
      in_env "$work/root" run1 "$work/filter.txt" "${filter[@]}" 1 user testpage 1 "$opts" "$work/page.ras" || exit 1
      [ -z "$baseline" ] ||
        in_env "$work/base-root" run1 "$work/base.txt" "${base[@]}" 1 user testpage 1 "$opts" "$work/page.ras" || exit 1
    done
    gw=$(median "$work/gs.txt" 1); gc=$(median "$work/gs.txt" 2); gm=$(median "$work/gs.txt" 3)
    fw=$(median "$work/filter.txt" 1); fc=$(median "$work/filter.txt" 2); fm=$(median "$work/filter.txt" 3)
    fwall[$model.$dpi]=$fw; fcpu[$model.$dpi]=$fc
    awk -v m="$model" -v d="$dpi" -v gw="$gw" -v gc="$gc" -v gm="$gm" -v fw="$fw" -v fc="$fc" -v fm="$fm" 'BEGIN {
      printf "%-10s %-5s | %6.3f s %6.3f s %6.1f | %6.3f s %6.3f s %6.1f | %5.2fx %5.2fx\n",
             m, d, gw, gc, gm / 1024, fw, fc, fm / 1024, fw / gw, fc / gc }'
    spread "$work/gs.txt" "$work/filter.txt"
    # The host's share of the machine while the case ran: the time the
    # virtual CPUs were ready but the host ran something else (steal), over
    # all the time they were busy. Threads that hand lines to each other
    # wait for a stolen one, so the filter's wall time suffers from it far
    # more than a single-threaded ghostscript's.
    read -r _ u1 n1 s1 _ _ q1 sq1 st1 _ < /proc/stat
    awk -v busy=$(( (u1 - u0) + (n1 - n0) + (s1 - s0) + (q1 - q0) + (sq1 - sq0) )) -v steal=$(( st1 - st0 )) 'BEGIN {
      printf "%-16s | steal: %.0f%% of the busy CPU time while the case ran\n", "  machine", busy + steal ? 100 * steal / (busy + steal) : 0 }'
    if [ -n "$baseline" ]; then
      bw=$(median "$work/base.txt" 1); bc=$(median "$work/base.txt" 2); bm=$(median "$work/base.txt" 3)
      awk -v gw="$gw" -v gc="$gc" -v bw="$bw" -v bc="$bc" -v bm="$bm" -v fw="$fw" -v fc="$fc" 'BEGIN {
        printf "%-16s | %-26s | %6.3f s %6.3f s %6.1f | %5.2fx %5.2fx   (this build: wall %.2fx, CPU %.2fx of it)\n",
               "  baseline", "", bw, bc, bm / 1024, bw / gw, bc / gc, fw / bw, fc / bc }'
    fi
  done
done
for model in $models; do
  if [ -n "${fwall[$model.600]:-}" ] && [ -n "${fwall[$model.1200]:-}" ]; then
    awk -v m="$model" -v w6="${fwall[$model.600]}" -v w12="${fwall[$model.1200]}" -v c6="${fcpu[$model.600]}" \
      -v c12="${fcpu[$model.1200]}" 'BEGIN { printf "%s: 1200 dpi over 600 dpi: wall %.2fx, CPU %.2fx\n", m, w12 / w6, c12 / c6 }'
  fi
done

# Timeline of one colour page at 600 dpi: milliseconds from the launch.
opts="ColorModel=RGB Resolution=600dpi"
TMPDIR="$work/tmp" cupsfilter -p "$ppd" -m application/vnd.cups-raster -o "$opts" "$page" > "$work/page.ras" 2>/dev/null
start=$EPOCHREALTIME
JOMVP_TIMELINE=1 in_env "$work/root" "${filter[@]}" 1 user testpage 1 "$opts" "$work/page.ras" > /dev/null 2> "$work/timeline.err"
end=$EPOCHREALTIME
echo "Timeline of one colour page at 600 dpi (ms from the launch; the phase that ends at the mark):"
{ grep '^DEBUG: timeline ' "$work/timeline.err" | awk '{ print $3, $4 }'; echo "exit $end"; } |
  awk -v s="$start" '{ t = ($2 - s) * 1000; printf "  %-18s %8.1f  (+%.1f)\n", $1, t, t - last; last = t }'
