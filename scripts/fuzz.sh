#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for the given number of seconds (default 5), starting from its committed seeds in
# fuzz/corpus/<target>/. New inputs collect in build/fuzz/corpus/<target>/ (never committed); a
# failure leaves its input as build/fuzz/artifacts/<target>/crash-* (or timeout-*) and fails the
# script. A designed fatal (a protocol violation the module stops on) ends only the child
# process that met it: libFuzzer's fork mode starts another.
# Usage: scripts/fuzz.sh [seconds] [target...]   (default targets: all of fuzz/*_fuzz.cpp)
# A failing input is replayed with build/fuzz/fuzz/<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-5}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/*_fuzz.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

bash scripts/setup.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export KEL_TRACE_LEVEL=0
status=0
for target in "${targets[@]}"; do
    corpus="build/fuzz/corpus/$target"
    artifacts="build/fuzz/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    # Fork mode drops a seed that fails while it merges the corpus: each committed seed runs once
    # by itself first (one process each, since a designed stop ends the process).
    for seed in "fuzz/corpus/$target"/*; do
        if ! build/fuzz/fuzz/"$target" -timeout=20 "$seed" >"build/fuzz/$target.log" 2>&1; then
            tail -n 60 "build/fuzz/$target.log"
            echo "=== fuzz $target: FAILED on the seed $seed (log build/fuzz/$target.log)"
            status=1
            continue 2
        fi
    done
    echo "=== fuzz $target for ${seconds}s"
    # -fork=1: each child runs until a designed stop, a failure or the time is up. Timeouts and
    # running out of memory count as failures (fork mode ignores them by default).
    if ! build/fuzz/fuzz/"$target" -fork=1 -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
            -timeout=20 -rss_limit_mb=4096 -max_total_time="$seconds" \
            -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$target" \
            >"build/fuzz/$target.log" 2>&1; then
        tail -n 60 "build/fuzz/$target.log"
        echo "=== fuzz $target: FAILED (log build/fuzz/$target.log, input in $artifacts/)"
        status=1
        continue
    fi
    grep -E "^#[0-9]+: cov|DONE" "build/fuzz/$target.log" | tail -n 1 || true
    echo "=== fuzz $target: no failure"
done
exit $status
