#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in a virtual X server.
# Without arguments the suite first runs under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the tests that start threads under
# ThreadSanitizer, each from a build tree of its own; then the libFuzzer
# targets run for 30 s each (scripts/fuzz.sh). Extra arguments go to ctest of
# the plain tree and skip the sanitizer and fuzzing runs.
set -euo pipefail
source "$(dirname "$0")/common.sh"

if [ $# -eq 0 ]; then install_packages "${clang_packages[@]}"; else install_packages; fi
# Line tables are all that a failure's backtrace needs; full debugging
# information would add a third to the build.
optimised_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

started=$SECONDS
build_tree "$TARNWICK_ROOT/build-tests" "${optimised_flags[@]}"
echo "build-tests built in $((SECONDS - started)) s"
start_xvfb

failed=()

# run_suite TREE [ctest options...]: one X screen is shared, so the tests run
# one at a time. A failing tree does not stop the others from running.
run_suite() {
    local tree=$1
    shift
    (cd "$tree" && ctest --output-on-failure --timeout 300 "$@") || failed+=("$(basename "$tree")")
}

if [ $# -eq 0 ]; then
    # The whole suite. Unoptimised, the instrumented tree compiles in half the
    # time, and the tests wait on the X server rather than on the processor.
    # Leaks are looked for; the suppressions name only system libraries that
    # keep memory until exit. Qt is built without frame pointers, so without
    # the slow unwinder an allocation's stack stops at the first Qt frame and
    # neither our frames nor the suppressions' libraries can be seen in it.
    # -fno-sanitize-recover already makes undefined behaviour fatal.
    tree="$TARNWICK_ROOT/build-tests-asan"
    started=$SECONDS
    build_tree "$tree" -DCMAKE_BUILD_TYPE=Debug "${clang_options[@]}" -DTARNWICK_SANITIZE=address,undefined \
        -DTARNWICK_BUILD_BENCH=OFF
    echo "build-tests-asan built in $((SECONDS - started)) s"
    started=$SECONDS
    echo "The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer:"
    TARNWICK_BINARY_UNDER_TEST="$tree/bin/tarnwick" \
        ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
        LSAN_OPTIONS="suppressions=$TARNWICK_ROOT/tests/sanitizers/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1 \
        run_suite "$tree"
    echo "build-tests-asan tests ran in $((SECONDS - started)) s"

    # Only the tests labelled "threads" in tests/CMakeLists.txt, and the
    # executable that some of them start. Qt is not built for
    # ThreadSanitizer, whose locks it therefore cannot see: only accesses made
    # by our own code are checked.
    # QProcess starts a program with a clone() that shares the parent's
    # memory, which ThreadSanitizer takes for a fork: the parent is marked as
    # forked while multi-threaded and would die at its next new thread, hence
    # die_after_fork=0. The thread that started the program is no longer
    # checked afterwards in that test process; the started program is.
    tree="$TARNWICK_ROOT/build-tests-tsan"
    started=$SECONDS
    # GCC's runtime, since clang 14's aborts at the clone() of QProcess.
    cmake -S "$TARNWICK_ROOT" -B "$tree" "${optimised_flags[@]}" -DTARNWICK_SANITIZE=thread \
        -DTARNWICK_BUILD_BENCH=OFF >/dev/null
    mapfile -t threaded < <(ctest --test-dir "$tree" -N -L '^threads$' | sed -n 's/^ *Test *#[0-9]*: *//p')
    if [ ${#threaded[@]} -eq 0 ]; then
        echo "No test is labelled threads in $tree" >&2
        exit 1
    fi
    cmake --build "$tree" -j "$(nproc)" --target tarnwick "${threaded[@]}"
    echo "build-tests-tsan built in $((SECONDS - started)) s"
    started=$SECONDS
    echo "The tests that start threads under ThreadSanitizer:"
    TARNWICK_BINARY_UNDER_TEST="$tree/bin/tarnwick" \
        TSAN_OPTIONS=ignore_noninstrumented_modules=1:die_after_fork=0 \
        run_suite "$tree" -L '^threads$'
    echo "build-tests-tsan tests ran in $((SECONDS - started)) s"

    started=$SECONDS
    bash "$TARNWICK_ROOT/scripts/fuzz.sh" 30 || failed+=(fuzzing)
    echo "Fuzzing built and ran in $((SECONDS - started)) s"
fi

# The plain suite runs last, so that its summary closes the output.
run_suite "$TARNWICK_ROOT/build-tests" "$@"
if [ ${#failed[@]} -gt 0 ]; then
    echo "Tests failed in: ${failed[*]}" >&2
    exit 1
fi
