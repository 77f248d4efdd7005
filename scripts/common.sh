# Shared by run.sh, test.sh and package.sh: package installation, the build, a
# virtual X server.
# shellcheck shell=bash

TARNWICK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The compiler of the AddressSanitizer and fuzzing builds: it builds the
# instrumented tree in well under half the time GCC takes, and libFuzzer comes
# with it.
clang_packages=(clang-14 libclang-rt-14-dev)
clang_options=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)

# install_packages [LIST.txt|PACKAGE...]: installs, where the machine lacks
# them, the packages of each list named (a file of this folder: what building,
# running or testing needs) and the packages named.
install_packages() {
    local wanted=() missing=() argument package
    for argument in "$@"; do
        if [[ $argument == *.txt ]]; then
            while read -r package; do
                case "$package" in ''|'#'*) continue ;; esac
                wanted+=("$package")
            done < "$TARNWICK_ROOT/scripts/$argument"
        else
            wanted+=("$argument")
        fi
    done
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
    fi
}

# build_tree DIR [cmake options...]
build_tree() {
    local dir=$1
    shift
    cmake -S "$TARNWICK_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

# start_xvfb [VARIABLE]: starts Xvfb on a free display and exports DISPLAY,
# or the variable named, as its name. Every server started is stopped when the
# script exits. Xvfb writes the display's number to -displayfd once it takes
# connections, so no X client program is needed to wait for it.
TARNWICK_XVFB_PIDS=()
start_xvfb() {
    local variable=${1:-DISPLAY} display=99 ready pid
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    ready=$(mktemp)
    Xvfb ":$display" -screen 0 1920x1080x24 -noreset -nolisten tcp -displayfd 3 3>"$ready" \
        >/tmp/tarnwick-xvfb-$display.log 2>&1 &
    pid=$!
    TARNWICK_XVFB_PIDS+=("$pid")
    trap 'kill "${TARNWICK_XVFB_PIDS[@]}" 2>/dev/null' EXIT
    local tries=0
    until [ -s "$ready" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "Xvfb did not start on :$display" >&2
            rm -f "$ready"
            return 1
        fi
        sleep 0.1
    done
    rm -f "$ready"
    printf -v "$variable" ':%s' "$display"
    export "${variable?}"
}
