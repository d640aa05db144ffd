#!/usr/bin/env bash
# Builds the codecs in WebAssembly and the page into one folder:
#   web/build.sh [OUT_DIR [BUILD_DIR]]     (defaults: web/dist, build-web)
# OUT_DIR receives index.html, app.js, style.css, pyra.mjs, pyra.wasm, the
# page's samples coffee.pyr and coffee.pyra (coded by the new module) and
# sizes.txt, the size of each built file whole and gzipped, which the
# README's figures must match.
# The library is the project's own CMake target, cross-built by emcmake;
# glue.c and pyra_api.js are linked and appended around it by emcc.
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$web")
out=$(realpath -m "${1:-$web/dist}")
build=$(realpath -m "${2:-$top/build-web}")
jobs=${JOBS:-2}

# Debian's emscripten runs its optimiser under node and needs Debian's acorn.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# Release at -O2: -Os saves about 22 KB of Wasm (7 KB gzipped with the
# module) but decodes about 1.8 times slower. C++ exceptions carry the library's
# errors to its C boundary; WebAssembly's own exception handling keeps them
# cheap.
flags="-O2 -DNDEBUG -fwasm-exceptions -ffp-contract=off"
emcmake cmake -Wno-dev -S "$top" -B "$build" -DPYRA_LIBRARY_ONLY=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
  -DCMAKE_C_FLAGS_RELEASE="$flags" >/dev/null
cmake --build "$build" --target pyra_static -j "$jobs"

mkdir -p "$out"
emcc -O2 -fwasm-exceptions -I"$top/include" "$web/glue.c" \
  "$build/libpyra.a" \
  -o "$out/pyra.mjs" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sENVIRONMENT=web \
  -sEXPORT_NAME=createPyraModule \
  -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 \
  -sEXPORTED_FUNCTIONS=_malloc,_free,_pyra_version \
  -sEXPORTED_RUNTIME_METHODS=HEAPU8 \
  --extern-post-js "$web/pyra_api.js"
cp "$web/index.html" "$web/app.js" "$web/style.css" "$out/"
node "$web/make_sample.mjs" "$out" "$top/data"

# Gzipped at -9 (-n: no name or time), as a server compressing them would.
{
  echo "# file bytes gzipped_bytes"
  for file in pyra.mjs pyra.wasm; do
    echo "$file $(wc -c < "$out/$file") $(gzip -9n < "$out/$file" | wc -c)"
  done
} > "$out/sizes.txt"
echo "Wrote $out"
