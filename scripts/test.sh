#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in a virtual X server.
# Without arguments it also leaves the executable while a monitoring loop
# runs, with the executable built under AddressSanitizer and ThreadSanitizer.
set -euo pipefail
source "$(dirname "$0")/common.sh"

install_packages
build_tree "$TARNWICK_ROOT/build-tests"
start_xvfb
# One X screen is shared, so the tests run one at a time.
cd "$TARNWICK_ROOT/build-tests"

if [ $# -eq 0 ]; then
    # Only the executable is built with each sanitizer; the quit test already
    # built above starts it. Leak reports are off: what Qt and fontconfig keep
    # until exit is not the fault looked for here. Qt itself is not built for
    # ThreadSanitizer, whose locks it therefore cannot see: only accesses made
    # by our own code are checked.
    for sanitizer in address thread; do
        tree="$TARNWICK_ROOT/build-tests-$sanitizer"
        cmake -S "$TARNWICK_ROOT" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE="$sanitizer" \
            -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF >/dev/null
        cmake --build "$tree" -j "$(nproc)" --target tarnwick
        echo "Quitting while a monitoring loop runs, under the $sanitizer sanitizer:"
        TARNWICK_BINARY_UNDER_TEST="$tree/bin/tarnwick" ASAN_OPTIONS=detect_leaks=0 \
            TSAN_OPTIONS=ignore_noninstrumented_modules=1 \
            ctest --output-on-failure --timeout 300 -R '^test_automatic_capture_quit$'
    done
fi

# The whole suite runs last, so that its summary closes the output.
ctest --output-on-failure --timeout 300 "$@"
