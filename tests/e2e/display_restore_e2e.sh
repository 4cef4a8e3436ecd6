#!/usr/bin/env bash
# The desktop's display mode comes back however a run in a switched mode
# ends: RestoreDisplayMode, exit() and quick_exit() without destructors, a
# return from main, SIGINT, SIGTERM, SIGHUP, a real SIGSEGV, abort(), and
# SIGKILL (from outside and from itself), which only the guardian survives.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

probe_log="$E2E_ARTIFACTS/fw-display-probe.log"
desktop="$(e2e_current_mode)"
mode=800x600x16
e2e_log "desktop mode $desktop"
[[ -x "$FW_BUILD/bin/fenwold-guardian" ]] || e2e_fail "fenwold-guardian is not built beside the probe"

# The desktop mode must be back within $2 seconds of the end ($1 says which).
expect_desktop() {
  e2e_wait_mode "$2" "$desktop" "$1"
  e2e_log "$1: desktop mode back"
}

# name | how the probe ends (--end) | signal sent from outside | expected status
cases=(
  "RestoreDisplayMode|restore||0"
  "exit() without destructors|exit||0"
  "quick_exit()|quick-exit||0"
  "return from main|return||0"
  "SIGINT|none|INT|130"
  "SIGTERM|none|TERM|143"
  "SIGHUP|none|HUP|129"
  "SIGSEGV (null write)|segv||139"
  "SIGABRT (abort)|abort||134"
  "SIGKILL from outside|none|KILL|137"
  "SIGKILL from itself|kill||137"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name end signal status <<<"$c"
  rm -f "$probe_log"  # the new probe's log is written in the background
  if [[ -n "$signal" ]]; then
    # Until killed; started with default signal dispositions, as from a
    # terminal (a background job of this script would ignore SIGINT).
    env --default-signal "$(e2e_bin fw-display-probe)" --mode "$mode" --end return \
      >"$probe_log" 2>&1 &
    E2E_PID=$!
    E2E_PIDS+=("$E2E_PID")
  else
    e2e_start fw-display-probe --mode "$mode" --seconds 1 --end "$end"
  fi
  e2e_wait_line "$probe_log" '^ready ' 30 "$E2E_PID"
  e2e_expect_eq "$(e2e_current_mode)" "800x600" "mode while running ($name)"
  [[ -n "$signal" ]] && kill "-$signal" "$E2E_PID"
  e2e_wait_exit "$E2E_PID" 20
  e2e_expect_status "$E2E_STATUS" "$status" "probe ($name)"
  expect_desktop "$name" 5
done
e2e_log "PASS"
