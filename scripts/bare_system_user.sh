#!/usr/bin/env bash
# What a user of the bare Debian 12 of bare_system_check.sh does with the
# installed package, without network: runs in that system as a user, with
# TARNWICK_VERSION set to the package's version.
set -euo pipefail

fail() {
    echo "FAILED: $*" >&2
    exit 1
}
cd "$HOME"
export XDG_RUNTIME_DIR=$HOME/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

version=$(tarnwick --version) || fail "tarnwick --version"
[[ $version == *"$TARNWICK_VERSION"* ]] || fail "tarnwick --version says \"$version\", the package is $TARNWICK_VERSION"
echo "tarnwick --version: $version"

# What the desktop and its tools look for, by the application's ID.
for file in /usr/share/applications/org.tarnwick.Tarnwick.desktop \
    /usr/share/icons/hicolor/scalable/apps/org.tarnwick.Tarnwick.svg \
    /usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml \
    /usr/share/dbus-1/services/org.tarnwick.Tarnwick.service; do
    [ -s "$file" ] || fail "$file is not installed"
done

manual=$(man -P cat tarnwick 2>&1) || fail "man tarnwick: $manual"
grep -q 'tarnwick - save a screenshot' <<<"$manual" || fail "man tarnwick has no NAME line: $manual"
grep -q 'EXAMPLES' <<<"$manual" || fail "man tarnwick has no EXAMPLES section"
echo "man tarnwick: $(wc -l <<<"$manual") lines"

mkdir -p .local/share/Tarnwick
# complete WORDS...: what tab completion offers for the last word, as bash
# on a terminal would load it.
complete_words() {
    bash -c 'source /usr/share/bash-completion/bash_completion
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _completion_loader tarnwick
        $(complete -p tarnwick | sed "s/.*-F \([^ ]*\) .*/\1/") tarnwick "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
        printf "%s\n" "${COMPREPLY[@]}"' complete "$@"
}
[ "$(complete_words tarnwick sh)" = shot ] || fail "tab completion offers \"$(complete_words tarnwick sh)\" for tarnwick sh"
echo "tab completion: tarnwick sh -> shot"

# What only another desktop would load: Qt's Wayland platform, and the
# program "Open Folder" runs.
compgen -G '/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so' >/dev/null ||
    fail "Qt's Wayland platform plugin is not installed"
command -v xdg-open >/dev/null || fail "xdg-open is not installed"

# An X server of this system's own.
ready=$(mktemp)
Xvfb :5 -screen 0 1280x800x24 -nolisten tcp -noreset -displayfd 3 3>"$ready" >xvfb.log 2>&1 &
for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.1; done
[ -s "$ready" ] || fail "Xvfb did not start: $(cat xvfb.log)"
export DISPLAY=:5

# png_size FILE: the width and height a PNG file's header gives.
png_size() {
    [ "$(od -An -tx1 -N8 "$1" | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
    echo $((16#$(od -An -tx1 -j16 -N4 "$1" | tr -d ' \n'))) $((16#$(od -An -tx1 -j20 -N4 "$1" | tr -d ' \n')))
}
tarnwick shot --area 10,20,210,120 --output shot.png || fail "tarnwick shot --area 10,20,210,120 --output shot.png"
[ "$(png_size shot.png)" = "200 100" ] || fail "tarnwick shot wrote a picture of $(png_size shot.png || echo 'no PNG')"
echo "tarnwick shot: a 200x100 PNG"
tarnwick shot --area 0,0,1280,800 --output empty-screen.png || fail "tarnwick shot of the whole screen"

# The window, started as from the menu, with a profile that stops capture
# after 3 s and then closes the application: it must show, run and leave by
# itself with status 0.
mkdir -p shots
cat >.local/share/Tarnwick/settings.json <<EOF
{
    "profiles": {
        "Bare": {
            "save_path": "$HOME/shots",
            "screenshot_area": "0,0,100,100",
            "monitor_area": "0,0,100,100",
            "sensitivity": 50,
            "min_interval": 1.0,
            "auto_stop": { "enabled": true, "duration": 0.05 },
            "close_on_finish": true
        }
    },
    "current_profile": "Bare",
    "window_state": { "x": 0, "y": 0, "width": 800, "height": 600 }
}
EOF
[ "$(complete_words tarnwick --profile B)" = Bare ] || fail "tab completion offers \"$(complete_words tarnwick --profile B)\" for --profile B"
echo "tab completion: tarnwick --profile B -> Bare"
started=$SECONDS
tarnwick --start >window.log 2>&1 &
window=$!
sleep 2
# The files it has open (libraries, plugins, fonts): bare_system_check.sh
# finds the package of each.
sed -n 's|^[^/]*\(/.*\)$|\1|p' /proc/$window/maps | sort -u >window-files
# What Qt loads by name while it runs, and so no link shows: the X11
# platform, and the SVG support that draws the icon.
for plugin in platforms/libqxcb.so iconengines/libqsvgicon.so imageformats/libqsvg.so; do
    grep -q "/qt6/plugins/$plugin\$" window-files || fail "the window did not load Qt's $plugin"
done
tarnwick shot --area 0,0,1280,800 --output window-screen.png || fail "tarnwick shot of the screen with the window"
status=0
wait $window || status=$?
[ $status -eq 0 ] || fail "the window ended with status $status: $(cat window.log)"
# A screen with the window on it compresses to many times the bytes of an
# empty one.
[ "$(stat -c %s window-screen.png)" -gt $((4 * $(stat -c %s empty-screen.png))) ] ||
    fail "no window was seen on the screen ($(stat -c %s window-screen.png) bytes against $(stat -c %s empty-screen.png) empty): $(cat window.log)"
echo "The window showed, ran and closed itself with status 0 after $((SECONDS - started)) s"

# The window started by the session bus for a call to its name, as the
# service file tells the bus.
dbus-run-session -- bash -c '
    set -e
    call() { dbus-send --session --print-reply --dest=org.tarnwick.Tarnwick /org/tarnwick/Tarnwick "$@"; }
    state=$(call org.freedesktop.DBus.Properties.Get string:org.tarnwick.Tarnwick string:State)
    echo "$state" | grep -q idle || { echo "FAILED: the window started by the bus says $state" >&2; exit 1; }
    call org.tarnwick.Tarnwick.Start >/dev/null
    for _ in $(seq 300); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.tarnwick.Tarnwick | grep -q "boolean false" && exit 0
        sleep 0.1
    done
    echo "FAILED: the window started by the bus did not close after its capture" >&2
    exit 1
' || fail "the window on the session bus"
echo "The session bus started the window for a call, and it closed itself"
