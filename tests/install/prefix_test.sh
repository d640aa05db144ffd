#!/usr/bin/env bash
# Installs the built tree under a scratch prefix, moves the prefix elsewhere,
# then runs every installed program there with an empty environment: no
# LD_LIBRARY_PATH, no PATH, no PYRA_THREADS. Checks that the manual pages,
# the user guides and the licence are installed, and that the pages render
# without warnings.
set -euo pipefail
build=$1
data=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/installed" >/dev/null
# Nothing may depend on where the tree was installed.
mv "$scratch/installed" "$scratch/moved"
prefix=$scratch/moved
fail() { echo "$*" >&2; exit 1; }

programs="pyra pyrapak pyradec pyrachrom pyrachromdec pyrabinpak pyrabindec"
for program in $programs; do
  test -x "$prefix/bin/$program" || fail "bin/$program is not installed"
  test -f "$prefix/share/man/man1/$program.1" ||
    fail "share/man/man1/$program.1 is not installed"
  # A run path into the build tree would find the build's library, not ours.
  if readelf -d "$prefix/bin/$program" 2>/dev/null | grep -F -q "$build"; then
    fail "bin/$program has a run path into the build tree"
  fi
done
for document in LICENSE README.md pyrapak.doc pyrachrom.doc api.md; do
  test -s "$prefix/share/doc/pyra/$document" ||
    fail "share/doc/pyra/$document is not installed"
done
grep -q 'BSD 2-Clause' "$prefix/share/doc/pyra/LICENSE" ||
  fail "the installed LICENSE is not the BSD 2-Clause licence"
if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    test -z "$warnings" || fail "$(basename "$page"): $warnings"
  done
fi

# Every program starts with an empty environment, from the moved prefix.
version=$(env -i "$prefix/bin/pyra" --version) || fail "pyra --version failed"
case $version in "pyra "[0-9]*) ;; *) fail "pyra --version said '$version'" ;; esac
for program in $programs; do
  [ "$program" = pyra ] && continue
  env -i "$prefix/bin/$program" -u >/dev/null 2>&1 || fail "$program -u failed"
done

# A lossless round trip through each kind of program, with the same empty
# environment: pyra, then pyrapak and pyradec.
cd "$scratch"
camera=$data/camera_512x512_8bit.raw
env -i "$prefix/bin/pyra" -q encode "$camera" camera.pyr --size 512x512 ||
  fail "pyra encode failed"
env -i "$prefix/bin/pyra" -q decode camera.pyr camera.raw || fail "pyra decode failed"
cmp -s "$camera" camera.raw || fail "pyra's lossless round trip changed the image"
env -i "$prefix/bin/pyrapak" "$camera" classic.pyr 512 512 1 0 >/dev/null ||
  fail "pyrapak failed"
env -i "$prefix/bin/pyradec" -s classic.pyr classic.raw 0 >/dev/null ||
  fail "pyradec failed"
cmp -s "$camera" classic.raw || fail "pyrapak's lossless round trip changed the image"

# pkg-config finds the moved tree where it now is.
if command -v pkg-config >/dev/null; then
  pc=$(find "$prefix" -name pyra.pc | head -1)
  libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir pyra)
  test -e "$libdir/libpyra.so" || fail "pyra.pc's libdir $libdir has no libpyra.so"
fi
echo "installed programs ran from a moved prefix with an empty environment"
