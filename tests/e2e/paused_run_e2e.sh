#!/usr/bin/env bash
# A run whose screen another program takes waits without spinning (under 5%
# of a core while lost), and Proceed pressed in the dialog meanwhile brings
# the run back: the chosen mode again and frames on the screen. A click then
# ends the run with the desktop's mode back.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"

have_wm() {
  local id
  id="$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ { print $NF }')"
  [[ -n "$id" ]] && xprop -id "$id" >/dev/null 2>&1
}
if ! have_wm; then
  openbox --sm-disable >"$E2E_ARTIFACTS/openbox.log" 2>&1 &
  E2E_PIDS+=("$!")
  for ((i = 0; i < 100; i++)); do have_wm && break; sleep 0.1; done
  have_wm || e2e_fail "openbox did not start"
fi

# CPU time of process $1 in clock ticks (user + system, all threads).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
grey_text() {
  convert "$1" -crop 80x20+0+0 +repage -fuzz 3% -fill black +opaque '#808080' \
    -fill white -opaque '#808080' -format '%[fx:int(mean*w*h+0.5)]' info:
}

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_window "$title" 30 "$program")"
sleep 0.5
e2e_proceed "$dialog"
e2e_wait_mode_not 20 "$desktop" "Proceed"
chosen="$(e2e_current_mode)"
e2e_log "running in $chosen"
sleep 1

# Another program is activated: the run loses the screen and waits.
xmessage -geometry 200x80+20+20 "another program" >/dev/null 2>&1 &
E2E_PIDS+=("$!")
other="$(e2e_wait_window xmessage 10)"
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
e2e_window_geometry "$dialog"
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
e2e_click $((WIN_X + 156 + 44)) $((WIN_Y + 212 + 12))
e2e_wait_mode 10 "$chosen" "Proceed during the paused run"
sleep 1.5
shot="$(e2e_screenshot resumed)"
grey="$(grey_text "$shot")"
((grey >= 30)) || e2e_fail "no frame-rate text after the run came back ($shot)"
e2e_log "the run is back in $chosen with frames on the screen"

e2e_click 200 200
e2e_wait_mode 20 "$desktop" "after the click"
e2e_window_exists "$title" "$program" || e2e_fail "the dialog is gone after the run"
e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
