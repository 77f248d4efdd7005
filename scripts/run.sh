#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tarnwick: on the Wayland or X11
# desktop it runs in, or in a virtual X server when there is none.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# What building and running need; the virtual X server only where there is
# no display to show the window on.
packages=(packages-build.txt packages-run.txt)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then packages+=(xvfb); fi
install_packages "${packages[@]}"
build_tree "$TARNWICK_ROOT/build" -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    start_xvfb
    echo "No display found: Tarnwick runs in a virtual X server on $DISPLAY (stop it with Ctrl+C)."
fi
exec_status=0
"$TARNWICK_ROOT/build/bin/tarnwick" "$@" || exec_status=$?
exit $exec_status
