#!/usr/bin/env bash
# The project's test command, run from anywhere (CI runs it from .ci/run):
#
#   1. installs missing Debian packages, the test tools included
#      (scripts/install-deps.sh --test);
#   2. builds build/ (the CMake preset "release": RelWithDebInfo, warnings
#      as errors) and runs the unit tests and the fuzz corpora with CTest
#      (test preset "unit");
#   3. builds build-asan/ (preset "asan": AddressSanitizer and
#      UndefinedBehaviorSanitizer, no benchmarks) and runs the same tests
#      under them (test preset "unit-asan");
#   4. runs the end-to-end tests with CTest (test preset "e2e"), which starts
#      the private X server before them and stops it after them, against
#      build/bin/fenwold-logo.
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
unset DISPLAY WAYLAND_DISPLAY E2E_DISPLAY

stage "dependencies"
if ! bash scripts/install-deps.sh --test </dev/null; then
  echo "test.sh: the dependencies could not be installed" >&2
  echo "e2e: 0 passed, 0 failed"
  exit 1
fi

# Configures and builds with preset $1; -k 0 builds whatever can be built,
# so that the tests of the rest still run.
build() {
  cmake --preset "$1" </dev/null &&
    cmake --build --preset "$1" -j "$jobs" -- -k 0 </dev/null
}

stage "build: build/"
t="$(now)"
build release || failed+=("build")
echo "build/ took $(($(now) - t)) s"

stage "unit tests: build/"
t="$(now)"
ctest --preset unit -j "$jobs" </dev/null || failed+=("unit tests")
echo "unit tests took $(($(now) - t)) s"

# The sanitizer options come with the preset, for the build too: the test
# executables run at build time to list their tests.
stage "build: build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer)"
t="$(now)"
build asan || failed+=("sanitizer build")
echo "build-asan/ took $(($(now) - t)) s"

stage "unit tests: build-asan/"
t="$(now)"
ctest --preset unit-asan -j "$jobs" </dev/null || failed+=("sanitizer unit tests")
echo "sanitizer unit tests took $(($(now) - t)) s"

# The server is the tests' fixture: CTest stops it after the last test, and
# the trap stops it when this script is interrupted.
stage "end-to-end tests"
t="$(now)"
trap 'XSERVER_STATE_DIR="$root/build/e2e-xserver" bash "$root/scripts/xserver.sh" stop 2>/dev/null' EXIT
trap 'exit 130' INT TERM
e2e_log="$root/build/e2e-artifacts/ctest.log"
mkdir -p "$(dirname "$e2e_log")"
ctest --preset e2e </dev/null 2>&1 | tee "$e2e_log"
((PIPESTATUS[0] == 0)) || failed+=("end-to-end tests")
e2e_summary="$(bash tests/e2e/harness.sh summary "$e2e_log")"
echo "end-to-end tests took $(($(now) - t)) s"

stage "summary"
echo "took $(($(now) - start_time)) s"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
else
  echo "all stages passed"
fi
echo "$e2e_summary"
((${#failed[@]} == 0))
