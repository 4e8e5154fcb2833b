#!/usr/bin/env bash
# What fogline-farm costs per segment apart from rendering: the slot time a
# segment adds on this machine (and on a Slurm cluster when one is given),
# the share of it that is the capture's own start-up, a frame at the small
# size, what the join adds per segment, and the decoding that proves a
# full-size segment, per frame. Figures for docs/farm.md's model.
#
# Usage: tools/farm-costs.sh [--slurm] BUILD [REPEATS]
#   BUILD    a build folder with fogline-farm and fogline-capture
#   REPEATS  interleaved repetitions of every run (default 3)
#   --slurm  also on a one-node test cluster that this script brings up
#            (tests/farm/slurm-cluster.sh, as root) and stops again;
#            FOGLINE_SLURM_CONF=PATH uses a running cluster's slurm.conf.
#
# Every run is timed whole (wall time); each figure is a difference of two
# runs that differ in one thing only, given as the median of the
# repetitions with their spread (min to max). A run that fails ends the
# script with status 1 and its output: a figure it cannot measure is never
# printed. Needs a display or EGL for the capture, ffmpeg and sha256sum.
set -uo pipefail

slurm=0
if [ "${1:-}" = --slurm ]; then slurm=1; shift; fi
build="${1:-}"
repeats="${2:-3}"
if [ -z "$build" ] || [ ! -x "$build/fogline-farm" ] || [ ! -x "$build/fogline-capture" ]; then
    echo "usage: tools/farm-costs.sh [--slurm] BUILD [REPEATS] (BUILD holds fogline-farm and fogline-capture)" >&2
    exit 2
fi
case "$repeats" in ''|*[!0-9]*|0) echo "farm-costs.sh: REPEATS must be a whole number from 1" >&2; exit 2 ;; esac
build="$(cd "$build" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
farm="$build/fogline-farm"
capture="$build/fogline-capture"
work="$(mktemp -d "${TMPDIR:-/tmp}/fogline-farm-costs.XXXXXX")"
cluster_pid=""
finish() {
    if [ -n "$cluster_pid" ]; then
        kill -TERM "$cluster_pid" 2>/dev/null
        wait "$cluster_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

size=64x36
frames=12   # the range of the segment runs: in 1 segment, or in 12 of 1 frame
longer=120  # the range of the longer runs, for a frame's cost
join_frames=300

fail() {
    echo "farm-costs.sh: $1" >&2
    [ -f "$work/out" ] && tail -n 20 "$work/out" >&2
    exit 1
}

# Runs a command, its output in $work/out; prints its wall time in seconds.
timed() {
    local start end
    start=$EPOCHREALTIME
    "$@" >"$work/out" 2>&1 || fail "failed: $*"
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

# One segmented render of N frames in segments of K, fresh every time.
render() {
    local n="$1" k="$2"
    shift 2
    rm -rf "$work/r.farm" "$work/r.mp4"
    timed "$farm" render --video "$work/r.mp4" --no-audio --frames "$n" --segment-frames "$k" \
        --keyframe-interval 1 --size "$size" --quiet --workdir "$work/r.farm" "$@"
}

straight() {
    rm -f "$work/c.mp4"
    timed "$capture" --video "$work/c.mp4" --no-audio --frames "$1" --keyframe-interval 1 --size "$size" --quiet
}

# A work folder of done segments, made by ffmpeg (the capture's encoder
# settings) rather than rendered: join_frames frames in segments of $2.
synthetic() {
    local dir="$1" k="$2" count=$((join_frames / $2)) i done="" sum
    mkdir -p "$dir/logs"
    for ((i = 0; i < count; i++)); do
        local file
        file="$dir/$(printf 'segment-%06d.mp4' "$i")"
        ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=60,trim=start_frame=$((i * k)):end_frame=$(((i + 1) * k)),setpts=N/FRAME_RATE/TB" \
            -c:v libx264 -preset medium -qp 24 -g 1 -keyint_min 1 -sc_threshold 0 \
            -x264-params threads=4:open-gop=0 -pix_fmt yuv420p "$file" || fail "ffmpeg could not make $file"
        sum="$(sha256sum "$file" | cut -d' ' -f1)"
        done+="${done:+,}\"$i\":{\"frames\":$k,\"sha256\":\"$sum\",\"frames_sha256\":\"\",\"renderer\":\"ffmpeg\",\"host\":\"here\",\"seconds\":0,\"shaders_sha256\":\"\",\"piece_sha256\":\"\",\"width\":${size%x*},\"height\":${size#*x},\"codec\":\"h264\",\"pixel_format\":\"yuv420p\"}"
    done
    cat >"$dir/manifest.json" <<EOF
{"format":3,"plan":{"fps":60,"first_frame":0,"frame_count":$join_frames,"segment_frames":$k,"keyframe_interval":1,
"video":true,"png":false,"version":"costs","capture_options":["--no-audio","--size","$size"],"music":true,
"shaders_sha256":"","piece":"","piece_sha256":""},"done":{$done},"output":"$dir.mp4","png_output":"",
"engine":"local","array_job":"","join_job":"","joined_sha256":"","png_joined":false,"overwrite":false,
"published_video":[],"published_frames":{},"render_id":"costs","join_render":"","join_error":""}
EOF
}

# A full-size clip of N frames with the capture's encoder settings, for the
# cost of the decoding that proves a segment (one key frame every 60).
clip() {
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=60" -frames:v "$2" \
        -c:v libx264 -preset medium -qp 24 -g 60 -keyint_min 60 -sc_threshold 0 \
        -x264-params threads=4:open-gop=0 -pix_fmt yuv420p "$1" || fail "ffmpeg could not make $1"
}

probe() {
    timed ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "file:$1"
}

join_run() {
    rm -f "$1.mp4"
    timed "$farm" join --workdir "$1"
}

if [ $slurm = 1 ] && [ -z "${FOGLINE_SLURM_CONF:-}" ]; then
    [ "$(id -u)" = 0 ] || fail "--slurm brings up a test cluster, which needs root"
    bash "$here/tests/farm/slurm-cluster.sh" "$work/cluster-ready" >"$work/cluster.log" 2>&1 &
    cluster_pid=$!
    for _ in $(seq 600); do
        [ -s "$work/cluster-ready" ] && break
        kill -0 "$cluster_pid" 2>/dev/null || break
        sleep 0.2
    done
    line="$(cat "$work/cluster-ready" 2>/dev/null)"
    [ "${line#SLURM_CONF=}" != "$line" ] || { cat "$work/cluster.log" >&2; fail "the test cluster did not come up"; }
    FOGLINE_SLURM_CONF="${line#SLURM_CONF=}"
fi
if [ -n "${FOGLINE_SLURM_CONF:-}" ]; then export SLURM_CONF="$FOGLINE_SLURM_CONF"; fi

synthetic "$work/j-many" 1
synthetic "$work/j-few" $((join_frames / 5))
clip "$work/short.mp4" 12
clip "$work/long.mp4" 72

declare -A t
runs=(cap1 capN one many longer join-few join-many probe-short probe-long)
[ -n "${FOGLINE_SLURM_CONF:-}" ] && runs+=(slurm-one slurm-many)
for ((r = 0; r < repeats; r++)); do
    for run in "${runs[@]}"; do
        case $run in
        cap1) v=$(straight 1) ;;
        capN) v=$(straight $((longer + 1))) ;;
        one) v=$(render $frames $frames) ;;
        many) v=$(render $frames 1) ;;
        longer) v=$(render $longer $longer) ;;
        join-few) v=$(join_run "$work/j-few") ;;
        join-many) v=$(join_run "$work/j-many") ;;
        probe-short) v=$(probe "$work/short.mp4") ;;
        probe-long) v=$(probe "$work/long.mp4") ;;
        slurm-one) v=$(render $frames $frames --engine slurm --wait --cpus-per-task 2) ;;
        slurm-many) v=$(render $frames 1 --engine slurm --wait --cpus-per-task 2) ;;
        esac
        [ -n "$v" ] || exit 1
        t[$run]+="$v "
    done
done

# Per repetition: (b - a) / d; then the median and the spread.
figure() {
    local label="$1" a="$2" b="$3" d="$4" unit="$5"
    awk -v label="$label" -v unit="$unit" -v d="$d" -v A="${t[$a]}" -v B="${t[$b]}" 'BEGIN {
        n = split(A, x, " "); split(B, y, " ")
        for (i = 1; i <= n; i++) v[i] = (y[i] - x[i]) / d
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { s = v[i]; v[i] = v[j]; v[j] = s }
        m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        scale = unit == "ms" ? 1000 : 1
        printf "%-58s %9.3f %s  (%.3f to %.3f)\n", label, m * scale, unit, v[1] * scale, v[n] * scale
        # A cost is positive: a median at or below zero is noise, not a figure.
        if (m <= 0) { printf "  not measured: below the noise; more repetitions or a quieter machine\n"; exit 1 }
    }' || unmeasured=1
}
# Per repetition: (b - a) / d - ((f - e) / h), a difference of two figures
# from the same repetition; then the median and the spread.
difference() {
    local label="$1" a="$2" b="$3" d="$4" e="$5" f="$6" h="$7"
    awk -v label="$label" -v d="$d" -v h="$h" -v A="${t[$a]}" -v B="${t[$b]}" -v E="${t[$e]}" -v F="${t[$f]}" 'BEGIN {
        n = split(A, x, " "); split(B, y, " "); split(E, p, " "); split(F, q, " ")
        for (i = 1; i <= n; i++) v[i] = (y[i] - x[i]) / d - (q[i] - p[i]) / h
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { s = v[i]; v[i] = v[j]; v[j] = s }
        m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        printf "%-58s %9.3f s  (%.3f to %.3f)\n", label, m, v[1], v[n]
        if (m <= 0) { printf "  not measured: below the noise; more repetitions or a quieter machine\n"; exit 1 }
    }' || unmeasured=1
}

# A run's own time, median and spread.
single() {
    awk -v label="$1" -v A="${t[$2]}" 'BEGIN {
        n = split(A, v, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { s = v[i]; v[i] = v[j]; v[j] = s }
        m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        printf "%-58s %9.3f s  (%.3f to %.3f)\n", label, m, v[1], v[n]
    }'
}

unmeasured=0
echo "fogline-farm per-segment costs at $size, $repeats interleaved repetitions; median (min to max)"
figure "c: a frame, fogline-capture alone" cap1 capN $longer ms
single "fogline-capture of 1 frame (its start-up and lead-in)" cap1
figure "a frame, in one segment of the farm" one longer $((longer - frames)) ms
figure "s: slot time a segment adds, local engine" one many $((frames - 1)) s
# The capture's start-up, per repetition: its 1-frame run less a frame.
for ((r = 0; r < repeats; r++)); do t[zero]+="0 "; done
read -r -a c1 <<<"${t[cap1]}"
read -r -a cn <<<"${t[capN]}"
for ((r = 0; r < repeats; r++)); do
    t[startup]+="$(awk -v a="${c1[$r]}" -v b="${cn[$r]}" -v k=$longer 'BEGIN { printf "%.4f", a - (b - a) / k }') "
done
difference "f: the farm's own part of s (s less the capture's start-up)" one many $((frames - 1)) zero startup 1
figure "j: what a segment adds to the join, at the same length" join-few join-many $((join_frames - join_frames / 5)) ms
single "the join of $join_frames frames in 5 segments, with the music" join-few
single "the join of $join_frames frames in $join_frames segments" join-many
figure "d: a 1920 x 1080 frame decoded to prove its segment" probe-short probe-long 60 ms
if [ -n "${FOGLINE_SLURM_CONF:-}" ]; then
    figure "s on Slurm: slot time a segment adds (one node, 2 CPUs)" slurm-one slurm-many $((frames - 1)) s
    difference "g: Slurm's own part (s on Slurm less s)" slurm-one slurm-many $((frames - 1)) one many $((frames - 1))
fi
exit $unmeasured
