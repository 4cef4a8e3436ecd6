#!/usr/bin/env bash
# End-to-end frame rates of the real program, counted from outside with
# frame-counter (X DAMAGE: the frames the full-screen window really
# receives), for both devices, 640x480 / 800x600 / 1024x768 at 16 and 32
# bits, one and two back buffers, with pacing off (vblank_mode=0) and on;
# beside them the presenting ceiling of the same flipping chain with nothing
# to render (present-bench --ceiling) and the plain OpenGL program
# gl-plain-bench in the same mode (its window at the desktop's depth, the
# same 32-bit figure in both rows), counted the same way.
#
# Needs an X server with several modes and a window manager, e.g.
#   export DISPLAY=$(scripts/xserver.sh start --wm)
#   bench/frame_rates.sh [SECONDS]        (counting time per case, default 3)
# It drives the dialog as a user would (lists, check box, Alt+P, a click to
# end each run) and prints a Markdown table at the end. Each run of the
# program also gives the share of one core its process used (all threads,
# /proc/PID/stat) while its frames were counted: "rate (cpu%)".
set -euo pipefail

seconds="${1:-3}"
bench=frame_rates
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_require fenwold-logo frame-counter present-bench gl-plain-bench
desktop="$(current_mode)"
scratch="$(mktemp -d)"
program=""
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

choose() { dialog_choose "$dialog" "$@"; }

start_program() {  # $1: vblank_mode value, or "" for the default (paced)
  if [[ -n "$1" ]]; then
    vblank_mode="$1" "$bin/fenwold-logo" >"$scratch/program.log" 2>&1 &
  else
    env -u vblank_mode "$bin/fenwold-logo" >"$scratch/program.log" 2>&1 &
  fi
  program=$!
  "$frame_counter" --title "$title" --pid "$program" --wait 20 --first >/dev/null
  sleep 0.5
  dialog="$(xdotool search --all --onlyvisible --pid "$program" --name "^$title\$" | head -n 1)"
  buffers_ticked=1  # "Use Triple Buffering" starts ticked: two back buffers
}

stop_program() {
  wmctrl -i -c "$dialog"
  wait "$program" || true
  program=""
}

hz="$(getconf CLK_TCK)"

# One run in the chosen settings; prints the frames a second received and
# the share of a core the program used meanwhile, as "rate (cpu%)".
run_once() {  # $1: the mode (WIDTHxHEIGHT) the run must switch to
  local out="$scratch/count.txt" counter t0 c0 t1 c1 fps
  "$frame_counter" --title "$caption" --pid "$program" --wait 20 --skip 1.5 \
    --seconds "$seconds" >"$out" 2>&1 &
  counter=$!
  sleep 0.2
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  # As a keyboard does, to the focused dialog (see e2e_proceed in tests/e2e/lib.sh).
  xdotool key alt+p
  if ! wait_mode "$1"; then
    echo "frame_rates: the run did not switch to $1" >&2
    kill "$counter" 2>/dev/null || true
    echo "-"
    return
  fi
  # The counter skips 1.5 s after it sees the full-screen window.
  sleep 1.5
  t0="$(date +%s.%N)" c0="$(cpu_ticks "$program")"
  wait "$counter" || true
  t1="$(date +%s.%N)" c1="$(cpu_ticks "$program")"
  xdotool mousemove 200 200 sleep 0.2 click 1
  wait_mode "$desktop" || { echo "frame_rates: the desktop mode did not come back" >&2; exit 1; }
  sleep 0.3
  fps="$(awk '/^frames/ { printf "%.0f\n", $(NF - 2) }' "$out" | grep . || echo "-")"
  echo "$fps ($(awk -v c=$((c1 - c0)) -v hz="$hz" -v a="$t0" -v b="$t1" \
    'BEGIN { printf "%.0f%%", 100 * c / hz / (b - a) }'))"
}

declare -A rate
modes=(640x480 800x600 1024x768)
for pacing in unpaced paced; do
  start_program "$([[ $pacing == unpaced ]] && echo 0)"
  for device in Hardware Software; do
    choose 20 "$device"
    for mode in "${modes[@]}"; do
      for bits in 16 32; do
        choose 100 "${mode}x${bits}"
        for buffers in 1 2; do
          want=$((buffers == 2))
          if ((want != buffers_ticked)); then
            dialog_origin "$dialog"
            xdotool mousemove $((DX + 10)) $((DY + 134)) sleep 0.2 click 1
            sleep 0.3
            buffers_ticked=$want
          fi
          key="$device $mode $bits $buffers $pacing"
          rate[$key]="$(run_once "$mode")"
          echo "$key: ${rate[$key]} frames a second" >&2
        done
      done
    done
  done
  stop_program
done

# The plain OpenGL program: swap interval 0 with vblank_mode=0, and 1.
for mode in "${modes[@]}"; do
  for pacing in unpaced paced; do
    interval=$([[ $pacing == unpaced ]] && echo 0 || echo 1)
    vblank_mode=$interval "$benches/gl-plain-bench" --res "$mode" --seconds $((3 + ${seconds%.*})) \
      --interval "$interval" >/dev/null 2>&1 &
    plain=$!
    rate["gl $mode $pacing"]="$("$frame_counter" --title gl-plain-bench --pid "$plain" \
      --wait 20 --skip 1.5 --seconds "$seconds" 2>/dev/null |
      awk '/^frames/ { printf "%.0f", $(NF - 2) }')"
    wait "$plain" || true
    wait_mode "$desktop" || true
    echo "plain GL $mode $pacing: ${rate["gl $mode $pacing"]:--} frames a second" >&2
  done
done

# The presenting ceiling: the flipping chain with nothing to render.
for mode in "${modes[@]}"; do
  for bits in 16 32; do
    "$benches/present-bench" --ceiling --res "$mode" --bpp "$bits" --seconds 2 \
      >"$scratch/present.txt" 2>&1 || true
    for buffers in 1 2; do
      for pacing in unpaced paced; do
        rate["ceiling $mode $bits $buffers $pacing"]="$(awk -v b="$buffers" -v p="$pacing" '
          /^flipping chain/ && index($0, b " back buffer") && index($0, ", " p " ") {
            print $NF; exit }' "$scratch/present.txt")"
      done
    done
  done
done

echo
echo "| mode | back buffers | Software unpaced | Software paced | Hardware unpaced | Hardware paced |" \
  "ceiling unpaced | ceiling paced | plain GL unpaced | plain GL paced |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for mode in "${modes[@]}"; do
  for bits in 16 32; do
    for buffers in 1 2; do
      line="| ${mode}x${bits} | $buffers"
      for device in Software Hardware ceiling; do
        for pacing in unpaced paced; do
          line+=" | ${rate[$device $mode $bits $buffers $pacing]:--}"
        done
      done
      line+=" | ${rate[gl $mode unpaced]:--} | ${rate[gl $mode paced]:--}"
      echo "$line |"
    done
  done
done
