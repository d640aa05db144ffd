#!/usr/bin/env bash
# Makes the small coded files that seed the decoders' fuzzing, from crops of
# the bundled sample images, with the encoders of a build:
#   scripts/fuzz_seeds.sh [bin_dir] [seed_dir]
# (defaults build/bin and tests/data/fuzz). Each decoder gets its own folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$top/build/bin}
seeds=${2:-$top/tests/data/fuzz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# crop <raw file> <pixels per line> <bytes per pixel> <line> <pixel> <lines> <pixels> <out>
crop() {
  local file=$1 width=$2 bytes=$3 top_line=$4 left=$5 lines=$6 pixels=$7 out=$8
  : >"$out"
  for ((i = 0; i < lines; ++i)); do
    dd if="$file" bs="$bytes" skip=$(((top_line + i) * width + left)) \
       count="$pixels" status=none >>"$out"
  done
}

# A 2-byte image: each sample of an 8-bit crop times 257 (high byte = low byte).
widen() {
  od -An -v -tu1 -w1 "$1" | LC_ALL=C awk '{ printf "%c%c", $1, $1 }' >"$2"
}

quiet() { "$@" >/dev/null </dev/null; }

mkdir -p "$seeds/pyradec" "$seeds/pyrachromdec" "$seeds/pyrabindec"
data=$top/data
crop "$data/camera_512x512_8bit.raw" 512 1 200 200 64 64 "$work/grey64.raw"
crop "$data/camera_512x512_8bit.raw" 512 1 150 150 128 128 "$work/grey128.raw"
crop "$data/coins_303x384_8bit.raw" 384 1 100 100 72 96 "$work/grey72x96.raw"
crop "$data/coins_303x384_8bit.raw" 384 1 100 100 136 160 "$work/grey136x160.raw"
crop "$data/astronaut_512x512_rgb.raw" 512 3 100 200 64 64 "$work/rgb64.raw"
crop "$data/coffee_400x600_rgb.raw" 600 3 100 100 40 48 "$work/rgb40x48.raw"
LC_ALL=C widen "$work/grey64.raw" "$work/grey64x2.raw"
LC_ALL=C widen "$work/grey128.raw" "$work/grey128x2.raw"
# A smooth ramp with a little texture: its lossless file stays small and
# still reaches the low-plane coding.
LC_ALL=C awk 'BEGIN { for (i = 0; i < 128; ++i) for (j = 0; j < 128; ++j)
  printf "%c", 64 + int((i + j) / 4) + (i * 7 + j * 13) % 3 }' >"$work/ramp128.raw"

g=$seeds/pyradec
# The greyscale coder keeps its descendant maxima in a half-size image of at
# least 64 x 64: its images start at 128 x 128.
quiet "$bin/pyrapak" "$work/grey128.raw" "$g/grey128_0.25bpp.pyr" 128 128 1 0.25
quiet "$bin/pyrapak" "$work/grey128.raw" "$g/grey128_1bpp.pyr" 128 128 1 1
quiet "$bin/pyrapak" "$work/grey136x160.raw" "$g/grey136x160_0.5bpp.pyr" 136 160 1 0.5
quiet "$bin/pyrapak" "$work/grey128x2.raw" "$g/grey128x2_0.5bpp.pyr" 128 128 2 0.5
quiet "$bin/pyrapak" "$work/ramp128.raw" "$g/ramp128_lossless.pyr" 128 128 1 0

c=$seeds/pyrachromdec
quiet "$bin/pyrachrom" "$work/rgb64.raw" "$c/rgb64_0.5bpp.pyrc" 64 64 0.5
quiet "$bin/pyrachrom" "$work/rgb64.raw" "$c/rgb64_2bpp.pyrc" 64 64 2
quiet "$bin/pyrachrom" "$work/rgb40x48.raw" "$c/rgb40x48_1bpp.pyrc" 40 48 1

b=$seeds/pyrabindec
quiet "$bin/pyrabinpak" "$work/grey64.raw" "$b/grey64_0.5bpp.pyrb" 64 64 1 0.5
quiet "$bin/pyrabinpak" "$work/grey72x96.raw" "$b/grey72x96_1bpp_s3.pyrb" 72 96 1 1 3
quiet "$bin/pyrabinpak" "$work/grey64x2.raw" "$b/grey64x2_1bpp.pyrb" 64 64 2 1
ls -l "$g" "$c" "$b"
