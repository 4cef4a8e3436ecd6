#!/usr/bin/env bash
# A lost and regained screen, without a window manager and with openbox:
# while another window (or another client's mode) has the screen, exclusive mode is reported lost and
# the desktop's mode is back; when our window returns the chosen mode is
# applied again, the surfaces are restored and frames show again; a click
# then ends the run with the desktop mode back.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Retained Mode Lighting example"
probe_log="$E2E_ARTIFACTS/fw-display-probe.log"
desktop="$(e2e_current_mode)"
e2e_log "desktop mode $desktop"

# Waits until the probe has printed line $1 at least $2 times.
wait_count() { e2e_wait_line "$probe_log" "^$1" 30 "" "$2"; }

# A window of another program to take the focus; sets OTHER (its window id).
start_other() {
  xmessage -geometry 200x80+50+50 "another program" >/dev/null 2>&1 &
  E2E_PIDS+=("$!")
  OTHER_PID=$!
  OTHER="$(e2e_wait_window xmessage 30)"
}

start_probe() {
  rm -f "$probe_log"  # the new probe's log is written in the background
  e2e_start fw-display-probe --mode 800x600x32 --buffers 2 --end restore
  wait_count ready 1
  WIN="$(e2e_wait_window "$title" 30)"
  e2e_wait_mode 10 800x600 "running"
}

end_by_click() {
  e2e_click 400 300
  e2e_wait_exit "$E2E_PID" 20
  e2e_expect_status "$E2E_STATUS" 0 "probe"
  grep -q '^clicked' "$probe_log" || e2e_fail "the click did not reach the window"
  grep -q '^restored' "$probe_log" || e2e_fail "the probe did not restore"
  e2e_wait_mode 10 "$desktop" "after the click"
}

# --- without a window manager: where one runs on this display, on a second
# private server of our own that has none.
main_display="$DISPLAY"
own_server=0
if e2e_have_wm; then
  export XSERVER_STATE_DIR="$E2E_ARTIFACTS/xserver-no-wm"
  DISPLAY="$(bash "$FW_ROOT/scripts/xserver.sh" start)" || e2e_fail "cannot start a second X server"
  export DISPLAY
  own_server=1
  trap 'e2e_cleanup; bash "$FW_ROOT/scripts/xserver.sh" stop >/dev/null 2>&1 || true' EXIT
  e2e_have_wm && e2e_fail "the second server has a window manager"
  desktop="$(e2e_current_mode)"
  e2e_log "no window manager: on $DISPLAY (desktop mode $desktop)"
fi
{
  start_probe
  # Hidden (unmapped) by someone else: lost, desktop mode back.
  xdotool windowunmap --sync "$WIN"
  wait_count lost 1
  e2e_wait_mode 5 "$desktop" "no WM, window hidden"
  # Shown again: no "restored" event comes without a window manager.
  xdotool windowmap --sync "$WIN"
  wait_count regained 1
  e2e_wait_mode 5 800x600 "no WM, window shown again"
  # Another window takes the focus, then ours gets it back.
  start_other
  xdotool windowfocus --sync "$WIN"  # ours has it first
  sleep 0.3
  xdotool windowfocus --sync "$OTHER"
  wait_count lost 2
  xdotool windowfocus --sync "$WIN"
  wait_count regained 2
  e2e_wait_mode 5 800x600 "no WM, focus back"
  # Another client sets a mode of its own: lost, and its mode left alone
  # until our window is focused anew.
  output="$(xrandr --current | awk '/ connected/ { print $1; exit }')"
  other_mode="$(e2e_modes | awk '$1 != 800 { print $1 "x" $2; exit }')"
  xrandr --output "$output" --mode "$other_mode"
  wait_count lost 3
  sleep 0.6
  e2e_expect_eq "$(e2e_current_mode)" "$other_mode" "the other client's mode, left alone"
  xdotool windowfocus --sync "$OTHER"
  sleep 0.3
  xdotool windowfocus --sync "$WIN"
  wait_count regained 3
  e2e_wait_mode 5 800x600 "no WM, focused again after the mode was taken"
  kill "$OTHER_PID" 2>/dev/null || true
  e2e_wait_frames 20 no-wm-regained "no WM, after regaining the screen" >/dev/null
  end_by_click
  e2e_log "without a window manager: hidden, focus and mode taken, each regained, then ended"
}
if ((own_server)); then
  bash "$FW_ROOT/scripts/xserver.sh" stop >/dev/null 2>&1 || true
  trap e2e_cleanup EXIT
  DISPLAY="$main_display"
  desktop="$(e2e_current_mode)"
fi

# --- with a window manager: the display's own, or openbox started here.
e2e_ensure_wm

# Another program is activated; SDL minimises our window and gives the
# desktop its mode; activating ours brings it back.
start_probe
start_other
xdotool windowactivate --sync "$OTHER" 2>/dev/null || xdotool windowactivate "$OTHER"
wait_count lost 1
e2e_wait_mode 5 "$desktop" "openbox, another program active"
xdotool windowactivate --sync "$WIN" 2>/dev/null || xdotool windowactivate "$WIN"
wait_count regained 1
e2e_wait_mode 5 800x600 "openbox, our window active again"
kill "$OTHER_PID" 2>/dev/null || true
e2e_wait_frames 20 openbox-regained "openbox, after regaining the screen" >/dev/null
end_by_click
if [[ -n "$E2E_WM_PID" ]]; then
  kill -TERM "$E2E_WM_PID" 2>/dev/null || true
  wait "$E2E_WM_PID" 2>/dev/null || true
fi
e2e_log "PASS"
