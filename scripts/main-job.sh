#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p out
if [ -x build/kmvdemo ]; then
  build/kmvdemo | tee out/main-job.txt
else
  echo "main job: not built yet" >&2
  exit 1
fi
