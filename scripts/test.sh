#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in a virtual X server.
set -euo pipefail
source "$(dirname "$0")/common.sh"

install_packages
build_tree "$TARNWICK_ROOT/build-tests"
start_xvfb
# One X screen is shared, so the tests run one at a time.
cd "$TARNWICK_ROOT/build-tests"
ctest --output-on-failure --timeout 300 "$@"
