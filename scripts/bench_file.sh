#!/usr/bin/env bash
# Measures the pyra file: what tiling costs against a single classic stream
# of the same image (lossless size, PSNR at rates, PSNR of prefixes) for
# each tile side, and how fast and in how much memory the `pyra` command
# codes it on one thread and on every core, beside the peers bench.sh runs.
# Images are made here from Debian's wallpapers as bench.sh makes its own
# (greyscale mosaics of 1024 x 1024 crops, never resampled) and never kept:
# 4096 x 4096 (bench.sh's photo4096), 2048 x 2048 of 12 bits (its
# photo2048_12bit), a 4096 x 4096 colour mosaic, a large mosaic (default
# 16000 x 12000) and a 30000 x 20000 TIFF for the peak memory. Writes
# doc/bench/file.md.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/bench_file.sh [-B BUILD_DIR] [-o REPORT] [-n RUNS] [-l RUNS]
                             [-s STEPS] [-w WORK_DIR]

  -B BUILD_DIR  a Release build tree of this source (default: build); the
                pyra command and file_bench are built there
  -o REPORT     where the results go (default: doc/bench/file.md)
  -n RUNS       timed runs after the warm-up at 4096 x 4096 (default 5,
                or $BENCH_FILE_RUNS)
  -l RUNS       the same for the large image (default 2, or
                $BENCH_FILE_RUNS_LARGE)
  -s STEPS      what to measure, of: quality tiles large memory (default
                all, or $BENCH_FILE_STEPS)
  -w WORK_DIR   keep the images and figures there (made when missing) and
                reuse what an earlier run left; default: a temporary folder
  Large image size: $BENCH_FILE_LARGE=LINESxPIXELS (default 12000x16000).
  Timed runs go at the niceness $BENCH_FILE_NICE (default -20 for root),
  ahead of this session's other work. Other sessions share the cores with
  them by the kernel's session groups whatever the niceness, unless
  $BENCH_FILE_PRIORITY=1: then the timed runs go in a session of their own
  whose group takes that niceness too, and other sessions' work yields the
  cores while they run (a shared machine's other users wait meanwhile).
EOF
}

top=$(cd "$(dirname "$0")/.." && pwd)
helper=$top/scripts/bench_helper.py
build=$top/build
report=$top/doc/bench/file.md
runs=${BENCH_FILE_RUNS:-5}
runs_large=${BENCH_FILE_RUNS_LARGE:-2}
steps=${BENCH_FILE_STEPS:-quality tiles large memory}
large=${BENCH_FILE_LARGE:-12000x16000}
work=
niceness=${BENCH_FILE_NICE:--20}
while getopts "B:o:n:l:s:w:h" option; do
  case $option in
    B) build=$OPTARG ;;
    o) report=$OPTARG ;;
    n) runs=$OPTARG ;;
    l) runs_large=$OPTARG ;;
    s) steps=$OPTARG ;;
    w) work=$OPTARG ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
large_lines=${large%x*} large_pixels=${large#*x}
wants() { [[ " $steps " == *" $1 "* ]]; }

if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/logs"
work=$(cd "$work" && pwd)

# What bench.sh installs (its peers, ImageMagick and the wallpapers) is
# what this needs too.
need=()
command -v grk_compress >/dev/null || need+=(grokj2k-tools)
command -v opj_compress >/dev/null || need+=(libopenjp2-tools)
command -v ojph_compress >/dev/null || need+=(openjph-tools)
[ -x /usr/bin/convert ] || need+=(imagemagick)
[ -x /usr/bin/time ] || need+=(time)
[ -d /usr/share/wallpapers/Path ] || need+=(plasma-workspace-wallpapers)
if ((${#need[@]} > 0)); then
  sudo=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${need[@]}" </dev/null >/dev/null
fi

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target pyra_command file_bench >/dev/null
pyra=$build/bin/pyra
file_bench=$(find "$build" -maxdepth 2 -name file_bench -type f -perm -u+x | head -n 1)
cores=$(nproc)
py=/usr/bin/python3
default_tile=$(sed -n 's/^#define PYRA_DEFAULT_TILE \([0-9]*\).*/\1/p' "$top/include/pyra/pyra.h")
tiles=(256 512 1024 2048)
started=$(date +%s)

# ------------------------------------------------------------ images

wallpapers=/usr/share/wallpapers
# bench.sh's photographs, in its order.
photos=(Path EveningGlow FallenLeaf ColdRipple BytheWater ColorfulCups DarkestHour Grey Kite
  OneStandsOut summer_1am)

crop() {
  local photo=$1 left=$2 top=$3 width=$4 height=$5; shift 5
  echo "( $wallpapers/$photo/contents/images/2560x1600.jpg -crop ${width}x$height+$left+$top +repage $* )"
}

# The n-th 1024 x 1024 crop of a mosaic: bench.sh's first 33 (each
# photograph in turn, from three lefts, at line 291), then the same from two
# more tops, then all of these turned or mirrored (exact moves of pixels,
# never a resampling): 792 different crops.
nth_crop() {
  local n=$1 lefts=(771 3 1533) tops=(291 0 576)
  local turns=("" "-flop" "-flip" "-flip -flop" "-transpose" "-transverse" "-rotate 90" "-rotate 270")
  # shellcheck disable=SC2086
  crop "${photos[n % 11]}" "${lefts[n / 11 % 3]}" "${tops[n / 33 % 3]}" 1024 1024 ${turns[n / 99 % 8]}
}

# mosaic <out raw> <lines> <pixels> <gray|rgb>: made a row of crops at a
# time, in parts of at most 8 crops (ImageMagick's policy caps the sides and
# the area of an image), so that a mosaic of any size takes the memory of a
# part; for 4096 x 4096 grey it is bench.sh's photo4096, byte for byte.
mosaic() {
  local out=$1 lines=$2 pixels=$3 colours=$4 row left n=0 height width k parts
  local colour_op=(-colorspace Gray) pel=1
  [ "$colours" = rgb ] && colour_op=() pel=3
  : >"$out.part"
  for ((row = 0; row * 1024 < lines; row++)); do
    height=$((lines - row * 1024 < 1024 ? lines - row * 1024 : 1024))
    parts=()
    for ((left = 0; left < pixels; left += 8192)); do
      width=$((pixels - left < 8192 ? pixels - left : 8192))
      local convert_args=()
      for ((k = 0; k * 1024 < width; k++, n++)); do
        # shellcheck disable=SC2207
        convert_args+=($(nth_crop $n))
      done
      /usr/bin/convert "${convert_args[@]}" +append -crop "${width}x$height+0+0" +repage \
        "${colour_op[@]}" -depth 8 "$colours:$out.$left"
      parts+=("$width" "$out.$left")
    done
    "$py" "$helper" beside "$height" $pel "$out.part" "${parts[@]}"
    for ((k = 1; k < ${#parts[@]}; k += 2)); do rm -f "${parts[k]}"; done
  done
  mv "$out.part" "$out"
}

# bench.sh's photo2048_12bit: four photographs, the middle 1600 x 1600 of
# each reduced to 1024 x 1024 in 16-bit arithmetic, scaled to 12 bits.
deep_mosaic() {
  local out=$1 args=() row names=(BytheWater ColorfulCups OneStandsOut summer_1am)
  for row in 0 2; do
    # shellcheck disable=SC2207
    args+=("(" $(crop "${names[row]}" 480 0 1600 1600 -colorspace Gray -resize 1024x1024)
      $(crop "${names[row + 1]}" 480 0 1600 1600 -colorspace Gray -resize 1024x1024) +append ")")
  done
  /usr/bin/convert "${args[@]}" -append -depth 16 -evaluate Multiply 0.0624856946669718 \
    -endian MSB "gray:$out"
}

# made <file> <command...>: runs the command unless the file is there.
made() { local file=$1; shift; [ -s "$file" ] || "$@"; }
pgm_of() {  # <raw> <lines> <pixels> <out>
  [ -s "$4" ] || { printf 'P5\n%d %d\n255\n' "$3" "$2"; cat "$1"; } >"$4"
}
load_now() { cut -d' ' -f1-3 /proc/loadavg; }

# ------------------------------------------------------------ timing

# timed_set <name> <runs>: runs the jobs queued in jobs_<name> (bench.sh's
# measure: rounds of every job, a warm-up under GNU time for the peak).
queue() {  # <set> <label> <lines> <pixels> <codec> <tile> <rate> <threads> <coded> <enc...> -- <dec...>
  local set=$1 label=$2 lines=$3 pixels=$4 codec=$5 tile=$6 rate=$7 threads=$8 coded=$9
  shift 9
  local name=${label}_${codec}_t${tile}_r${rate}_j$threads
  grep -q "^${name}_enc"$'\t' "$work/jobs_$set" 2>/dev/null && return
  { printf '%s_enc' "$name"; while [ "$1" != "--" ]; do printf '\t%s' "$1"; shift; done; echo; } >>"$work/jobs_$set"
  shift
  { printf '%s_dec' "$name"; printf '\t%s' "$@"; echo; } >>"$work/jobs_$set"
  for step in enc dec; do
    printf '%s_%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" $step "$label" "$lines" "$pixels" \
      "$codec" "$tile" "$rate" "$threads" $step "$coded" >>"$work/jobs_$set.meta"
  done
}

queue_pyra() {  # <set> <label> <pgm> <lines> <pixels> <tile: 0 a single stream> <rate> <threads>
  local set=$1 label=$2 pgm=$3 lines=$4 pixels=$5 tile=$6 rate=$7 threads=$8
  local codec=pyra ext=pyra mode=(--tile "$tile")
  ((tile == 0)) && codec=pyr ext=pyr mode=()
  [ "$rate" != 0 ] && mode+=(--rate "$rate")
  local coded=$work/$label.t$tile.r$rate.j$threads.$ext
  queue "$set" "$label" "$lines" "$pixels" $codec "$tile" "$rate" "$threads" "$coded" \
    "$pyra" -q encode "$pgm" "$coded" --threads "$threads" "${mode[@]}" -- \
    "$pyra" -q decode "$coded" "$coded.pgm" --threads "$threads"
}

# The peers as bench.sh runs them: Grok on every core and OpenJPEG on one
# thread, 9/7 at the compression ratio of the rate or 5/3 reversible;
# OpenJPH reversible, or its step searched for the bytes of our rate.
queue_peers() {  # <set> <label> <pgm> <lines> <pixels> <rate>
  local set=$1 label=$2 pgm=$3 lines=$4 pixels=$5 rate=$6 mode=() ph_mode=(-reversible true)
  local base=$work/$label.r$rate
  if [ "$rate" != 0 ]; then
    mode=(-I -r "$(awk -v r="$rate" 'BEGIN { print 8 / r }')")
    local target found
    target=$(awk -v r="$rate" -v n=$((lines * pixels)) 'BEGIN { printf "%d", r * n / 8 + 0.5 }')
    read -r -a found <<<"$("$py" "$helper" search "$target" "$base.j2c" step 0.01 \
      ojph_compress -i "$pgm" -o "$base.j2c" -qstep "{}")"
    ph_mode=(-qstep "${found[0]}")
  fi
  queue "$set" "$label" "$lines" "$pixels" grok 0 "$rate" "$cores" "$base.grok.j2k" \
    grk_compress -i "$pgm" -o "$base.grok.j2k" -H "$cores" "${mode[@]}" -- \
    grk_decompress -i "$base.grok.j2k" -o "$base.grok.pgm" -H "$cores"
  queue "$set" "$label" "$lines" "$pixels" openjpeg 0 "$rate" 1 "$base.opj.j2k" \
    opj_compress -i "$pgm" -o "$base.opj.j2k" -threads 1 "${mode[@]}" -- \
    opj_decompress -i "$base.opj.j2k" -o "$base.opj.pgm" -threads 1
  queue "$set" "$label" "$lines" "$pixels" openjph 0 "$rate" 1 "$base.j2c" \
    ojph_compress -i "$pgm" -o "$base.j2c" "${ph_mode[@]}" -- \
    ojph_expand -i "$base.j2c" -o "$base.ojph.pgm"
}

# prioritised <command...>: at the niceness asked, in a session group of
# its own at that niceness with BENCH_FILE_PRIORITY=1.
prioritised() {
  if [ "${BENCH_FILE_PRIORITY:-0}" = 1 ]; then
    # shellcheck disable=SC2016
    setsid -w bash -c 'echo "$0" >/proc/self/autogroup 2>/dev/null; exec nice -n "$0" "$@"' "$niceness" "$@"
  else
    nice -n "$niceness" "$@"
  fi
}

timed_set() {  # <set> <runs> <slow_s>
  local load_before; load_before=$(load_now)
  sed -i "/^load_$1=/d" "$work/context.txt"
  prioritised "$py" "$helper" measure "$2" "$3" "$work/logs" "$work/jobs_$1" \
    >"$work/figures_$1.txt"
  echo "load_$1=$load_before / $(load_now)" >>"$work/context.txt"
}

# ------------------------------------------------------------ steps

{
  echo "date=$(date -u +%Y-%m-%d)"
  echo "cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "cores=$cores"
  echo "source=${BENCH_FILE_SOURCE:-$(git -C "$top" describe --always --dirty 2>/dev/null || echo "?")}"
  echo "default_tile=$default_tile"
  echo "runs=$runs"
  echo "runs_large=$runs_large"
  echo "niceness=$(nice -n "$niceness" nice 2>/dev/null)"
  echo "priority=${BENCH_FILE_PRIORITY:-0}"
} >>"$work/context.txt"

echo "bench_file: images"
made "$work/grey4096.raw" mosaic "$work/grey4096.raw" 4096 4096 gray
pgm_of "$work/grey4096.raw" 4096 4096 "$work/grey4096.pgm"

if wants quality; then
  made "$work/deep2048.raw" deep_mosaic "$work/deep2048.raw"
  made "$work/colour4096.raw" mosaic "$work/colour4096.raw" 4096 4096 rgb
  echo "bench_file: quality by tile side"
  tile_list=$(IFS=,; echo "${tiles[*]}")
  made "$work/q_grey4096.tsv" "$file_bench" "$work/grey4096.raw" 4096 4096 1 --tiles "$tile_list" \
    --threads "$cores" >"$work/q_grey4096.tsv.part"
  made "$work/q_deep2048.tsv" "$file_bench" "$work/deep2048.raw" 2048 2048 2 --tiles "$tile_list" \
    --threads "$cores" >"$work/q_deep2048.tsv.part"
  made "$work/q_colour4096.tsv" "$file_bench" "$work/colour4096.raw" 4096 4096 3 --tiles "$tile_list" \
    --rates 1 --threads "$cores" >"$work/q_colour4096.tsv.part"
  for part in "$work"/q_*.tsv.part; do [ -s "$part" ] && mv "$part" "${part%.part}"; done
fi

if wants tiles; then
  echo "bench_file: time by tile side and against the peers, 4096 x 4096 (load $(load_now))"
  rm -f "$work/jobs_tiles" "$work/jobs_tiles.meta"
  for rate in 0 1; do
    for tile in "${tiles[@]}"; do
      for threads in 1 2; do
        queue_pyra tiles grey4096 "$work/grey4096.pgm" 4096 4096 "$tile" $rate $threads
      done
    done
    queue_pyra tiles grey4096 "$work/grey4096.pgm" 4096 4096 "$default_tile" $rate "$cores"
    queue_pyra tiles grey4096 "$work/grey4096.pgm" 4096 4096 0 $rate 1
    queue_pyra tiles grey4096 "$work/grey4096.pgm" 4096 4096 0 $rate "$cores"
    queue_peers tiles grey4096 "$work/grey4096.pgm" 4096 4096 $rate
  done
  timed_set tiles "$runs" 30
  # The library alone, in process: no image file read or written.
  sed -i "/^load_library=/d" "$work/context.txt"
  echo "load_library=$(load_now)" >>"$work/context.txt"
  prioritised "$file_bench" "$work/grey4096.raw" 4096 4096 1 --tiles "0,$(IFS=,; echo "${tiles[*]}")" \
    --rates 1 --threads "$cores" --time "$runs" >"$work/time_library.tsv"
fi

if wants large; then
  echo "bench_file: the large image, $large_pixels x $large_lines (load $(load_now))"
  made "$work/large.raw" mosaic "$work/large.raw" "$large_lines" "$large_pixels" gray
  pgm_of "$work/large.raw" "$large_lines" "$large_pixels" "$work/large.pgm"
  rm -f "$work/jobs_large" "$work/jobs_large.meta"
  for rate in 0 1; do
    for threads in 1 2 "$cores"; do
      queue_pyra large large "$work/large.pgm" "$large_lines" "$large_pixels" "$default_tile" $rate "$threads"
    done
  done
  timed_set large "$runs_large" 600
  # A single stream takes at most 8192 a side: the tiling's cost is read
  # on the crop of 8192 x 8192 at the top left, beside the whole file's
  # own figures.
  if ((large_lines >= 8192 && large_pixels >= 8192)); then
    made "$work/crop8192.raw" "$py" "$helper" crop "$work/large.raw" "$large_lines" "$large_pixels" 1 \
      0 0 8192 8192 "$work/crop8192.raw"
    made "$work/q_crop8192.tsv" "$file_bench" "$work/crop8192.raw" 8192 8192 1 \
      --tiles "$default_tile" --threads "$cores" >"$work/q_crop8192.tsv.part"
  fi
  made "$work/q_large.tsv" "$file_bench" "$work/large.raw" "$large_lines" "$large_pixels" 1 \
    --tiles "$default_tile" --threads "$cores" >"$work/q_large.tsv.part"
  for part in "$work"/q_*.tsv.part; do [ -s "$part" ] && mv "$part" "${part%.part}"; done
  {
    echo "large_size=$large_pixels × $large_lines (width × height)"
    echo "large_quality=One classic stream holds at most 8192 pixels a side, so the $large_pixels × $large_lines image has no single stream to compare with: the cost of its tiles is read on its 8192 × 8192 crop at the top left, coded both ways, and the whole image's own figures follow."
  } >>"$work/context.txt"
  rm -f "$work"/large.t*.pgm
fi

if wants memory; then
  echo "bench_file: peak memory, 30000 x 20000 from TIFF and PGM (load $(load_now))"
  made "$work/huge.raw" mosaic "$work/huge.raw" 20000 30000 gray
  made "$work/huge.tif" "$py" "$helper" tiff "$work/huge.raw" 20000 30000 "$work/huge.tif"
  pgm_of "$work/huge.raw" 20000 30000 "$work/huge.pgm"
  rm -f "$work/huge.raw" "$work/jobs_memory" "$work/jobs_memory.meta"
  queue memory tiff 20000 30000 pyra "$default_tile" 0 "$cores" "$work/huge.pyra" \
    "$pyra" -q encode "$work/huge.tif" "$work/huge.pyra" --threads "$cores" -- \
    "$pyra" -q decode "$work/huge.pyra" "$work/huge.back.tif" --threads "$cores"
  queue memory pgm 20000 30000 pyra "$default_tile" 0 "$cores" "$work/huge.pgm.pyra" \
    "$pyra" -q encode "$work/huge.pgm" "$work/huge.pgm.pyra" --threads "$cores" -- \
    "$pyra" -q decode "$work/huge.pgm.pyra" "$work/huge.back.pgm" --threads "$cores"
  timed_set memory 0 1
  # Both inputs give the same file, and it decodes to the image.
  if cmp -s "$work/huge.pyra" "$work/huge.pgm.pyra" && cmp -s "$work/huge.pgm" "$work/huge.back.pgm"; then
    check="the file from the TIFF and the one from the PGM are the same bytes, and it decodes to the image exactly"
  else
    check="**the round trip failed**: the two files differ or the decoded image is not the original"
  fi
  {
    echo "memory_size=30000 × 20000 8-bit grey"
    echo "memory_how=\`pyra encode huge.tif huge.pyra --threads $cores\` (lossless, tile $default_tile) from an uncompressed TIFF in strips, and \`pyra decode huge.pyra back.tif\`; the same from and to PGM. Peak resident memory of the whole process under GNU time, one run each; $check."
  } >>"$work/context.txt"
  rm -f "$work/huge.back.tif" "$work/huge.back.pgm" "$work/huge.pgm.pyra"
fi

loads=$(sed -n 's/^load_\([a-z]*\)=/\1: /p' "$work/context.txt" | tr '\n' ';' | sed 's/;$//; s/;/; /g')
{
  echo "images=Images, made from photographs of Debian's plasma-workspace-wallpapers and never kept: 4096 × 4096 8-bit grey (bench.sh's photo4096, a mosaic of 1024 × 1024 crops, not resampled); 2048 × 2048 of 12 significant bits in 2-byte samples (bench.sh's photo2048_12bit); the 4096 × 4096 mosaic in colour; a $large_pixels × $large_lines (width × height) grey mosaic of the same crops from more places, turned and mirrored (not resampled); for the peak memory a 30000 × 20000 one, as an uncompressed TIFF."
  echo "load=Load average (1, 5, 15 min) before / after each timed set: $loads. The machine's cores are shared with other developers' builds, so the times are noisy."
  echo "peers=Peers as bench.sh runs them: Grok $(dpkg-query -W -f '${Version}' grokj2k-tools 2>/dev/null | sed 's/[-+~].*//') on every core, OpenJPEG $(dpkg-query -W -f '${Version}' libopenjp2-tools 2>/dev/null | sed 's/[-+~].*//') on one thread (each 9/7 irreversible at the rate's compression ratio, or 5/3 reversible), OpenJPH $(dpkg-query -W -f '${Version}' openjph-tools 2>/dev/null | sed 's/[-+~].*//') (one thread) reversible or with its step searched for our file size; PGM in, PGM out, as ours."
} >>"$work/context.txt"

"$py" "$helper" file-report "$work" >"$report.part"
mv "$report.part" "$report"
echo "bench_file: $report ($(($(date +%s) - started)) s)"
