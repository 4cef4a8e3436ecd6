# What the end-to-end bench scripts share. Sourced after `set -euo pipefail`
# by a script that has set `bench` to its own name (for messages).

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${FW_BUILD:-$root/build}/bin"
# frame-counter is a test tool: it is built with the tests, in tests/.
frame_counter="${FW_BUILD:-$root/build}/tests/frame-counter"
title="Fenwold Logo program"
caption="Retained Mode Lighting example"

# Stops the script unless DISPLAY is set and each named program of the
# build's bin/ (or frame-counter) is built.
bench_require() {
  local exe path
  [[ -n "${DISPLAY:-}" ]] || { echo "$bench: DISPLAY is not set" >&2; exit 1; }
  for exe in "$@"; do
    path="$bin/$exe"
    [[ "$exe" == frame-counter ]] && path="$frame_counter"
    [[ -x "$path" ]] || { echo "$bench: $path is not built" >&2; exit 1; }
  done
}

# The screen's current mode as WIDTHxHEIGHT (without a rate suffix).
current_mode() { xrandr --current | awk '/\*/ && !done { sub(/_.*/, "", $1); print $1; done = 1 }'; }

# Waits up to $2 seconds (default 20) for the screen to be in mode $1.
wait_mode() {
  local i
  for ((i = 0; i < ${2:-20} * 20; i++)); do
    [[ "$(current_mode)" == "$1" ]] && return 0
    sleep 0.05
  done
  return 1
}
