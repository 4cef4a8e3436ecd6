#!/usr/bin/env bash
# Environments where the dialog could not be seen: Qt told to use a
# platform without a screen (QT_QPA_PLATFORM=offscreen, minimal) while the
# full screen would be on the X server. The program must say so on stderr
# and end with status 1 at once, not wait for ever on a dialog nobody sees.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

exe="$(e2e_bin fenwold-logo)"
for platform in offscreen minimal; do
  log="$E2E_ARTIFACTS/$platform.log"
  status=0
  QT_QPA_PLATFORM="$platform" timeout -k 2 10 "$exe" >"$log" 2>&1 || status=$?
  ((status != 124 && status != 137)) ||
    e2e_fail "QT_QPA_PLATFORM=$platform: still running after 10 s, nothing on the screen (see $log)"
  e2e_expect_status "$status" 1 "fenwold-logo with QT_QPA_PLATFORM=$platform"
  grep -q "fenwold-logo: no display: the dialog would not be seen: Qt's platform is \"$platform\"" \
    "$log" || e2e_fail "QT_QPA_PLATFORM=$platform: the reason is not said on stderr (see $log)"
done
e2e_log "PASS"
