#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: CUPS's test page
# printed as CUPS prints it (cupsfilter with the driver's PPD: pdftopdf,
# ghostscript's gstoraster at 600 dpi, then the built rastertozosl), the
# print job left in out/testpage.zosl, and the output inspector's listing
# (out/testpage.txt) and preview of what the printer will print (out/page-1.png).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p out
work=$(mktemp -d "$top/out/main-job-XXXXXX")
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

# The library and the colour tables at their fixed paths under a private root,
# CUPS's filters and the built rastertozosl in a private ServerBin.
# The table-set directory is named where the system's fixed paths are written.
fixed() { sed -n "s/^#define $1 \"\(.*\)\"\$/\1/p" "$top/common/fixed_paths.h"; }
dlut="$(fixed JOMVP_DATA_DIR)/$(fixed JOMVP_DLUT_SUBDIR)"
[ "$dlut" != / ] || { echo "main-job.sh: no colour data directory in common/fixed_paths.h" >&2; exit 1; }
mkdir -p "$work/root/usr/lib" "$work/root$dlut" "$work/serverbin/filter" "$work/tmp"
ln -s "$top/build/jomvp1kern.so" "$work/root/usr/lib/jomvp1kern.so"
for f in "$top/build${dlut#/usr}"/*; do ln -s "$f" "$work/root$dlut/"; done
for f in /usr/lib/cups/filter/*; do ln -s "$f" "$work/serverbin/filter/"; done
cat > "$work/serverbin/filter/rastertozosl" <<WRAPPER
#!/bin/sh
JOMVP_ROOT='$work/root' exec '$top/build/rastertozosl' "\$@"
WRAPPER
chmod 755 "$work/serverbin/filter/rastertozosl"
echo "ServerBin $work/serverbin" > "$work/cups-files.conf"

TMPDIR="$work/tmp" cupsfilter -c "$work/cups-files.conf" -p "$top/ppd/velmora-mervale-3825.ppd" -e \
  -m printer/velmora /usr/share/cups/data/default-testpage.pdf > out/testpage.zosl 2> out/testpage.log
rm -f out/page-*.png
build/tools/zoslview out/testpage.zosl out | tee out/testpage.txt
echo "print job: out/testpage.zosl; filter messages: out/testpage.log; preview: out/page-1.png"
