#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for the given number of seconds (default 5) from its committed seeds, checking
# that the gate measures what it claims:
#   - a target that makes its seeds with its own encoder (FUZZ_WRITE_SEEDS) must find them as
#     committed in fuzz/corpus/<target>/, so that they are in the current input format;
#   - each committed seed, replayed alone, must pass its decoder's first check (the target's seed
#     report says how far it got) and adds its coverage;
#   - the run must start from every committed seed, and end with a coverage no lower than that
#     of the seeds alone (the coverage of the corpus it ends with, measured by a merge);
#   - module_fuzz: the functions of watchersorn/ that the seeds, and the corpus the run ends
#     with, reach (-print_coverage) are printed.
# Each run starts afresh from the committed seeds; what it adds stays in build/fuzz/corpus/<target>/
# (never committed) until the next run. A failure leaves its input as
# build/fuzz/artifacts/<target>/crash-* (or timeout-*) and fails the script; every failure ends in
# one line "=== fuzz <target>: FAILED ...". A designed stop (a protocol violation the module stops
# on) returns to the single-threaded targets; module_fuzz, whose stops end the process, runs in
# libFuzzer's fork mode, which starts another child, with long inputs from the start.
# Usage: scripts/fuzz.sh [seconds] [target...]   (default targets: all of fuzz/*_fuzz.cpp)
# A failing input is replayed with build/fuzz/fuzz/<target> FILE (FUZZ_SEED_REPORT=1 shows how
# far it gets).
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
cmake --build --preset fuzz -j "${WATCHER_FUZZ_JOBS:-$(nproc)}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export KEL_TRACE_LEVEL=0
bin=build/fuzz/fuzz
work=build/fuzz/work
# The targets whose designed stops end the process: fork mode, long inputs from the start.
fork_targets=" module_fuzz "
# Threads make a replay of the same inputs differ by some coverage edges (about 0.2 % seen):
# these targets' final coverage may fall short of the seeds' by at most 1 %.
threaded_targets=" module_fuzz "

fail() {
    echo "=== fuzz $target: FAILED: $*"
    status=1
}

# The seeds of a target: its committed corpus; the scenario reader also takes every bundled
# scenario, which the host's tests keep in the current format.
collect_seeds() {
    local dir="$1"
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "fuzz/corpus/$target"/* "$dir"/ 2>/dev/null || true
    if [ "$target" = scenario_fuzz ]; then
        cp scenarios/*.json "$dir"/
    fi
}

# The coverage edges and the number of inputs a merge of the given directories keeps.
merge_coverage() {
    local out="$work/$target.merged"
    rm -rf "$out"
    mkdir -p "$out"
    "$bin/$target" -merge=1 -timeout=20 -rss_limit_mb=4096 "$out" "$@" >"$work/$target.merge.log" 2>&1 ||
        true
    grep -Eo '[0-9]+ new files with [0-9]+ new features added; [0-9]+ new coverage edges' \
        "$work/$target.merge.log" | tail -n 1 | awk '{print $1, $9}'
}

# "<covered> <total>": the functions of watchersorn/ (by source location) with coverage after a
# replay of the given directories; nothing when the replay did not end (a designed stop), so
# that the figure shows as "?".
function_reach() {
    "$bin/$target" -runs=0 -print_coverage=1 "$@" >"$work/$target.functions.log" 2>&1 || true
    grep -E '^(COVERED|UNCOVERED)_FUNC: ' "$work/$target.functions.log" |
        awk -v dir="$PWD/watchersorn/" 'index($NF, dir) == 1 {
            seen[$NF] = 1; if ($1 == "COVERED_FUNC:") covered[$NF] = 1 }
            END { n = 0; c = 0; for (f in seen) { n++; if (f in covered) c++ }; if (n) print c, n }'
}

mkdir -p "$work"
status=0
for target in "${targets[@]}"; do
    seeds="$work/$target.seeds"
    corpus="build/fuzz/corpus/$target"
    artifacts="build/fuzz/artifacts/$target"
    log="build/fuzz/$target.log"
    collect_seeds "$seeds"
    committed=$(find "$seeds" -type f | wc -l)
    if [ "$committed" -eq 0 ]; then
        fail "no committed seeds in fuzz/corpus/$target/"
        continue
    fi

    # Seeds the target makes itself must be the committed ones.
    written="$work/$target.written"
    rm -rf "$written"
    mkdir -p "$written"
    FUZZ_WRITE_SEEDS="$written" "$bin/$target" -runs=0 >/dev/null 2>&1 || true
    if [ -n "$(ls -A "$written")" ] && ! diff -r "$written" "fuzz/corpus/$target" >/dev/null; then
        fail "the committed seeds differ from what the input format makes now; write them with" \
            "FUZZ_WRITE_SEEDS=fuzz/corpus/$target $bin/$target"
        continue
    fi

    # Each seed alone: how far it gets, and its coverage.
    echo "=== fuzz $target: $committed committed seeds"
    one="$work/$target.one"
    bad=0
    for seed in "$seeds"/*; do
        rm -rf "$one"
        mkdir -p "$one"
        cp "$seed" "$one"/
        output=$(FUZZ_SEED_REPORT=1 "$bin/$target" -runs=0 -timeout=20 "$one" 2>&1 || true)
        report=$(grep -m 1 '^fuzz: seed report: ' <<<"$output" || true)
        cov=$(grep -Eo 'INITED cov: [0-9]+' <<<"$output" | awk '{print $3}' || true)
        name=$(basename "$seed")
        case "$report" in
            "fuzz: seed report: passed the first check: "*)
                echo "  seed $name: cov ${cov:-?}: ${report#fuzz: seed report: passed the first check: }"
                ;;
            *)
                grep -E 'CHECK FAILED|FAILURE|ERROR|runtime error' <<<"$output" | head -n 5 || true
                echo "  seed $name: ${report:-no seed report (the target failed on it)}"
                bad=1
                ;;
        esac
    done
    if [ "$bad" -ne 0 ]; then
        fail "a committed seed does not pass its decoder's first check (see above)"
        continue
    fi
    read -r kept seed_cov <<<"$(merge_coverage "$seeds")"
    if [ "${kept:-0}" -lt "$committed" ]; then
        fail "only ${kept:-0} of the $committed committed seeds add coverage of their own" \
            "(log $work/$target.merge.log)"
        continue
    fi

    # The run, from the committed seeds alone.
    rm -rf "$corpus" "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    common=(-timeout=20 -rss_limit_mb=4096 -max_total_time="$seconds" -print_final_stats=1
        -artifact_prefix="$artifacts/")
    if [[ "$fork_targets" == *" $target "* ]]; then
        # Timeouts and running out of memory count as failures (fork mode ignores them by
        # default).
        mode=(-fork=1 -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 -max_len=2048
            -len_control=0)
    else
        mode=()
    fi
    echo "=== fuzz $target for ${seconds}s"
    if ! "$bin/$target" "${mode[@]}" "${common[@]}" "$corpus" "$seeds" >"$log" 2>&1; then
        tail -n 60 "$log"
        fail "the run found a failure (log $log, input in $artifacts/)"
        continue
    fi
    if [ ${#mode[@]} -gt 0 ]; then
        started=$(grep -Eo 'fork=1: [0-9]+ seed inputs' "$log" | awk '{print $2}')
        runs=$(grep -Eo '^#[0-9]+: cov' "$log" | tail -n 1 | tr -dc '0-9')
    else
        started=$(grep -Eo 'INITED cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | awk '{print $7}')
        runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | awk '{print $2}')
    fi
    if [ "${started:-0}" -lt "$committed" ]; then
        fail "the run started from ${started:-0} of the $committed committed seeds (log $log)"
        continue
    fi
    read -r _ final_cov <<<"$(merge_coverage "$corpus" "$seeds")"
    floor=$seed_cov
    if [[ "$threaded_targets" == *" $target "* ]]; then
        floor=$((seed_cov * 99 / 100))
    fi
    if [ "${final_cov:-0}" -lt "$floor" ]; then
        fail "the run ends with coverage ${final_cov:-0}, below the seeds' own $seed_cov"
        continue
    fi
    echo "=== fuzz $target: started from $started of $committed committed seeds (coverage" \
        "$seed_cov), ${runs:-0} runs in ${seconds}s, ends with coverage $final_cov" \
        "($(find "$corpus" -type f | wc -l) new inputs)"
    if [ "$target" = module_fuzz ]; then
        read -r seeds_reach total <<<"$(function_reach "$seeds")"
        read -r run_reach run_total <<<"$(function_reach "$corpus" "$seeds")"
        echo "=== fuzz $target: functions of watchersorn/ reached: ${run_reach:-?} of" \
            "${run_total:-?} after the run, ${seeds_reach:-?} of ${total:-?} by the seeds alone"
    fi
    echo "=== fuzz $target: no failure"
done
exit $status
