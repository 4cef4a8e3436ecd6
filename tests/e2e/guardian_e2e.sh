#!/usr/bin/env bash
# The guardian's absence is said once on stderr: a copy of the display probe
# without fenwold-guardian beside it says so (once over two mode changes)
# and still gives the desktop its mode back on its own paths. A guardian
# killed during a run is replaced at once (said on stderr), and the new one
# restores the desktop's mode, not the switched one, when the program is
# then killed with SIGKILL.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

desktop="$(e2e_current_mode)"
e2e_log "desktop mode $desktop"
copy="$(mktemp -d)"
trap 'rm -rf "$copy"; e2e_cleanup' EXIT


# --- no guardian: said once, the program's own restore still works
cp "$(e2e_bin fw-display-probe)" "$copy/"
log="$E2E_ARTIFACTS/no-guardian.log"
"$copy/fw-display-probe" --mode 800x600x32 --seconds 1 --end restore >"$log" 2>&1 &
E2E_PIDS+=($!)
e2e_wait_exit $! 20
e2e_expect_status "$E2E_STATUS" 0 "probe without a guardian"
grep -q "^restored" "$log" || e2e_fail "the probe without a guardian did not restore (see $log)"
e2e_expect_eq "$(grep -c 'no guardian' "$log")" 1 "times the missing guardian is said"
grep "no guardian" "$log" | grep -q "fenwold-guardian" || e2e_fail "the message does not name the guardian"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after the run without a guardian"

# --- the guardian killed during a run is replaced at once
log="$E2E_ARTIFACTS/replaced.log"
env --default-signal "$(e2e_bin fw-display-probe)" --mode 800x600x32 --end return >"$log" 2>&1 &
probe=$!
E2E_PIDS+=("$probe")
e2e_wait_line "$log" '^ready ' 30 "$probe"
e2e_expect_eq "$(e2e_current_mode)" 800x600 "mode while running"
old="$(pgrep -P "$probe" -x fenwold-guardia)" || e2e_fail "no guardian runs beside the probe"
kill -KILL "$old"
e2e_wait_line "$log" "the guardian (pid $old) ended; starting a new one" 30
new_guardian() {
  new="$(pgrep -P "$probe" -x fenwold-guardia || true)"
  [[ -n "$new" && "$new" != "$old" ]]
}
e2e_poll 10 new_guardian || e2e_fail "no new guardian after the old one was killed"
e2e_log "guardian $old killed, $new took its place"
sleep 0.5
kill -KILL "$probe"
e2e_wait_exit "$probe" 10
e2e_wait_mode 10 "$desktop" "display mode after SIGKILL with the new guardian"
e2e_log "PASS"
