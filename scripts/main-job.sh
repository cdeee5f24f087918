#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p out
# Until the filter prints pages, the main job is the library demo host: it loads
# build/jomvp1kern.so with dlopen, renders a few RGB lines and prints the output lines.
# Its logs go to a private directory under out/.
if [ -x build/tools/kmvdemo ]; then
  logs=$(mktemp -d "$top/out/kmvdemo-logs-XXXXXX")
  TMPDIR="$logs" build/tools/kmvdemo "$top/build/jomvp1kern.so" | tee out/main-job.txt
  echo "library logs: $logs"
else
  echo "main job: not built yet" >&2
  exit 1
fi
