#!/usr/bin/env bash
# Runs the end-to-end tests through CTest: every tests/e2e/*_e2e.sh, or only
# those named on the command line (a test's name is its file's without
# _e2e.sh, e.g. `tests/e2e/runner.sh dialog fullscreen_run`), against the
# build in FW_BUILD (default build/). The same as
#
#   ctest --test-dir build -L e2e --output-on-failure [-R '^e2e\.(dialog|...)$']
#
# CTest starts the private X server before the first test and stops it after
# the last (the fixture in e2e_tests.cmake), or uses the server named by
# E2E_DISPLAY. Each test runs on its own with its time limit; logs and
# screenshots land in <build>/e2e-artifacts/<test>/. The last line reads
# "e2e: N passed, N failed"; the exit status is non-zero when a test failed.
#
# Environment: E2E_DISPLAY, FW_BUILD, E2E_TIMEOUT (seconds for a test
# without a limit of its own, default 120). Further CTest options go after
# "--": `tests/e2e/runner.sh -- -L wayland`.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${FW_BUILD:-$root/build}"

names=()
while (($#)); do
  [[ "$1" == -- ]] && { shift; break; }
  names+=("$1")
  shift
done
filter=()
if ((${#names[@]})); then
  for name in "${names[@]}"; do
    [[ -f "$here/${name}_e2e.sh" ]] || { echo "e2e: no test $name (tests/e2e/${name}_e2e.sh)" >&2; exit 2; }
  done
  filter=(-R "^e2e\\.($(IFS='|'; echo "${names[*]}"))\$")
fi

log="$build/e2e-artifacts/ctest.log"
mkdir -p "$(dirname "$log")"
ctest --test-dir "$build" -L e2e "${filter[@]}" --output-on-failure --no-tests=error "$@" </dev/null 2>&1 |
  tee "$log"
status="${PIPESTATUS[0]}"
bash "$here/harness.sh" summary "$log"
exit "$status"
