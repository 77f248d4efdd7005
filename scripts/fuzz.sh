#!/usr/bin/env bash
# Builds the libFuzzer targets in their own tree with clang, then runs each for
# a bounded time. Fails when a target finds a crash, a hang or a leak; the
# input that found it is left in build-fuzz/fuzz-work/<target>/artifacts.
# Usage: scripts/fuzz.sh [--build-only | --run-only [--tree DIR]] [seconds for each target, 30 by default]
# The two halves can be run apart, so that the test command can build while a
# test suite waits on the X server. --tree runs the targets of another tree
# configured with -DTARNWICK_FUZZ=ON: the test command builds them in its
# AddressSanitizer tree rather than compiling the libraries once more.
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=1
run=1
tree="$TARNWICK_ROOT/build-fuzz"
case "${1:-}" in
    --build-only) run=0; shift ;;
    --run-only)
        build=0
        shift
        if [ "${1:-}" = --tree ]; then
            tree=$(realpath "$2")
            shift 2
        fi
        ;;
esac
seconds=${1:-30}

if [ $build -eq 1 ]; then
    install_packages "${clang_packages[@]}"
    cmake -S "$TARNWICK_ROOT" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${clang_options[@]}" \
        -DTARNWICK_FUZZ=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$tree" -j "$(nproc)" --target tarnwick_fuzzers
fi
[ $run -eq 1 ] || exit 0

# A settings file nested 100,000 levels deep (200 KB): deeper than mutation
# reaches in a short run, and the depth that once exhausted the stack.
deep_seed() {
    python3 -c 'import sys; n = 100000; sys.stdout.write("{\"profiles\": {\"A\": {\"deep\": " + "[" * n + "]" * n + "}}}")'
}

# run_target NAME: one bounded run; its status is that of the fuzzer.
run_target() {
    local target=$1 work="$tree/fuzz-work/$1"
    # Inputs the runs found are kept between runs, apart from the seeds.
    mkdir -p "$work/corpus" "$work/artifacts" "$work/generated"
    local corpora=("$work/corpus" "$TARNWICK_ROOT/fuzz/corpus/$target")
    local options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1
        -close_fd_mask=2 -artifact_prefix="$work/artifacts/")
    case "$target" in
        area_text) options+=(-max_len=1024) ;;
        # Recordings: the seeds are whole small files, a few KB each.
        recording) options+=(-max_len=65536) ;;
        *) options+=(-max_len=200000 -dict="$TARNWICK_ROOT/fuzz/settings.dict") ;;
    esac
    if [ "$target" = settings_loader ]; then
        deep_seed >"$work/generated/nested_100000_levels.json"
        corpora+=("$work/generated")
    fi
    "$tree/bin/fuzz_$target" "${options[@]}" "${corpora[@]}" >"$work/log" 2>&1
}

# The targets run side by side: each is one process on one core, and its
# time is what it is given, however many run beside it.
targets=(area_text settings_loader profile_form recording)
echo "Fuzzing ${targets[*]} for ${seconds} s each, side by side"
pids=()
for target in "${targets[@]}"; do
    run_target "$target" &
    pids+=($!)
done

failed=()
for index in "${!targets[@]}"; do
    target=${targets[$index]}
    work="$tree/fuzz-work/$target"
    status=0
    wait "${pids[$index]}" || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    if [ $status -eq 0 ]; then
        echo "fuzz_$target: ${executions:-?} executions, nothing found"
    else
        echo "fuzz_$target FOUND A FAULT (exit status $status) after ${executions:-?} executions:"
        grep -v '^#' "$work/log" | tail -n 60
        ls -1 "$work/artifacts"
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
echo "Fuzzing found nothing in ${seconds} s for each target."
