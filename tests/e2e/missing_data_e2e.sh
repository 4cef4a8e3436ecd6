#!/usr/bin/env bash
# Which step a missing data file stops a run at, in the real program: for
# each of the five data files, a copy of the program without that file
# shows its dialog as always; Proceed starts the run (the guardian is
# started for the mode switch) and the run then stops at the data-folder
# lookup, before any data file is opened: the error report names the file
# missing beside the program and the installed data folder, the desktop
# mode is back while it is shown, and the program ends with status 1 once it
# is dismissed. (strace records the program's execve and open calls.)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
command -v strace >/dev/null || e2e_fail "strace is not installed (scripts/packages-test.txt)"
work="$(mktemp -d)"
trap 'status=$?; rm -rf "$work"; (exit $status); e2e_end' EXIT

for file in Models/rm_Torus_Lo.x Models/rm_Torus_Hi.x Models/rm_Logo_Lo.x Models/rm_Logo_Hi.x logo.bmp; do
  name="$(basename "$file")"
  copy="$work/${name%.*}/bin"
  mkdir -p "$copy"
  cp -r "$FW_BUILD/bin/Models" "$FW_BUILD/bin/logo.bmp" "$(e2e_bin fenwold-logo)" \
    "$(e2e_bin fenwold-guardian)" "$copy/"
  rm "$copy/$file"
  trace="$E2E_ARTIFACTS/$name.strace"
  log="$E2E_ARTIFACTS/without-$name.log"
  strace -f -qq -e trace=execve,open,openat -o "$trace" "$copy/fenwold-logo" >"$log" 2>&1 &
  program=$!
  E2E_PIDS+=("$program")
  dialog="$(e2e_wait_dialog "$title" 120)"
  # The program is strace's child; its windows carry its own pid.
  traced="$(pgrep -P "$program" | head -n 1)"
  E2E_PIDS+=("$traced")
  e2e_proceed "$dialog"
  e2e_wait_report "$traced" "$title" "without-$name.log"
  e2e_screenshot "without-$name-report" >/dev/null
  e2e_expect_eq "$(e2e_current_mode)" "$desktop" "without $file: the display mode while the report is shown"
  xdotool key Return
  e2e_wait_exit "$program" 30
  e2e_expect_status "$E2E_STATUS" 1 "fenwold-logo without $file"

  # The report: this file missing beside the program, no installed folder.
  grep -qF "$copy (missing $file)" "$log" ||
    e2e_fail "without $file: the report does not say $file is missing beside the program (see $log)"
  grep -qF "$work/${name%.*}/share/fenwold-logo (no such folder)" "$log" ||
    e2e_fail "without $file: the report does not name the installed data folder (see $log)"
  # The step: after the guardian was started for the mode switch, before
  # any data file was opened.
  grep -q "execve(\"$copy/fenwold-guardian\"" "$trace" ||
    e2e_fail "without $file: no guardian was started, so the run stopped before the mode switch ($trace)"
  opened="$(grep -E "open(at)?\(.*\"$copy/(Models/|logo\.bmp)" "$trace" | grep -v ENOENT || true)"
  [[ -z "$opened" ]] || e2e_fail "without $file: data files were opened before the run stopped: $opened"
  e2e_log "without $file: the run stopped at the data-folder lookup, after the guardian started"
done
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode at the end"
