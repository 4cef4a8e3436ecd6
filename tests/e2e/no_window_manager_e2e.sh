#!/usr/bin/env bash
# The dialog on an X server without a window manager, used from the
# keyboard alone: it has the keyboard focus when it appears, Enter presses
# Proceed and a full run follows, the keyboard comes back to the dialog
# after the click that ends the run, and Escape closes the dialog and ends
# the program with status 0. Then two copies at once, each order of ending
# (below).
#
# Starts an X server of its own (scripts/xserver.sh without --wm, on the
# next free display) and stops it at the end.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
state="$E2E_ARTIFACTS/xserver"
stop_server() { XSERVER_STATE_DIR="$state" bash "$FW_ROOT/scripts/xserver.sh" stop 2>/dev/null || true; }
trap 'e2e_cleanup; xdotool keyup Escape keyup Return 2>/dev/null || true; stop_server' EXIT
trap 'exit 143' TERM INT
DISPLAY="$(XSERVER_STATE_DIR="$state" bash "$FW_ROOT/scripts/xserver.sh" start </dev/null)" ||
  e2e_fail "no X server of its own could be started"
export DISPLAY
e2e_log "own X server on $DISPLAY"
if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  e2e_fail "a window manager runs on $DISPLAY"
fi
desktop="$(e2e_current_mode)"

# The window that has the keyboard focus, as a decimal id.
focused() { xdotool getwindowfocus 2>/dev/null || true; }
# Waits up to $1 seconds for the focus to be on window $2.
has_focus() { [[ "$(focused)" == "$1" ]]; }
wait_focus() {
  e2e_poll "$1" has_focus "$2" || e2e_fail "the keyboard focus is on $(focused), not on the dialog $2"
}

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
wait_focus 10 "$dialog"
e2e_screenshot dialog >/dev/null

# Keys as typed (XTEST): they go to the window with the focus.
xdotool key Return
e2e_wait_mode_not 20 "$desktop" "Enter"
mode="$(e2e_current_mode)"
mode="${mode%_*}"
e2e_wait_frames 20 run "the run started with Enter" >/dev/null
e2e_click 20 $((${mode#*x} - 20))
e2e_wait_mode 20 "$desktop" "display mode after the click"
wait_focus 10 "$dialog"
e2e_log "run in $mode ended; the dialog has the keyboard again"

xdotool key Escape
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo closed with Escape"

# --- two copies without a window manager. A takes 640x480; B's dialog,
# started while A runs, takes the keyboard focus, so A pauses and the
# desktop's mode is back; B takes 800x600x32. Each order of ending: B by a
# click while A is paused, then A by a click on its window; or A by SIGTERM
# while B runs, then B by a click. Whenever no copy's run shows, the
# screen is in the desktop's own mode, not A's (which B's SDL took for the
# desktop's, having started in it).
caption="Retained Mode Lighting example"
# Starts a copy and proceeds in mode $2 from its dialog by the keyboard;
# with $3, the display must be in mode $3 once the dialog has the focus.
# Sets E2E_PID.
start_copy() {
  local name="$1" mode="$2" dialog
  env --default-signal "$(e2e_bin fenwold-logo)" >"$E2E_ARTIFACTS/$name.log" 2>&1 &
  E2E_PID=$!
  E2E_PIDS+=("$E2E_PID")
  dialog="$(e2e_wait_window "$title" 30 "$E2E_PID")"
  wait_focus 10 "$dialog"
  [[ -z "${3:-}" ]] || e2e_wait_mode 5 "$3" "$name's dialog has the focus"
  sleep 0.5
  e2e_window_geometry "$dialog"
  e2e_click $((WIN_X + 124)) $((WIN_Y + 110))  # the display-mode list
  sleep 0.5
  xdotool key Escape
  sleep 0.2
  xdotool type --delay 80 "$mode"
  sleep 0.3
  xdotool key alt+p
  e2e_wait_mode 10 "${mode%x*}" "$name's Proceed"
  sleep 1
}
# Ends the run shown on top by a click; waits until copy $1's (pid $2)
# full-screen window is gone.
click_run() {
  local i
  e2e_click 20 20
  for ((i = 0; i < 50; i++)); do
    [[ -n "$(xdotool search --all --pid "$2" --name "^${caption}\$" 2>/dev/null)" ]] ||
      { e2e_log "$1's run ended ($(e2e_current_mode))"; return 0; }
    sleep 0.1
  done
  e2e_fail "$1's run did not end on a click"
}
for order in BA AB; do
  e2e_log "--- two copies, $order"
  start_copy "A-$order" 640x480x32
  pid_a=$E2E_PID
  start_copy "B-$order" 800x600x32 "$desktop"
  pid_b=$E2E_PID
  if [[ "$order" == BA ]]; then
    click_run B "$pid_b"
    e2e_wait_mode 5 "$desktop" "B's run ended, A paused ($order)"
    sleep 1
    e2e_expect_eq "$(e2e_current_mode)" "$desktop" "a second after B's run ended, A paused ($order)"
    e2e_screenshot "$order-B-ended" >/dev/null
    click_run A "$pid_a"
    e2e_wait_mode 5 "$desktop" "A's run ended too ($order)"
    e2e_kill "$pid_a"
  else
    e2e_kill "$pid_a"
    e2e_expect_eq "$(e2e_current_mode)" 800x600 "B's run still shows after A's end ($order)"
    click_run B "$pid_b"
    e2e_wait_mode 5 "$desktop" "B's run ended after A's ($order)"
    sleep 1
    e2e_expect_eq "$(e2e_current_mode)" "$desktop" "a second after B's run ended ($order)"
  fi
  e2e_kill "$pid_b"
  e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after both copies ended ($order)"
  e2e_expect_eq "$("$(e2e_bin fw-desktop-record)" count)" "holders 0" \
    "holder selections left after both copies ended ($order)"
done
e2e_log "PASS"
