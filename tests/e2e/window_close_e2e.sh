#!/usr/bin/env bash
# The window manager's close on the full-screen window (WM_DELETE_WINDOW,
# as its close button or wmctrl -c sends it, and Alt+F4, openbox's key for
# it) ends the run as a click does: the window goes, the desktop's mode
# comes back within a second, and the dialog stays with the program
# running. Each both mid-run (models loaded, frames drawn) and mid-load (a
# ring model that takes seconds to load).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
caption="Retained Mode Lighting example"
desktop="$(e2e_current_mode)"
e2e_log "desktop mode $desktop"

# A copy of the program whose ring models take seconds to load.
slow="$(mktemp -d)"
finish() {
  local status=$?
  rm -rf "$slow"
  (exit "$status")
  e2e_end
}
trap finish EXIT
e2e_copy_program "$slow"
e2e_slow_rings "$slow"

now_ms() { date +%s%3N; }

# The full-screen window of process $1, waiting up to 10 s.
run_window() {
  local i win
  for ((i = 0; i < 100; i++)); do
    win="$(xdotool search --all --onlyvisible --pid "$1" --name "^${caption}\$" 2>/dev/null |
      head -n 1)" || true
    [[ -n "$win" ]] && { echo "$win"; return 0; }
    sleep 0.1
  done
  e2e_fail "no full-screen window of pid $1"
}

# One run of program $1 (pid $2, dialog $3): Proceed, wait $4 s, close the
# full-screen window by $5 (close|alt+f4); the run must end within 1 s.
close_run() {
  local pid="$2" dialog="$3" wait="$4" how="$5" name="$1, $5" win t0 i took
  e2e_proceed "$dialog"
  e2e_wait_mode_not 10 "$desktop" "$name: Proceed"
  win="$(run_window "$pid")"
  sleep "$wait"
  t0=$(now_ms)
  case "$how" in
    close) e2e_close_window "$win" ;;
    alt+f4)
      xdotool windowactivate --sync "$win" 2>/dev/null || true
      xdotool key alt+F4
      ;;
  esac
  for ((i = 0; i < 100; i++)); do
    [[ "$(e2e_current_mode)" == "$desktop" ]] && break
    sleep 0.05
  done
  took=$(($(now_ms) - t0))
  [[ "$(e2e_current_mode)" == "$desktop" ]] ||
    e2e_fail "$name: the run did not end (the display is in $(e2e_current_mode))"
  ((took <= 1000)) || e2e_fail "$name: the desktop's mode came back after $took ms"
  # Ended, not paused: a paused run's window is minimised (and the
  # desktop's mode back too), an ended run's is destroyed.
  for ((i = 0; i < 20; i++)); do
    [[ -z "$(xdotool search --all --pid "$pid" --name "^${caption}\$" 2>/dev/null)" ]] && break
    sleep 0.1
  done
  [[ -z "$(xdotool search --all --pid "$pid" --name "^${caption}\$" 2>/dev/null)" ]] ||
    e2e_fail "$name: the full-screen window is still there (the run paused, not ended)"
  kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program ended with the run"
  e2e_expect_dialog_back "$title" "$pid" "$name: the dialog is gone after the run"
  e2e_log "$name: the run ended, desktop mode back after $took ms"
}

for where in mid-run mid-load; do
  if [[ "$where" == mid-run ]]; then exe="$(e2e_bin fenwold-logo)" wait=2; else exe="$slow/fenwold-logo" wait=1; fi
  env --default-signal "$exe" >"$E2E_ARTIFACTS/$where.log" 2>&1 &
  program=$!
  E2E_PIDS+=("$program")
  dialog="$(e2e_wait_window "$title" 30 "$program")"
  sleep 0.5
  close_run "$where" "$program" "$dialog" "$wait" close
  close_run "$where" "$program" "$dialog" "$wait" alt+f4
  e2e_close_window "$dialog"
  e2e_wait_exit "$program" 10
  e2e_expect_status "$E2E_STATUS" 0 "the program ($where), its dialog closed"
done
e2e_log "PASS"
