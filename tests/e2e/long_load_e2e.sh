#!/usr/bin/env bash
# A run whose models take seconds to load (a ring model that is one
# triangle after 120 MB of numbers the reader reads and skips, loaded four
# times after the mode switch, within the scene's memory budget) can be
# ended while they load:
# a click gives the desktop its mode back within a second and leaves the
# dialog there; Escape does the same; closing the dialog ends the program
# with status 0 and SIGTERM with 143, each within a second, desktop mode
# back.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
e2e_log "desktop mode $desktop"

copy="$(mktemp -d)"
trap 'rm -rf "$copy"; e2e_cleanup' EXIT
e2e_copy_program "$copy"
e2e_slow_rings "$copy"

now_ms() { date +%s%3N; }

# Starts the copy and presses Proceed; returns once the mode has switched
# (the models load after that). Sets PROGRAM and DIALOG.
start_run() {
  env --default-signal "$copy/fenwold-logo" >"$E2E_ARTIFACTS/$1.log" 2>&1 &
  PROGRAM=$!
  E2E_PIDS+=("$PROGRAM")
  # A generous bound: the copy starts on a loaded machine.
  DIALOG="$(e2e_wait_dialog "$title" 120 "$PROGRAM")"
  e2e_proceed "$DIALOG"
  e2e_wait_mode_not 20 "$desktop" "$1: Proceed"
}

# Fails unless the desktop mode is back within $2 ms of $3 (ms); $1 says which.
expect_back_within() {
  local what="$1" limit="$2" since="$3" i
  for ((i = 0; i < 100; i++)); do
    if [[ "$(e2e_current_mode)" == "$desktop" ]]; then
      local took=$(($(now_ms) - since))
      e2e_log "$what: desktop mode back after ${took} ms"
      ((took <= limit)) || e2e_fail "$what: the desktop mode came back after ${took} ms, not within ${limit} ms"
      return 0
    fi
    sleep 0.05
  done
  e2e_fail "$what: the display is still in $(e2e_current_mode)"
}

# --- a click while the rings load: the run ends, the dialog stays
start_run click
sleep 1  # well inside the loading, which takes several seconds
size="$(e2e_current_mode)"
t0=$(now_ms)
e2e_click 10 10
expect_back_within "click during the load" 1000 "$t0"
sleep 0.5
kill -0 "$PROGRAM" 2>/dev/null || e2e_fail "the program ended with the run (see click.log)"
e2e_expect_dialog_back "$title" "$PROGRAM" "the dialog is gone after the run"

# --- Escape, in a second run of the same program
e2e_proceed "$DIALOG"
e2e_wait_mode_not 20 "$desktop" "the second Proceed"
sleep 1
t0=$(now_ms)
xdotool key Escape
expect_back_within "Escape during the load" 1000 "$t0"
sleep 0.5
kill -0 "$PROGRAM" 2>/dev/null || e2e_fail "the program ended with the second run"

# --- the dialog closed while the rings load: status 0
e2e_proceed "$DIALOG"
e2e_wait_mode_not 20 "$desktop" "the third Proceed"
sleep 1
t0=$(now_ms)
e2e_close_window "$DIALOG"
expect_back_within "dialog closed during the load" 1000 "$t0"
e2e_wait_exit "$PROGRAM" 5
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo closed during the load"

# --- SIGTERM while the rings load: status 143
start_run sigterm
sleep 1
t0=$(now_ms)
kill -TERM "$PROGRAM"
expect_back_within "SIGTERM during the load" 1000 "$t0"
e2e_wait_exit "$PROGRAM" 5
e2e_expect_status "$E2E_STATUS" 143 "fenwold-logo sent SIGTERM during the load"
e2e_log "PASS (screen was $size while loading)"
