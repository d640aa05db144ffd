#!/usr/bin/env bash
# Measures every built codec program against OpenJPEG (and, lossless, JPEG XL)
# on the bundled samples (and a 768 x 1024 colour image made from one of
# them) and on any raw image named on the command line:
# whole-process wall and CPU time (median of several runs after a warm-up),
# peak memory, coded size and PSNR. Prints one table of our time over theirs,
# and writes the results as CSV, as a Markdown table and as a rate-distortion
# plot.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/bench.sh [-b BIN_DIR] [-n RUNS] [-o OUT_DIR] [-x] [RAW LINES PIXELS BYTES]...

  RAW LINES PIXELS BYTES   a headerless raw image to add to the samples:
                           BYTES = 1 or 2 for greyscale (2: most significant
                           byte first), 3 for colour (red, green, blue per pixel)
  -b BIN_DIR   where the built programs are (default: build/bin)
  -n RUNS      timed runs per figure, after one warm-up (default: 5)
  -o OUT_DIR   where results.csv, results.md and rate_distortion.png go
               (default: doc/bench)
  -x           measure only the images given, not the bundled samples
               nor the 768 x 1024 colour image made from the astronaut

Through make:  make bench ARGS="photo.raw 768 1024 3"
EOF
}

top=$(cd "$(dirname "$0")/.." && pwd)
helper=$top/scripts/bench_helper.py
bin=$top/build/bin
runs=5
out=$top/doc/bench
samples=yes
while getopts "b:n:o:xh" option; do
  case $option in
    b) bin=$OPTARG ;;
    n) runs=$OPTARG ;;
    o) out=$OPTARG ;;
    x) samples=no ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if (($# % 4 != 0)); then usage >&2; exit 2; fi
[ -d "$bin" ] || { echo "bench: no directory $bin (build first: make build)" >&2; exit 1; }
bin=$(cd "$bin" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)

# ------------------------------------------------------------ peer tools

install_missing() {
  local need=()
  command -v opj_compress >/dev/null || need+=(libopenjp2-tools)
  command -v cjxl >/dev/null || need+=(libjxl-tools)
  command -v gnuplot >/dev/null || need+=(gnuplot-nox)
  command -v python3 >/dev/null || need+=(python3)
  [ -x /usr/bin/time ] || need+=(time)
  ((${#need[@]} == 0)) && return
  echo "Installing ${need[*]}"
  local sudo; sudo=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" </dev/null >/dev/null
}
install_missing

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
csv=$work/results.csv
echo "image,kind,lines,pixels,bytes_per_pixel,codec,rate,coded_bytes,bpp,psnr_db,enc_wall_s,enc_cpu_s,enc_peak_kib,dec_wall_s,dec_cpu_s,dec_peak_kib" >"$csv"
notes=()

have() { for p in "$@"; do [ -x "$bin/$p" ] || return 1; done; }

# ------------------------------------------------------------ the runs of one image

# Each codec run is an encoder job and a decoder job in the jobs file; the
# helper runs all jobs of an image in rounds, so a change of load touches ours
# and the peers' alike. `runs_of_image` lists "codec rate coded decoded".
runs_of_image=()

# queue <codec> <rate> <coded file> <decoded file> <encode command...> -- <decode command...>
queue() {
  local codec=$1 rate=$2 coded=$3 decoded=$4; shift 4
  local name=${codec}_$rate
  { printf '%s_enc' "$name"; while [ "$1" != "--" ]; do printf '\t%s' "$1"; shift; done; echo; } >>"$work/jobs"
  shift
  { printf '%s_dec' "$name"; printf '\t%s' "$@"; echo; } >>"$work/jobs"
  runs_of_image+=("$codec $rate $coded $decoded")
}

# Our encoders take the pixel size, except the colour one (always 3 bytes).
queue_ours() {
  local encoder=$1 decoder=$2 rate=$3
  local coded=$work/$label.$encoder.$rate.pyr decoded=$work/$label.$encoder.$rate.raw
  local size_args=("$lines" "$pixels")
  [ "$kind" = grey ] && size_args+=("$pel_bytes")
  queue "$encoder" "$rate" "$coded" "$decoded" \
    "$bin/$encoder" "$raw" "$coded" "${size_args[@]}" "$rate" -- \
    "$bin/$decoder" -s "$coded" "$decoded" "$rate"
}

# OpenJPEG: one thread; 9/7 irreversible at the compression ratio that gives
# the rate (raw bits per pixel / rate), 5/3 reversible for lossless (rate 0).
queue_openjpeg() {
  local rate=$1
  local coded=$work/$label.$rate.j2k decoded=$work/$label.openjpeg.$rate.$pnm_ext
  local mode=()
  [ "$rate" != 0 ] && mode=(-I -r "$(awk -v b=$((8 * pel_bytes)) -v r="$rate" 'BEGIN { print b / r }')")
  queue openjpeg "$rate" "$coded" "$decoded" \
    opj_compress -i "$pnm" -o "$coded" -threads 1 "${mode[@]}" -- \
    opj_decompress -i "$coded" -o "$decoded" -threads 1
}

# JPEG XL, lossless only: default effort, no worker threads.
queue_jpegxl() {
  local coded=$work/$label.jxl decoded=$work/$label.jpegxl.$pnm_ext
  queue jpegxl 0 "$coded" "$decoded" \
    cjxl "$pnm" "$coded" -d 0 --num_threads=0 -- \
    djxl "$coded" "$decoded" --num_threads=1
}

# figures_of <job name>: "wall_s cpu_s peak_kib", or nothing if the job failed.
figures_of() { awk -v job="$1" '$1 == job && $2 != "failed" { print $2, $3, $4 }' "$work/figures"; }

# record <codec> <rate> <coded file> <decoded file>: one CSV row.
record() {
  local codec=$1 rate=$2 coded=$3 decoded=$4
  local e d bytes bpp psnr
  read -r -a e <<<"$(figures_of "${codec}_${rate}_enc")"
  read -r -a d <<<"$(figures_of "${codec}_${rate}_dec")"
  if ((${#e[@]} < 3 || ${#d[@]} < 3)) || [ ! -s "$decoded" ]; then
    notes+=("$codec on $label at rate $rate failed (message above): left out")
    return
  fi
  bytes=$(stat -c %s "$coded")
  bpp=$(awk -v b="$bytes" -v n=$((lines * pixels)) 'BEGIN { printf "%.4f", 8 * b / n }')
  psnr=$(python3 "$helper" psnr "$raw" "$sample_bytes" "$decoded")
  echo "$label,$kind,$lines,$pixels,$pel_bytes,$codec,$rate,$bytes,$bpp,$psnr,${e[0]},${e[1]},${e[2]},${d[0]},${d[1]},${d[2]}" >>"$csv"
  local shown_rate="$rate bpp"; [ "$rate" = 0 ] && shown_rate=lossless
  printf '  %-10s %8s: %8d bytes, %6s dB, encode %6.1f ms, decode %6.1f ms\n' \
    "$codec" "$shown_rate" "$bytes" "$psnr" "$(awk -v s="${e[0]}" 'BEGIN { print 1000 * s }')" \
    "$(awk -v s="${d[0]}" 'BEGIN { print 1000 * s }')"
}

# ------------------------------------------------------------ one image

# bench_image <raw file> <label> <lines> <pixels> <bytes per pixel>
bench_image() {
  raw=$1 label=$2 lines=$3 pixels=$4 pel_bytes=$5
  if [ "$pel_bytes" = 3 ]; then kind=colour sample_bytes=1 pnm_ext=ppm magic=P6 maxval=255
  else kind=grey sample_bytes=$pel_bytes pnm_ext=pgm magic=P5 maxval=$((pel_bytes == 1 ? 255 : 65535)); fi
  # The peers read the same samples behind a PGM/PPM header.
  pnm=$work/$label.$pnm_ext
  { printf '%s\n%d %d\n%d\n' "$magic" "$pixels" "$lines" "$maxval"; cat "$raw"; } >"$pnm"

  : >"$work/jobs"
  runs_of_image=()
  local lossless=no rate
  if [ "$kind" = grey ]; then
    if have pyrapak pyradec; then
      lossless=yes
      for rate in 0.25 0.5 1 0; do queue_ours pyrapak pyradec "$rate"; done
    fi
    if have pyrabinpak pyrabindec; then
      for rate in 0.25 0.5 1; do queue_ours pyrabinpak pyrabindec "$rate"; done
    fi
  elif have pyrachrom pyrachromdec; then
    for rate in 0.25 0.5 1; do queue_ours pyrachrom pyrachromdec "$rate"; done
  fi
  echo "$label: $lines x $pixels, $pel_bytes byte(s)/pixel"
  if ((${#runs_of_image[@]} == 0)); then
    echo "  (no $kind program of ours is built: nothing to compare)"
    return
  fi
  for rate in 0.25 0.5 1; do queue_openjpeg "$rate"; done
  if [ $lossless = yes ]; then
    queue_openjpeg 0
    queue_jpegxl
  fi

  mkdir -p "$work/logs"
  python3 "$helper" measure "$runs" "$work/logs" "$work/jobs" >"$work/figures"
  local run
  for run in "${runs_of_image[@]}"; do
    # shellcheck disable=SC2086
    record $run
  done
}

# ------------------------------------------------------------ main

for pair in "pyrapak pyradec" "pyrabinpak pyrabindec" "pyrachrom pyrachromdec"; do
  # shellcheck disable=SC2086
  have $pair || notes+=("skipped ${pair/ / and }: not built in $bin")
done

images=()
if [ $samples = yes ]; then
  images+=("$top/data/camera_512x512_8bit.raw" 512 512 1 "$top/data/coins_303x384_8bit.raw" 303 384 1
    "$top/data/astronaut_512x512_rgb.raw" 512 512 3 "$top/data/coffee_400x600_rgb.raw" 400 600 3)
  # A larger colour image, 768 x 1024: the astronaut doubled, middle lines.
  python3 "$helper" enlarge "$top/data/astronaut_512x512_rgb.raw" 512 512 "$work/astronaut2x.raw" 768 1024
  images+=("$work/astronaut2x.raw" 768 1024 3)
fi
images+=("$@")
if ((${#images[@]} == 0)); then echo "bench: -x needs at least one image" >&2; exit 2; fi

# Every image is checked before anything is measured.
check_image() {
  local file=$1 lines=$2 pixels=$3 bytes=$4
  case $bytes in 1 | 2 | 3) ;; *) echo "bench: $file: bytes per pixel must be 1, 2 or 3" >&2; exit 2 ;; esac
  [ -r "$file" ] || { echo "bench: cannot read $file" >&2; exit 2; }
  local expected=$((lines * pixels * bytes))
  if [ "$(stat -c %s "$file")" != "$expected" ]; then
    echo "bench: $file is not $lines x $pixels x $bytes = $expected bytes" >&2
    exit 2
  fi
}
for ((i = 0; i < ${#images[@]}; i += 4)); do check_image "${images[@]:i:4}"; done

# Labels: the sample's first word, or the file's name without extension.
declare -A seen=()
started=$(date +%s)
for ((i = 0; i < ${#images[@]}; i += 4)); do
  file=${images[i]}
  name=$(basename "$file"); name=${name%%.*}
  [[ $file == "$top/data/"* ]] && name=${name%%_*}
  name=${name//[^A-Za-z0-9_-]/_}
  while [ -n "${seen[$name]:-}" ]; do name=${name}_; done
  seen[$name]=1
  bench_image "$file" "$name" "${images[i + 1]}" "${images[i + 2]}" "${images[i + 3]}"
done

if (($(wc -l <"$csv") == 1)); then
  for note in "${notes[@]}"; do echo "Note: $note"; done
  echo "Nothing was measured; the results in $out are left as they were."
  exit 0
fi
cp "$csv" "$out/results.csv"
{
  echo "Whole-process wall time in ms (median of $runs runs after a warm-up); our time over the peer's,"
  echo "wall and CPU (below 1: ours is faster); peak resident memory of encoder / decoder;"
  echo "coded size in bits per pixel; PSNR in dB (peak 255, or 65535 for 2-byte images)."
  echo "Peers, one thread each: OpenJPEG $(opj_compress -h 2>&1 | sed -n 's/.*openjp2 library v\([0-9.]*[0-9]\).*/\1/p')" \
    "(9/7 irreversible at the same rate, 5/3 reversible for lossless) and" \
    "JPEG XL $(cjxl --version 2>&1 | sed -n '1s/^cjxl v\([0-9.]*\).*/\1/p') (cjxl -d 0, lossless only)."
  echo "Measured $(date -u +%Y-%m-%d) on $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores."
  echo
  python3 "$helper" report "$csv" "$out" "$work"
} >"$work/results.md"
echo
cat "$work/results.md"
cp "$work/results.md" "$out/results.md"
echo
for note in "${notes[@]}"; do echo "Note: $note"; done
echo "Results: $out/results.csv, $out/results.md, $out/rate_distortion.png ($(($(date +%s) - started)) s)"
