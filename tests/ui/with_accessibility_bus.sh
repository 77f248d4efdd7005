#!/usr/bin/env bash
# Runs a command in a D-Bus session of its own with the accessibility bus up,
# as a desktop session would have it, and ends both with the command.
set -euo pipefail
exec dbus-run-session -- bash -c '
    /usr/libexec/at-spi-bus-launcher --launch-immediately &
    launcher=$!
    trap "kill $launcher 2>/dev/null" EXIT
    "$@"' bash "$@"
