#!/usr/bin/env bash
# The end-to-end tests' side of CTest (see e2e_tests.cmake):
#
#   harness.sh server-start      the fixture's set-up: starts the private X
#                                server (scripts/xserver.sh start --wm) in
#                                FW_BUILD/e2e-xserver, or takes the one
#                                named by E2E_DISPLAY
#   harness.sh server-stop       the fixture's clean-up: stops that server
#                                (never one named by E2E_DISPLAY)
#   harness.sh run NAME LIMIT    runs tests/e2e/NAME_e2e.sh on that server
#                                with a time limit of LIMIT seconds
#   harness.sh summary LOG       prints "e2e: N passed, N failed" for the
#                                e2e.* results in CTest's output LOG
#
# A test's output and screenshots land in FW_BUILD/e2e-artifacts/NAME/
# (its output in log.txt; the last lines are printed when it fails). A
# test also fails when it leaves the display in another mode than the one
# the server had when the fixture set it up; the mode is then put back so
# that the next test starts from the desktop's.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export FW_ROOT="${FW_ROOT:-$(cd "$here/../.." && pwd)}"
export FW_BUILD="${FW_BUILD:-$FW_ROOT/build}"
state="$FW_BUILD/e2e-xserver"
artifacts="$FW_BUILD/e2e-artifacts"

xserver() { XSERVER_STATE_DIR="$state" bash "$FW_ROOT/scripts/xserver.sh" "$@"; }

# The current mode of the first connected output, and that output's name.
desktop_mode() {
  xrandr --current 2>/dev/null | awk '
    /^[^ ]/ { out = ($2 == "connected" && !done); next }
    out && /\*/ && !done { print $1; done = 1 }'
}
first_output() { xrandr --current 2>/dev/null | awk '$2 == "connected" && !done { print $1; done = 1 }'; }

# The display the tests use: E2E_DISPLAY, else the fixture's server.
test_display() {
  if [[ -n "${E2E_DISPLAY:-}" ]]; then
    echo "$E2E_DISPLAY"
  else
    cat "$state/display" 2>/dev/null
  fi
}

cmd_server_start() {
  local display
  mkdir -p "$artifacts"
  rm -f "$artifacts/desktop-mode"
  if [[ -n "${E2E_DISPLAY:-}" ]]; then
    display="$E2E_DISPLAY"
    echo "e2e: using the X server on $display (E2E_DISPLAY)"
  elif ! display="$(xserver start --wm </dev/null)"; then
    echo "e2e: cannot start an X server (see $state/)"
    return 1
  fi
  export DISPLAY="$display"
  if ! xdpyinfo >/dev/null 2>&1; then
    echo "e2e: the X server on $DISPLAY does not answer"
    return 1
  fi
  desktop_mode >"$artifacts/desktop-mode"
  echo "e2e: DISPLAY=$DISPLAY ($(xdpyinfo | awk '/dimensions:/ { print $2 }')), desktop mode $(cat "$artifacts/desktop-mode")"
}

cmd_server_stop() {
  [[ -n "${E2E_DISPLAY:-}" ]] && return 0
  xserver stop
}

cmd_run() {
  local name="$1" limit="$2" script="$here/${1}_e2e.sh" dir log status verdict desktop now tries
  [[ -f "$script" ]] || { echo "e2e: no test $script"; return 1; }
  DISPLAY="$(test_display)"
  [[ -n "$DISPLAY" ]] || { echo "e2e: no X server (the fixture e2e_xserver_start did not run?)"; return 1; }
  export DISPLAY
  # A display number asked for (XSERVER_DISPLAY) was for the fixture's
  # server: servers that tests start of their own take free numbers.
  unset XSERVER_DISPLAY
  desktop="$(cat "$artifacts/desktop-mode" 2>/dev/null)"
  [[ -n "$desktop" ]] || desktop="$(desktop_mode)"

  dir="$artifacts/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  log="$dir/log.txt"
  E2E_NAME="$name" E2E_ARTIFACTS="$dir" timeout -k 10 "$limit" bash "$script" </dev/null >"$log" 2>&1
  status=$?
  verdict=""
  if ((status == 124 || status == 137)); then
    verdict="timed out after ${limit}s"
  elif ((status != 0)); then
    verdict="exit status $status"
  fi

  # The desktop's mode must be back (a mode change may still be on its way).
  if [[ -n "$desktop" ]]; then
    now="$(desktop_mode)"
    tries=0
    while [[ "$now" != "$desktop" ]] && ((tries++ < 30)); do
      sleep 0.1
      now="$(desktop_mode)"
    done
    if [[ "$now" != "$desktop" ]]; then
      verdict="${verdict:+$verdict; }left the display in mode $now instead of $desktop"
      xrandr --output "$(first_output)" --mode "$desktop" >>"$log" 2>&1 || true
    fi
  fi

  if [[ -n "$verdict" ]]; then
    tail -n 40 "$log"
    echo "e2e: FAIL $name: $verdict; log and screenshots in $dir"
    return 1
  fi
  echo "e2e: PASS $name (log in $log)"
}

# CTest prints one line per test: "  3/20 Test  #7: e2e.dialog ....   Passed"
# (or ***Failed, ***Timeout, ***Not Run, Exception ...).
cmd_summary() {
  awk '
    / Test +#[0-9]+: e2e\./ { if ($0 ~ / Passed +[0-9.]+ sec/) passed++; else failed++ }
    END { printf "e2e: %d passed, %d failed\n", passed, failed }' "$1"
}

case "${1:-}" in
  server-start) cmd_server_start ;;
  server-stop) cmd_server_stop ;;
  run) shift; (($# == 2)) || { echo "usage: $0 run NAME LIMIT" >&2; exit 2; }; cmd_run "$@" ;;
  summary) shift; cmd_summary "$1" ;;
  *) echo "usage: $0 server-start | server-stop | run NAME LIMIT | summary CTEST-LOG" >&2; exit 2 ;;
esac
