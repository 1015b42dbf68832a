#!/usr/bin/env bash
# Builds the module and the host program (preset run: no tests, so none of their packages), then
# runs the host on a scenario (the bundled default when none is named). Arguments go to the host,
# e.g. --scenario scenarios/trimmer.json.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh build
fail() {
    echo "run.sh: $* failed" >&2
    exit 1
}
cmake --preset run >/dev/null || fail "the configure step (cmake --preset run)"
cmake --build --preset run -j "$(nproc)" || fail "the build (cmake --build --preset run)"
exec build/run/host/sorn_host "$@"
