#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while from its
# seed corpus, after replaying the inputs that once broke it.
# Usage: tools/fuzz.sh [seconds per target, default 60]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FOGLINE_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-60}"
targets=(fuzz_image fuzz_music fuzz_shader)

(cd "$here" && cmake --preset fuzz -B "$build")
cmake --build "$build" --target "${targets[@]}"

for target in "${targets[@]}"; do
    kind="${target#fuzz_}"
    regressions="$here/fuzz/regressions/$kind"
    if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
        "$build/fuzz/$target" -runs=0 "$regressions"/*
    fi
    # New inputs go to a scratch folder; the seeds in the tree stay as they are.
    scratch="$build/corpus-$kind"
    mkdir -p "$scratch"
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$build/$kind-" -print_final_stats=1 "$scratch" "$here/fuzz/corpus/$kind"
done
