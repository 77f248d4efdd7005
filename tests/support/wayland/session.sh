#!/bin/bash
# Headless Wayland desktop with working screen capture, for tests.
#
#   session.sh start DIR          start everything, state under DIR; prints
#                                 export lines:  eval "$(session.sh start DIR)"
#   session.sh stop DIR           end exactly the processes that start recorded
#   session.sh colour DIR '#rrggbb'   fill the whole output with one colour
#   session.sh image DIR FILE     show an image stretched over the whole output
#   session.sh redraw DIR         repaint the same background (see "damage" below)
#   session.sh env DIR            print the export lines again
#   session.sh refuse DIR on|off  with WL_CHOOSER_LOG, the chooser refuses
#                                 (as a user closing the dialog) or picks again
#   session.sh missing            print what this machine lacks, one line
#                                 (nothing, and status 0, when it lacks nothing)
#
# Stack: private D-Bus session bus, PipeWire + WirePlumber, sway on the
# headless wlroots backend with software rendering, swaybg for the picture,
# xdg-permission-store, xdg-desktop-portal-wlr and xdg-desktop-portal. A client
# uses the ScreenCast portal exactly as on a desktop: CreateSession,
# SelectSources, Start, OpenPipeWireRemote, then reads the PipeWire node.
#
# Environment knobs for start: WL_OUTPUT_MODE (default 1920x1080),
# WL_BACKGROUND (first colour, default #3366cc), WL_PORTAL_LOG (backend log
# level, default INFO), WL_CHOOSER_LOG (file that records each time the
# backend would have asked the user to pick a screen; unset: never asks).
#
# It installs nothing: a machine that lacks a part gets its name from
# "missing" (and from a failed start), so that a test can say why it skips.
#
# Things a test must know:
# - damage: the compositor sends a screen-cast frame only when the screen
#   changes, and the portal backend keeps one damage record for all its
#   sessions. A stream started on a static screen may get no first frame until
#   something is redrawn: run "redraw" (or colour/image) after the stream starts.
# - restore tokens are kept in DIR/data; start again with the same DIR to test
#   that a token survives a restart.
# - everything runs as the calling user (root in CI) on private sockets under
#   DIR/run; nothing touches the machine's own bus, display or PipeWire.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The programs the stack runs, each with the Debian package that brings it.
PARTS=(
  "sway:sway" "swaybg:swaybg" "swaymsg:sway" "grim:grim"
  "/usr/libexec/xdg-desktop-portal:xdg-desktop-portal"
  "/usr/libexec/xdg-desktop-portal-wlr:xdg-desktop-portal-wlr"
  "/usr/libexec/xdg-permission-store:xdg-desktop-portal"
  "pipewire:pipewire-bin" "pw-cli:pipewire-bin" "wireplumber:wireplumber"
  "dbus-daemon:dbus-daemon" "dbus-send:dbus-bin" "gcc:gcc" "unshare:util-linux"
  "/usr/bin/python3:python3"
)

die() { echo "session.sh: $*" >&2; exit 1; }
say() { echo "session.sh: $*" >&2; }

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# stat_of PID: F=(fields of /proc/PID/stat after the command name, which may
# hold spaces). F[0] state, F[3] session id, F[11]/F[12] user/system ticks,
# F[19] start time. Uses no subshell: stop reads every process this way.
stat_of() {
  local s
  { read -r s <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r -a F <<<"${s##*) }"
}

alive() {  # alive PID STARTTIME: the same process still runs (not a zombie)
  stat_of "$1" || return 1
  [[ ${F[0]} != Z && ${F[19]} == "$2" ]]
}

# missing_parts: one line naming each program that is not there, with its
# package; the shared-memory shim's source must lie beside this script.
missing_parts() {
  local part program package lacking=()
  for part in "${PARTS[@]}"; do
    program=${part%%:*} package=${part#*:}
    command -v "$program" >/dev/null 2>&1 || lacking+=("$program (package $package)")
  done
  [[ -r $HERE/shm_only.c ]] || lacking+=("$HERE/shm_only.c")
  ((${#lacking[@]} == 0)) && return 0
  local IFS=, joined
  joined="${lacking[*]}"
  echo "missing ${joined//,/, }"
  return 1
}

ensure_packages() {
  local lacking
  lacking=$(missing_parts) || die "$lacking"
}

set_dir() {
  [[ -n ${1:-} ]] || usage
  mkdir -p "$1"
  DIR=$(cd "$1" && pwd)
  RUN=$DIR/run
  LOG=$DIR/log
  PIDS=$DIR/pids
  # Unix socket paths are limited to 107 bytes, and bus addresses and config
  # files would need escaping for unusual characters.
  ((${#RUN} + 20 < 108)) || die "DIR path too long for sockets: $DIR"
  [[ $DIR =~ ^[A-Za-z0-9_./+-]+$ ]] || die "DIR may hold only letters, digits and _ . / + -: $DIR"
  ENVV=(
    XDG_RUNTIME_DIR="$RUN"
    XDG_CONFIG_HOME="$DIR/config" XDG_DATA_HOME="$DIR/data"
    XDG_STATE_HOME="$DIR/state" XDG_CACHE_HOME="$DIR/cache"
    # The portal frontend picks its backend by matching this against the
    # UseIn= line of each installed *.portal file (wlr.portal lists sway).
    XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway XDG_SESSION_TYPE=wayland
    DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/bus"
    PIPEWIRE_RUNTIME_DIR="$RUN"
    SWAYSOCK="$RUN/sway-ipc.sock"
    WAYLAND_DISPLAY=wayland-1
  )
}

# Run a command with the session's environment only; inherited display, bus
# and PipeWire variables would point at the machine's own services.
in_session() {
  env -u DISPLAY -u WAYLAND_SOCKET -u PIPEWIRE_REMOTE -u PIPEWIRE_CORE \
    -u DBUS_SESSION_BUS_ADDRESS "${ENVV[@]}" "$@"
}

# spawn NAME CMD...: start CMD with the session's environment as leader of a
# new session (so stop can find anything it forks), log to DIR/log/NAME.log,
# record "NAME PID STARTTIME" (the start time guards against reused PIDs).
# This script never enables job control, so setsid execs in place and $! is
# the daemon itself.
spawn() {
  local name=$1
  shift
  (
    # Daemons must not hold descriptors of the caller (a CI runner's pipes, a
    # $(...) capturing our output), or the caller waits for them forever.
    for fd in "/proc/$BASHPID/fd/"*; do
      fd=${fd##*/}
      if ((fd > 2)); then eval "exec $fd>&-" 2>/dev/null || true; fi
    done
    exec setsid env -u DISPLAY -u WAYLAND_SOCKET -u PIPEWIRE_REMOTE -u PIPEWIRE_CORE \
      "${ENVV[@]}" "$@" </dev/null >>"$LOG/$name.log" 2>&1
  ) &
  SPAWNED=$!
  stat_of "$SPAWNED" || die "$name exited at once, see $LOG/$name.log"
  SPAWNED_ST=${F[19]} SPAWNED_NAME=$name
  echo "$name $SPAWNED $SPAWNED_ST" >>"$PIDS"
}

# wait_for SECONDS WHAT CMD...: poll CMD every 50 ms; give up at once if the
# process spawned last has died (user namespaces disabled, a missing device...).
wait_for() {
  local secs=$1 what=$2 i
  shift 2
  for ((i = 0; i < secs * 20; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    alive "$SPAWNED" "$SPAWNED_ST" ||
      die "$SPAWNED_NAME exited: $(tail -3 "$LOG/$SPAWNED_NAME.log" | tr '\n' ' ')"
    sleep 0.05
  done
  die "timed out after ${secs}s waiting for $what (logs in $LOG)"
}

has_bus_name() {
  in_session dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

# WirePlumber creates the "default" metadata object once its modules load.
has_wireplumber() {
  in_session pw-cli ls Metadata | grep -q 'metadata.name = "default"'
}

output_ready() {
  in_session swaymsg -t get_outputs -r |
    /usr/bin/python3 -c 'import json,sys; w,h=sys.argv[1].split("x"); o=json.load(sys.stdin)
m=[x for x in o if x["name"]=="HEADLESS-1" and x["active"]]
sys.exit(0 if m and (m[0]["current_mode"]["width"],m[0]["current_mode"]["height"])==(int(w),int(h)) else 1)' "$MODE"
}

pixel_at() {  # pixel_at X Y: that pixel of the output as rrggbb
  in_session grim -g "$1,$2 1x1" -t ppm - | tail -c 3 | od -An -tx1 | tr -d ' \n'
}

# A compiled helper for xdg-desktop-portal-wlr 0.7: it refuses to start a
# stream unless the compositor also offers a dmabuf format, although without
# dmabuf modifiers it uses shared memory anyway. A machine without a GPU
# (no /dev/dri) offers only shared memory, so the helper repeats the shm
# format as a dmabuf one. A real dmabuf offer still arrives later and wins.
build_shm_helper() {
  mkdir -p "$DIR/lib"
  gcc -shared -fPIC -O2 -o "$DIR/lib/shm_only.so" "$HERE/shm_only.c" -ldl >&2
}

# Show a background: start a new swaybg, wait until it has drawn, then end the
# old one. A newer background surface is stacked below the older one, so the
# picture switches only when the old process goes: no gap, no stale frame.
show_background() {
  local n old=() line name pid st i
  [[ -s $PIDS ]] || die "no session in $DIR"
  while read -r name pid st; do
    if [[ $name == swaybg ]]; then old+=("$pid $st"); fi
  done <"$PIDS"
  local logs=("$LOG"/swaybg.*.log)
  if [[ -e ${logs[0]} ]]; then n=$((${#logs[@]} + 1)); else n=1; fi
  # The protocol log shows when the first buffer has been attached and committed.
  spawn "swaybg.$n" env WAYLAND_DEBUG=client swaybg -o '*' "$@"
  local new=$SPAWNED new_st=$SPAWNED_ST
  sed -i "s/^swaybg\.$n /swaybg /" "$PIDS"
  for ((i = 0; i < 200; i++)); do
    grep -q 'attach(wl_buffer' "$LOG/swaybg.$n.log" &&
      grep -A3 'attach(wl_buffer' "$LOG/swaybg.$n.log" | grep -q 'commit()' && break
    alive "$new" "$new_st" || die "swaybg failed: $(grep -v '^\[' "$LOG/swaybg.$n.log" | tail -3)"
    sleep 0.05
  done
  ((i < 200)) || die "swaybg did not draw within 10 s"
  # The new surface's commit damaged the output without changing a pixel, and
  # the portal backend is copying that frame now. The compositor keeps no
  # damage for a copy asked for after it rendered, so a change drawn before
  # the backend asks for its next frame would reach no stream until something
  # else is drawn: let it ask first (it does within a frame at 60 Hz).
  if ((${#old[@]})); then sleep 0.2; fi
  for line in "${old[@]}"; do
    read -r pid st <<<"$line"
    if alive "$pid" "$st"; then kill "$pid"; fi
    for ((i = 0; i < 100; i++)); do alive "$pid" "$st" || break; sleep 0.05; done
    sed -i "/^swaybg $pid /d" "$PIDS"
  done
  # When the new picture replaced the old one, for a measure of the time from
  # a change to its screenshot (wall-clock seconds).
  echo "$EPOCHREALTIME" >"$DIR/shown_at"
  # A screen copy completes only after the compositor has rendered the change,
  # so this returns once the new picture is on screen.
  in_session grim -g "0,0 1x1" -t ppm - >/dev/null
}

write_env() {
  {
    echo "export WAYLAND_DISPLAY=wayland-1"
    echo "export XDG_RUNTIME_DIR='$RUN'"
    echo "export DBUS_SESSION_BUS_ADDRESS='unix:path=$RUN/bus'"
    echo "export SWAYSOCK='$RUN/sway-ipc.sock'"
    echo "export PIPEWIRE_RUNTIME_DIR='$RUN'"
    echo "export XDG_CURRENT_DESKTOP=sway"
    echo "export XDG_SESSION_TYPE=wayland"
  } >"$DIR/env"
}

cmd_start() {
  set_dir "$1"
  MODE=${WL_OUTPUT_MODE:-1920x1080}
  local colour=${WL_BACKGROUND:-#3366cc} t0 name pid st
  [[ $MODE =~ ^[0-9]+x[0-9]+$ ]] || die "WL_OUTPUT_MODE must look like 1920x1080"
  [[ $colour =~ ^#[0-9a-fA-F]{6}$ ]] || die "WL_BACKGROUND must look like #rrggbb"
  if [[ -s $PIDS ]]; then
    while read -r name pid st; do
      alive "$pid" "$st" && die "a session is already running in $DIR (run stop first)"
    done <"$PIDS"
  fi
  ensure_packages
  t0=$(now_ms)
  # Fresh sockets and logs each time; data/ (restore tokens) is kept.
  rm -rf "$RUN" "$LOG" "$PIDS" "$DIR/config"
  mkdir -p "$RUN" "$LOG" "$DIR/config" "$DIR/data" "$DIR/state" "$DIR/cache"
  chmod 700 "$RUN"
  : >"$PIDS"
  # Any failure below (die exits) stops whatever was already started.
  trap 'rc=$?; if ((rc != 0)); then say "start failed; stopping what was started"; cmd_stop "$DIR" >&2 || true; fi' EXIT
  trap 'exit 1' INT TERM
  build_shm_helper

  # A bus of our own with no service activation: every daemon is started below
  # with this environment, so none is started behind our back with another one
  # (and no document portal mounts a FUSE file system under DIR/run).
  cat >"$DIR/config/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:path=$RUN/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  spawn dbus dbus-daemon --config-file="$DIR/config/bus.conf" --nofork
  wait_for 10 "D-Bus" has_bus_name org.freedesktop.DBus
  say "bus ready after $(($(now_ms) - t0)) ms"

  # PipeWire before its session manager and before the portal backend, which
  # both exit when they cannot connect.
  spawn pipewire pipewire
  wait_for 10 "PipeWire" in_session pw-cli info 0
  spawn wireplumber wireplumber
  # The session manager links a consumer to a screen-cast node; a stream
  # opened before it is up stays unlinked.
  wait_for 15 "WirePlumber" has_wireplumber
  say "pipewire + wireplumber ready after $(($(now_ms) - t0)) ms"

  # Windows float at their own size, so an application under test does not
  # cover the background that tests compare against.
  # No swaynag: its error bar would be drawn over the screen being tested;
  # config errors are looked for in the log instead.
  cat >"$DIR/config/sway.conf" <<EOF
swaynag_command -
xwayland disable
output HEADLESS-1 mode $MODE position 0 0 scale 1
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
for_window [title=".*"] floating enable
EOF
  # sway refuses to run as root. In a user namespace it runs as uid 1000 there
  # while staying root outside, so its sockets and files look like everybody
  # else's and it can be signalled like the rest.
  spawn sway env -u WAYLAND_DISPLAY WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
    unshare --user --map-user=1000 --map-group=1000 sway -c "$DIR/config/sway.conf"
  wait_for 15 "sway" test -S "$RUN/wayland-1" -a -S "$RUN/sway-ipc.sock"
  wait_for 10 "output HEADLESS-1 at $MODE" output_ready
  ! grep -q 'Error on line' "$LOG/sway.log" || die "sway config: $(grep 'Error on line' "$LOG/sway.log")"
  say "sway ready after $(($(now_ms) - t0)) ms"

  show_background -c "$colour" -m solid_color
  printf '%s\n' -c "$colour" -m solid_color >"$DIR/background"
  echo "$MODE" >"$DIR/mode"
  say "background ready after $(($(now_ms) - t0)) ms"

  # Restore tokens live in the permission store (under XDG_DATA_HOME).
  spawn permission-store /usr/libexec/xdg-permission-store --replace
  wait_for 10 "permission store" has_bus_name org.freedesktop.impl.portal.PermissionStore

  # chooser_type=none: no dialog, the named output is shared at once. With
  # WL_CHOOSER_LOG set, a chooser command stands in for the dialog: it picks
  # the same output and appends a line to that file, so a test can count how
  # often a user would have been asked (a valid restore token skips it).
  mkdir -p "$DIR/config/xdg-desktop-portal-wlr"
  if [[ -n ${WL_CHOOSER_LOG:-} ]]; then
    # shellcheck disable=SC2016 # $(date) belongs in the generated script
    printf '#!/bin/sh\necho "$(date +%%s.%%N) chooser" >>"%s"\n[ -e "%s" ] && exit 1\necho HEADLESS-1\n' \
      "$WL_CHOOSER_LOG" "$DIR/config/refuse" >"$DIR/config/chooser.sh"
    chmod +x "$DIR/config/chooser.sh"
    printf '[screencast]\nchooser_type=simple\nchooser_cmd=%s\n' "$DIR/config/chooser.sh" \
      >"$DIR/config/xdg-desktop-portal-wlr/config"
  else
    printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' \
      >"$DIR/config/xdg-desktop-portal-wlr/config"
  fi
  # The backend connects to sway and PipeWire when it starts and must own its
  # bus name before the frontend looks for it.
  spawn portal-wlr env LD_PRELOAD="$DIR/lib/shm_only.so" \
    /usr/libexec/xdg-desktop-portal-wlr -l "${WL_PORTAL_LOG:-INFO}" \
    -c "$DIR/config/xdg-desktop-portal-wlr/config"
  wait_for 10 "portal backend" has_bus_name org.freedesktop.impl.portal.desktop.wlr
  spawn portal /usr/libexec/xdg-desktop-portal -v
  wait_for 15 "portal" has_bus_name org.freedesktop.portal.Desktop
  # The ScreenCast interface exists only if the frontend found the backend.
  in_session dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.portal.ScreenCast string:version >/dev/null 2>&1 ||
    die "portal has no ScreenCast interface (see $LOG/portal.log)"
  say "portal ready after $(($(now_ms) - t0)) ms"

  trap - EXIT INT TERM
  write_env
  cat "$DIR/env"
}

cmd_stop() {
  set_dir "$1"
  [[ -f $PIDS ]] || { say "nothing recorded in $DIR"; return 0; }
  local -a order=() leaders=() extra=()
  local name pid st p f i sway_ns=""
  # Newest first: the portal goes before its backend, sway before PipeWire,
  # the bus last.
  while read -r name pid st; do
    order=("$pid:$st" "${order[@]}")
    # A dead leader's PID may belong to someone else by now: skip its session.
    alive "$pid" "$st" || continue
    leaders+=("$pid")
    if [[ $name == sway ]]; then sway_ns=$(stat -L -c %i "/proc/$pid/ns/user"); fi
  done <"$PIDS"
  # Children of recorded processes share their session id. Programs started
  # with "swaymsg exec" get a session of their own but live in sway's user
  # namespace. Both kinds are ended too, before the daemons.
  local -A in_ns=()
  if [[ -n $sway_ns ]]; then
    while read -r i f; do
      if [[ $i == "$sway_ns" ]]; then in_ns[${f//[^0-9]/}]=1; fi
    done < <(stat -L -c '%i %n' /proc/[0-9]*/ns/user 2>/dev/null || true)
  fi
  for f in /proc/[0-9]*; do
    pid=${f#/proc/}
    stat_of "$pid" || continue
    if [[ ${F[0]} == Z ]]; then continue; fi
    for p in "${leaders[@]}"; do
      if [[ $pid == "$p" ]]; then continue 2; fi
    done
    if [[ -n ${in_ns[$pid]:-} ]]; then extra+=("$pid:${F[19]}"); continue; fi
    for p in "${leaders[@]}"; do
      if [[ ${F[3]} == "$p" ]]; then extra+=("$pid:${F[19]}"); break; fi
    done
  done
  for p in "${extra[@]}" "${order[@]}"; do
    pid=${p%%:*} st=${p#*:}
    alive "$pid" "$st" || continue
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 60; i++)); do alive "$pid" "$st" || break; sleep 0.05; done
    if alive "$pid" "$st"; then
      say "pid $pid ignored SIGTERM; killing"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  # Only if something outside this script started a document portal here.
  if grep -q " $RUN/" /proc/mounts; then
    grep " $RUN/" /proc/mounts | awk '{print $2}' | xargs -r -n1 umount -l || true
  fi
  rm -f "$PIDS"
}

cmd_colour() {
  set_dir "$1"
  local c=${2:-}
  [[ $c =~ ^#[0-9a-fA-F]{6}$ ]] || die "colour must look like #rrggbb"
  MODE=$(cat "$DIR/mode")
  show_background -c "$c" -m solid_color
  printf '%s\n' -c "$c" -m solid_color >"$DIR/background"
  # Check the corners and the centre: a test's window (floating, centred) may
  # cover some of them.
  local want=${c#\#} w=${MODE%x*} h=${MODE#*x} xy seen=()
  want=${want,,}
  for xy in "0 0" "$((w - 1)) 0" "0 $((h - 1))" "$((w - 1)) $((h - 1))" "$((w / 2)) $((h / 2))"; do
    seen+=("$(pixel_at "${xy% *}" "${xy#* }")")
    if [[ ${seen[-1]} == "$want" ]]; then return 0; fi
  done
  say "warning: #$want not seen at any corner or the centre (saw ${seen[*]})"
}

cmd_image() {
  set_dir "$1"
  local f=${2:-}
  [[ -r $f ]] || die "cannot read image: $f"
  f=$(cd "$(dirname "$f")" && pwd)/$(basename "$f")
  show_background -i "$f" -m stretch
  printf '%s\n' -i "$f" -m stretch >"$DIR/background"
}

cmd_redraw() {
  set_dir "$1"
  [[ -s $DIR/background ]] || die "no background recorded in $DIR"
  local -a args
  mapfile -t args <"$DIR/background"
  show_background "${args[@]}"
}

cmd_refuse() {
  set_dir "$1"
  case ${2:-} in
    on) : >"$DIR/config/refuse" ;;
    off) rm -f "$DIR/config/refuse" ;;
    *) die "refuse takes on or off" ;;
  esac
}

case ${1:-} in
  start) shift; cmd_start "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  colour | color) shift; cmd_colour "$@" ;;
  image) shift; cmd_image "$@" ;;
  redraw) shift; cmd_redraw "$@" ;;
  env) shift; set_dir "$1"; cat "$DIR/env" ;;
  refuse) shift; cmd_refuse "$@" ;;
  missing) missing_parts ;;
  *) usage ;;
esac
