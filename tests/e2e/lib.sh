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
# the build's tests/ folder, a program of its bin/ (what ships, and the
# probes that stand in for the program beside its guardian), or a bench.
e2e_bin() {
  local dir
  for dir in "$FW_BUILD/tests" "$FW_BUILD/bin" "$FW_BUILD/bench"; do
    [[ -x "$dir/$1" ]] && { echo "$dir/$1"; return 0; }
  done
  e2e_fail "$1 is built neither in $FW_BUILD/tests, $FW_BUILD/bin nor $FW_BUILD/bench"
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

# Starts the program $1 (a path) with the default signal dispositions, its
# output in $E2E_ARTIFACTS/$2.log, waits for its dialog titled $3 and picks
# the renderer $4 there. Sets E2E_PID and E2E_DIALOG.
e2e_open_dialog() {
  env --default-signal "$1" >"$E2E_ARTIFACTS/$2.log" 2>&1 &
  E2E_PID=$!
  E2E_PIDS+=("$E2E_PID")
  E2E_DIALOG="$(e2e_wait_window "$3" 30 "$E2E_PID")"
  sleep 0.5
  e2e_choose "$E2E_DIALOG" cmbRenderer "$4"
}

# Prints the id of the first visible window whose title is exactly $1,
# waiting up to $2 seconds (default 60). With $3, only windows of that
# process (by _NET_WM_PID), so that other programs on the display don't count.
e2e_wait_window() {
  local title="$1" seconds="${2:-60}" pid="${3:-}" id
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

# Waits up to 30 s for the error report of process $1: its box carries the
# program's title $2 too, so a second visible window of that title. Fails
# the test, naming the log $3, when none appears.
e2e_wait_report() {
  local i n=0
  for ((i = 0; i < 300; i++)); do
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

# --- waiting: each wait polls its condition (every 0.1 s) up to a bound
# that is generous for a loaded machine; none of them sleeps a fixed time.

# Runs command $2... until it succeeds, for up to $1 seconds; false when it
# never did.
e2e_poll() {
  local seconds="$1" i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# How many lines of file $1 match the grep pattern $2 (0 without the file).
e2e_count_lines() {
  local n
  n="$(grep -c -- "$2" "$1" 2>/dev/null)" || true
  echo "${n:-0}"
}

# Waits up to $3 seconds (default 30) until file $1 has $5 (default 1)
# lines matching the grep pattern $2; with $4, stops waiting early when
# process $4 has ended. Fails the test when they do not come.
e2e_wait_line() {
  local file="$1" pattern="$2" seconds="${3:-30}" pid="${4:-}" count="${5:-1}" i
  for ((i = 0; i < seconds * 10; i++)); do
    (($(e2e_count_lines "$file" "$pattern") >= count)) && return 0
    [[ -n "$pid" ]] && ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.1
  done
  (($(e2e_count_lines "$file" "$pattern") >= count)) ||
    e2e_fail "no \"$pattern\" ($count time(s)) in $file within ${seconds} s"
}

# Fails with message $3 unless a visible window titled $1 of process $2
# shows within 10 s: the dialog back after a run, which a run that gives
# back a large scene's GL context takes a moment longer to show.
e2e_expect_dialog_back() {
  e2e_poll 10 e2e_window_exists "$1" "$2" || e2e_fail "$3"
}

# Prints the id of the dialog titled $1 of process $3 once it is painted
# (more than a few colours in it), waiting up to $2 seconds (default 60):
# keys and clicks sent before then may be lost.
e2e_wait_dialog() {
  local title="$1" seconds="${2:-60}" pid="${3:-}" id i colours=0
  id="$(e2e_wait_window "$title" "$seconds" "$pid")"
  for ((i = 0; i < seconds * 10; i++)); do
    colours="$(import -window "$id" png:- 2>/dev/null | identify -format '%k' - 2>/dev/null)" || true
    ((${colours:-0} > 16)) && { echo "$id"; return 0; }
    sleep 0.1
  done
  e2e_fail "the window \"$title\" ($id) was not painted within ${seconds}s"
}

# A window manager runs when the root's _NET_SUPPORTING_WM_CHECK names a
# window that exists (a killed one leaves the property behind).
e2e_have_wm() {
  local id
  id="$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ { print $NF }')"
  [[ -n "$id" ]] && xprop -id "$id" >/dev/null 2>&1
}

# Starts openbox unless a window manager runs; sets E2E_WM_PID to its pid
# (empty when one ran already). It ends with the test.
e2e_ensure_wm() {
  E2E_WM_PID=""
  e2e_have_wm && return 0
  openbox --sm-disable >"$E2E_ARTIFACTS/openbox.log" 2>&1 &
  E2E_WM_PID=$!
  E2E_PIDS+=("$E2E_WM_PID")
  e2e_poll 10 e2e_have_wm || e2e_fail "openbox did not start (see openbox.log)"
}

# --- pictures

# Pixels of region $2 (WxH+X+Y) of image $1 brighter than 12% grey.
e2e_count_lit() {
  convert "$1" -crop "$2" +repage -colorspace gray -threshold 12% \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}

# Pixels of colour $2 (e.g. "#808080") in region $3 of image $1, within 3%
# (a 16-bit mode shows grey 128 as 132 and blue 0x40 as 0x42).
e2e_count_colour() {
  convert "$1" -crop "$3" +repage -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}

# Grey frame-rate text pixels at the top left of image $1.
e2e_grey_text() { e2e_count_colour "$1" "#808080" 80x20+0+0; }

# Takes screenshots named $2 until the frame-rate text shows at the top left
# (frames are on the screen, and a second has passed since the first), for
# up to $1 seconds; prints the last screenshot's path. Fails the test,
# naming $3, when the text never shows.
e2e_wait_frames() {
  local seconds="$1" name="$2" what="${3:-the run}" shot i
  for ((i = 0; i < seconds * 4; i++)); do
    shot="$(e2e_screenshot "$name")"
    (($(e2e_grey_text "$shot") >= 30)) && { echo "$shot"; return 0; }
    sleep 0.15
  done
  e2e_fail "$what: no frame-rate text at the top left within ${seconds}s ($shot)"
}

# Checks screenshot $1 of a run in mode $2 (WIDTHxHEIGHT) for the scene as
# the program draws it (fw-scene-picture: the rings, the logo, the
# frame-rate text); $3 names the run in the failure message; further
# arguments go to fw-scene-picture (--rgb565).
e2e_check_scene() {
  local shot="$1" mode="${2%_*}" what="${3:-the run}" checker out
  shift $(($# < 3 ? $# : 3))
  checker="$(e2e_bin fw-scene-picture)"
  out="${shot%.png}-scene.txt"
  if ! "$checker" "$shot" "$mode" "$@" >"$out" 2>&1; then
    e2e_fail "$what: not the scene in $mode: $(sed -n 's/^FAIL //p' "$out" | paste -sd ';' -) ($shot, $out)"
  fi
  e2e_log "$what: the scene in $mode ($(tail -n 1 "$out"))"
}

# Waits up to $1 seconds for the frames of a run in mode $2 and checks the
# scene in screenshot $3 (a name); $4 names the run. Prints the path.
e2e_wait_scene() {
  local shot
  shot="$(e2e_wait_frames "$1" "$3" "${4:-the run}")"
  e2e_check_scene "$shot" "$2" "${4:-the run}" >&2
  echo "$shot"
}

# --- the dialog's controls, as frmsplash.cpp lays them out: client x, y,
# width, height.
declare -A E2E_CONTROLS=(
  [cmbRenderer]="4 20 241 21"
  [cmbDetail]="4 60 241 21"
  [cmbDisplay]="4 100 241 21"
  [cmdProceed]="156 212 89 25"
)
# Prints the client offset "X Y" of the centre of control $1.
e2e_control_offset() {
  local x y w h
  [[ -n "${E2E_CONTROLS[$1]:-}" ]] || e2e_fail "no control $1 in the dialog's layout"
  read -r x y w h <<<"${E2E_CONTROLS[$1]}"
  echo "$((x + w / 2)) $((y + h / 2))"
}

# Clicks control $2 of dialog window $1 at its centre.
e2e_click_control() {
  local dx dy
  read -r dx dy < <(e2e_control_offset "$2")
  e2e_window_geometry "$1"
  e2e_click $((WIN_X + dx)) $((WIN_Y + dy))
}

# Copies the program (fenwold-logo and its guardian) into folder $1 with its
# data files (Models/, and logo.bmp unless $2 is "no-bitmap"), for tests
# that run it with files of their own.
e2e_copy_program() {
  local exe
  cp -r "$FW_BUILD/bin/Models" "$1/"
  [[ "${2:-}" == no-bitmap ]] || cp "$FW_BUILD/bin/logo.bmp" "$1/"
  for exe in fenwold-logo fenwold-guardian; do
    [[ -x "$FW_BUILD/bin/$exe" ]] && cp "$FW_BUILD/bin/$exe" "$1/"
  done
  return 0
}

# Replaces the ring models in the program copy $1 with one that takes
# seconds to read (a triangle after 120 MB of numbers the reader skips,
# within the scene's memory budget), for tests that end a run mid-load.
e2e_slow_rings() {
  "$(e2e_bin fw-hostile-model)" padding 120000000 "$1/Models/rm_Torus_Hi.x" >/dev/null
  cp "$1/Models/rm_Torus_Hi.x" "$1/Models/rm_Torus_Lo.x"
}

# Field $2 (VmRSS, VmHWM, ...) of process $1's status, in kB; empty once
# the process is gone.
e2e_status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null; }

# Selects, in drop-down $2 (cmbRenderer, cmbDetail, cmbDisplay) of dialog
# window $1, the entry whose text starts with $3: the list is opened with a
# click and closed with Escape (the drop-down keeps the focus), then the
# text is typed.
e2e_choose() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  e2e_click_control "$1" "$2"
  sleep 0.5
  xdotool key Escape
  sleep 0.2
  xdotool type --delay 80 "$3"
  sleep 0.3
}
