#!/usr/bin/env bash
# Checks that the lines of C and C++ files changed since BASE are formatted
# as .clang-format says. Only changed lines are looked at, so older code is
# never reformatted wholesale; a file touched later is tidied as it is
# edited.
#   scripts/check_format.sh [BASE]
# BASE defaults to the merge base with the branch's upstream, or the
# previous commit when there is none or HEAD is the upstream itself.
# Uncommitted changes are checked too. Prints the changes clang-format
# wants and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-}
if [ -z "$base" ]; then
  upstream=$(git rev-parse -q --verify '@{upstream}' 2>/dev/null || true)
  if [ -n "$upstream" ]; then
    base=$(git merge-base HEAD "$upstream")
  fi
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    if ! base=$(git rev-parse -q --verify 'HEAD~1'); then
      echo "check_format: no previous commit to compare with; nothing checked"
      exit 0
    fi
  fi
fi

formatter=$(command -v clang-format-diff || command -v clang-format-diff-14 || true)
if [ -z "$formatter" ]; then
  echo "check_format: clang-format-diff not found (apt-get install clang-format)" >&2
  exit 2
fi

sources=('*.c' '*.h' '*.cpp' '*.cc' '*.hpp' '*.inc')
wanted=$(git diff -U0 --no-color --diff-filter=ACMR "$base" -- "${sources[@]}" |
         "$formatter" -p1 -style=file -iregex '.*\.(c|h|cpp|cc|hpp|inc)')
if [ -n "$wanted" ]; then
  printf '%s\n' "$wanted"
  echo "check_format: changed lines differ from .clang-format (above)" >&2
  exit 1
fi
echo "check_format: changed C/C++ lines since $(git rev-parse --short "$base") are formatted"
