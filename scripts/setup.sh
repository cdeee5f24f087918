#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the main job need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git g++-multilib file
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  libcups2-dev libcupsimage2-dev cups cups-client cups-filters cups-ppdc ghostscript
  libjbig-dev jbigkit-bin liblcms2-dev liblcms2-utils icc-profiles-free colord-data libpng-dev time
  snmpd snmp iproute2
  python3-scipy libopencv-imgproc-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
fi
