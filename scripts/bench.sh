#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of their own and runs them; each benchmark prints its
# ratios at the end. Extra arguments go to both benchmarks (for example
# --benchmark_min_time=2). Usage: scripts/bench.sh [benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWATCHER_SANITIZE= >/dev/null
cmake --build "$build" -j "$(nproc)" --target module_event_bench active_object_bench

echo "=== module: engine event to status client, against two bare hand-offs"
"$build/bench/module_event_bench" "$@"
echo
echo "=== active object against boost::asio post"
"$build/bench/active_object_bench" "$@"
