#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of their own and runs them. Each program runs the two
# sides of every ratio back to back, in turn first, for a number of rounds (5 unless
# BENCH_ROUNDS says otherwise), and prints the min / median / max of each ratio over the rounds,
# with the machine's core count, the load average and the date (bench/rounds.h). Extra arguments
# go to every program (for example --benchmark_min_time=1 for longer runs of each side).
# Usage: [BENCH_ROUNDS=N] scripts/bench.sh [benchmark arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

rounds="${BENCH_ROUNDS:-5}"
if ! [[ "$rounds" =~ ^[0-9]+$ ]] || (( rounds < 5 )); then
    echo "bench.sh: BENCH_ROUNDS must be a whole number of at least 5" >&2
    exit 2
fi

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWATCHER_SANITIZE= >/dev/null
cmake --build "$build" -j "$(nproc)" --target module_event_bench active_object_bench \
    lifecycle_bench

run() {
    echo
    echo "=== $1"
    "$build/bench/$2" --rounds="$rounds" --benchmark_min_time=0.2 "${@:3}"
}

echo "machine: $(nproc) cores; $(uptime)"
run "engine events to a status client: the module's parts against hand-offs" \
    module_event_bench "$@"
run "the active object against a minimal batch queue and boost::asio" active_object_bench "$@"
run "the production module's life cycle" lifecycle_bench "$@"
