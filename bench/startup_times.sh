#!/usr/bin/env bash
# Start-up times of the real program, measured from outside on an X server
# with a window manager (scripts/xserver.sh start --wm), RUNS times each
# (default 7), with the medians at the end:
#   dialog    from starting the process to the dialog first painted whole;
#   threads   the process's threads once the dialog is up;
#   hal, rgb  (each device in a fresh process) from Alt+P (the middle of the few milliseconds `xdotool key`
#             takes to send it) to the first whole frame drawn in the
#             full-screen window once it covers the screen, Hardware then
#             Software.
# "Painted whole" and "frame" are frame-counter's: damaged area summed to
# the window's area. Usage: DISPLAY=:77 bench/startup_times.sh [RUNS]
# (FW_PROGRAM names another executable of the build's bin/ to measure.)
set -euo pipefail

runs="${1:-7}"
bench=startup_times
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_require fenwold-logo frame-counter
now() { date +%s.%N; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
first_frame() { awk '/^first-frame/ { print $2 }' "$1"; }
desktop="$(current_mode)"
wait_desktop() {
  wait_mode "$desktop" 10 && return 0
  echo "startup_times: the desktop mode did not come back" >&2
  exit 1
}
scratch="$(mktemp -d)"
program=""
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Alt+P on the dialog, then the time from the key to the first whole frame.
key_to_frame() {
  local out="$scratch/frame.txt" counter before after
  "$frame_counter" --title "$caption" --pid "$program" --wait 20 --first --fullscreen \
    >"$out" &
  counter=$!
  sleep 0.3
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  sleep 0.2
  before="$(now)"
  # As a keyboard does, to the focused dialog (see e2e_proceed in tests/e2e/lib.sh).
  xdotool key --delay 0 alt+p
  after="$(now)"
  wait "$counter"
  ms "$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.6f", (a + b) / 2 }')" \
    "$(first_frame "$out")"
  sleep 0.5
  xdotool mousemove 200 200 click 1
  wait_desktop
  sleep 0.3
}

# Starts the program and waits for its dialog; sets program and dialog, and
# appends to dialog_ms and threads.
start_program() {
  local out="$scratch/dialog.txt" started
  started="$(now)"
  "$bin/${FW_PROGRAM:-fenwold-logo}" >"$scratch/program.log" 2>&1 &
  program=$!
  "$frame_counter" --title "$title" --pid "$program" --wait 20 --first >"$out"
  dialog_ms+=("$(ms "$started" "$(first_frame "$out")")")
  sleep 0.5
  threads+=("$(ls "/proc/$program/task" | wc -l)")
  dialog="$(xdotool search --all --onlyvisible --pid "$program" --name "^$title\$" | head -n 1)"
}
stop_program() {
  wmctrl -i -c "$dialog"
  wait "$program" || true
  program=""
}

# Each device in a process of its own, so that each first run is measured.
declare -a dialog_ms threads hal rgb
for ((run = 1; run <= runs; run++)); do
  start_program
  hal+=("$(key_to_frame)")
  stop_program
  start_program
  # "Software" typed into the renderer list, which has the focus first.
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  xdotool type --delay 30 "Software"
  sleep 0.5
  rgb+=("$(key_to_frame)")
  stop_program
  echo "run $run: dialog ${dialog_ms[-2]} and ${dialog_ms[-1]} ms, ${threads[-2]} threads," \
    "hal ${hal[-1]} ms, rgb ${rgb[-1]} ms"
done
median() { stats "$@" | cut -d' ' -f1; }
echo "median of $runs: dialog $(median "${dialog_ms[@]}") ms, threads $(median "${threads[@]}"), hal $(median "${hal[@]}") ms, rgb $(median "${rgb[@]}") ms"
