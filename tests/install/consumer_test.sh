#!/usr/bin/env bash
# Installs the built tree under a scratch prefix, then builds and runs a C
# consumer against it twice: through find_package(pyra) and pkg-config.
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
# Only the C API leaves the shared library.
so=$(find "$scratch/prefix" -name 'libpyra.so.1' | head -1)
extra=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^pyra_' | grep -v '^_init$\|^_fini$' || true)
if [ -n "$extra" ]; then echo "symbols beyond the API: $extra" >&2; exit 1; fi
echo "consumer built and ran with find_package and pkg-config"
