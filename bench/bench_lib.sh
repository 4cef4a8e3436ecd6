# What the end-to-end bench scripts share. Sourced after `set -euo pipefail`
# by a script that has set `bench` to its own name (for messages).

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FW_BUILD:-$root/build}"
bin="$build/bin"          # the program and its data, as it ships
benches="$build/bench"    # the bench executables
# frame-counter is a test tool: it is built with the tests, in tests/.
frame_counter="$build/tests/frame-counter"
title="Fenwold Logo program"
caption="Retained Mode Lighting example"

# "MEDIAN MIN MAX" of the numbers given (words that are not numbers, such
# as "-" for a run that gave none, are left out), or "- - -" for none.
stats() { printf '%s\n' "$@" | grep -E '^[0-9.]+$' | sort -g | awk '
  { v[NR] = $1 } END { if (!NR) { print "- - -"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.6g %.6g %.6g\n", m, v[1], v[NR] }'; }

# $1 / $2 to two places, or "-" when either is missing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }

# Stops the script unless each named executable is built (fenwold-logo in
# bin/, frame-counter in tests/, the others in bench/).
bench_built() {
  local exe path
  for exe in "$@"; do
    path="$benches/$exe"
    [[ "$exe" == fenwold-logo ]] && path="$bin/$exe"
    [[ "$exe" == frame-counter ]] && path="$frame_counter"
    [[ -x "$path" ]] || { echo "$bench: $path is not built" >&2; exit 1; }
  done
}

# As bench_built, and stops the script unless DISPLAY is set.
bench_require() {
  [[ -n "${DISPLAY:-}" ]] || { echo "$bench: DISPLAY is not set" >&2; exit 1; }
  bench_built "$@"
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

# CPU time of process $1 so far, in clock ticks (user + system, all threads).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# The client area of window $1 on the screen: DX, DY.
dialog_origin() {
  local info
  info="$(xwininfo -id "$1")"
  DX="$(awk '/Absolute upper-left X:/ { print $NF }' <<<"$info")"
  DY="$(awk '/Absolute upper-left Y:/ { print $NF }' <<<"$info")"
}

# In the dialog $1, gives the drop-down list at client (4, $2) the focus
# (its list opened and closed again) and types $3, which selects the entry
# starting with it (Enter would press Proceed).
dialog_choose() {
  dialog_origin "$1"
  xdotool mousemove $((DX + 124)) $(($2 + DY + 10)) sleep 0.2 click 1
  sleep 0.5
  xdotool key Escape
  sleep 0.2
  xdotool type --delay 30 "$3"
  sleep 0.5
}
