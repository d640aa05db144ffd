#!/usr/bin/env bash
# Decode time of the camera sample coded at 1 bpp: native library against
# the Wasm build in Node, median of RUNS decodes each. Needs `make build`
# and `make web` first (BUILD, DIST: other folders).
#   web/bench/run.sh [RUNS]
set -euo pipefail
bench=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$(dirname "$bench")")
build=${BUILD:-$top/build}
dist=${DIST:-$top/web/dist}
runs=${1:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/pyrapak" "$top/data/camera_512x512_8bit.raw" "$work/camera.pyr" \
  512 512 1 1 >/dev/null </dev/null
cc -O2 -ffp-contract=off -c "$bench/decode_time.c" -I"$top/include" -o "$work/decode_time.o"
c++ "$work/decode_time.o" "$build/libpyra.a" -o "$work/decode_time"
native=$("$work/decode_time" "$work/camera.pyr" 1 "$runs")
wasm=$(node "$bench/decode_time.mjs" "$dist" "$work/camera.pyr" 1 "$runs")
echo "camera 512 x 512 at 1 bpp, median of $runs decodes:"
echo "  native $native ms, Wasm (Node) $wasm ms, ratio $(echo "$wasm / $native" | bc -l | cut -c1-4)"
