#!/usr/bin/env bash
# Builds the project and runs every test under a private X server.
# Usage: tools/test.sh [ctest arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FOGLINE_BUILD_DIR:-$here/build}"
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi

cmake -S "$here" -B "$build" -G Ninja -DFOGLINE_WERROR=$werror
cmake --build "$build"

# A display of our own, so tests never touch the user's session.
display=""
for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
if [ -z "$display" ]; then echo "test.sh: no free X display number" >&2; exit 1; fi
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    if xdpyinfo -display "$display" >/dev/null 2>&1; then break; fi
    sleep 0.1
done
export DISPLAY="$display"
# Keep Mesa's shader cache out of the user's home and start each run cold.
export MESA_SHADER_CACHE_DIR="$build/mesa-cache"

cd "$build"
ctest --output-on-failure "$@"
