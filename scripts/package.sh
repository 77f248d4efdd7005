#!/usr/bin/env bash
# Builds Tarnwick's Debian package, tarnwick_VERSION_ARCH.deb, for
# "apt install ./tarnwick_*.deb": from the build tree build-package into the
# top folder, or from the tree and into the folder given (test.sh packs its
# own tree). Prints the package's path on its last line.
# Usage: package.sh [BUILD_TREE [OUTPUT_FOLDER]]
set -euo pipefail
source "$(dirname "$0")/common.sh"

tree=${1:-$TARNWICK_ROOT/build-package}
output=${2:-$TARNWICK_ROOT}

install_packages packages-build.txt
if [ $# -eq 0 ]; then
    # As test.sh builds the tree whose tests pass, so that ccache serves
    # the one from the other.
    build_tree "$tree" -DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
        -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_BENCH=OFF
else
    # The tree keeps its own options; only the place it installs to is the
    # package's. Configured so already, it is left as it is: its tests may
    # be running.
    if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$tree/CMakeCache.txt" 2>/dev/null; then
        cmake -S "$TARNWICK_ROOT" -B "$tree" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
    fi
    cmake --build "$tree" -j "$(nproc)" --target tarnwick tarnwick_session tarnwick_window tarnwick_media_program tarnwick_manual tarnwick_changelog
fi

staging="$tree/package"
rm -rf "$staging"
# The files' owner in the package is root whoever builds it: CPack writes
# the archive itself.
(cd "$tree" && cpack -G DEB -B "$staging" >"$tree/cpack.log" 2>&1) || {
    cat "$tree/cpack.log" >&2
    echo "package.sh: CPack could not make the package" >&2
    exit 1
}
packages=("$staging"/tarnwick_*.deb)
if [ ${#packages[@]} -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "package.sh: CPack made no single tarnwick_*.deb in $staging" >&2
    exit 1
fi
mkdir -p "$output"
rm -f "$output"/tarnwick_*.deb
cp "${packages[0]}" "$output/"
package="$output/$(basename "${packages[0]}")"
dpkg-deb --field "$package" Version Installed-Size Depends Recommends Suggests
echo "$package"
