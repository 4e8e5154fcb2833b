#!/usr/bin/env bash
# Builds the project and runs every test under a private X server.
# Usage: [FOGLINE_SANITIZE=1] tools/test.sh [ctest arguments...]
# Labels: fast (in-process), e2e (starts executables or servers), long (soak);
# e.g. tools/test.sh -L fast for a quick loop.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# FOGLINE_SANITIZE=1: the same, built with ASan and UBSan in build-asan/.
# The presets are in CMakePresets.json.
preset=default
build="${FOGLINE_BUILD_DIR:-$here/build}"
if [ -n "${FOGLINE_SANITIZE:-}" ]; then preset=sanitize; build="${FOGLINE_BUILD_DIR:-$here/build-asan}"; fi
werror=OFF
if [ -n "${CI:-}" ]; then werror=ON; fi

# The web bundle is built once, by the plain build (tests/CMakeLists.txt);
# the sanitizer pass drives the page from there, since nothing in it is
# instrumented by the sanitizers.
if [ $preset = sanitize ]; then export FOGLINE_WEB_SITE="${FOGLINE_WEB_SITE:-$here/build/web/site}"; fi

# Tests asked for: a missing test dependency is an error here, not a quiet
# build without tests.
(cd "$here" && cmake --preset "$preset" -B "$build" -DFOGLINE_WERROR=$werror -DBUILD_TESTING=ON)
# The benchmark and the data generators are outside the default build: built
# here too, so that they keep compiling.
cmake --build "$build" --target all fogline-bench fogline-make-noise fogline-make-music

# A display of our own, so tests never touch the user's session. The server
# picks a free number itself (-displayfd): choosing one here and starting the
# server after would race with other runs doing the same. -noreset: without
# it the server resets whenever its last client leaves and drops a client
# that connects meanwhile, and the suite's many short GL processes hit that.
numberfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$numberfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$numberfile"' EXIT
display=""
for _ in $(seq 100); do
    if [ -s "$numberfile" ] && grep -q '^[0-9][0-9]*$' "$numberfile"; then display=":$(head -n1 "$numberfile")"; break; fi
    if ! kill -0 $xvfb_pid 2>/dev/null; then break; fi
    sleep 0.1
done
if [ -z "$display" ] || ! xdpyinfo -display "$display" >/dev/null 2>&1; then
    echo "test.sh: could not start Xvfb" >&2
    exit 1
fi
export DISPLAY="$display"
# Keep Mesa's shader cache out of the user's home and start each run cold.
export MESA_SHADER_CACHE_DIR="$build/mesa-cache"

cd "$build"
ctest --output-on-failure "$@"
