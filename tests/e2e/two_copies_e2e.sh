#!/usr/bin/env bash
# Two copies of the program at once: A takes the screen in 640x480, then B,
# started while A holds it, takes 800x600x32 and says on stderr that the
# screen was already switched. The runs end by a click on each copy's
# window, in either order, and the dialogs are closed: the desktop's mode
# is back at the end either way, and after the first copy ends the screen
# is not in a mode that neither copy asked for.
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

# Ends copy $1's run (pid $2) by a click on its own full-screen window.
click_copy() {
  local name="$1" pid="$2" win
  # The copy that lost the screen has its window minimised: not visible.
  win="$(xdotool search --all --pid "$pid" --name "^${caption}\$" 2>/dev/null | head -n 1)"
  [[ -n "$win" ]] || e2e_fail "$name has no full-screen window"
  xdotool windowactivate --sync "$win" 2>/dev/null || xdotool windowmap "$win"
  sleep 1.5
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
  start_copy "B-$order" 800x600x32
  pid_b=$E2E_PID dialog_b=$DIALOG
  grep -q "already switched by another copy" "$E2E_ARTIFACTS/B-$order.log" ||
    e2e_fail "B did not say the screen was switched by another copy"
  if [[ "$order" == AB ]]; then
    click_copy A "$pid_a"
    click_copy B "$pid_b"
  else
    click_copy B "$pid_b"
    now="$(e2e_current_mode)"
    [[ "$now" == "$desktop" || "$now" == 640x480 ]] ||
      e2e_fail "after B ended the screen is in $now, neither A's mode nor the desktop's"
    click_copy A "$pid_a"
  fi
  e2e_wait_mode 10 "$desktop" "both runs ended, $order"
  e2e_close_window "$dialog_a"
  e2e_close_window "$dialog_b"
  e2e_wait_exit "$pid_a" 10
  e2e_expect_status "$E2E_STATUS" 0 "copy A ($order)"
  e2e_wait_exit "$pid_b" 10
  e2e_expect_status "$E2E_STATUS" 0 "copy B ($order)"
  sleep 0.5
  e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after both copies ended ($order)"
  e2e_expect_eq "$(xprop -root _FENWOLD_DESKTOP_MODE 2>&1 | grep -c 'not found')" 1 \
    "the shared record is gone ($order)"
done
e2e_log "PASS"
