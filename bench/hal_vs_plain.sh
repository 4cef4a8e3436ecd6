#!/usr/bin/env bash
# The hardware device against the plain OpenGL program, end to end: frames
# counted from outside with frame-counter (X DAMAGE) while each program runs
# full screen, pacing off (vblank_mode=0), the same LP_NUM_THREADS for both.
# For every thread count and resolution, each round runs the hardware device
# at 16 bits, the plain GL program (its window at the desktop's depth, so one
# figure for both depths), then the hardware device at 32 bits, so that drift
# of the machine's load hits all three alike. It prints each round, then per
# case the median, the smallest and the largest rate and the ratio of the
# medians, with the load average before and after each thread count.
#
#   export DISPLAY=$(scripts/xserver.sh start)
#   bench/hal_vs_plain.sh [ROUNDS] [THREADS...]       (default 5 rounds; 1 4 15)
# HAL_RES="1024x768 640x480" picks the resolutions, HAL_SECONDS the counting
# time of a run (default 3, after a 1.5 s start).
set -euo pipefail

rounds="${1:-5}"
shift || true
threads=("$@")
((${#threads[@]})) || threads=(1 4 15)
read -r -a resolutions <<<"${HAL_RES:-1024x768 640x480}"
seconds="${HAL_SECONDS:-3}"
bench=hal_vs_plain
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_require fenwold-bench frame-counter gl-plain-bench
export vblank_mode=0
desktop="$(current_mode)"
running=""
cleanup() {
  [[ -n "$running" ]] && kill -KILL "$running" 2>/dev/null || true
  # A program ended from outside leaves its mode behind.
  [[ -n "$desktop" ]] && xrandr -s "$desktop" 2>/dev/null || true
}
trap cleanup EXIT

# Ends the program $1: asked first, then made to.
finish() {
  kill -TERM "$1" 2>/dev/null || true
  local i
  for ((i = 0; i < 20; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  running=""
}

# Frames a second the window titled $1 of process $2 receives.
count() {
  "$frame_counter" --title "$1" --pid "$2" --wait 30 --skip 1.5 --seconds "$seconds" \
    2>/dev/null | awk '/^frames/ { printf "%.1f", $(NF - 2) }'
}

hal() {  # $1 resolution, $2 bits a pixel
  # Enough frames to outlast the count (it is ended after it); the bench's
  # own reference frame runs these many too, on all threads, before the
  # window opens.
  "$benches/fenwold-bench" --window --device hal --res "$1" --bpp "$2" --detail hi --threads all \
    --frames 20000 >/dev/null 2>&1 &
  running=$!
  local rate
  rate="$(count "$caption" "$running")"
  finish "$running"
  echo "${rate:--}"
}

plain() {  # $1 resolution
  "$benches/gl-plain-bench" --res "$1" --seconds 30 --interval 0 >/dev/null 2>&1 &
  running=$!
  local rate
  rate="$(count gl-plain-bench "$running")"
  finish "$running"
  echo "${rate:--}"
}

summary=()
for t in "${threads[@]}"; do
  export LP_NUM_THREADS="$t"
  load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
  declare -A rates=()
  for res in "${resolutions[@]}"; do
    for ((r = 1; r <= rounds; r++)); do
      h16="$(hal "$res" 16)"
      p="$(plain "$res")"
      h32="$(hal "$res" 32)"
      rates[$res 16]+=" $h16"
      rates[$res plain]+=" $p"
      rates[$res 32]+=" $h32"
      echo "LP_NUM_THREADS=$t $res round $r: hardware 16-bit $h16, plain GL $p," \
        "hardware 32-bit $h32 ($(cut -d' ' -f1 /proc/loadavg))" >&2
    done
  done
  load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
  for res in "${resolutions[@]}"; do
    # shellcheck disable=SC2086
    read -r pm pmin pmax <<<"$(stats ${rates[$res plain]})"
    for bits in 16 32; do
      # shellcheck disable=SC2086
      read -r hm hmin hmax <<<"$(stats ${rates[$res $bits]})"
      line="| $t | ${res}x$bits | $rounds | $hm ($hmin-$hmax) | $pm ($pmin-$pmax) | $(ratio "$hm" "$pm")"
      summary+=("$line | $load_before / $load_after |")
    done
  done
  unset rates
done

echo
echo "| LP_NUM_THREADS | mode | rounds | hardware device | plain GL | hardware / plain | load before / after |"
echo "|---|---|---|---|---|---|---|"
for line in "${summary[@]}"; do echo "$line"; done
