#!/usr/bin/env bash
# Codes and decodes the bundled sample images with every codec that is
# built, and prints one table row per run: requested rate, coded size, rate
# reached, PSNR of the decoded image, and wall time of coding and decoding;
# then the pyra command on PNG files, whose outputs stay in the folder
# given second (demo-out by default).
set -euo pipefail
bin=${1:-build/bin}
out=${2:-demo-out}
top=$(cd "$(dirname "$0")/.." && pwd)
data=$top/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# PSNR (or "exact") from a decoder's comparison output.
psnr_of() {
  if grep -q "no differences encountered" <<<"$1"; then echo "exact"
  else sed -n 's/.*= *\([0-9.]*\) dB PSNR.*/\1/p' <<<"$1" | tail -n 1; fi
}

header() {
  printf '\n%s\n' "$1"
  printf '%-26s %8s %9s %8s %8s %8s %8s\n' image "rate" "bytes" "bpp" "PSNR dB" "code s" "decode s"
}

# run <encoder> <decoder> <image> <label> <rate> <encoder arguments after the file names...>
run() {
  local encoder=$1 decoder=$2 image=$3 label=$4 rate=$5
  shift 5
  local coded=$work/$label.$rate.pyr
  local t0 t1 t2 out
  t0=$(now)
  "$bin/$encoder" "$data/$image" "$coded" "$@" >/dev/null </dev/null
  t1=$(now)
  out=$("$bin/$decoder" "$coded" "$data/$image" "$rate" </dev/null)
  t2=$(now)
  local bytes; bytes=$(stat -c %s "$coded")
  local bpp; bpp=$(awk -v b="$bytes" -v n="$(pixels_of "$image")" 'BEGIN { printf "%.3f", 8 * b / n }')
  local shown_rate=$rate; [ "$rate" = 0 ] && shown_rate=lossless
  printf '%-26s %8s %9d %8s %8s %8s %8s\n' "$label" "$shown_rate" "$bytes" "$bpp" \
    "$(psnr_of "$out")" "$(elapsed "$t0" "$t1")" "$(elapsed "$t1" "$t2")"
}

# Lines × pixels from a sample name such as camera_512x512_8bit.raw.
pixels_of() { sed 's/.*_\([0-9]*\)x\([0-9]*\)_.*/\1 \2/' <<<"$1" | awk '{ print $1 * $2 }'; }
size_of() { sed 's/.*_\([0-9]*\)x\([0-9]*\)_.*/\1 \2/' <<<"$1"; }

have() { for p in "$@"; do [ -x "$bin/$p" ] || return 1; done; }

if have pyrapak pyradec; then
  header "Greyscale: pyrapak -> pyradec (integer pyramid, arithmetic coding)"
  for image in camera_512x512_8bit.raw coins_303x384_8bit.raw; do
    read -r lines pixels <<<"$(size_of "$image")"
    for rate in 0.25 0.5 1 0; do
      run pyrapak pyradec "$image" "${image%%_*}" "$rate" "$lines" "$pixels" 1 "$rate"
    done
  done
fi

if have pyrachrom pyrachromdec; then
  header "Colour: pyrachrom -> pyrachromdec (colour transform, 9/7 pyramid)"
  for image in astronaut_512x512_rgb.raw coffee_400x600_rgb.raw; do
    read -r lines pixels <<<"$(size_of "$image")"
    for rate in 0.25 0.5 1; do
      run pyrachrom pyrachromdec "$image" "${image%%_*}" "$rate" "$lines" "$pixels" "$rate"
    done
  done
fi

if have pyrabinpak pyrabindec; then
  header "Plain bits: pyrabinpak -> pyrabindec (9/7 pyramid, no arithmetic coding)"
  image=camera_512x512_8bit.raw
  read -r lines pixels <<<"$(size_of "$image")"
  for rate in 0.25 0.5 1; do
    run pyrabinpak pyrabindec "$image" camera "$rate" "$lines" "$pixels" 1 "$rate"
  done
fi

# The everyday command on ordinary image files, its outputs kept in $out:
# the originals as PNG (the colour one written by Python's zlib, the grey
# one by pyra itself, losslessly), each coded once and decoded at three
# rates, and a lossless round trip of the grey one.
if have pyra; then
  mkdir -p "$out"
  pyra=$(cd "$bin" && pwd)/pyra
  printf '\nEveryday use: pyra on PNG files, outputs in %s/\n' "$out"
  python3 - "$data/astronaut_512x512_rgb.raw" "$out/astronaut.png" <<'PYTHON'
import struct, sys, zlib
raw = open(sys.argv[1], "rb").read()
lines = pixels = 512
rows = b"".join(b"\0" + raw[y * pixels * 3:(y + 1) * pixels * 3] for y in range(lines))
chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                            struct.pack(">I", zlib.crc32(kind + body)))
open(sys.argv[2], "wb").write(b"\x89PNG\r\n\x1a\n" +
    chunk(b"IHDR", struct.pack(">IIBBBBB", pixels, lines, 8, 2, 0, 0, 0)) +
    chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PYTHON
  "$pyra" -q encode "$data/camera_512x512_8bit.raw" "$work/camera.pyr" --size 512x512
  "$pyra" -q decode "$work/camera.pyr" "$out/camera.png"
  # Shown as typed in $out: one coded file each, decoded at every rate.
  ( cd "$out"; set -x
    "$pyra" encode astronaut.png astronaut.pyrc --rate 1
    "$pyra" encode camera.png camera.pyr
    "$pyra" decode astronaut.pyrc astronaut_0.25bpp.png --rate 0.25
    { set +x; } 2>/dev/null
    for rate in 0.25 0.5 1; do
      "$pyra" -q decode astronaut.pyrc astronaut_${rate}bpp.png --rate $rate
      "$pyra" -q decode camera.pyr camera_${rate}bpp.png --rate $rate
    done
    echo "(and so on: each file decoded at 0.25, 0.5 and 1 bit/pixel)"
    set -x
    "$pyra" compare astronaut.png astronaut_0.25bpp.png
    "$pyra" compare astronaut.png astronaut_1bpp.png
    "$pyra" decode camera.pyr camera_lossless.png
    "$pyra" compare camera.png camera_lossless.png ) 2>&1 |
    sed -e "s|$pyra|pyra|" -e 's/^+ /$ /' -e '/^+/d'
  shown=$(cd "$bin" && pwd)
  [ "${shown#"$top"/}" != "$shown" ] && shown=${shown#"$top"/}
  printf '\nThe PNGs are in %s/. Three commands to try next:\n' "$out"
  printf '  %s/pyra encode %s/astronaut.png best.pyrc --psnr 36   # the fewest bytes for 36 dB\n' "$shown" "$out"
  printf '  %s/pyra sweep %s/camera.png --psnrs 30:45:5           # bytes for each PSNR\n' "$shown" "$out"
  printf '  %s/pyra decode %s/camera.pyr thumb.png --reduce 2     # 4 times smaller\n' "$shown" "$out"
fi
echo
