#!/usr/bin/env bash
# Installs the built tree under a scratch prefix, then builds and runs a C
# consumer against it three times: through find_package(pyra) and
# pkg-config with the shared library, and from a C-only CMake project with
# pyra::pyra_static. Then checks what the shared library exports.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -f "$scratch/prefix/include/pyra/pyra.h"
test -x "$scratch/prefix/bin/pyrapak"

cmake -S "$here" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/cmake/consumer"

libdir=$(dirname "$(find "$scratch/prefix" -name pyra.pc | head -1)")
export PKG_CONFIG_PATH="$libdir"
cc -o "$scratch/consumer_pc" "$here/consumer.c" $(pkg-config --cflags --libs pyra) -pthread
LD_LIBRARY_PATH="$scratch/prefix/lib:$(dirname "$libdir")" "$scratch/consumer_pc"
# The static library from a project that compiles C alone; no shared
# library is needed at run time.
cmake -S "$here/static" -B "$scratch/static" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/static" >/dev/null
if readelf -d "$scratch/static/consumer_static" | grep -q 'libpyra'; then
  echo "the static consumer needs libpyra.so" >&2; exit 1
fi
"$scratch/static/consumer_static"
pkg-config --static --cflags pyra | grep -q -- '-DPYRA_STATIC' ||
  { echo "pyra.pc gives static users no PYRA_STATIC" >&2; exit 1; }

# Only the C API leaves the shared library.
so=$(find "$scratch/prefix" -name 'libpyra.so.*' -type f | head -1)
test -n "$so"
extra=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^pyra_' | grep -v '^_init$\|^_fini$' || true)
if [ -n "$extra" ]; then echo "symbols beyond the API: $extra" >&2; exit 1; fi
echo "consumer built and ran with find_package, pkg-config and the static library"
