#!/usr/bin/env bash
# Builds the module and the host program, then runs the host on a scenario (the bundled default
# when none is named). Arguments go to the host, e.g. --scenario scenarios/trimmer.json.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target sorn_host Pelk_X740SornWatcher
exec build/default/host/sorn_host "$@"
