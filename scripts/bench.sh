#!/usr/bin/env bash
# Measures every built codec program against the peers: OpenJPEG on one
# thread and on all cores, Grok on all cores, OpenJPH, libjpeg-turbo and, for
# lossless coding, JPEG XL at efforts 1 and 7. Images: the bundled samples, a
# 768 x 1024 colour image made from one of them, and photographs converted
# here from Debian's wallpapers (never committed): greyscale mosaics of
# 2048 x 2048 and 4096 x 4096, a 2048 x 2048 one of 12 significant bits in
# 2-byte samples, and a 1536 x 2048 colour crop; plus any raw image named on
# the command line. Per run: whole-process wall and CPU time (median of
# several runs after a warm-up), megapixels per second, peak memory, coded
# size and PSNR; our time over each peer's. Writes the results as CSV, as a
# Markdown table, and as two plots: quality against rate, and throughput
# against image size.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/bench.sh [-b BIN_DIR] [-n RUNS] [-m RUNS] [-l RUNS] [-i PATTERN]
                        [-o OUT_DIR] [-x] [RAW LINES PIXELS BYTES]...

  RAW LINES PIXELS BYTES   a headerless raw image to add to the samples:
                           BYTES = 1 or 2 for greyscale (2: most significant
                           byte first), 3 for colour (red, green, blue per pixel)
  -b BIN_DIR   where the built programs are (default: build/bin)
  -n RUNS      timed runs per figure, after the warm-up, on images under
               1.5 megapixels (default 5, or $BENCH_RUNS)
  -m RUNS      the same from 1.5 to 8 megapixels (default 2, or $BENCH_RUNS_MID)
  -l RUNS      the same from 8 megapixels up (default 0, or $BENCH_RUNS_LARGE)
               With 0, or for a run that takes 3 s or more ($BENCH_SLOW_S),
               the warm-up run is the one timed.
  -i PATTERN   measure only the images whose label matches this extended
               regular expression (default all, or $BENCH_ONLY); labels:
               camera coins astronaut coffee astronaut2x photo2048
               photo2048_12bit boats photo4096, or the raw file's name
  -o OUT_DIR   where results.csv, results.md, rate_distortion.png and
               throughput.png go (default: doc/bench)
  -x           measure only the images given, not the bundled samples
               nor the images made from them or from the photographs

Through make:  make bench ARGS="photo.raw 768 1024 3"
               make bench BENCH_ONLY='camera|photo2048$' BENCH_RUNS_MID=1
EOF
}

top=$(cd "$(dirname "$0")/.." && pwd)
helper=$top/scripts/bench_helper.py
bin=$top/build/bin
runs_small=${BENCH_RUNS:-5}
runs_mid=${BENCH_RUNS_MID:-2}
runs_large=${BENCH_RUNS_LARGE:-0}
slow_s=${BENCH_SLOW_S:-3}
only=${BENCH_ONLY:-}
out=$top/doc/bench
samples=yes
while getopts "b:n:m:l:i:o:xh" option; do
  case $option in
    b) bin=$OPTARG ;;
    n) runs_small=$OPTARG ;;
    m) runs_mid=$OPTARG ;;
    l) runs_large=$OPTARG ;;
    i) only=$OPTARG ;;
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
cores=$(nproc)

# ------------------------------------------------------------ peer tools

# The wallpapers used: those that are photographs (the others of the package
# are drawings and renderings), all 2560 x 1600.
wallpapers=/usr/share/wallpapers
photos=(Path EveningGlow FallenLeaf ColdRipple BytheWater ColorfulCups DarkestHour Grey Kite
  OneStandsOut summer_1am)
convert=/usr/bin/convert

install_missing() {
  local need=()
  command -v opj_compress >/dev/null || need+=(libopenjp2-tools)
  command -v grk_compress >/dev/null || need+=(grokj2k-tools)
  command -v ojph_compress >/dev/null || need+=(openjph-tools)
  command -v cjpeg >/dev/null || need+=(libjpeg-turbo-progs)
  command -v cjxl >/dev/null || need+=(libjxl-tools)
  command -v gnuplot >/dev/null || need+=(gnuplot-nox)
  [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import numpy' 2>/dev/null || need+=(python3 python3-numpy)
  [ -x /usr/bin/time ] || need+=(time)
  if [ $samples = yes ]; then
    [ -x $convert ] || need+=(imagemagick)
    [ -r "$wallpapers/${photos[0]}/contents/images/2560x1600.jpg" ] || need+=(plasma-workspace-wallpapers)
  fi
  ((${#need[@]} == 0)) && return
  echo "Installing ${need[*]}"
  local sudo; sudo=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${need[@]}" </dev/null >/dev/null
}
install_missing
py=/usr/bin/python3  # Debian's, with numpy for PSNR

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
csv=$work/results.csv
echo "image,kind,lines,pixels,bytes_per_pixel,bits,codec,rate,setting,coded_bytes,bpp,psnr_db,enc_wall_s,enc_cpu_s,enc_peak_kib,dec_wall_s,dec_cpu_s,dec_peak_kib" >"$csv"
notes=()

version() { dpkg-query -W -f '${Version}' "$1" 2>/dev/null | sed 's/^[0-9]*://; s/[-+~].*//'; }
have() { for p in "$@"; do [ -x "$bin/$p" ] || return 1; done; }

# ------------------------------------------------------------ the runs of one image

# Each codec run is an encoder job and a decoder job in the jobs file; the
# helper runs all jobs of an image in rounds, so a change of load touches ours
# and the peers' alike. `runs_of_image` lists "codec rate coded decoded
# setting".
runs_of_image=()
declare -A psnr_of=()

# queue <codec> <rate> <setting> <coded file> <decoded file> <encode command...> -- <decode command...>
queue() {
  local codec=$1 rate=$2 setting=$3 coded=$4 decoded=$5; shift 5
  local name=${codec}_$rate
  { printf '%s_enc' "$name"; while [ "$1" != "--" ]; do printf '\t%s' "$1"; shift; done; echo; } >>"$work/jobs"
  shift
  { printf '%s_dec' "$name"; printf '\t%s' "$@"; echo; } >>"$work/jobs"
  runs_of_image+=("$codec $rate $coded $decoded ${setting:--}")
}

# Our encoders take the pixel size, except the colour one (always 3 bytes).
queue_ours() {
  local encoder=$1 decoder=$2 rate=$3
  local coded=$work/$label.$encoder.$rate.pyr decoded=$work/$label.$encoder.$rate.raw
  local size_args=("$lines" "$pixels")
  [ "$kind" = grey ] && size_args+=("$pel_bytes")
  queue "$encoder" "$rate" "" "$coded" "$decoded" \
    "$bin/$encoder" "$raw" "$coded" "${size_args[@]}" "$rate" -- \
    "$bin/$decoder" -s "$coded" "$decoded" "$rate"
}

# The bytes a file of the given rate holds: the size the searched peers aim at.
target_bytes() { awk -v r="$1" -v n=$((lines * pixels)) 'BEGIN { printf "%d", r * n / 8 + 0.5 }'; }

# OpenJPEG and Grok: 9/7 irreversible at the compression ratio that gives the
# rate (raw bits per pixel / rate), 5/3 reversible for lossless (rate 0).
j2k_mode() {
  local rate=$1
  [ "$rate" = 0 ] && return
  echo -I -r "$(awk -v b=$((bits * components)) -v r="$rate" 'BEGIN { print b / r }')"
}

queue_openjpeg() {
  local rate=$1 codec=$2 threads=$3
  local coded=$work/$label.$codec.$rate.j2k decoded=$work/$label.$codec.$rate.$pnm_ext
  # shellcheck disable=SC2046
  queue "$codec" "$rate" "" "$coded" "$decoded" \
    opj_compress -i "$pnm" -o "$coded" -threads "$threads" $(j2k_mode "$rate") -- \
    opj_decompress -i "$coded" -o "$decoded" -threads "$threads"
}

queue_grok() {
  local rate=$1
  local coded=$work/$label.grok.$rate.j2k decoded=$work/$label.grok.$rate.$pnm_ext
  # shellcheck disable=SC2046
  queue grok "$rate" "" "$coded" "$decoded" \
    grk_compress -i "$pnm" -o "$coded" -H "$cores" $(j2k_mode "$rate") -- \
    grk_decompress -i "$coded" -o "$decoded" -H "$cores"
}

# OpenJPH (one thread: it has no others): 9/7 with the quantisation step
# searched for our file size, or 5/3 reversible.
queue_openjph() {
  local rate=$1
  local coded=$work/$label.openjph.$rate.j2c decoded=$work/$label.openjph.$rate.$pnm_ext
  local mode=(-reversible true) setting=""
  if [ "$rate" != 0 ]; then
    local found
    read -r -a found <<<"$("$py" "$helper" search "$(target_bytes "$rate")" "$coded" step 0.01 \
      ojph_compress -i "$pnm" -o "$coded" -qstep "{}")"
    setting="qstep=${found[0]}" mode=(-qstep "${found[0]}")
  fi
  queue openjph "$rate" "$setting" "$coded" "$decoded" \
    ojph_compress -i "$pnm" -o "$coded" "${mode[@]}" -- \
    ojph_expand -i "$coded" -o "$decoded"
}

# libjpeg-turbo, with optimised Huffman tables (colour: YCbCr with 4:2:0
# chroma, its default); its standard tables scaled as its -quality scales
# them, but by a real factor searched for our file size (whole qualities
# step by several per cent at low rates).
queue_jpeg() {
  local rate=$1
  local coded=$work/$label.$rate.jpg decoded=$work/$label.jpeg.$rate.$pnm_ext tables=$work/$label.$rate.qtables
  local found quality
  read -r -a found <<<"$("$py" "$helper" search "$(target_bytes "$rate")" "$coded" "tables:$tables" 50 \
    cjpeg -optimize -qtables "$tables" -outfile "$coded" "$pnm")"
  "$py" "$helper" qtables "${found[0]}" "$tables"
  quality=$("$py" "$helper" quality-of-scale "${found[0]}")
  queue jpeg "$rate" "quality=$quality" "$coded" "$decoded" \
    cjpeg -optimize -qtables "$tables" -outfile "$coded" "$pnm" -- \
    djpeg -outfile "$decoded" "$coded"
}

# JPEG XL, lossless only, its default threads (all cores).
queue_jpegxl() {
  local effort=$1
  local coded=$work/$label.e$effort.jxl decoded=$work/$label.jpegxl_e$effort.$pnm_ext
  queue "jpegxl_e$effort" 0 "" "$coded" "$decoded" \
    cjxl "$pnm" "$coded" -d 0 -e "$effort" -- \
    djxl "$coded" "$decoded"
}

# figures_of <job name>: "wall_s cpu_s peak_kib", or nothing if the job failed.
figures_of() { awk -v job="$1" '$1 == job && $2 != "failed" { print $2, $3, $4 }' "$work/figures"; }

# record <codec> <rate> <coded file> <decoded file> <setting>: one CSV row.
record() {
  local codec=$1 rate=$2 coded=$3 decoded=$4 setting=$5
  local e d bytes bpp psnr
  [ "$setting" = - ] && setting=""
  read -r -a e <<<"$(figures_of "${codec}_${rate}_enc")"
  read -r -a d <<<"$(figures_of "${codec}_${rate}_dec")"
  if ((${#e[@]} < 3 || ${#d[@]} < 3)) || [ ! -s "$decoded" ]; then
    notes+=("$codec on $label at rate $rate failed (message above): left out")
    return
  fi
  bytes=$(stat -c %s "$coded")
  bpp=$(awk -v b="$bytes" -v n=$((lines * pixels)) 'BEGIN { printf "%.4f", 8 * b / n }')
  psnr=${psnr_of[$decoded]}
  if [ "$rate" = 0 ] && [ "$psnr" != inf ]; then
    notes+=("$codec on $label did not give back the image (PSNR $psnr dB): left out")
    return
  fi
  echo "$label,$kind,$lines,$pixels,$pel_bytes,$bits,$codec,$rate,$setting,$bytes,$bpp,$psnr,${e[0]},${e[1]},${e[2]},${d[0]},${d[1]},${d[2]}" >>"$csv"
  if [ "$rate" != 0 ] && [ -n "$setting" ]; then
    local off
    off=$(awk -v b="$bytes" -v t="$(target_bytes "$rate")" 'BEGIN { d = 100 * (b / t - 1); if (d > 2 || d < -2) printf "%+.1f", d }')
    [ -n "$off" ] && notes+=("$codec on $label at $rate bpp: file $off % off our size, the nearest its $setting gives")
  fi
  local shown_rate="$rate bpp"; [ "$rate" = 0 ] && shown_rate=lossless
  printf '  %-11s %8s: %9d bytes, %6s dB, encode %8.1f ms, decode %8.1f ms\n' \
    "$codec" "$shown_rate" "$bytes" "$psnr" "$(awk -v s="${e[0]}" 'BEGIN { print 1000 * s }')" \
    "$(awk -v s="${d[0]}" 'BEGIN { print 1000 * s }')"
}

# ------------------------------------------------------------ one image

# runs_for <lines> <pixels>: timed runs for an image of that size.
runs_for() {
  local count=$(($1 * $2))
  if ((count < 1500000)); then echo "$runs_small"
  elif ((count < 8000000)); then echo "$runs_mid"
  else echo "$runs_large"; fi
}

# bench_image <raw file> <label> <lines> <pixels> <bytes per pixel>
bench_image() {
  raw=$1 label=$2 lines=$3 pixels=$4 pel_bytes=$5
  if [ "$pel_bytes" = 3 ]; then
    kind=colour sample_bytes=1 bits=8 components=3 pnm_ext=ppm magic=P6
  else
    kind=grey sample_bytes=$pel_bytes components=1 pnm_ext=pgm magic=P5
    bits=$("$py" "$helper" bits "$raw" "$pel_bytes")
    ((pel_bytes == 1 || bits > 8)) || bits=9  # a 2-byte image keeps 2-byte samples in its PGM
  fi
  # The peers read the same samples behind a PGM/PPM header whose maximum
  # tells them the significant bits.
  pnm=$work/$label.$pnm_ext
  { printf '%s\n%d %d\n%d\n' "$magic" "$pixels" "$lines" $(((1 << bits) - 1)); cat "$raw"; } >"$pnm"

  local rates=(0.25 0.5 1) rate
  ((lines * pixels >= 8000000)) && rates=(0.5 1)
  [ "$kind" = grey ] && rates+=(0)
  : >"$work/jobs"
  runs_of_image=()
  local runs; runs=$(runs_for "$lines" "$pixels")
  echo "$label: $lines x $pixels, $pel_bytes byte(s)/pixel, $bits bits; $runs timed run(s) after a warm-up"
  local started_image; started_image=$(date +%s)
  for rate in "${rates[@]}"; do
    local before=${#runs_of_image[@]}
    if [ "$kind" = grey ]; then
      have pyrapak pyradec && queue_ours pyrapak pyradec "$rate"
      have pyrabinpak pyrabindec && [ "$rate" != 0 ] && queue_ours pyrabinpak pyrabindec "$rate"
    else
      have pyrachrom pyrachromdec && queue_ours pyrachrom pyrachromdec "$rate"
    fi
    ((${#runs_of_image[@]} > before)) || continue  # nothing of ours to compare with
    queue_openjpeg "$rate" openjpeg 1
    queue_openjpeg "$rate" openjpeg_mt "$cores"
    queue_grok "$rate"
    queue_openjph "$rate"
    if [ "$rate" = 0 ] && ((bits > 8)); then
      notes+=("JPEG XL left out on $label: cjxl $(version libjxl-tools) -d 0 does not give samples of over 8 bits back exactly")
    elif [ "$rate" = 0 ]; then
      queue_jpegxl 1
      queue_jpegxl 7
    elif ((bits == 8)); then  # libjpeg-turbo as built codes 8-bit samples only
      queue_jpeg "$rate"
    fi
  done
  if ((${#runs_of_image[@]} == 0)); then
    echo "  (no $kind program of ours is built: nothing to compare)"
    return
  fi

  mkdir -p "$work/logs"
  "$py" "$helper" measure "$runs" "$slow_s" "$work/logs" "$work/jobs" >"$work/figures"
  # PSNR of every decoded file at once (one interpreter start, not one a row).
  local run decoded_files=() values fields i
  for run in "${runs_of_image[@]}"; do
    read -r -a fields <<<"$run"
    [ -s "${fields[3]}" ] && decoded_files+=("${fields[3]}")
  done
  psnr_of=()
  if ((${#decoded_files[@]} > 0)); then
    mapfile -t values < <("$py" "$helper" psnr "$raw" "$sample_bytes" "$bits" "${decoded_files[@]}")
    for ((i = 0; i < ${#decoded_files[@]}; i++)); do psnr_of[${decoded_files[i]}]=${values[i]:-}; done
  fi
  for run in "${runs_of_image[@]}"; do
    # shellcheck disable=SC2086
    record $run
  done
  echo "  ($(($(date +%s) - started_image)) s)"
}

# ------------------------------------------------------------ the photographs

# crop <photo> <left> <top> <width> <height> [operation...]: ImageMagick
# arguments reading a part of the photograph (then the operations), in
# parentheses.
crop() {
  local photo=$1 left=$2 top=$3 width=$4 height=$5; shift 5
  echo "( $wallpapers/$photo/contents/images/2560x1600.jpg -crop ${width}x$height+$left+$top +repage $* )"
}

# mosaic <out raw> <tiles a side>: greyscale, 8 bits, tiles of 1024 x 1024
# cut from the photographs as they are (no resampling): the middle of each
# photograph in turn, then their left ends. The corners are off the grid of
# 8 x 8 blocks of the JPEG files they come from, so that libjpeg-turbo does
# not find its own blocks again.
mosaic() {
  local out=$1 side=$2 args=() tile=0 row column lefts=(771 3 1533)
  for ((row = 0; row < side; row++)); do
    args+=("(")
    for ((column = 0; column < side; column++, tile++)); do
      # shellcheck disable=SC2207
      args+=($(crop "${photos[tile % ${#photos[@]}]}" "${lefts[tile / ${#photos[@]}]}" 291 1024 1024))
    done
    args+=(+append ")")
  done
  $convert "${args[@]}" -append -colorspace Gray -depth 8 "gray:$out"
}

# deep_mosaic <out raw>: 2048 x 2048 greyscale of 12 significant bits in
# 2-byte samples: four photographs, the middle 1600 x 1600 of each reduced
# to 1024 x 1024 in 16-bit arithmetic (which gives bits below the eighth),
# scaled from 0..65535 to 0..4095.
deep_mosaic() {
  local out=$1 args=() row
  local names=(BytheWater ColorfulCups OneStandsOut summer_1am)
  for row in 0 2; do
    # shellcheck disable=SC2207
    args+=("(" $(crop "${names[row]}" 480 0 1600 1600 -colorspace Gray -resize 1024x1024)
      $(crop "${names[row + 1]}" 480 0 1600 1600 -colorspace Gray -resize 1024x1024) +append ")")
  done
  $convert "${args[@]}" -append -depth 16 -evaluate Multiply 0.0624856946669718 -endian MSB "gray:$out"
}

# wanted <label>: whether the image is to be measured (-i).
wanted() { [ -z "$only" ] || [[ $1 =~ $only ]]; }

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
  if wanted astronaut2x; then
    "$py" "$helper" enlarge "$top/data/astronaut_512x512_rgb.raw" 512 512 "$work/astronaut2x.raw" 768 1024
    images+=("$work/astronaut2x.raw" 768 1024 3)
  fi
  # The photographs, converted here and never kept.
  if wanted photo2048; then mosaic "$work/photo2048.raw" 2; images+=("$work/photo2048.raw" 2048 2048 1); fi
  if wanted photo2048_12bit; then
    deep_mosaic "$work/photo2048_12bit.raw"
    images+=("$work/photo2048_12bit.raw" 2048 2048 2)
  fi
  if wanted boats; then
    # shellcheck disable=SC2046
    $convert $(crop EveningGlow 259 35 2048 1536) -depth 8 "rgb:$work/boats.raw"
    images+=("$work/boats.raw" 1536 2048 3)
  fi
  if wanted photo4096; then mosaic "$work/photo4096.raw" 4; images+=("$work/photo4096.raw" 4096 4096 1); fi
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
  wanted "$name" || continue
  bench_image "$file" "$name" "${images[i + 1]}" "${images[i + 2]}" "${images[i + 3]}"
done

if (($(wc -l <"$csv") == 1)); then
  for note in "${notes[@]}"; do echo "Note: $note"; done
  echo "Nothing was measured; the results in $out are left as they were."
  exit 0
fi
cp "$csv" "$out/results.csv"
{
  echo "Measured $(date -u +%Y-%m-%d) on $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $cores cores,"
  echo "in $(($(date +%s) - started)) s. Whole process, start to exit: wall time (median of $runs_small timed runs"
  echo "after a warm-up under 1.5 MP, $runs_mid from 1.5 to 8 MP, $runs_large from 8 MP up; with none, or for a run of"
  echo "${slow_s} s or more, the warm-up is the time), its CPU time (user + system, all threads), megapixels per second of wall time, and peak"
  echo "resident memory in bytes per pixel. Rate in bits per pixel of the file; PSNR in dB, peak 2^bits - 1."
  echo
  if [ -n "${PYRA_THREADS:-}" ]; then threads="$PYRA_THREADS thread(s) (PYRA_THREADS)"; else threads="every core (PYRA_THREADS unset)"; fi
  echo "Ours: the programs as built, on $threads: the"
  echo "transforms, maxima and sample conversions split their lines, the arithmetic coding is sequential."
  echo
  echo "Peers: OpenJPEG $(version libopenjp2-tools) on one thread (openjpeg) and on all cores (openjpeg_mt),"
  echo "Grok $(version grokj2k-tools) on all cores, each 9/7 irreversible at the same rate (-r) or 5/3 reversible;"
  echo "OpenJPH $(version openjph-tools) (HTJ2K, one thread), its quantisation step searched for our file size,"
  echo "or reversible; libjpeg-turbo $(version libjpeg-turbo-progs) (cjpeg -optimize, 8-bit images), its standard tables"
  echo "scaled by a factor searched likewise (shown as the quality it would be); JPEG XL $(version libjxl-tools) lossless (cjxl -d 0) at efforts 1 and 7, all cores."
  echo "Which of them are embedded: see peers.md."
  echo
  echo "Images: camera, coins, astronaut, coffee (bundled); astronaut2x (the astronaut doubled, 768 × 1024);"
  echo "photo2048, photo4096: greyscale mosaics of 1024 × 1024 crops of photographs from Debian's"
  echo "plasma-workspace-wallpapers, not resampled; photo2048_12bit: four such photographs reduced to"
  echo "1024 × 1024 each in 16-bit arithmetic, 12 significant bits; boats: a 1536 × 2048 colour crop of one."
  echo
  "$py" "$helper" report "$csv" "$out" "$work"
  if ((${#notes[@]} > 0)); then
    echo
    for note in "${notes[@]}"; do echo "- $note"; done
  fi
} >"$work/results.md"
echo
cat "$work/results.md"
cp "$work/results.md" "$out/results.md"
echo
for note in "${notes[@]}"; do echo "Note: $note"; done
echo "Results: $out/results.csv, $out/results.md, $out/rate_distortion.png, $out/throughput.png ($(($(date +%s) - started)) s)"
