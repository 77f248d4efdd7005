#!/usr/bin/env bash
# Installs Tarnwick's Debian package into a bare Debian 12, made by mmdebstrap
# from Debian's archive as apt-get reaches it, and uses it there as a user
# would (scripts/bare_system_user.sh): the version, the manual page, tab
# completion, a shot and the window in an X server of that system's own, the
# window started by the session bus; then removes it with apt. A library or
# plugin that the package does not bring fails here. Runs as root.
#
# The base system (the package's dependencies are not in it) is kept as a
# tarball in /var/cache/tarnwick, or $TARNWICK_CACHE, named after what makes
# it, so that a later run downloads only what the package depends on; the
# packages apt downloads are kept there too. With --prepare, only the base
# system is made, where it is not kept yet: the test command makes it while
# the package's tree is still being built.
# Usage: bare_system_check.sh TARNWICK_DEB | --prepare
set -euo pipefail

fail() {
    echo "Bare system check: $*" >&2
    exit 1
}

prepare_only=0
if [ $# -eq 1 ] && [ "$1" = --prepare ]; then
    prepare_only=1
else
    [ $# -eq 1 ] && [ -f "$1" ] || fail "usage: bare_system_check.sh TARNWICK_DEB | --prepare"
fi
[ "$(id -u)" -eq 0 ] || fail "must run as root, to make the system and change root into it"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is not installed (scripts/packages-test.txt)"
here=$(cd "$(dirname "$0")" && pwd)
cache=${TARNWICK_CACHE:-/var/cache/tarnwick}

suite=bookworm
# What a user's desktop has beside the package, and the check's own X
# server: none of it is a dependency of the package. They are installed after
# it, so that what the window loads can be told apart by package: a library
# that only they brought would be a dependency the package does not name.
desktop_packages=(xvfb dbus man-db bash-completion)
# Debian's archive as this machine's apt reaches it.
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
[ -f "$sources" ] || fail "no Debian archive in /etc/apt/sources.list.d/debian.sources nor /etc/apt/sources.list"

mkdir -p "$cache/archives/partial"
key=$( (echo "$suite apt" && cat "$sources") | sha256sum | cut -c1-16)
base="$cache/bare-$suite-$key.tar"
started=$SECONDS
if [ ! -f "$base" ]; then
    echo "Making a bare Debian 12 ($base)"
    # Another base is of a list or an archive no longer used.
    rm -f "$cache"/bare-*.tar "$cache"/bare-*.tar.new
    timeout 1200 mmdebstrap --quiet --variant=apt --format=tar --aptopt='Acquire::Retries "3"' \
        "$suite" "$base.new" "$sources" ||
        fail "mmdebstrap could not make a Debian 12 system from $sources (is Debian's archive reachable?)"
    mv "$base.new" "$base"
    echo "Bare Debian 12 made in $((SECONDS - started)) s"
fi
[ $prepare_only -eq 0 ] || exit 0
deb=$(realpath "$1")

root=$(mktemp -d /var/tmp/tarnwick-bare.XXXXXX)
trap 'rm -rf "$root"' EXIT
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A system that lives for minutes need not wait for each file to reach the
# disk, which is most of the time dpkg takes.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
cp "$deb" "$root/tmp/"
cp "$here/bare_system_user.sh" "$root/tmp/"
package=/tmp/$(basename "$deb")
version=$(dpkg-deb --field "$deb" Version)

# inside TIMEOUT COMMAND...: runs in the bare system, in namespaces of its own
# whose processes all end with it, and with the kept downloads as apt's.
inside() {
    local limit=$1
    shift
    timeout "$limit" unshare --mount --pid --fork --mount-proc="$root/proc" \
        bash -c 'mount --bind "$1" "$2/var/cache/apt/archives" && shift 2 && exec chroot "$@"' \
        inside "$cache/archives" "$root" "$root" "$@"
}

apt_log="$root/tmp/apt.log"
# As a user installs it, but without Recommends: what Depends names must
# be enough for all that is checked below.
if ! inside 1200 env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update -q -o Acquire::Retries=3 && apt-get install -y -q -o Acquire::Retries=3 --no-install-recommends $package && apt-get autoclean -q" \
    </dev/null >"$apt_log" 2>&1; then
    tail -n 40 "$apt_log" >&2
    fail "the package does not install on a bare Debian 12 (apt's last lines above: a dependency that no package provides, or Debian's archive out of reach)"
fi
grep -E '^(Need to get|After this operation)' "$apt_log" || true
echo "Installed with its dependencies in $((SECONDS - started)) s"
inside 60 dpkg-query --show --showformat='${Package}\n' >"$root/tmp/with-package"
if ! inside 1200 env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${desktop_packages[@]}" </dev/null >"$apt_log" 2>&1; then
    tail -n 40 "$apt_log" >&2
    fail "the desktop's own packages (${desktop_packages[*]}) do not install"
fi
# What Recommends names must exist in the archive too.
recommends=$(dpkg-deb --field "$deb" Recommends | sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g')
if [ -n "$recommends" ] && ! inside 300 apt-get install -s -q $recommends >"$apt_log" 2>&1; then
    tail -n 20 "$apt_log" >&2
    fail "what the package recommends ($recommends) does not install"
fi

# A user of their own, as on a desktop; no network: nothing the program
# does needs it.
echo 'tester:x:1000:1000:Tester:/home/tester:/bin/bash' >>"$root/etc/passwd"
echo 'tester:x:1000:' >>"$root/etc/group"
mkdir -p "$root/home/tester" "$root/tmp/.X11-unix"
chown 1000:1000 "$root/home/tester"
chmod 1777 "$root/tmp/.X11-unix"
if ! inside 300 unshare --net setpriv --reuid=1000 --regid=1000 --clear-groups \
    env -i HOME=/home/tester USER=tester LOGNAME=tester SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin \
    LANG=C.UTF-8 TARNWICK_VERSION="$version" bash /tmp/bare_system_user.sh </dev/null; then
    fail "tarnwick $version did not work on a bare Debian 12 (above: what failed)"
fi

# Every file the window had open belongs to the package or to what it
# depends on, or to no package at all (the user's own).
inside 60 bash -c '
    while read -r file; do
        # Since /usr was merged, dpkg knows some libraries by their /lib name.
        owner=$(dpkg-query --search "$file" 2>/dev/null || dpkg-query --search "${file#/usr}" 2>/dev/null) || continue
        owner=${owner%%:*}
        grep -qx "$owner" /tmp/with-package || echo "$owner ($file)"
    done </home/tester/window-files' >"$root/tmp/not-depended-on"
[ -s "$root/home/tester/window-files" ] || fail "the window's open files were not read"
[ ! -s "$root/tmp/not-depended-on" ] ||
    fail "the window loads what the package does not depend on, directly or through another: $(cat "$root/tmp/not-depended-on")"
echo "The window's $(wc -l <"$root/home/tester/window-files") open files all come with the package"

# apt remove leaves none of the package's files.
inside 60 dpkg-query --listfiles tarnwick >"$root/tmp/files"
inside 300 env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tarnwick </dev/null >"$apt_log" 2>&1 ||
    { tail -n 20 "$apt_log" >&2; fail "apt remove tarnwick failed"; }
left=()
while read -r file; do
    if [ -f "$root$file" ] || [ -L "$root$file" ]; then left+=("$file"); fi
done <"$root/tmp/files"
[ ${#left[@]} -eq 0 ] || fail "apt remove left ${left[*]}"
echo "Bare system check passed in $((SECONDS - started)) s: tarnwick $version installed, used and removed"
