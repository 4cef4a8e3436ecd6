#!/usr/bin/env bash
# `cmake --install` into a folder of its own, and that folder moved
# elsewhere: the program there finds its data in share/fenwold-logo and its
# guardian in libexec/fenwold-logo next to its own bin/, and makes a whole
# run (Alt+P, the scene, a click, Escape). With the data folder taken away,
# Proceed ends in the error report naming both places looked in.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
work="$(mktemp -d)"
trap 'e2e_cleanup; xdotool keyup Escape 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 143' TERM INT

cmake --install "$FW_BUILD" --prefix "$work/first" >"$E2E_ARTIFACTS/install.log" 2>&1 ||
  e2e_fail "cmake --install failed (see install.log)"
for path in bin/fenwold-logo libexec/fenwold-logo/fenwold-guardian share/fenwold-logo/logo.bmp \
  share/fenwold-logo/Models/rm_Logo_Lo.x share/applications/org.fenwold.logo.desktop \
  share/icons/hicolor/256x256/apps/org.fenwold.logo.png share/man/man6/fenwold-logo.6.gz; do
  [[ -e "$work/first/$path" ]] || e2e_fail "$path is not installed"
done
mv "$work/first" "$work/moved"
prefix="$work/moved"

(cd / && exec "$prefix/bin/fenwold-logo") >"$E2E_ARTIFACTS/moved.log" 2>&1 &
program=$!
E2E_PIDS+=("$program")
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
e2e_proceed "$dialog"
e2e_wait_mode_not 20 "$desktop"
guardian=0
for proc in /proc/[0-9]*; do
  [[ "$(readlink "$proc/exe" 2>/dev/null)" == "$prefix/libexec/fenwold-logo/fenwold-guardian" ]] && guardian=1
done
((guardian)) || e2e_fail "no guardian from $prefix/libexec/fenwold-logo runs"
mode="$(e2e_current_mode)"
mode="${mode%_*}"
e2e_wait_scene 20 "$mode" run "the moved program's run" >/dev/null
e2e_click 20 $((${mode#*x} - 20))
e2e_wait_mode 20 "$desktop"
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 0.3
xdotool key Escape
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "the moved program"
e2e_log "moved install: run in $mode with the data from share/ and the guardian from libexec/"

# Without its data folder: the report names both places.
rm -rf "$prefix/share/fenwold-logo"
(cd / && exec "$prefix/bin/fenwold-logo") >"$E2E_ARTIFACTS/no-data.log" 2>&1 &
program=$!
E2E_PIDS+=("$program")
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
e2e_proceed "$dialog"
e2e_wait_report "$program" "$title" no-data.log
e2e_screenshot no-data-report >/dev/null
xdotool key Return
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 1 "the program without its data"
grep -qF "$prefix/bin (none of them there)" "$E2E_ARTIFACTS/no-data.log" ||
  e2e_fail "the report does not name $prefix/bin (see no-data.log)"
grep -qF "$prefix/share/fenwold-logo (no such folder)" "$E2E_ARTIFACTS/no-data.log" ||
  e2e_fail "the report does not name $prefix/share/fenwold-logo (see no-data.log)"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after the report"
