#!/usr/bin/env bash
# A private X server for the end-to-end tests and for running the program on
# a machine without a display.
#
#   scripts/xserver.sh start [--wm]   start it; prints its DISPLAY (e.g. ":77")
#   scripts/xserver.sh stop           stop it (and the window manager)
#   scripts/xserver.sh status         print what runs; exit status 1 when nothing does
#
# The server is Xorg with the dummy video driver and scripts/xorg-dummy.conf,
# which gives real RandR modes that SDL really switches, with GLX through
# Mesa. Where Xorg cannot start, Xvfb stands in (one mode only). --wm also
# starts openbox, for tests that close windows the way a user does.
#
# The display and the processes are kept in a state folder, by default
# build/xserver (XSERVER_STATE_DIR overrides it): "display" holds the DISPLAY,
# and the server's log lands there too. Messages go to stderr; stdout carries
# only the DISPLAY, so `DISPLAY=$(scripts/xserver.sh start)` works.
# XSERVER_KIND=xvfb skips Xorg. XSERVER_DISPLAY=N (or :N) takes display
# number N and no other: the start fails when it is taken.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
state="${XSERVER_STATE_DIR:-$root/build/xserver}"
conf="$here/xorg-dummy.conf"
first_display=77
last_display=140
if [[ -n "${XSERVER_DISPLAY:-}" ]]; then
  wanted="${XSERVER_DISPLAY#:}"
  if [[ ! "$wanted" =~ ^[0-9]+$ ]] || ((10#$wanted > 65535)); then
    echo "xserver: XSERVER_DISPLAY must be a display number such as 90 or :90, not \"$XSERVER_DISPLAY\"" >&2
    exit 2
  fi
  first_display=$((10#$wanted))
  last_display=$first_display
fi

say() { echo "xserver: $*" >&2; }

alive() { [[ -n "${1:-}" ]] && kill -0 "$1" 2>/dev/null; }

read_state() { cat "$state/$1" 2>/dev/null || true; }

# True when no server holds display number $1 on this machine: no lock
# file, no socket file, and no abstract socket (a server whose files were
# removed still listens there, and clients reach it).
display_free() {
  local n="$1"
  [[ ! -e "/tmp/.X$n-lock" && ! -e "/tmp/.X11-unix/X$n" ]] || return 1
  ! grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null
}

# Waits until display $1 answers, while process $2 lives. $3: seconds.
wait_for_display() {
  local display="$1" pid="$2" seconds="$3" i
  for ((i = 0; i < seconds * 10; i++)); do
    alive "$pid" || return 1
    if DISPLAY="$display" xdpyinfo >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Stops process $1: TERM, then KILL after about 5 s.
stop_process() {
  local pid="$1" i
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  sleep 0.2
}

# Starts server kind $1 (xorg|xvfb) on display number $2 in the background;
# prints its pid.
launch() {
  local kind="$1" n="$2" log="$state/$1.log"
  case "$kind" in
    xorg)
      # -sharevts/-novtswitch: never take over a virtual terminal of the
      # machine; Xorg reads no input devices (see the config), xdotool's
      # events come through XTEST.
      setsid Xorg ":$n" -config "$conf" -noreset -nolisten tcp -novtswitch -sharevts \
        +extension GLX +extension RANDR -logfile "$log" \
        </dev/null >"$state/xorg.out" 2>&1 &
      ;;
    xvfb)
      setsid Xvfb ":$n" -screen 0 1280x1024x24 -noreset -nolisten tcp \
        +extension GLX +extension RANDR </dev/null >"$log" 2>&1 &
      ;;
  esac
  echo $!
}

start_server() {
  local kind n pid tries kinds=(xorg xvfb)
  [[ "${XSERVER_KIND:-}" == xvfb ]] && kinds=(xvfb)
  if [[ -n "${XSERVER_DISPLAY:-}" ]] && ! display_free "$first_display"; then
    say "display :$first_display (XSERVER_DISPLAY) is taken"
    return 1
  fi
  for kind in "${kinds[@]}"; do
    if [[ "$kind" == xorg ]] && ! command -v Xorg >/dev/null; then
      say "Xorg is not installed"
      continue
    fi
    tries=0
    for ((n = first_display; n <= last_display && tries < 4; n++)); do
      display_free "$n" || continue
      tries=$((tries + 1))
      pid="$(launch "$kind" "$n")"
      if wait_for_display ":$n" "$pid" 20; then
        echo "$pid" >"$state/server.pid"
        echo "$kind" >"$state/server.kind"
        echo ":$n" >"$state/display"
        return 0
      fi
      stop_process "$pid"
      # Another server may have taken the number meanwhile; a failure on a
      # free number is the server's own.
      display_free "$n" || continue
      break
    done
    if [[ "$kind" == xorg ]]; then
      say "Xorg did not start (log: $state/xorg.log); falling back to Xvfb, which has one mode only"
      tail -n 5 "$state/xorg.out" >&2 2>/dev/null || true
    fi
  done
  say "no X server could be started (see $state/)"
  return 1
}

start_wm() {
  local display="$1" pid i
  alive "$(read_state wm.pid)" && return 0
  DISPLAY="$display" setsid openbox --sm-disable </dev/null >"$state/openbox.log" 2>&1 &
  pid=$!
  echo "$pid" >"$state/wm.pid"
  # Ready when it has claimed the root window as a window manager.
  for ((i = 0; i < 100; i++)); do
    alive "$pid" || break
    if DISPLAY="$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      return 0
    fi
    sleep 0.1
  done
  say "openbox did not start (log: $state/openbox.log)"
  return 1
}

cmd_start() {
  local want_wm=0 display
  for arg in "$@"; do
    case "$arg" in
      --wm) want_wm=1 ;;
      *) say "unknown option: $arg"; exit 2 ;;
    esac
  done
  mkdir -p "$state"
  if alive "$(read_state server.pid)"; then
    display="$(read_state display)"
    say "already running on $display"
  else
    rm -f "$state/server.pid" "$state/display" "$state/server.kind" "$state/wm.pid"
    start_server || exit 1
    display="$(read_state display)"
    say "$(read_state server.kind) running on $display (pid $(read_state server.pid))"
  fi
  if ((want_wm)); then
    start_wm "$display" || exit 1
  fi
  echo "$display"
}

cmd_stop() {
  local display pid n
  display="$(read_state display)"
  stop_process "$(read_state wm.pid)"
  pid="$(read_state server.pid)"
  if alive "$pid"; then
    stop_process "$pid"
    say "stopped the server on $display"
  fi
  # A server that had to be killed leaves its lock and socket behind; they
  # are removed only when the lock is that server's, never another's.
  n="${display#:}"
  if [[ -n "$n" && -n "$pid" ]] && ! alive "$pid" &&
    [[ "$({ tr -d ' \n' <"/tmp/.X$n-lock"; } 2>/dev/null)" == "$pid" ]]; then
    rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n" 2>/dev/null || true
  fi
  rm -f "$state/server.pid" "$state/display" "$state/server.kind" "$state/wm.pid"
}

cmd_status() {
  local pid wm
  pid="$(read_state server.pid)"
  if alive "$pid"; then
    wm="$(read_state wm.pid)"
    echo "$(read_state server.kind) on $(read_state display) (pid $pid)$(alive "$wm" && echo ", openbox (pid $wm)")"
    return 0
  fi
  echo "not running"
  return 1
}

case "${1:-}" in
  start) shift; cmd_start "$@" ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  *) echo "usage: $0 start [--wm] | stop | status" >&2; exit 2 ;;
esac
