#!/usr/bin/env bash
# A run whose screen another program takes waits without spinning (under 5%
# of a core while lost), and Proceed pressed in the dialog meanwhile brings
# the run back: the chosen mode again and frames on the screen. A click then
# ends the run with the desktop's mode back.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"

e2e_ensure_wm

# CPU time of process $1 in clock ticks (user + system, all threads).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
e2e_proceed "$dialog"
e2e_wait_mode_not 20 "$desktop" "Proceed"
chosen="$(e2e_current_mode)"
e2e_log "running in $chosen"
e2e_wait_frames 20 running "the run" >/dev/null

# Another program is activated: the run loses the screen and waits.
xmessage -geometry 200x80+20+20 "another program" >/dev/null 2>&1 &
E2E_PIDS+=("$!")
other="$(e2e_wait_window xmessage 30)"
xdotool windowactivate --sync "$other" 2>/dev/null || xdotool windowactivate "$other"
e2e_wait_mode 10 "$desktop" "another program active"
sleep 0.5
seconds=3
before="$(cpu_ticks "$program")"
sleep "$seconds"
after="$(cpu_ticks "$program")"
hz="$(getconf CLK_TCK)"
permille=$(((after - before) * 1000 / (hz * seconds)))
e2e_log "CPU while lost: $((permille / 10)).$((permille % 10))% of a core"
((permille < 50)) || e2e_fail "the lost run uses $((permille / 10)).$((permille % 10))% of a core"
e2e_screenshot lost >/dev/null

# Proceed in the dialog brings the run back.
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
e2e_click_control "$dialog" cmdProceed
e2e_wait_mode 20 "$chosen" "Proceed during the paused run"
e2e_wait_frames 20 resumed "the run back after Proceed" >/dev/null
e2e_log "the run is back in $chosen with frames on the screen"

e2e_click 200 200
e2e_wait_mode 20 "$desktop" "after the click"
e2e_expect_dialog_back "$title" "$program" "the dialog is gone after the run"
e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
