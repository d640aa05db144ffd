#!/usr/bin/env bash
# Peak memory and time of the pyra command on inputs that claim far more
# than they hold: a PNG header of 8192 x 8192 RGBA 16-bit over 100 bytes of
# data, a PNM header of the same size over a few bytes, endless zeros, and a
# coded header of 8192 x 8192 over a few bytes. Each must be refused (or
# read) in memory bounded by what the file holds, not by what it claims.
# Usage: scripts/bench_forged.sh BIN_DIR [REPORT.md]
set -euo pipefail
bin=${1:?usage: bench_forged.sh BIN_DIR [REPORT.md]}
report=${2:-doc/bench/forged.md}
pyra="$bin/pyra"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data +
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
ihdr = struct.pack(">IIBBBBB", 8192, 8192, 16, 6, 0, 0, 0)
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
       chunk(b"IDAT", zlib.compress(b"\0" * 2000)[:100]) + chunk(b"IEND", b""))
open(work + "/forged.png", "wb").write(png)
open(work + "/forged.pgm", "wb").write(b"P5\n8192 8192\n255\n" + b"\0" * 100)
PY
"$pyra" -q encode "$work/forged.pgm" "$work/unused.pyr" --size 8192x8192 2>/dev/null || true
# A coded stream of 8192 x 8192 cut to 32 bytes: its header alone says
# what a decode will take.
head -c $((8192 * 8192)) /dev/zero >"$work/flat.raw"
PYRA_THREADS=1 "$pyra" -q encode "$work/flat.raw" "$work/flat.pyr" --size 8192x8192 --rate 0.001
head -c 32 "$work/flat.pyr" >"$work/claims_8192.pyr"
rm -f "$work/flat.raw"

run() {  # label, command...
  local label=$1; shift
  local status=0
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || status=$?
  read -r seconds peak < <(tail -n 1 "$work/time") || true
  printf '| %s | %s | %s | %s | %s |\n' "$label" "$seconds" "$((${peak:-0} / 1024))" \
    "$status" "$(sed "s|$work/||g" "$work/err" | head -c 100 | tr '\n|' '  ')"
}

{
  echo "# Forged inputs: what they cost"
  echo
  echo "Made by \`scripts/bench_forged.sh\` on $(date -u +%Y-%m-%d), $(nproc) cores."
  echo "Each input claims an 8192 x 8192 image (or is endless) and holds a few"
  echo "bytes; peak resident memory of the whole process."
  echo
  echo "| input | seconds | peak MB | status | message |"
  echo "|---|---|---|---|---|"
  run "PNG 8192² RGBA 16-bit, 100 bytes of data: encode" \
    "$pyra" encode "$work/forged.png" "$work/out.pyr"
  run "PNM 8192² header, 100 bytes: encode" \
    "$pyra" encode "$work/forged.pgm" "$work/out.pyr"
  run "/dev/zero: info" "$pyra" info /dev/zero
  run "/dev/zero: encode" "$pyra" encode /dev/zero "$work/out.pyr" --size 8192x8192
  run "/dev/zero: decode" "$pyra" decode /dev/zero "$work/out.png" --kind grey
  run "32 bytes of an 8192² stream: info" "$pyra" info "$work/claims_8192.pyr"
} >"$report"
cat "$report"
