#!/usr/bin/env bash
# What each program loads at its start: the command line, which takes every
# screenshot of `tarnwick shot` and of a keyboard shortcut, loads neither the
# GUI libraries nor FFmpeg's and Tesseract's, which were most of its start-up;
# the programs it hands the window and the media commands to load them.
# Usage: test_program_libraries.sh TARNWICK MEDIA_PROGRAM WINDOW_PROGRAM
set -uo pipefail
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
heavy='^lib(Qt6Gui|Qt6Widgets|avcodec|avformat|swscale|tesseract|lept)\.'
failures=0
if found=$(needed "$1" | grep -E "$heavy"); then
    echo "FAIL: tarnwick loads $(echo $found)"
    failures=1
else
    echo "PASS: tarnwick loads no GUI, FFmpeg or Tesseract library"
fi
for library in libavformat libtesseract; do
    if needed "$2" | grep -q "^$library\."; then
        echo "PASS: tarnwick-media loads $library"
    else
        echo "FAIL: tarnwick-media does not load $library"
        failures=1
    fi
done
if needed "$3" | grep -q '^libQt6Widgets\.'; then
    echo "PASS: tarnwick-window loads Qt Widgets"
else
    echo "FAIL: tarnwick-window does not load Qt Widgets"
    failures=1
fi
exit $failures
