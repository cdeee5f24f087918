#!/usr/bin/env bash
# Builds the library (and kmvdemo, its small host) for 32-bit x86, the system's target, where
# the record layouts are asserted at compile time, then renders kmvdemo's chains with the i386
# library and with the native one: both must print the same output lines.
#   check_i386.sh NATIVE-BUILD-DIR [I386-BUILD-DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
native=${1:?native build directory}
dir=${2:-$top/build-i386}
case "$native" in /*) ;; *) native="$top/$native" ;; esac
case "$dir" in /*) ;; *) dir="$top/$dir" ;; esac

cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
  -DJOMVP_BUILD_FILTER=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
file -b "$dir/jomvp1kern.so" | grep -q 'ELF 32-bit.*80386' || {
  echo "check_i386: $dir/jomvp1kern.so is not an i386 library" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp32" "$work/tmp64"
# The logs' directory line differs between the runs; every rendered line must not.
TMPDIR="$work/tmp32" "$dir/tools/kmvdemo" "$dir/jomvp1kern.so" | grep -v -e '^library' -e 'logs' >"$work/i386.txt"
TMPDIR="$work/tmp64" "$native/tools/kmvdemo" "$native/jomvp1kern.so" | grep -v -e '^library' -e 'logs' >"$work/native.txt"
if ! grep -q 'line 0' "$work/native.txt"; then
  echo "check_i386: kmvdemo rendered no lines" >&2
  exit 1
fi
if ! diff -u "$work/native.txt" "$work/i386.txt"; then
  echo "check_i386: the i386 library renders differently" >&2
  exit 1
fi
echo "check_i386: i386 library built; its lines equal the native library's ($(grep -c 'line ' "$work/native.txt") lines)"
