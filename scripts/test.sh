#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in virtual X servers.
# Without arguments the suite runs as it ships, then under AddressSanitizer
# with UndefinedBehaviorSanitizer, then the tests that start threads under
# ThreadSanitizer, each from a build tree of its own; the libFuzzer targets,
# built in the AddressSanitizer tree, run for 30 s each (scripts/fuzz.sh); and
# the Debian package is made, judged by lintian and installed and used on a
# bare Debian 12 (scripts/bare_system_check.sh). Extra arguments go to ctest
# of the shipped build's tree and skip the sanitizer and fuzzing runs.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# What the builds need first; what only running the tests needs (the test
# desktops above all) is installed while the first tree builds.
build_packages=(packages-build.txt libbenchmark-dev)
if [ $# -eq 0 ]; then build_packages+=("${clang_packages[@]}"); fi
install_packages "${build_packages[@]}"
# Line tables are all that a failure's backtrace needs; full debugging
# information would add a third to the build.
optimised_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

failed=()
logs=$(mktemp -d)
trap 'kill "${TARNWICK_XVFB_PIDS[@]}" $(jobs -p) 2>/dev/null; rm -rf "$logs"' EXIT

# in_background LOG NICENESS COMMAND...: starts a job beside a build or a
# test suite and sets background_pid. The suites mostly wait on their X
# server; at the lowest priority a build takes only the processor time they
# leave, so a test's timing is as it would be alone, and the build's time is
# mostly hidden.
in_background() {
    local log=$1 niceness=$2
    shift 2
    nice -n "$niceness" "$@" >"$log" 2>&1 &
    background_pid=$!
}

# finish_background PID LOG: waits for a job of in_background; its status is
# the job's, and its output is shown only when it failed.
finish_background() {
    local status=0
    wait "$1" || status=$?
    if [ $status -ne 0 ]; then tail -n 100 "$2" >&2; fi
    return $status
}

in_background "$logs/test-packages" 10 bash -c 'source "$1/scripts/common.sh" && install_packages packages-run.txt packages-test.txt && echo done >"$2" || { echo failed >"$2"; exit 1; }' \
    test_packages "$TARNWICK_ROOT" "$logs/installed"
test_packages=$background_pid

if [ $# -eq 0 ]; then
    # The Debian package of the tree whose suite runs first, judged by
    # lintian, then installed into a bare Debian 12 and used there. It
    # waits on the network and the disk far more than on the processor:
    # the bare system is made while the tree builds, and the rest runs as
    # soon as the tree is built, above the other builds' priority, so that it
    # is over long before them.
    package_started=$SECONDS
    in_background "$logs/package" 0 bash -c '
        set -euo pipefail
        until [ -s "$4" ]; do sleep 2; done
        [ "$(cat "$4")" = done ] || exit 0
        nice -n 10 bash "$1/scripts/bare_system_check.sh" --prepare
        until [ -s "$3" ]; do sleep 2; done
        [ "$(cat "$3")" = built ] || exit 0
        package=$(nice -n 10 bash "$1/scripts/package.sh" "$1/build-tests" "$2" | tail -n 1)
        dpkg-deb --field "$package" Package Version Installed-Size Depends Recommends Suggests
        echo "lintian:"
        nice -n 10 lintian --fail-on error --info "$package" || { echo "lintian finds errors in $package" >&2; exit 1; }
        # Bounded, so that an archive that answers slowly cannot hold the
        # run past its time.
        status=0
        timeout 1500 nice -n 10 bash "$1/scripts/bare_system_check.sh" "$package" || status=$?
        if [ $status -eq 124 ]; then echo "The bare system check took more than 25 minutes" >&2; fi
        exit $status
    ' package_check "$TARNWICK_ROOT" "$logs/deb" "$logs/tree" "$logs/installed"
    package_check=$background_pid
fi

started=$SECONDS
# Installed to /usr, the tree also makes the Debian package.
if ! build_tree "$TARNWICK_ROOT/build-tests" "${optimised_flags[@]}" -DCMAKE_INSTALL_PREFIX=/usr; then
    echo failed >"$logs/tree"
    exit 1
fi
echo built >"$logs/tree"
echo "build-tests built in $((SECONDS - started)) s"
if ! finish_background "$test_packages" "$logs/test-packages"; then
    echo "The packages the tests need could not be installed" >&2
    exit 1
fi
# Two screens: the tests that share one run one at a time, and two halves of
# a suite run side by side, as most of a test's time is spent waiting.
start_xvfb first_display
start_xvfb second_display

# x_worker TREE QUEUE DISPLAY LOG [ctest options...]: takes the tests of
# QUEUE one at a time, whichever worker is free taking the next, and runs
# each on DISPLAY; LOG gets a line a test, LOG.failed the whole output of
# those that fail. Fails when one did.
x_worker() {
    local tree=$1 queue=$2 display=$3 log=$4 test status=0
    shift 4
    while test=$(flock "$queue.lock" bash -c 'head -n 1 "$1" && sed -i 1d "$1"' next "$queue") && [ -n "$test" ]; do
        # The queue holds only what the options select; the test's own -R
        # comes last, as ctest takes the last of several.
        (cd "$tree" && DISPLAY=$display ctest --output-on-failure --timeout 300 "$@" -R "^$test\$") >"$log.one" 2>&1 ||
            { status=1; grep -v '^$' "$log.one" >>"$log.failed"; }
        grep -E '^ *[0-9]+/[0-9]+ Test' "$log.one" >>"$log" || true
    done
    rm -f "$log.one"
    return $status
}

# count_tests TREE [ctest options...]: whether ctest finds a test in TREE.
count_tests() {
    local tree=$1
    shift
    (cd "$tree" && ctest -N "$@") | grep -qE '^ *Test *#[0-9]+:'
}

# run_suite TREE [ctest options...]: the tests labelled wayland start a sway
# desktop of their own each, those labelled gnome or kde a GNOME Shell or a
# KDE Plasma; each kind runs one at a time, beside the others, which two
# workers share out, one on each X screen: most of a test's time is spent
# waiting. The longest first, where the shipped suite has timed them. A
# failing tree does not stop the others from running.
run_suite() {
    local tree=$1
    shift
    local name status=0 pids=() queue costs
    name=$(basename "$tree")
    # A kind the options leave no test of is not started: ctest would say
    # it found none, as if the suite had not run.
    : >"$logs/$name-wayland"
    : >"$logs/$name-desktops"
    if count_tests "$tree" -L '^wayland$' "$@"; then
        (cd "$tree" && ctest --output-on-failure --timeout 300 -L '^wayland$' "$@") >"$logs/$name-wayland" 2>&1 &
        pids+=($!)
    fi
    if count_tests "$tree" -L '^(gnome|kde)$' "$@"; then
        (cd "$tree" && ctest --output-on-failure --timeout 300 -L '^(gnome|kde)$' "$@") >"$logs/$name-desktops" 2>&1 &
        pids+=($!)
    fi
    queue="$logs/$name-queue"
    costs="$TARNWICK_ROOT/build-tests/Testing/Temporary/CTestCostData.txt"
    (cd "$tree" && ctest -N -LE '^(wayland|gnome|kde)$' "$@") | sed -n 's/^ *Test *#[0-9]*: *//p' |
        awk -v costs="$costs" 'BEGIN { while ((getline line < costs) > 0) { split(line, f, " "); if (f[3] != "") cost[f[1]] = f[3] } }
            { printf "%s %s\n", (($1 in cost) ? cost[$1] : 0), $1 }' | sort -s -k1,1gr | cut -d' ' -f2 >"$queue"
    local total
    total=$(wc -l <"$queue")
    : >"$logs/$name-1"
    : >"$logs/$name-2"
    x_worker "$tree" "$queue" "$first_display" "$logs/$name-1" "$@" &
    pids+=($!)
    x_worker "$tree" "$queue" "$second_display" "$logs/$name-2" "$@" &
    pids+=($!)
    for part in "${pids[@]}"; do wait "$part" || status=1; done
    echo "The $total tests on the X screens, shared out between $first_display and $second_display:"
    sort -t'#' -k2 -n "$logs/$name-1" "$logs/$name-2" | sed 's/^ *[0-9]*\/[0-9]* //'
    cat "$logs/$name-1.failed" "$logs/$name-2.failed" 2>/dev/null || true
    # In ctest's own words, as the desktops' runs below have it.
    local passed
    passed=$(cat "$logs/$name-1" "$logs/$name-2" | grep -c ' Passed ' || true)
    echo "$((total > 0 ? passed * 100 / total : 0))% tests passed, $((total - passed)) tests failed out of $total"
    if [ -s "$logs/$name-wayland" ]; then
        echo "The tests on a sway desktop, beside those above:"
        grep -v '^$' "$logs/$name-wayland" || true
    fi
    if [ -s "$logs/$name-desktops" ]; then
        echo "The tests on GNOME Shell and KDE Plasma, beside those above:"
        grep -v '^$' "$logs/$name-desktops" || true
    fi
    [ $status -eq 0 ] || failed+=("$name")
}

if [ $# -gt 0 ]; then
    run_suite "$TARNWICK_ROOT/build-tests" "$@"
else
    # The two instrumented trees build while the shipped suite runs.
    # The whole suite is checked by AddressSanitizer and UndefinedBehavior-
    # Sanitizer. Unoptimised, the tree compiles in half the time, and the
    # tests wait on the X server rather than on the processor. The fuzz
    # targets are built in it too: they are instrumented the same way, and
    # the libraries are compiled once for both.
    asan_tree="$TARNWICK_ROOT/build-tests-asan"
    asan_started=$SECONDS
    # Line tables are all a report needs; full debugging information took a
    # fifth of the compile time.
    in_background "$logs/asan" 19 bash -c 'source "$1/scripts/common.sh" && shift && build_tree "$@"' build \
        "$TARNWICK_ROOT" "$asan_tree" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
        "${clang_options[@]}" -DTARNWICK_SANITIZE=address,undefined -DTARNWICK_FUZZ=ON \
        -DTARNWICK_BUILD_BENCH=OFF -DTARNWICK_MANUAL=OFF
    asan_build=$background_pid

    # Only the tests labelled "threads" in tests/CMakeLists.txt, and the
    # executable that some of them start. GCC's runtime, since clang's (14
    # and 16 alike) fails a check at the clone() with which QProcess starts a
    # program, whatever TSAN_OPTIONS say.
    tsan_tree="$TARNWICK_ROOT/build-tests-tsan"
    # -O1, as ThreadSanitizer's documentation suggests, builds a tenth
    # faster than -O2; -O0 is no faster, as the tests' code grows.
    cmake -S "$TARNWICK_ROOT" -B "$tsan_tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DTARNWICK_SANITIZE=thread \
        -DTARNWICK_BUILD_BENCH=OFF >/dev/null
    mapfile -t threaded < <(ctest --test-dir "$tsan_tree" -N -L '^threads$' | sed -n 's/^ *Test *#[0-9]*: *//p')
    if [ ${#threaded[@]} -eq 0 ]; then
        echo "No test is labelled threads in $tsan_tree" >&2
        exit 1
    fi
    tsan_started=$SECONDS
    # Above the AddressSanitizer tree's priority, still below the suites':
    # the smaller tree is ready first, and its tests run while the other
    # still builds rather than after the other's suite.
    in_background "$logs/tsan" 10 cmake --build "$tsan_tree" -j "$(nproc)" --target tarnwick "${threaded[@]}"
    tsan_build=$background_pid

    started=$SECONDS
    echo "The whole suite as it ships:"
    run_suite "$TARNWICK_ROOT/build-tests"
    echo "build-tests tests ran in $((SECONDS - started)) s"

    # Qt is not built for ThreadSanitizer, whose locks it therefore cannot
    # see: only accesses made by our own code are checked.
    # QProcess starts a program with a clone() that shares the parent's
    # memory, which ThreadSanitizer takes for a fork: the parent is marked as
    # forked while multi-threaded and would die at its next new thread, hence
    # die_after_fork=0. The thread that started the program is no longer
    # checked afterwards in that test process; the started program is.
    tsan_built=0
    finish_background "$tsan_build" "$logs/tsan" && tsan_built=1
    echo "build-tests-tsan built in $((SECONDS - tsan_started)) s, beside the suite above"
    if [ $tsan_built -eq 1 ]; then
        started=$SECONDS
        echo "The tests that start threads under ThreadSanitizer:"
        TARNWICK_BINARY_UNDER_TEST="$tsan_tree/bin/tarnwick" \
            TSAN_OPTIONS=ignore_noninstrumented_modules=1:die_after_fork=0 \
            run_suite "$tsan_tree" -L '^threads$'
        echo "build-tests-tsan tests ran in $((SECONDS - started)) s"
    else
        failed+=("build-tests-tsan (build)")
    fi

    asan_built=0
    finish_background "$asan_build" "$logs/asan" && asan_built=1
    echo "build-tests-asan built in $((SECONDS - asan_started)) s, beside the suites above"
    if [ $asan_built -eq 1 ]; then
        # The fuzzers run for a set time each, beside the suite.
        fuzz_started=$SECONDS
        in_background "$logs/fuzz" 19 bash "$TARNWICK_ROOT/scripts/fuzz.sh" --run-only --tree "$asan_tree" 30
        fuzz=$background_pid

        # Leaks are looked for; the suppressions name only system libraries
        # that keep memory until exit. Allocations' stacks are taken with
        # the fast unwinder: the slow one, at every allocation, was most of
        # the time of the tests that read text (test_page_export took 127 s
        # with it, 19 s without). Qt is built without frame pointers, so such
        # a stack ends at the first Qt frame: a leak is still found, and the
        # library that allocated it still seen, but not the functions behind
        # Qt's frames, which the Wayland desktops' suppressions name; their
        # tests take the slow unwinder (tests/CMakeLists.txt).
        # -fno-sanitize-recover already makes undefined behaviour fatal.
        started=$SECONDS
        echo "The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer:"
        TARNWICK_BINARY_UNDER_TEST="$asan_tree/bin/tarnwick" \
            ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=1 \
            LSAN_OPTIONS="suppressions=$TARNWICK_ROOT/tests/sanitizers/lsan.supp" \
            UBSAN_OPTIONS=print_stacktrace=1 \
            run_suite "$asan_tree"
        echo "build-tests-asan tests ran in $((SECONDS - started)) s"

        status=0
        wait "$fuzz" || status=$?
        grep -v '^\[' "$logs/fuzz" | tail -n 80
        echo "Fuzzing ran in $((SECONDS - fuzz_started)) s, beside the suite above"
        [ $status -eq 0 ] || failed+=(fuzzing)
    else
        failed+=("build-tests-asan (build)")
    fi

    status=0
    wait "$package_check" || status=$?
    echo "The Debian package, beside the runs above:"
    cat "$logs/package"
    echo "The Debian package was made, judged, installed on a bare system and used in $((SECONDS - package_started)) s"
    [ $status -eq 0 ] || failed+=("the Debian package")
fi

if [ ${#failed[@]} -gt 0 ]; then
    echo "Tests failed in: ${failed[*]}" >&2
    exit 1
fi
