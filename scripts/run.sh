#!/usr/bin/env bash
# Builds the module and the host program (preset run: no tests, so none of their packages), then
# runs the host on a scenario (the bundled default when none is named). Arguments go to the host,
# e.g. --scenario scenarios/trimmer.json; a relative --scenario or --module-library path is taken
# from the directory run.sh is called from. Standard output is the host's report alone: set-up
# and build write to standard error.
set -euo pipefail

# The host's arguments, each relative path made absolute against the caller's directory.
caller="$PWD"
absolute() {
    case "$1" in
        /* | "") printf '%s' "$1" ;;
        *) printf '%s/%s' "$caller" "$1" ;;
    esac
}
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --scenario | --module-library)
            args+=("$1")
            shift
            if [ $# -gt 0 ]; then
                args+=("$(absolute "$1")")
                shift
            fi
            ;;
        --scenario=* | --module-library=*)
            args+=("${1%%=*}=$(absolute "${1#*=}")")
            shift
            ;;
        *)
            args+=("$1")
            shift
            ;;
    esac
done

cd "$(dirname "$0")/.."
exec 3>&1 1>&2

bash scripts/setup.sh build
fail() {
    echo "run.sh: $* failed" >&2
    exit 1
}
cmake --preset run >/dev/null || fail "the configure step (cmake --preset run)"
cmake --build --preset run -j "$(nproc)" || fail "the build (cmake --build --preset run)"
exec build/run/host/sorn_host "${args[@]}" 1>&3 3>&-
