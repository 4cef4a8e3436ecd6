#!/usr/bin/env bash
# The dialog on an X server without a window manager, used from the
# keyboard alone: it has the keyboard focus when it appears, Enter presses
# Proceed and a full run follows, the keyboard comes back to the dialog
# after the click that ends the run, and Escape closes the dialog and ends
# the program with status 0.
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
