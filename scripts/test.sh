#!/usr/bin/env bash
# The project's test command, run from anywhere (CI runs it from .ci/run):
#
#   1. installs missing Debian packages, the test tools included
#      (scripts/install-deps.sh --test);
#   2. builds build/ (RelWithDebInfo, warnings as errors) and runs the unit
#      tests with CTest;
#   3. builds build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer
#      (no benchmarks) and runs the same unit tests under them;
#   4. starts the private X server, runs the end-to-end tests against
#      build/bin/fenwold-logo and stops the server again.
#
# Every stage runs even when an earlier one failed, so that one run reports
# everything. The last line reads "e2e: N passed, N failed"; the exit status
# is non-zero when anything failed. Needs no display and no stdin.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
failed=()

stage() { printf '\n=== %s ===\n' "$*"; }
now() { date +%s; }
start_time="$(now)"

# Tests must not reach the caller's display: the unit tests run offscreen,
# the end-to-end tests on the private server.
unset DISPLAY WAYLAND_DISPLAY

stage "dependencies"
if ! bash scripts/install-deps.sh --test </dev/null; then
  echo "test.sh: the dependencies could not be installed" >&2
  echo "e2e: 0 passed, 0 failed"
  exit 1
fi

# Configures and builds folder $1 with the CMake options that follow; -k 0
# builds whatever can be built, so that the tests of the rest still run.
build() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" </dev/null &&
    cmake --build "$dir" -j "$jobs" -- -k 0 </dev/null
}

unit_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 900 </dev/null
}

stage "build: build/"
t="$(now)"
build build -DFW_WERROR=ON -DFW_TESTS=ON || failed+=("build")
echo "build/ took $(($(now) - t)) s"

stage "unit tests: build/"
t="$(now)"
unit_tests build || failed+=("unit tests")
echo "unit tests took $(($(now) - t)) s"

# Sanitizer settings for the build too: the test executables run at build
# time to list their tests. The leak suppressions name system libraries only.
sanitized() {
  ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=1" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
    "$@"
}

stage "build: build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer)"
t="$(now)"
sanitized build build-asan -DFW_SANITIZE=ON -DFW_WERROR=ON -DFW_TESTS=ON -DFW_BENCH=OFF ||
  failed+=("sanitizer build")
echo "build-asan/ took $(($(now) - t)) s"

stage "unit tests: build-asan/"
t="$(now)"
sanitized unit_tests build-asan || failed+=("sanitizer unit tests")
echo "sanitizer unit tests took $(($(now) - t)) s"

stage "end-to-end tests"
export XSERVER_STATE_DIR="$root/build/xserver"
trap 'bash "$root/scripts/xserver.sh" stop 2>/dev/null' EXIT
trap 'exit 130' INT TERM
e2e_summary="e2e: 0 passed, 1 failed"
if display="$(bash scripts/xserver.sh start --wm </dev/null)"; then
  e2e_log="$root/build/e2e-artifacts/run.log"
  mkdir -p "$(dirname "$e2e_log")"
  E2E_DISPLAY="$display" FW_BUILD="$root/build" bash tests/e2e/runner.sh </dev/null 2>&1 | tee "$e2e_log"
  e2e_status="${PIPESTATUS[0]}"
  e2e_summary="$(grep '^e2e: [0-9]* passed, [0-9]* failed$' "$e2e_log" | tail -n 1)"
  [[ -n "$e2e_summary" ]] || e2e_summary="e2e: 0 passed, 1 failed"
  ((e2e_status == 0)) || failed+=("end-to-end tests")
else
  echo "test.sh: the private X server did not start" >&2
  failed+=("end-to-end tests (no X server)")
fi
bash scripts/xserver.sh stop 2>/dev/null
trap - EXIT

stage "summary"
echo "took $(($(now) - start_time)) s"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
else
  echo "all stages passed"
fi
echo "$e2e_summary"
((${#failed[@]} == 0))
