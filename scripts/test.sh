#!/usr/bin/env bash
# Installs what the tests need (scripts/setup.sh test), then runs the gates in this order:
#   1. format: the project's own C++ files against .clang-format (scripts/format.sh --check);
#   2. each preset: configure, build, and every test (ctest); a sanitizer report fails its test;
#   3. with no preset named: the libFuzzer targets, each for a few seconds (scripts/fuzz.sh).
# Usage: scripts/test.sh [preset...]   (default: default asan tsan, then the fuzz targets)
# The first gate that fails ends the script with a non-zero status and one line naming it.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
fuzz=0
if [ ${#presets[@]} -eq 0 ]; then
    presets=(default asan tsan)
    fuzz=1
fi

# step <what> <command...>: runs the command; a failure ends the script naming the step.
step() {
    local what=$1
    shift
    if ! "$@"; then
        echo "=== test.sh: FAILED: $what" >&2
        exit 1
    fi
}
# took <since>: the seconds since <since> (a value of $SECONDS).
took() { echo "$((SECONDS - $1)) s"; }

started=$SECONDS
step "set-up (scripts/setup.sh test)" bash scripts/setup.sh test

echo "=== format: the project's C++ files against .clang-format (scripts/format.sh --check)"
step "format check: run scripts/format.sh to format the files named above" \
    bash scripts/format.sh --check

# A sanitizer report makes the process exit non-zero, so ctest sees a failure.
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:exitcode=66"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=66"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66"
jobs=$(nproc)

for preset in "${presets[@]}"; do
    echo "=== ${preset}: configure and build"
    since=$SECONDS
    step "configure of preset $preset" cmake --preset "$preset" >/dev/null
    step "build of preset $preset" cmake --build --preset "$preset" -j "$jobs"
    echo "=== ${preset}: built in $(took $since); test"
    since=$SECONDS
    step "tests of preset $preset" ctest --preset "$preset" -j "$jobs"
    echo "=== ${preset}: tests passed in $(took $since)"
done

if [ "$fuzz" -eq 1 ]; then
    echo "=== fuzz: build and run each target briefly"
    since=$SECONDS
    step "fuzz targets (scripts/fuzz.sh)" bash scripts/fuzz.sh "${WATCHER_FUZZ_SECONDS:-5}"
    echo "=== fuzz: done in $(took $since)"
fi
echo "=== test.sh: every gate passed in $(took $started)"
