#!/usr/bin/env bash
# The program on GNOME's mutter, headless with a 1600x900 virtual monitor,
# natively on Wayland and through mutter's Xwayland, with the Hardware and
# the Software device. Keys and clicks go through mutter's RemoteDesktop
# API (fw-wl-input) natively and through XTEST on Xwayland.
#
# Mutter alone has no screenshot interface a client may use, so the native
# runs are read from the program's Wayland protocol traffic (WAYLAND_DEBUG):
# Proceed makes the window full screen at the output's size and frames are
# committed at about the refresh rate; the click leaves full screen and the
# dialog is back; the frame is scaled by the program, not stretched over the
# output by the compositor (no viewport to the output's size), and at most
# one buffer (the window's black one) is shown before mutter makes it full
# screen. The Xwayland runs are read from screenshots of the full-screen
# window: the scene at its centre, the frame-rate text, and the 4:3 mode
# (640x480, the dialog's first) letterboxed on the 16:9 output with its
# disc round.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wayland_lib.sh"

wl_need mutter dbus-run-session Xwayland
wl_start_runtime
input="$(e2e_bin fw-wl-input)"

wl_start_mutter 1600x900
socket="$WL_SOCKET" xdisplay="$WL_XDISPLAY" xauth="$XAUTHORITY"
e2e_log "mutter on $socket, its Xwayland on $xdisplay"
# A keyboard for the whole test, as a desktop has: the devices of each key
# press come and go, and a seat left with no keyboard takes the focus from
# the full-screen window (a lost screen: the run pauses).
wl_as_user "$input" mutter hold &
E2E_PIDS+=("$!")

# Commits of wl_surface requests in the protocol log $1 from $2 to $3
# seconds (the log's clock, in milliseconds) after its first set_fullscreen.
commits_after_fullscreen() {
  awk -v from="$2" -v to="$3" '
    match($0, /^\[ *[0-9.]+\]/) { t = substr($0, 2, RLENGTH - 2) + 0 }
    /-> xdg_toplevel@[0-9]+\.set_fullscreen/ && !start { start = t }
    start && /-> wl_surface@[0-9]+\.commit\(\)/ && t >= start + from * 1000 && t < start + to * 1000 { n++ }
    END { print n + 0 }' "$1"
}

# Buffers attached in the protocol log $1 after the first set_fullscreen and
# before the first configure of the full-screen size, on surfaces that had
# shown none before (not the dialog's).
buffers_before_fullscreen() {
  awk '
    /-> xdg_toplevel@[0-9]+\.set_fullscreen/ && !start { start = 1 }
    start && /xdg_toplevel@[0-9]+\.configure\(1600, 900, / { exit }
    match($0, /-> wl_surface@[0-9]+\.attach\(wl_buffer/) {
      id = $0; sub(/.*-> wl_surface@/, "", id); sub(/\..*/, "", id)
      if (!start) seen[id] = 1; else if (!(id in seen)) n++
    }
    END { print n + 0 }' "$1"
}

run_native() {
  local device="$1" name="native-$1" log
  WL_RUN_NAME="$name"
  log="$E2E_ARTIFACTS/$name.log"
  wl_start_program WAYLAND_DISPLAY="$socket" WAYLAND_DEBUG=client
  local pid=$E2E_PID
  # The dialog is up, its renderer list focused: Hardware, then Software.
  wl_wait_dialog "$log" 60 "$name"
  [[ "$device" == Software ]] && wl_as_user "$input" mutter key Down
  wl_as_user "$input" mutter key Alt_L p || e2e_fail "$name: no keys"
  # Frames 1 to 3 s after full screen are counted: wait for a commit later.
  committed_late() { (($(commits_after_fullscreen "$log" 3 100000) >= 1)); }
  e2e_poll 30 committed_late || true
  kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program ended: $(grep -v '^\[' "$log" | tail -n 3)"
  grep -qE -- '-> xdg_toplevel@[0-9]+\.set_fullscreen' "$log" || e2e_fail "$name: no full screen asked for"
  grep -qE 'xdg_toplevel@[0-9]+\.configure\(1600, 900, ' "$log" ||
    e2e_fail "$name: the window was not given the output's 1600x900"
  ! grep -qE -- '-> wp_viewport@[0-9]+\.set_destination\(1600, 900\)' "$log" ||
    e2e_fail "$name: the frame is stretched over the output by the compositor (a viewport to 1600x900)"
  local before
  before="$(buffers_before_fullscreen "$log")"
  ((before <= 1)) || e2e_fail "$name: $before buffers shown before the window was full screen"
  local frames
  frames="$(commits_after_fullscreen "$log" 1 3)"
  e2e_log "$name: full screen at 1600x900, no stretching viewport, $before buffer before it, $((frames / 2)) commits a second"
  ((frames / 2 >= 20)) || e2e_fail "$name: only $frames commits in 2 s"
  wl_as_user "$input" mutter click || e2e_fail "$name: no click"
  left_fullscreen() { grep -qE -- '-> xdg_toplevel@[0-9]+\.unset_fullscreen|-> xdg_toplevel@[0-9]+\.destroy' "$log"; }
  e2e_poll 20 left_fullscreen || true
  kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program ended with the click"
  grep -qE -- '-> xdg_toplevel@[0-9]+\.unset_fullscreen|-> xdg_toplevel@[0-9]+\.destroy' "$log" ||
    e2e_fail "$name: the click did not end the run"
  e2e_log "$name: the click ended the run, the dialog is back"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

run_xwayland() {
  local device="$1" name="xwayland-$1" win shot
  WL_RUN_NAME="$name"
  # Both set, as in a GNOME session: the program chooses X.
  wl_start_program DISPLAY="$xdisplay" XAUTHORITY="$xauth" WAYLAND_DISPLAY="$socket"
  local pid=$E2E_PID
  wl_x_dialog
  [[ "$device" == Software ]] && wl_x_choose_software
  wl_x_proceed
  # The full-screen window, until its grab shows the frame-rate text.
  shot="$E2E_ARTIFACTS/$name.png"
  run_shown() {
    win="$(wl_x xdotool search --onlyvisible --name '^Retained Mode Lighting example$' | head -n 1)" || true
    [[ -n "$win" ]] && wl_x import -window "$win" "$shot" 2>/dev/null && [[ -z "$(wl_scene_problem "$shot")" ]]
  }
  e2e_poll 30 run_shown || true
  kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program ended: $(tail -n 3 "$E2E_ARTIFACTS/$name.log")"
  [[ -n "$win" ]] || e2e_fail "$name: no full-screen window"
  [[ -s "$shot" ]] || e2e_fail "$name: no screenshot of the window"
  local shots=() i
  for ((i = 0; i < 4; i++)); do
    shot="$E2E_ARTIFACTS/$name-$i.png"
    wl_x import -window "$win" "$shot" || e2e_fail "$name: no screenshot of the window"
    shots+=("$shot")
    sleep 0.3
  done
  shot="${shots[0]}"
  e2e_expect_eq "$(identify -format '%wx%h' "$shot")" 1600x900 "$name: the full-screen window's size"
  wl_check_scene "$shot" "$name"
  wl_check_letterboxed "$shot" "$name"
  wl_check_round "$name" "${shots[@]}"
  wl_x_click 500 400
  run_gone() { ! wl_x xdotool search --onlyvisible --name '^Retained Mode Lighting example$' >/dev/null; }
  e2e_poll 20 run_gone || true
  kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program ended with the click"
  wl_x xdotool search --onlyvisible --name '^Retained Mode Lighting example$' >/dev/null &&
    e2e_fail "$name: the full-screen window is still there after the click"
  e2e_log "$name: the click ended the run, the dialog is back"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for device in Hardware Software; do run_native "$device"; done
for device in Hardware Software; do run_xwayland "$device"; done
