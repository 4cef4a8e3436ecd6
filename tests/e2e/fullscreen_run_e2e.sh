#!/usr/bin/env bash
# A whole full-screen run of the real program on the private X server:
# Alt+P takes the screen in the selected mode, the picture shows four rings,
# the logo and the grey "FPS: " line; a click gives the desktop its mode back
# with the dialog still there; a second run (another mode, low detail)
# works; closing the dialog during a third run gives the desktop back and
# ends the program with status 0. Then, from a
# copy of the program without logo.bmp, Proceed ends in the error report
# (naming both folders looked in) with the desktop mode already back, and
# status 1 once it is dismissed.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
e2e_log "desktop mode $desktop"

# --- first run: the selected (last listed) mode, high detail
e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
e2e_screenshot dialog >/dev/null
e2e_proceed "$dialog"
# The mode the dialog selected is unknown here; wait for any change.
e2e_wait_mode_not 20 "$desktop" "Alt+P"
mode="$(e2e_current_mode)"
mode="${mode%_*}"
e2e_log "running in $mode"
e2e_wait_scene 20 "$mode" "run1-$mode" "the first run" >/dev/null
e2e_click 20 $(( ${mode#*x} - 20 ))
e2e_wait_mode 20 "$desktop"
kill -0 "$program" 2>/dev/null || e2e_fail "the program ended with the run"
e2e_expect_dialog_back "$title" "$program" "the dialog is gone after the run"
e2e_log "first run ended, desktop mode back, dialog still there"

# --- second run: 1024x768, low detail
e2e_choose "$dialog" cmbDisplay "1024"
e2e_choose "$dialog" cmbDetail "L"
e2e_proceed "$dialog"
e2e_wait_mode 20 1024x768
e2e_wait_scene 20 1024x768 run2-1024x768-low "the second run" >/dev/null
e2e_click 20 740
e2e_wait_mode 20 "$desktop"
e2e_expect_dialog_back "$title" "$program" "the dialog is gone after the second run"
e2e_log "second run ended, desktop mode back"

# --- a third run, ended by closing the dialog: desktop back, status 0
e2e_proceed "$dialog"
e2e_wait_mode 20 1024x768
e2e_wait_frames 20 run3-1024x768 "the third run" >/dev/null
e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo closed during a run"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after closing during a run"
e2e_log "dialog closed during a run: desktop mode back, status 0"

# --- a copy of the program without its bitmap: the error report
copy="$(mktemp -d)"
trap 'status=$?; rm -rf "$copy"; (exit $status); e2e_end' EXIT
e2e_copy_program "$copy" no-bitmap
"$copy/fenwold-logo" >"$E2E_ARTIFACTS/no-bitmap.log" 2>&1 &
program=$!
E2E_PIDS+=("$program")
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
e2e_proceed "$dialog"
e2e_wait_report "$program" "$title" no-bitmap.log
e2e_screenshot no-bitmap-report >/dev/null
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode while the report is shown"
kill -0 "$program" 2>/dev/null || e2e_fail "the program ended before the report was dismissed"
xdotool key Return
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 1 "fenwold-logo without logo.bmp"
grep -q "logo.bmp" "$E2E_ARTIFACTS/no-bitmap.log" || e2e_fail "the report does not name logo.bmp"
# It names both places looked in: beside the program, and the installed
# data folder next to its bin/ (here the copy's parent).
grep -qF "$copy (missing logo.bmp)" "$E2E_ARTIFACTS/no-bitmap.log" ||
  e2e_fail "the report does not say logo.bmp is missing beside the program"
grep -qF "$(dirname "$copy")/share/fenwold-logo (" "$E2E_ARTIFACTS/no-bitmap.log" ||
  e2e_fail "the report does not name the installed data folder"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after the program ended"
e2e_log "missing bitmap: report with the desktop mode back, status 1"
