#!/usr/bin/env bash
# The program on sway (wlroots), headless, natively on Wayland and through
# sway's Xwayland, with the Hardware and the Software device: Proceed takes
# the whole output with the chosen mode emulated (the desktop's mode never
# changes), the scene is shown (grim's screenshot: lit rings, the grey
# frame-rate text), and a click ends the run back at the dialog.
# The output is 16:9 (1600x900) and the mode 4:3 (640x480, the dialog's
# first): the frame is scaled with its aspect kept (black bands at the
# sides, the logo disc round), and from Proceed on every screenshot shows
# either the desktop or the full-screen window, never the run's window
# before it is full screen. Natively the Software device's frames are the
# program's own shared-memory buffers, which damage only the picture.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wayland_lib.sh"

wl_need sway grim wtype Xwayland swaymsg
wl_start_runtime
input="$(e2e_bin fw-wl-input)"

wl_start_sway 1600x900
socket="$WL_SOCKET" swaysock="$WL_SWAYSOCK" xdisplay="$WL_XDISPLAY"
WL_ENV=(WAYLAND_DISPLAY="$socket" SWAYSOCK="$swaysock")
e2e_log "sway on $socket, its Xwayland on $xdisplay"
output_mode() { wl_as_user swaymsg -t get_outputs -r | awk -F': ' '/"current_mode"/ { m = 1 } m && /"width"/ { w = $2 + 0 } m && /"height"/ { h = $2 + 0; print w "x" h; exit }'; }
desktop="$(output_mode)"

shot() {
  wl_as_user grim "$WL_RUNTIME/shot.png" || e2e_fail "grim failed"
  cp "$WL_RUNTIME/shot.png" "$E2E_ARTIFACTS/$1.png"
  echo "$E2E_ARTIFACTS/$1.png"
}
# Takes screenshots named $1 for up to 30 s until they show the scene on
# the whole output (with $2 = gone: until the frame-rate text is gone);
# prints the last one's path.
shot_until() {
  local file i
  for ((i = 0; i < 60; i++)); do
    file="$(shot "$1")"
    if [[ "${2:-shown}" == gone ]]; then
      (($(wl_grey_text "$file" "$(identify -format %w "$file")x40+0+0") < 30)) && break
    else
      [[ -z "$(wl_scene_problem "$file")" ]] && break
    fi
    sleep 0.4
  done
  echo "$file"
}

# One run: $1 native|xwayland, $2 Hardware|Software.
run() {
  local how="$1" device="$2" name="$1-$2" pid shot_file
  WL_RUN_NAME="$name"
  if [[ "$how" == native ]]; then
    wl_start_program WAYLAND_DISPLAY="$socket" WAYLAND_DEBUG=client
  else
    # Both set, as in a Wayland desktop session: the program chooses X.
    wl_start_program DISPLAY="$xdisplay" WAYLAND_DISPLAY="$socket"
  fi
  pid=$E2E_PID
  if [[ "$how" == native ]]; then
    # The dialog is up, its renderer list focused: Hardware, then Software.
    wl_wait_dialog "$E2E_ARTIFACTS/$name.log" 60 "$name"
    [[ "$device" == Software ]] && wl_as_user wtype -s 800 -k Down && sleep 0.3
    wl_as_user wtype -s 800 -M alt -k p -m alt
  else
    wl_x_dialog
    [[ "$device" == Software ]] && wl_x_choose_software
    wl_x_proceed
  fi
  # The first seconds, shot after shot: the desktop, then the whole output
  # at once, letterboxed from the first frame.
  local i phase first=""
  for ((i = 0; i < 20; i++)); do
    shot_file="$(shot "$name-start-$i")"
    phase="$(wl_phase "$shot_file")"
    [[ "$phase" != partial ]] || e2e_fail "$name: the run's window shows before it is full screen ($shot_file)"
    if [[ "$phase" == run ]]; then
      [[ -n "$first" ]] || first="$i"
      (($(wl_max_grey "$shot_file" "$(wl_band "$shot_file")x900+0+0") <= 4)) ||
        e2e_fail "$name: a frame is stretched over the output ($shot_file)"
    fi
    sleep 0.05
  done
  [[ -n "$first" ]] || e2e_fail "$name: no full-screen window within 20 screenshots"
  e2e_log "$name: full screen from screenshot $first on, nothing shown before"
  sleep 1
  kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program ended: $(tail -n 3 "$E2E_ARTIFACTS/$name.log")"
  local shots=()
  for ((i = 0; i < 4; i++)); do
    shots+=("$(shot "$name-$i")")
    sleep 0.3
  done
  shot_file="${shots[0]}"
  wl_check_scene "$shot_file" "$name"
  wl_check_letterboxed "$shot_file" "$name"
  wl_check_round "$name" "${shots[@]}"
  e2e_expect_eq "$(output_mode)" "$desktop" "$name: the output's mode during the run"
  if [[ "$name" == native-Software ]]; then
    # The frames reach sway in the program's own buffers, which damage the
    # picture only (x from the band's 200 pixels on), not through SDL's
    # OpenGL window surface, whose swaps damage the whole output.
    local picture_damage
    picture_damage="$(grep -cE -- '-> wl_surface@[0-9]+\.damage_buffer\(200, ' "$E2E_ARTIFACTS/$name.log" || true)"
    ((picture_damage >= 30)) ||
      e2e_fail "$name: only $picture_damage commits damage the picture alone: the frames are not the program's own buffers"
    e2e_log "$name: $picture_damage frames damaged the picture alone"
  fi
  # A click ends the run; the dialog is back.
  if [[ "$how" == native ]]; then
    wl_as_user "$input" wlr click || e2e_fail "$name: no click"
  else
    wl_x_click 500 400
  fi
  shot_file="$(shot_until "$name-after-click" gone)"
  kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program ended with the click"
  (($(wl_grey_text "$shot_file" "$(identify -format %w "$shot_file")x40+0+0") < 30)) || e2e_fail "$name: the run still shows after the click ($shot_file)"
  e2e_log "$name: the click ended the run, the dialog is back"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for how in native xwayland; do
  for device in Hardware Software; do
    run "$how" "$device"
  done
done
