#!/usr/bin/env bash
# scripts/run.sh as a user calls it from another directory: a relative --scenario (or
# --module-library) is found from the caller's directory, and standard output holds the host's
# output alone while the set-up's and the build's output go to standard error. Plays run.sh in a
# copy of the project whose set-up, cmake and host are stand-ins that say what they were given.
# Usage: run_script_test.sh <path to scripts/run.sh>
set -euo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

project="$work/project"
mkdir -p "$project/scripts" "$work/bin" "$work/caller"
cp "$script" "$project/scripts/run.sh"
printf '#!/bin/sh\necho "setup: all installed"\n' >"$project/scripts/setup.sh"
printf '#!/bin/sh\necho "ninja: no work to do."\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
# The host run.sh starts, wherever it puts it.
host="$(sed -n 's|^exec \(build/[^ ]*sorn_host\) .*|\1|p' "$script")"
if [ -z "$host" ]; then
    echo "run_script_test: no 'exec build/.../sorn_host' line in $script" >&2
    exit 1
fi
mkdir -p "$project/$(dirname "$host")"
printf '#!/bin/sh\nfor arg in "$@"; do echo "arg: $arg"; done\n' >"$project/$host"
chmod +x "$project/$host"

cd "$work/caller"
PATH="$work/bin:$PATH" bash "$project/scripts/run.sh" --scenario mine.json --trace-level 2 \
    --module-library=lib/module.so --scenario=/absolute.json --scenario ../up.json --bytes \
    >"$work/out" 2>"$work/err"

expected="arg: --scenario
arg: $work/caller/mine.json
arg: --trace-level
arg: 2
arg: --module-library=$work/caller/lib/module.so
arg: --scenario=/absolute.json
arg: --scenario
arg: $work/caller/../up.json
arg: --bytes"
if [ "$(cat "$work/out")" != "$expected" ]; then
    echo "run_script_test: standard output is not the host's alone, with its paths resolved:" >&2
    diff -u <(echo "$expected") "$work/out" >&2 || true
    exit 1
fi
for line in "setup: all installed" "ninja: no work to do."; do
    if ! grep -qxF "$line" "$work/err"; then
        echo "run_script_test: \"$line\" did not go to standard error" >&2
        cat "$work/err" >&2
        exit 1
    fi
done
echo "run_script_test: passed"
