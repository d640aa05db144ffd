#!/usr/bin/env bash
# Measures the quality targets: how long `pyra encode --psnr`, `--bytes` and
# `pyra sweep --psnrs` take against `pyra encode --rate` at the rate each
# target comes to, on 4 MP photographs (colour, 8-bit grey, 16-bit grey),
# on one thread and on every core. With -b, another build's `pyra` (an
# older tree) is timed alike beside it. Images are made here from Debian's
# wallpapers, as bench.sh makes its own, and never kept. Writes
# doc/bench/targets.md.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/bench_targets.sh [-B BUILD_DIR] [-b BEFORE [-l LABEL]] [-o REPORT]
                                [-n RUNS] [-w WORK_DIR]

  -B BUILD_DIR  a Release build tree of this source (default: build); the
                pyra command is built there
  -b BEFORE     another pyra command to time alike (say, a build of an older
                tree), its figures beside these; its runs of 20 s or more are
                timed once
  -l LABEL      what BEFORE is, for the report (say, the commit it was built
                from)
  -o REPORT     where the results go (default: doc/bench/targets.md)
  -n RUNS       timed runs after the warm-up (default 5, or
                $BENCH_TARGETS_RUNS)
  -w WORK_DIR   keep the images and logs there (made when missing);
                default: a temporary folder
EOF
}

top=$(cd "$(dirname "$0")/.." && pwd)
helper=$top/scripts/bench_helper.py
build=$top/build
report=$top/doc/bench/targets.md
runs=${BENCH_TARGETS_RUNS:-5}
before=
before_label=
work=
while getopts "B:b:l:o:n:w:h" option; do
  case $option in
    B) build=$OPTARG ;;
    b) before=$(realpath "$OPTARG") ;;
    l) before_label=$OPTARG ;;
    o) report=$OPTARG ;;
    n) runs=$OPTARG ;;
    w) work=$OPTARG ;;
    h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/logs"
work=$(cd "$work" && pwd)

# What bench.sh and bench_file.sh install.
if [ ! -x /usr/bin/convert ] || [ ! -x /usr/bin/time ] ||
  [ ! -d /usr/share/wallpapers/Path ]; then
  echo "bench_targets: needs imagemagick, time and plasma-workspace-wallpapers" \
    "(scripts/bench_file.sh installs them)" >&2
  exit 1
fi

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target pyra_command >/dev/null
pyra=$build/bin/pyra
cores=$(nproc)
py=/usr/bin/python3
load_now() { cut -d' ' -f1-3 /proc/loadavg; }

# ------------------------------------------------------------ images

# Two photographs of 2560 x 1600 (4 MP): the colour one as its JPEG, the
# other turned grey (PNG); and the grey one halved in 16-bit arithmetic,
# which gives bits below the eighth (16-bit PGM).
wallpapers=/usr/share/wallpapers
colour=$work/cups.jpg
grey=$work/path.png
deep=$work/path16.pgm
[ -s "$colour" ] || cp "$wallpapers/ColorfulCups/contents/images/2560x1600.jpg" "$colour"
[ -s "$grey" ] || /usr/bin/convert "$wallpapers/Path/contents/images/2560x1600.jpg" \
  -colorspace Gray -depth 8 "$grey"
[ -s "$deep" ] || /usr/bin/convert "$wallpapers/Path/contents/images/2560x1600.jpg" \
  -colorspace Gray -depth 16 -resize 50% "$deep"
# label, file, coded extension, pixels, targets
images=("colour $colour pyrc 4096000 30 38 44"
  "grey $grey pyr 4096000 30 38 44"
  "grey16 $deep pyr 1024000 50")

# ------------------------------------------------------------ jobs

jobs=$work/jobs
meta=$work/jobs.meta
: >"$jobs"
: >"$meta"
job() {  # <name> <command...>
  local name=$1; shift
  { printf '%s' "$name"; printf '\t%s' "$@"; echo; } >>"$jobs"
}

echo "bench_targets: the bytes of each target"
for entry in "${images[@]}"; do
  read -r label file ext pixels targets <<<"$entry"
  for target in $targets; do
    out=$work/$label.$target
    "$pyra" -q encode "$file" "$out.$ext" --psnr "$target"
    bytes=$(stat -c %s "$out.$ext")
    rate=$(awk -v b="$bytes" -v p="$pixels" 'BEGIN { printf "%.6f", 8 * b / p }')
    for threads in 1 "$cores"; do
      name=${label}_${target}_j$threads
      job "${name}_rate" "$pyra" -q encode "$file" "$out.r.$ext" --rate "$rate" --threads "$threads"
      job "${name}_psnr" "$pyra" -q encode "$file" "$out.p.$ext" --psnr "$target" --threads "$threads"
      job "${name}_bytes" "$pyra" -q encode "$file" "$out.b.$ext" --bytes "$bytes" --threads "$threads"
      if [ -n "$before" ]; then
        job "${name}_before_psnr" "$before" -q encode "$file" "$out.q.$ext" --psnr "$target" \
          --threads "$threads"
        job "${name}_before_bytes" "$before" -q encode "$file" "$out.c.$ext" --bytes "$bytes" \
          --threads "$threads"
      fi
      printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$label" "$target" "$bytes" "$threads" >>"$meta"
    done
  done
done
for label in colour grey; do
  file=$colour
  [ $label = grey ] && file=$grey
  for threads in 1 "$cores"; do
    job "sweep_${label}_j$threads" env PYRA_THREADS="$threads" "$pyra" sweep "$file" \
      --psnrs 30:44:2
    [ -n "$before" ] && job "sweep_${label}_j${threads}_before" env PYRA_THREADS="$threads" \
      "$before" sweep "$file" --psnrs 30:44:2
  done
done

echo "bench_targets: timing, $runs runs each (load $(load_now))"
load_before=$(load_now)
"$py" "$helper" measure "$runs" 20 "$work/logs" "$jobs" >"$work/figures.txt"
load_after=$(load_now)

# ------------------------------------------------------------ report

# figure <job> <field: 2 wall, 3 cpu>: seconds, or "-" when not run.
figure() { awk -v n="$1" -v f="$2" '$1 == n && $2 != "failed" { print $f; exit }' "$work/figures.txt"; }
ms() { [ -z "$1" ] && { echo -; return; }; awk -v s="$1" 'BEGIN { printf "%.0f", 1000 * s }'; }
times() { [ -z "$1" ] || [ -z "$2" ] && { echo -; return; }; awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / b }'; }

row() {  # <name> <label> <target> <bytes> <threads> <field>
  local name=$1 bytes=$4 field=$6 r p b bp bb
  r=$(figure "${name}_rate" "$field")
  p=$(figure "${name}_psnr" "$field")
  b=$(figure "${name}_bytes" "$field")
  bp=$(figure "${name}_before_psnr" "$field")
  bb=$(figure "${name}_before_bytes" "$field")
  local line
  line="| $2 | $3 dB | $bytes | $5 | $(ms "$r") | $(ms "$p") | $(times "$p" "$r") | $(ms "$b") | $(times "$b" "$r") |"
  [ -n "$before" ] && line+=" $(ms "$bp") | $(times "$bp" "$r") | $(ms "$bb") | $(times "$bb" "$r") |"
  echo "$line"
}

table() {  # <field> <what>
  local head="| image | target | bytes | threads | --rate ms | --psnr ms | × rate | --bytes ms | × rate |"
  local rule="|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  if [ -n "$before" ]; then
    head+=" --psnr before ms | × rate | --bytes before ms | × rate |"
    rule+="---:|---:|---:|---:|"
  fi
  echo "$head"
  echo "$rule"
  while IFS=$'\t' read -r name label target bytes threads; do
    row "$name" "$label" "$target" "$bytes" "$threads" "$1"
  done <"$meta"
}

{
  echo "# Quality targets: the time of --psnr and --bytes against --rate"
  echo
  echo "Made by \`scripts/bench_targets.sh\` on $(date -u +%Y-%m-%d) from source" \
    "$(git -C "$top" describe --always --dirty 2>/dev/null || echo "?")," \
    "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $cores cores." \
    "Load average (1, 5, 15 min) before / after: $load_before / $load_after; the cores are" \
    "shared with other work, so the times are noisy."
  echo
  echo "Images, from photographs of Debian's plasma-workspace-wallpapers: *colour*, ColorfulCups," \
    "2560 × 1600, read as its JPEG; *grey*, Path, 2560 × 1600 turned grey (8-bit PNG); *grey16*," \
    "the same halved in 16-bit arithmetic (1280 × 800, 16-bit PGM)."
  echo
  echo "Each target's bytes are those \`pyra encode --psnr\` writes; \`--rate\` is timed at the rate" \
    "of those bytes, \`--bytes\` at those bytes. Whole \`pyra\` processes (reading the image and" \
    "writing the file included) run by \`bench_helper.py measure\` in rounds: median of $runs timed" \
    "runs after a warm-up (a run of 20 s or more is timed once). *× rate*: the time over \`--rate\`'s."
  [ -n "$before" ] && echo && echo "*before*: the same runs of another build's \`pyra\`:" \
    "${before_label:-$before}."
  echo
  echo "How a target is found: \`--bytes\` codes only as far as the bytes asked (an encoder stopped" \
    "at a budget puts out the first bytes of the stream coded whole). \`--psnr\` codes in a thread" \
    "of its own while prefixes of the stream are measured, and stops once the target's prefix is" \
    "known; the search guesses where the target lies from the PSNRs measured (a line in PSNR" \
    "against the length's logarithm, then in the length itself) and keeps a length that misses below" \
    "one that reaches. Colour and plain bits decode each prefix measured; greyscale decodes the" \
    "stream once, upward, rebuilding its image at each length asked, each a little below the guess" \
    "(a length above the last one measured is a step of the same run). Each measure rebuilds the" \
    "whole image (its inverse transform): that, not the decoding of bits, is what a target costs" \
    "beyond \`--rate\` at these rates."
  echo
  echo "## Wall time"
  echo
  table 2
  echo
  echo "## CPU time (user + system)"
  echo
  table 3
  echo
  echo "## pyra sweep --psnrs 30:44:2"
  echo
  if [ -n "$before" ]; then
    echo "| image | threads | wall ms | CPU ms | before wall ms | before CPU ms |"
    echo "|---|---:|---:|---:|---:|---:|"
  else
    echo "| image | threads | wall ms | CPU ms |"
    echo "|---|---:|---:|---:|"
  fi
  for label in colour grey; do
    for threads in 1 "$cores"; do
      name=sweep_${label}_j$threads
      line="| $label | $threads | $(ms "$(figure "$name" 2)") | $(ms "$(figure "$name" 3)") |"
      [ -n "$before" ] &&
        line+=" $(ms "$(figure "${name}_before" 2)") | $(ms "$(figure "${name}_before" 3)") |"
      echo "$line"
    done
  done
} >"$report"
echo "bench_targets: wrote $report"
