#!/usr/bin/env bash
# What each program loads at its start: the command line, which takes the
# screenshots of `tarnwick shot` on X11, loads neither the GUI libraries nor
# FFmpeg's and Tesseract's, nor the session bus's and Wayland's, which were
# most of its start-up, nor those of X11's keyboard and change reports or of
# reading PNG files; the programs it hands the other commands to load them.
# Usage: test_program_libraries.sh TARNWICK SESSION_PROGRAM MEDIA_PROGRAM WINDOW_PROGRAM
set -uo pipefail
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
failures=0
pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=1
}
heavy='^lib(Qt6Gui|Qt6Widgets|Qt6DBus|dbus-1|gio-2\.0|pipewire-0\.3|wayland-client|avcodec|avformat|swscale|tesseract|lept)\.'
unused='^lib(xkbcommon|xkbcommon-x11|xcb-xkb|xcb-xinput|xcb-damage|png16)\.'
if found=$(needed "$1" | grep -E "$heavy|$unused"); then
    fail "tarnwick loads $(echo $found)"
else
    pass "tarnwick loads no GUI, bus, Wayland, FFmpeg, Tesseract, keyboard, change report or PNG reading library"
fi
# Each handed-over program must still have what its commands use.
check() {
    local program=$1 name=$2 library=$3
    if needed "$program" | grep -q "^$library\."; then
        pass "$name loads $library"
    else
        fail "$name does not load $library"
    fi
}
check "$2" tarnwick-session libQt6DBus
check "$2" tarnwick-session libxcb
check "$2" tarnwick-session libxcb-damage
if needed "$2" | grep -qE '^lib(Qt6Gui|avformat|tesseract)\.'; then
    fail "tarnwick-session loads the GUI, FFmpeg or Tesseract"
else
    pass "tarnwick-session loads no GUI, FFmpeg or Tesseract library"
fi
check "$3" tarnwick-media libavformat
check "$3" tarnwick-media libtesseract
check "$4" tarnwick-window libQt6Widgets
exit $failures
