#!/usr/bin/env bash
# Regenerates data/noise.png and data/music.mp3 from the generators in tools/.
# Both generators are deterministic; LAME and ImageMagick do the encoding.
# Usage: tools/make-data.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"

cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target fogline-make-noise fogline-make-music

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/tools/fogline-make-noise" "$work/noise.ppm"
# No time stamps or other metadata: the same input gives the same file.
convert "$work/noise.ppm" -strip -define png:exclude-chunks=date,time "PNG24:$here/data/noise.png"

"$build/tools/fogline-make-music" "$work/music.wav"
lame --quiet --noreplaygain -b 128 -q 2 --tt "Fogline" "$work/music.wav" "$here/data/music.mp3"

ls -l "$here/data/noise.png" "$here/data/music.mp3"
