#!/usr/bin/env bash
# Fuzzes the decoders with AFL++: each target is built with afl-clang-fast
# and the address and undefined-behaviour sanitizers, then fed mutated coded
# files for a bounded time. Refusing an input (status 1) is a correct
# outcome; a signal (sanitizer report, crash) or a time-out is not. The
# library's decoders are fuzzed through the C API in memory, many inputs per
# process (fuzz_grey, fuzz_colour, fuzz_plain); the classic programs
# (pyradec, pyrachromdec, pyrabindec) can still be fuzzed as whole processes.
#
#   scripts/fuzz.sh [-s seconds_per_target] [-b build_dir] [decoder ...]
#
# Targets: fuzz_grey fuzz_colour fuzz_plain, fuzz_file (the pyra file's
# reader), and the image readers of the
# pyra command, fuzz_png fuzz_pnm fuzz_tiff fuzz_jpeg (default all, one after the
# other), or the programs. Seeds come from tests/data/fuzz/<decoder>/ (the
# API's from their programs' folders); findings are left in
# <build_dir>/out/<decoder>/default/{crashes,hangs}. Exit status 1 when any
# target found a crash or a hang.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
build=$top/build-fuzz
while getopts "s:b:" option; do
  case $option in
    s) seconds=$OPTARG ;;
    b) build=$OPTARG ;;
    *) echo "usage: $0 [-s seconds] [-b build_dir] [decoder ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_grey fuzz_colour fuzz_plain fuzz_file fuzz_png fuzz_pnm fuzz_tiff fuzz_jpeg)

if ! command -v afl-fuzz >/dev/null || ! command -v afl-clang-fast++ >/dev/null; then
  echo "Installing AFL++"
  sudo=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq afl++ </dev/null
fi

CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$top" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYRA_SANITIZE=ON -DPYRA_FUZZ_READERS=ON -DPYRA_FUZZ_API=ON \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Rate of each decoder's run. pyradec: a rate that ends within most files, so
# that the image is rebuilt (a lossless run of a corrupt body mostly ends past
# the end of the file); pyrachromdec: the whole file; pyrabindec, which has no
# lossless mode: a rate beyond any seed, so that every byte is read.
rate_of() { case $1 in pyradec) echo 0.5 ;; pyrabindec) echo 64 ;; *) echo 0 ;; esac; }

# Arguments of a target's run on one input: a decoder's, or an image
# reader's (the file alone).
arguments_of() {
  case $1 in
    fuzz_*) arguments=("$2") ;;
    *) arguments=(-s "$2" /dev/null "$(rate_of "$1")") ;;
  esac
}

# Seed folder of a target: the API's harnesses share their programs' seeds.
seeds_of() {
  case $1 in
    fuzz_grey) echo pyradec ;; fuzz_colour) echo pyrachromdec ;;
    fuzz_plain) echo pyrabindec ;; fuzz_file) echo pyra_file ;; *) echo "$1" ;;
  esac
}

# Sanitizer reports must end in a signal for AFL++ to see them: exit(1) is
# the decoders' own clean refusal.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export AFL_SKIP_CPUFREQ=1 AFL_NO_AFFINITY=1 AFL_NO_UI=1
export AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_SKIP_CRASHES=1

# A header may give a large image that takes the sanitized program longer
# than the fuzzer's time-out without being stuck: an input counts as a hang
# only when it also outlasts HANG_SECONDS. The others are moved to slow/.
HANG_SECONDS=${HANG_SECONDS:-120}
count_hangs() {
  local target=$1 dir=$2 count=0 input
  mkdir -p "$dir/../slow"
  for input in "$dir"/id:*; do
    [ -e "$input" ] || continue
    arguments_of "$target" "$input"
    if timeout "$HANG_SECONDS" "$build/bin/$target" "${arguments[@]}" \
         >/dev/null 2>&1 </dev/null \
       || [ $? -ne 124 ]; then
      mv "$input" "$dir/../slow/"
    else
      count=$((count + 1))
    fi
  done
  echo "$count"
}

found=0
for target in "${targets[@]}"; do
  out=$build/out/$target
  rm -rf "$out"
  mkdir -p "$out"
  echo "Fuzzing $target for $seconds s"
  arguments_of "$target" @@
  afl-fuzz -i "$top/tests/data/fuzz/$(seeds_of "$target")" -o "$out" -V "$seconds" \
    -t 5000 -m none -- "$build/bin/$target" "${arguments[@]}" \
    >"$out/afl.log" 2>&1 || { tail -n 20 "$out/afl.log"; exit 1; }
  stats=$out/default/fuzzer_stats
  crashes=$(find "$out/default/crashes" -type f -name 'id:*' | wc -l)
  hangs=$(count_hangs "$target" "$out/default/hangs")
  printf '%-13s %10s runs %6s paths %3d crashes %3d hangs\n' "$target" \
    "$(sed -n 's/^execs_done *: //p' "$stats")" \
    "$(sed -n 's/^corpus_count *: //p' "$stats")" "$crashes" "$hangs"
  [ "$crashes" -eq 0 ] && [ "$hangs" -eq 0 ] || found=1
done
[ "$found" -eq 0 ] || echo "Findings are in $build/out/<decoder>/default/{crashes,hangs}"
exit "$found"
