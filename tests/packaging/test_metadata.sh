#!/usr/bin/env bash
# The desktop's view of the application: the menu entry, the software
# centre's description, the bus's service file and the package's changelog
# agree on one application ID and on the version, and the metainfo passes
# the validator of software centres (test_desktop_file checks the entry).
# Usage: test_metadata.sh VERSION SOURCE_DIR SERVICE_FILE
set -uo pipefail
version=$1 data=$2/data packaging=$2/packaging service=$3
id=org.tarnwick.Tarnwick
failures=0
check() {
    local what=$1
    shift
    local output
    if output=$("$@" 2>&1); then
        echo "PASS: $what"
    else
        echo "FAIL: $what"
        [ -n "$output" ] && echo "$output"
        failures=$((failures + 1))
    fi
}
metainfo=$data/$id.metainfo.xml

check "appstreamcli validate passes" appstreamcli validate --no-net "$metainfo"
check "the menu entry's icon is the ID" grep -qx "Icon=$id" "$data/$id.desktop"
check "the metainfo's ID and launchable are the ID" bash -c \
    'grep -q "<id>$2</id>" "$1" && grep -q "<launchable type=\"desktop-id\">$2.desktop</launchable>" "$1"' _ "$metainfo" "$id"
check "the bus starts the window under the ID" bash -c \
    'grep -qx "Name=$2" "$1" && grep -q "^Exec=/.*/tarnwick-window$" "$1"' _ "$service" "$id"
check "the window's bus name is the ID" grep -q "service_name = QStringLiteral(\"$id\")" "$2/src/bus/bus_service.h"
# A release is described where users read of it.
check "the metainfo's newest release is $version" bash -c \
    'grep -m1 "<release " "$1" | grep -q "version=\"$2\""' _ "$metainfo" "$version"
check "the changelog's newest entry is $version" bash -c 'head -n1 "$1" | grep -q "^tarnwick ($2) "' _ "$packaging/changelog" "$version"
# Software centres fetch the screenshot from the address the metainfo
# gives, where the picture kept in data/screenshots is published.
for url in $(sed -n 's|.*<image>\(.*\)</image>.*|\1|p' "$metainfo"); do
    check "the screenshot $(basename "$url") is kept in data/screenshots" test -s "$data/screenshots/$(basename "$url")"
done
[ $failures -eq 0 ]
