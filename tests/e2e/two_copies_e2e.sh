#!/usr/bin/env bash
# Two copies of the program at once, under the window manager: A takes the
# screen in 640x480; B's dialog then takes the focus, which minimises A's
# full screen (A pauses) and gives the desktop its mode; B takes 800x600.
# The runs end by a click on each copy's window, in either order: a copy
# whose window is brought back takes its own mode again, and whenever no
# copy's run is showing (the other one ended, this one paused) the screen
# is in the desktop's own mode, never in the paused copy's. The dialogs are
# closed at the end: the desktop's mode is back and no holder is left.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
caption="Retained Mode Lighting example"
desktop="$(e2e_current_mode)"
e2e_log "desktop mode $desktop"

# Starts a copy, chooses the mode whose text starts with $2, presses
# Proceed and waits for the mode. Sets E2E_PID and DIALOG.
start_copy() {
  local name="$1" mode="$2"
  env --default-signal "$(e2e_bin fenwold-logo)" >"$E2E_ARTIFACTS/$name.log" 2>&1 &
  E2E_PID=$!
  E2E_PIDS+=("$E2E_PID")
  DIALOG="$(e2e_wait_dialog "$title" 60 "$E2E_PID")"
  e2e_choose "$DIALOG" cmbDisplay "$mode"
  xdotool key alt+p
  e2e_wait_mode 20 "${mode%x*}" "$name's Proceed"
  e2e_wait_frames 20 "$name-running" "$name's run" >/dev/null
}

# Brings copy $1's (pid $2) full-screen window back, which must give the
# screen its mode $3 again, then ends its run by a click on it.
click_copy() {
  local name="$1" pid="$2" mode="$3" win
  # The copy that lost the screen has its window minimised: not visible.
  win="$(xdotool search --all --pid "$pid" --name "^${caption}\$" 2>/dev/null | head -n 1)"
  [[ -n "$win" ]] || e2e_fail "$name has no full-screen window"
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowmap "$win"
  e2e_wait_mode 10 "$mode" "$name's window brought back"
  sleep 1
  e2e_window_geometry "$win"
  e2e_click $((WIN_X + 10)) $((WIN_Y + 10))
  run_ended() { [[ -z "$(xdotool search --all --pid "$1" --name "^${caption}\$" 2>/dev/null)" ]]; }
  e2e_poll 10 run_ended "$pid" || e2e_fail "$name's run did not end on a click"
  e2e_log "$name's run ended ($(e2e_current_mode))"
}

for order in AB BA; do
  e2e_log "--- $order"
  start_copy "A-$order" 640x480x32
  pid_a=$E2E_PID dialog_a=$DIALOG
  e2e_screenshot "$order-A-running" >/dev/null
  start_copy "B-$order" 800x600x32
  pid_b=$E2E_PID dialog_b=$DIALOG
  e2e_screenshot "$order-B-running" >/dev/null
  if [[ "$order" == AB ]]; then
    first=A first_pid=$pid_a first_mode=640x480 second=B second_pid=$pid_b second_mode=800x600
  else
    first=B first_pid=$pid_b first_mode=800x600 second=A second_pid=$pid_a second_mode=640x480
  fi
  click_copy "$first" "$first_pid" "$first_mode"
  # The other copy is paused, its window minimised: the desktop's mode.
  e2e_wait_mode 5 "$desktop" "$first's run ended, $second paused ($order)"
  sleep 1
  e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode a second after $first's run ended ($order)"
  e2e_screenshot "$order-$first-ended" >/dev/null
  click_copy "$second" "$second_pid" "$second_mode"
  e2e_wait_mode 5 "$desktop" "both runs ended, $order"
  e2e_close_window "$dialog_a"
  e2e_close_window "$dialog_b"
  e2e_wait_exit "$pid_a" 10
  e2e_expect_status "$E2E_STATUS" 0 "copy A ($order)"
  e2e_wait_exit "$pid_b" 10
  e2e_expect_status "$E2E_STATUS" 0 "copy B ($order)"
  sleep 0.5
  e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after both copies ended ($order)"
  e2e_expect_eq "$("$(e2e_bin fw-desktop-record)" count)" "holders 0" \
    "holder selections left after both copies ended ($order)"
done
e2e_log "PASS"
