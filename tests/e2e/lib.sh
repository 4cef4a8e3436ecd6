# Shared helpers of the end-to-end tests, sourced by every tests/e2e/*_e2e.sh.
#
# CTest runs each test through tests/e2e/harness.sh, which sets:
#   DISPLAY         the private X server
#   FW_ROOT         the source tree
#   FW_BUILD        the build tree: bin/ holds the program, tests/ the tools
#   E2E_ARTIFACTS   a folder of this test's own for logs and screenshots
# A test run by hand (DISPLAY set) gets the same defaults from here.
#
# Every helper fails the test through e2e_fail, which exits the script with
# status 1; programs started with e2e_start are killed when the script ends.

set -euo pipefail

FW_ROOT="${FW_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
FW_BUILD="${FW_BUILD:-$FW_ROOT/build}"
E2E_NAME="${E2E_NAME:-$(basename "$0" .sh)}"
E2E_ARTIFACTS="${E2E_ARTIFACTS:-$FW_BUILD/e2e-artifacts/$E2E_NAME}"
mkdir -p "$E2E_ARTIFACTS"

E2E_PIDS=()

e2e_log() { echo "[$(date +%H:%M:%S)] $*"; }

e2e_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Releases the keys the X server still holds down and fails when there
# were any: a key left down repeats into the next test's windows, and a
# held Alt makes the next click the window manager's (Alt+drag moves a
# window), so a later test would fail for no fault of its own.
e2e_release_keys() {
  local probe="$FW_BUILD/tests/fw-x-input" held
  [[ -x "$probe" ]] || return 0
  held="$("$probe" keys-down 2>/dev/null | tr '\n' ' ')" || return 0
  [[ -n "${held// /}" ]] || return 0
  echo "FAIL: keys left held down on the X server: ${held}(released now)" >&2
  # shellcheck disable=SC2086  # one key name a word
  xdotool keyup $held 2>/dev/null || true
  return 1
}

# Kills what this test started, so that nothing outlives it, and lets go of
# keys left held (E2E_KEYS_HELD=1 then).
E2E_KEYS_HELD=0
e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  e2e_release_keys || E2E_KEYS_HELD=1
}

# The EXIT trap: e2e_cleanup, and a test that passed fails when it left keys
# held. (A test with a trap of its own calls e2e_end last in it.)
e2e_end() {
  local status=$?
  e2e_cleanup
  if ((status == 0 && E2E_KEYS_HELD)); then exit 1; fi
  exit "$status"
}
trap e2e_end EXIT

[[ -n "${DISPLAY:-}" ]] || e2e_fail "DISPLAY is not set (run through tests/e2e/runner.sh)"
xdpyinfo >/dev/null 2>&1 || e2e_fail "the X server on $DISPLAY does not answer"

# The path of executable $1 of the build, checked to exist: a test tool of
# the build's tests/ folder, or a program of its bin/ (what ships, and the
# probes that stand in for the program beside its guardian).
e2e_bin() {
  local dir
  for dir in "$FW_BUILD/tests" "$FW_BUILD/bin"; do
    [[ -x "$dir/$1" ]] && { echo "$dir/$1"; return 0; }
  done
  e2e_fail "$1 is built neither in $FW_BUILD/tests nor in $FW_BUILD/bin"
}

# Starts build/bin/$1 (further arguments passed on) in the background, its
# output in $E2E_ARTIFACTS/$1.log. Sets E2E_PID.
e2e_start() {
  local exe
  exe="$(e2e_bin "$1")"
  shift
  "$exe" "$@" >"$E2E_ARTIFACTS/$(basename "$exe").log" 2>&1 &
  E2E_PID=$!
  E2E_PIDS+=("$E2E_PID")
  e2e_log "started $(basename "$exe") (pid $E2E_PID)"
}

# Prints the id of the first visible window whose title is exactly $1,
# waiting up to $2 seconds (default 30). With $3, only windows of that
# process (by _NET_WM_PID), so that other programs on the display don't count.
e2e_wait_window() {
  local title="$1" seconds="${2:-30}" pid="${3:-}" id
  local args=(--sync --all --onlyvisible)
  [[ -n "$pid" ]] && args+=(--pid "$pid")
  id="$(timeout "$seconds" xdotool search "${args[@]}" --name "^${title}\$" 2>/dev/null |
    head -n 1)" || true
  [[ -n "$id" ]] || e2e_fail "no window titled \"$title\" within ${seconds}s"
  echo "$id"
}

# True while a visible window titled exactly $1 (of process $2, if given)
# exists.
e2e_window_exists() {
  local args=(--all --onlyvisible)
  [[ -n "${2:-}" ]] && args+=(--pid "$2")
  [[ -n "$(xdotool search "${args[@]}" --name "^${1}\$" 2>/dev/null)" ]]
}

# Sets WIN_X, WIN_Y (on the root window) and WIN_W, WIN_H of window $1's
# client area. (xwininfo: xdotool's position is off under a reparenting
# window manager.)
e2e_window_geometry() {
  local info
  info="$(xwininfo -id "$1")" || e2e_fail "no window $1"
  WIN_X="$(awk '/Absolute upper-left X:/ { print $NF }' <<<"$info")"
  WIN_Y="$(awk '/Absolute upper-left Y:/ { print $NF }' <<<"$info")"
  WIN_W="$(awk '/^ *Width:/ { print $NF }' <<<"$info")"
  WIN_H="$(awk '/^ *Height:/ { print $NF }' <<<"$info")"
}

# Saves the whole screen as $E2E_ARTIFACTS/$1.png and prints the path.
e2e_screenshot() {
  local file="$E2E_ARTIFACTS/$1.png"
  if ! import -window root "$file" 2>/dev/null; then
    xwd -root -silent | convert xwd:- "$file" || e2e_fail "cannot take a screenshot"
  fi
  echo "$file"
}

# Number of pixels that differ between the region WxH+X+Y of images $1 and $2.
e2e_image_diff() {
  local a="$1" b="$2" region="$3" n
  n="$(compare -metric AE "$a[$region]" "$b[$region]" null: 2>&1 || true)"
  [[ "$n" =~ ^[0-9]+$ ]] || e2e_fail "cannot compare $a and $b: $n"
  echo "$n"
}

# The current mode of the first connected output, as WIDTHxHEIGHT.
e2e_current_mode() {
  xrandr --current | awk '
    /^[^ ]/ { out = ($2 == "connected" && !done); next }
    out && /\*/ && !done { split($1, wh, "_"); print wh[1]; done = 1 }'
}

# How many visible windows process $1 has whose title is exactly $2.
# xdotool's search fails when it finds none, which must count as 0 and not
# end the test through pipefail.
e2e_visible_windows() {
  { xdotool search --all --onlyvisible --pid "$1" --name "^${2}\$" 2>/dev/null || true; } | wc -l
}

# Waits up to 10 s for the error report of process $1: its box carries the
# program's title $2 too, so a second visible window of that title. Fails
# the test, naming the log $3, when none appears.
e2e_wait_report() {
  local i n=0
  for ((i = 0; i < 100; i++)); do
    n="$(e2e_visible_windows "$1" "$2")"
    ((n >= 2)) && return 0
    sleep 0.1
  done
  e2e_fail "no error report appeared (see $3)"
}

# Brings the dialog $1 to the front and presses Proceed with its access key,
# as a keyboard does (XTEST, to whatever has the focus). Not with
# `xdotool key --window`: xdotool sends each key event to a window that
# lacks the focus with XSendEvent instead, and Proceed takes the focus away
# while the keys are still down, so their releases would go to the dialog
# and never reach the server, which would keep Alt and P held.
e2e_proceed() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  sleep 0.3
  xdotool key alt+p
}

# Waits up to $1 seconds for the display mode to read $2 (WIDTHxHEIGHT);
# $3, when given, says what was awaited in the failure message.
e2e_wait_mode() {
  local seconds="$1" want="$2" i
  for ((i = 0; i < seconds * 10; i++)); do
    [[ "$(e2e_current_mode)" == "$want" ]] && return 0
    sleep 0.1
  done
  e2e_fail "${3:+$3: }the display is in $(e2e_current_mode), expected $want within ${seconds} s"
}

# Waits up to $1 seconds for the display mode to read anything but $2.
e2e_wait_mode_not() {
  local seconds="$1" old="$2" i
  for ((i = 0; i < seconds * 10; i++)); do
    [[ "$(e2e_current_mode)" != "$old" ]] && return 0
    sleep 0.1
  done
  e2e_fail "${3:+$3: }the display stayed in $old for ${seconds} s"
}

# The current screen size as WIDTHxHEIGHT (the root window's size).
e2e_screen_size() {
  xdpyinfo | awk '/dimensions:/ && !done { print $2; done = 1 }'
}

# (The awk scripts read to the end: an early exit would break the pipe.)

# Every mode of the first connected output, one line each: WIDTH HEIGHT HZ,
# with the refresh rate rounded to whole hertz (as SDL reports it).
e2e_modes() {
  xrandr --verbose | awk '
    /^[^ \t]/ { out = ($2 == "connected" && !seen); if (out) seen = 1; next }
    !out { next }
    /^  [^ ]+ \(0x[0-9a-f]+\)/ { w = ""; h = ""; next }
    /^ +h: +width/ { w = $3; next }
    /^ +v: +height/ {
      h = $3
      for (i = 1; i <= NF; i++) if ($i == "clock") clock = $(i + 1)
      sub(/Hz$/, "", clock)
      printf "%d %d %d\n", w, h, int(clock + 0.5)
    }'
}

# Moves the pointer to ($1, $2) on the screen and clicks button $3 (default 1).
# (No --sync: it waits for ever when the pointer is already there.)
e2e_click() {
  xdotool mousemove "$1" "$2" sleep 0.2 click "${3:-1}"
}

# Asks window $1 to close as its close box would (WM_DELETE_WINDOW through
# the window manager).
e2e_close_window() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
    e2e_fail "closing a window needs the window manager (scripts/xserver.sh start --wm)"
  wmctrl -i -c "$1" || e2e_fail "wmctrl could not close window $1"
}

# Waits up to $2 seconds (default 20) for process $1 to end and sets
# E2E_STATUS to its exit status; fails the test when it does not end.
e2e_wait_exit() {
  local pid="$1" seconds="${2:-20}" i
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      E2E_STATUS=0
      wait "$pid" || E2E_STATUS=$?
      e2e_log "pid $pid ended with status $E2E_STATUS"
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "pid $pid still runs after ${seconds}s"
}

# Ends process $1: TERM, then KILL after 5 s. Sets E2E_STATUS.
e2e_kill() {
  local pid="$1" i
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  E2E_STATUS=0
  wait "$pid" 2>/dev/null || E2E_STATUS=$?
  e2e_log "pid $pid killed, status $E2E_STATUS"
}

# Fails unless status $1 equals $2; $3 says whose status it is.
e2e_expect_status() {
  [[ "$1" == "$2" ]] || e2e_fail "$3 ended with status $1, expected $2"
  e2e_log "$3 ended with status $1, as expected"
}

# Fails unless $1 equals $2; $3 says what was compared.
e2e_expect_eq() {
  [[ "$1" == "$2" ]] || e2e_fail "$3: got \"$1\", expected \"$2\""
}
