#!/usr/bin/env bash
# Builds the piece for the browser with Debian's emscripten, offline.
# Usage: tools/web-build.sh [BUILD_DIR]   (default ./build-web)
# The page and everything it loads end up in BUILD_DIR/site/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$here/build-web}")"
mkdir -p "$build"

# emscripten's own JavaScript needs Debian's modules (acorn), which a node
# not from Debian does not find by itself.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
# The library cache lives in the build folder, so a build never writes
# outside it: seeded with links to the prebuilt system cache (a few MB,
# not a copy of its 750), with a lock file of its own.
system_cache="${FOGLINE_EM_SYSTEM_CACHE:-/usr/share/emscripten/cache}"
export EM_CACHE="$build/em-cache"
if [ ! -d "$EM_CACHE/sysroot" ]; then
    rm -rf "$EM_CACHE"
    cp -as "$system_cache" "$EM_CACHE"
    rm -f "$EM_CACHE/cache.lock"
fi

emcmake cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${FOGLINE_WEB_CMAKE_ARGS:-}
cmake --build "$build"
