#!/usr/bin/env bash
# Runs the end-to-end tests: every tests/e2e/*_e2e.sh (or only those named on
# the command line, e.g. `tests/e2e/runner.sh dialog`), each on its own with a
# time limit, against the program in the build tree.
#
# The tests switch display modes, so they never run on the caller's DISPLAY:
# they use the server named by E2E_DISPLAY (scripts/test.sh passes the one it
# started), or else start the private server (scripts/xserver.sh start --wm)
# and stop it at the end. Logs and screenshots land in
# <build>/e2e-artifacts/<test>/. The last line reads
# "e2e: N passed, N failed"; the exit status is non-zero when a test failed.
#
# Environment: E2E_DISPLAY, FW_BUILD (default build/), E2E_TIMEOUT (seconds
# per test, default 120).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export FW_ROOT="$root"
export FW_BUILD="${FW_BUILD:-$root/build}"
artifacts="$FW_BUILD/e2e-artifacts"
limit="${E2E_TIMEOUT:-120}"

started_server=0
stop_server() {
  if ((started_server)); then
    XSERVER_STATE_DIR="$FW_BUILD/e2e-xserver" bash "$root/scripts/xserver.sh" stop 2>/dev/null || true
    started_server=0
  fi
}
trap stop_server EXIT

mkdir -p "$artifacts"

DISPLAY="${E2E_DISPLAY:-}"
if [[ -z "$DISPLAY" ]]; then
  echo "e2e: starting the private X server"
  if ! DISPLAY="$(XSERVER_STATE_DIR="$FW_BUILD/e2e-xserver" bash "$root/scripts/xserver.sh" start --wm)"; then
    echo "e2e: cannot start an X server"
    echo "e2e: 0 passed, 1 failed"
    exit 1
  fi
  started_server=1
fi
export DISPLAY
# A display number asked for (XSERVER_DISPLAY) was for the server above:
# servers that tests start of their own take free numbers.
unset XSERVER_DISPLAY
if ! xdpyinfo >/dev/null 2>&1; then
  echo "e2e: the X server on $DISPLAY does not answer"
  echo "e2e: 0 passed, 1 failed"
  exit 1
fi

# The tests, by name (file name without _e2e.sh).
tests=()
for file in "$here"/*_e2e.sh; do
  [[ -e "$file" ]] || continue
  name="$(basename "$file" _e2e.sh)"
  if (($# > 0)); then
    wanted=0
    for arg in "$@"; do [[ "$arg" == "$name" ]] && wanted=1; done
    ((wanted)) || continue
  fi
  tests+=("$name")
done

# The desktop mode every test must leave behind.
desktop_mode() {
  xrandr --current 2>/dev/null | awk '
    /^[^ ]/ { out = ($2 == "connected" && !done); next }
    out && /\*/ && !done { print $1; done = 1 }'
}
desktop="$(desktop_mode)"
desktop_output="$(xrandr --current 2>/dev/null | awk '$2 == "connected" && !done { print $1; done = 1 }')"

echo "e2e: ${#tests[@]} test(s) on DISPLAY=$DISPLAY ($(xdpyinfo | awk '/dimensions:/ { print $2 }')), limit ${limit}s each"
passed=0
failed=0
failed_names=()
for name in "${tests[@]}"; do
  dir="$artifacts/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  log="$dir/log.txt"
  begin=$SECONDS
  # A slow test (the package builds) names its own limit in a line
  # "# e2e-time-limit: SECONDS"; E2E_TIMEOUT is the others'.
  test_limit="$(sed -n 's/^# e2e-time-limit: \([0-9][0-9]*\)$/\1/p' "$here/${name}_e2e.sh" | head -n 1)"
  test_limit="${test_limit:-$limit}"
  E2E_NAME="$name" E2E_ARTIFACTS="$dir" timeout -k 10 "$test_limit" \
    bash "$here/${name}_e2e.sh" </dev/null >"$log" 2>&1
  status=$?
  took=$((SECONDS - begin))
  verdict=""
  if ((status == 124 || status == 137)); then
    verdict="timed out after ${test_limit}s"
  elif ((status != 0)); then
    verdict="exit status $status"
  fi

  # A test that leaves the display in another mode fails, and the mode is
  # put back so that the next test starts from the desktop.
  if [[ -n "$desktop" ]]; then
    now="$(desktop_mode)"
    tries=0
    while [[ "$now" != "$desktop" ]] && ((tries++ < 30)); do
      sleep 0.1
      now="$(desktop_mode)"
    done
    if [[ "$now" != "$desktop" ]]; then
      verdict="${verdict:+$verdict; }left the display in mode $now instead of $desktop"
      xrandr --output "$desktop_output" --mode "$desktop" >>"$log" 2>&1 || true
    fi
  fi

  if [[ -z "$verdict" ]]; then
    passed=$((passed + 1))
    echo "e2e: PASS $name (${took}s)"
  else
    failed=$((failed + 1))
    failed_names+=("$name")
    echo "e2e: FAIL $name (${took}s): $verdict; log and screenshots in $dir"
    tail -n 25 "$log" | sed 's/^/    /'
  fi
done

stop_server
((failed == 0)) || echo "e2e: failed: ${failed_names[*]}"
echo "e2e: $passed passed, $failed failed"
((failed == 0))
