#!/usr/bin/env bash
# Each way of pressing Proceed starts exactly one run: Alt+P, Enter, Space on
# the focused button and a click on it. Alt+P and Enter are held down while
# the run starts and ends and for a while after: their repeats, which reach
# the dialog again once the run has given the desktop back, start no second
# run. Every run is ended by a click sent straight to the full-screen window
# (fw-x-input click), which leaves the held keys held: a click through the
# pointer with Alt held would be the window manager's, and xdotool lets go
# of Alt before a click of its own.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
caption="Retained Mode Lighting example"
desktop="$(e2e_current_mode)"
x_input="$(e2e_bin fw-x-input)"

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_dialog "$title" 60 "$program")"

# Waits for the run started by $1 to take the screen; sets screen_window.
run_started() {
  e2e_wait_mode_not 20 "$desktop" "$1"
  screen_window="$(e2e_wait_window "$caption" 30 "$program")"
  local n
  n="$(e2e_visible_windows "$program" "$caption")"
  ((n == 1)) || e2e_fail "$1: $n full-screen windows"
}

# Ends the run started by $1 with a click on its window.
end_run() {
  "$x_input" click "$screen_window" || e2e_fail "$1: the click could not be sent"
  e2e_wait_mode 20 "$desktop" "$1: the click did not end the run"
}

# Fails when a run starts within $2 tenths of a second.
no_run_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    [[ "$(e2e_current_mode)" == "$desktop" ]] || e2e_fail "$1: a second run started"
    sleep 0.1
  done
  (($(e2e_visible_windows "$program" "$caption") == 0)) ||
    e2e_fail "$1: a full-screen window is up again"
}

# Gives the dialog the keyboard, with the focus on control $1 (a
# drop-down's list is opened and closed again).
focus_control() {
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  e2e_click_control "$dialog" "$1"
  sleep 0.5
  xdotool key Escape
  sleep 0.3
}

# --- Alt+P held through the run: the keyboard repeats P into the
# full-screen window and, once the run is over, into the dialog.
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 0.3
xdotool keydown alt keydown p
run_started "Alt+P"
sleep 1.2
end_run "Alt+P"
no_run_for "Alt+P held after the run" 20
xdotool keyup p keyup alt
no_run_for "Alt+P released" 10
e2e_log "Alt+P held: one run"

# --- Enter held, the renderer list focused (Proceed is the default button).
focus_control cmbRenderer
xdotool keydown Return
run_started "Enter"
sleep 1.2
end_run "Enter"
no_run_for "Enter held after the run" 20
xdotool keyup Return
no_run_for "Enter released" 10
e2e_log "Enter held: one run"

# --- Space on the focused button (Tab from the display-mode list): the
# button is pressed when the key is released.
focus_control cmbDisplay
xdotool key Tab
sleep 0.3
xdotool key space
run_started "Space"
sleep 0.5
end_run "Space"
no_run_for "Space" 15
e2e_log "Space on the focused button: one run"

# --- a click on the button.
e2e_click_control "$dialog" cmdProceed
run_started "a click on Proceed"
sleep 0.5
end_run "a click on Proceed"
no_run_for "a click on Proceed" 15
e2e_log "a click on Proceed: one run"

e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode after the program ended"
