#!/usr/bin/env bash
# Writes the MP3 variants the bad-input suite decodes: half a second of a
# 440 Hz sine in each layout an MP3 file can take. Needs sox and lame.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
tone() { sox -n -r "$1" -c "$2" -b 16 "$tmp/$1-$2.wav" synth 0.5 sine 440; }
tone 44100 1
tone 22050 2
tone 16000 1
tone 8000 1
lame --quiet --noreplaygain -m m -b 64 "$tmp/44100-1.wav" mono-44100.mp3
lame --quiet --noreplaygain -b 64 "$tmp/22050-2.wav" mpeg2-22050.mp3
lame --quiet --noreplaygain -m m -V 4 "$tmp/16000-1.wav" vbr-xing-16000.mp3
# No LAME/Xing frame: copies of this file joined end to end are one valid
# stream, which the suite uses to build a file longer than an hour.
lame --quiet --noreplaygain -t -m m -b 8 "$tmp/8000-1.wav" untagged-8000.mp3
