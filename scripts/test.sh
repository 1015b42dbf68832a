#!/usr/bin/env bash
# Builds and runs the whole test suite three times: a normal build, one with AddressSanitizer and
# UndefinedBehaviorSanitizer, one with ThreadSanitizer. Any failure or sanitizer report fails.
# Then builds the libFuzzer targets and runs each for a few seconds (scripts/fuzz.sh).
# Usage: scripts/test.sh [preset...]   (default: default asan tsan, then the fuzz targets)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

presets=("$@")
fuzz=0
if [ ${#presets[@]} -eq 0 ]; then
    presets=(default asan tsan)
    fuzz=1
fi

# A sanitizer report makes the process exit non-zero, so ctest sees a failure.
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:exitcode=66"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=66"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
jobs=$(nproc)

for preset in "${presets[@]}"; do
    echo "=== ${preset}: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== ${preset}: test"
    ctest --preset "$preset" -j "$jobs"
done

if [ "$fuzz" -eq 1 ]; then
    echo "=== fuzz: build and run each target briefly"
    bash scripts/fuzz.sh "${WATCHER_FUZZ_SECONDS:-5}"
fi
