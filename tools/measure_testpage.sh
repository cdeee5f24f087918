#!/usr/bin/env bash
# Measures the filter on CUPS's test page at 600 dpi, whole process (wall
# time, CPU time, peak memory, with /usr/bin/time -v), next to ghostscript
# rasterising the same page at 600 dpi with CUPS's raster device (what
# gstoraster runs, the step before the filter in the CUPS chain), in the
# same run. Each is run RUNS times (default 5); the median wall time's run
# is reported.
#   tools/measure_testpage.sh [BUILD-DIR] [ColorModel]   (RGB or Gray; default build, RGB)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
model=${2:-RGB}
runs=${RUNS:-5}
page=/usr/share/cups/data/default-testpage.pdf
ppd="$top/ppd/velmora-mervale-3825.ppd"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/usr/lib" "$work/tmp"
ln -s "$build/jomvp1kern.so" "$work/root/usr/lib/jomvp1kern.so"
if [ "$model" = Gray ]; then space=18; else space=1; fi

# The raster that the filter reads: CUPS's own filters with the driver's PPD.
TMPDIR="$work/tmp" cupsfilter -p "$ppd" -m application/vnd.cups-raster -o "ColorModel=$model" "$page" \
  > "$work/page.ras" 2>/dev/null

# measure NAME COMMAND...: runs it $runs times; prints the median run.
measure() {
  local name=$1; shift
  local i
  for i in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/time.$i" "$@" > /dev/null 2> "$work/err.$i" || { cat "$work/err.$i" >&2; exit 1; }
    awk -v run="$i" -F': ' '
      /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = (n == 3) ? t[1]*3600 + t[2]*60 + t[3] : t[1]*60 + t[2] }
      /User time/ { user = $2 } /System time/ { sys = $2 } /Maximum resident/ { rss = $2 }
      END { printf "%.3f %.2f %.2f %d %d\n", wall, user, sys, rss, run }' "$work/time.$i"
  done | sort -n | awk -v name="$name" -v runs="$runs" '
    { line[NR] = $0 } END { split(line[int((NR + 1) / 2)], f, " ");
      printf "%-32s wall %6.3f s   CPU %5.2f s (user %.2f, sys %.2f)   peak RSS %7.1f MB   (median of %d)\n",
             name, f[1], f[2] + f[3], f[2], f[3], f[4] / 1024, runs }'
}

echo "CUPS test page, 600 dpi, ColorModel=$model, $(nproc) CPUs"
measure "ghostscript rasterising (cups)" gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=cups -r600 \
  -dcupsColorSpace=$space -dcupsBitsPerColor=8 -dcupsColorOrder=0 -sPAPERSIZE=a4 -dFIXEDMEDIA \
  -sOutputFile="$work/gs.ras" "$page"
measure "rastertozosl" env TMPDIR="$work/tmp" JOMVP_ROOT="$work/root" PPD="$ppd" \
  "$build/rastertozosl" 1 user testpage 1 "ColorModel=$model" "$work/page.ras"
