#!/usr/bin/env bash
# The CPU a paced run of the real program costs natively on Wayland: sway
# headless (its pixman renderer, one output of OUTPUT, 60 Hz) with the
# program on its Wayland socket, per device and mode. Each case starts the
# program, drives the dialog with keys (wtype: Down for Software, Tab Tab
# and the mode's name in the mode list, Alt+P), waits until the run's
# window is full screen and 2 s more, then reads the program's CPU time
# (all threads, /proc/PID/stat) over SECONDS. The frame rate is the one
# the program writes on its picture ("FPS: N"), read off grim's screenshots
# after the measurement by fw-fps-text: the picture is cut out of the
# letterbox and scaled back to the mode's size (nearest pixel) first.
#
# Runs as root (sway runs as an unprivileged user, as in tests/e2e) with
# sway, grim, wtype and swaymsg installed:
#   bench/wayland_cpu.sh [options]
#     --output WxH        sway's output (default 1024x768)
#     --seconds N         measuring time per case (default 10)
#     --rounds N          rounds of every case (default 2)
#     --devices "D..."    Software and/or Hardware (default both)
#     --modes "M..."      modes as the dialog lists them (default 640x480x32 1024x768x32)
#     --against BUILD     also runs BUILD's bin/fenwold-logo in each round,
#                         alternating with this build's, for a before/after ratio
#     --env "N=V ..."     extra environment for the program (e.g. LP_NUM_THREADS=2)
# Prints one line per run and a Markdown table of the medians at the end.
set -euo pipefail

bench=wayland_cpu
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
output=1024x768 seconds=10 rounds=2 devices="Software Hardware" modes="640x480x32 1024x768x32"
against="" extra=""
while (($#)); do
  case "$1" in
    --output) output="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --devices) devices="$2"; shift 2 ;;
    --modes) modes="$2"; shift 2 ;;
    --against) against="$2"; shift 2 ;;
    --env) extra="$2"; shift 2 ;;
    *) echo "$bench: unknown option $1" >&2; exit 2 ;;
  esac
done
bench_built fenwold-logo
reader="$build/tests/fw-fps-text"
[[ -x "$reader" ]] || { echo "$bench: $reader is not built" >&2; exit 1; }
for c in sway grim wtype swaymsg convert; do
  command -v "$c" >/dev/null || { echo "$bench: $c is not installed" >&2; exit 1; }
done

# The Wayland helpers of the end-to-end tests, with what they need of lib.sh.
E2E_ARTIFACTS="$(mktemp -d)"
E2E_PIDS=()
e2e_fail() { echo "$bench: $*" >&2; exit 1; }
e2e_log() { echo "[$(date +%H:%M:%S)] $*" >&2; }
e2e_cleanup() { local p; for p in "${E2E_PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done; }
e2e_bin() { echo "$FW_BIN_OVERRIDE/$1"; }
source "$root/tests/e2e/wayland_lib.sh"
wl_start_runtime
trap 'e2e_cleanup; wl_cleanup; rm -rf "$E2E_ARTIFACTS"' EXIT
wl_start_sway "$output"
WL_ENV=(WAYLAND_DISPLAY="$WL_SOCKET" SWAYSOCK="$WL_SWAYSOCK")
hz="$(getconf CLK_TCK)"

# Whether sway shows a window named $1 (full screen with $2 = full).
has_window() {
  wl_as_user swaymsg -t get_tree -r | awk -v name="\"name\": \"$1\"," -v full="${2:-}" '
    index($0, name) { seen = 1 } seen && /"fullscreen_mode"/ { if (full == "" || $2 + 0 > 0) found = 1; seen = 0 }
    END { exit !found }'
}

# The program's own process: the child of the runuser that starts it.
program_pid() {
  local p
  p="$(pgrep -P "$1" -x fenwold-logo | head -n 1)" || true
  echo "${p:-$1}"
}

# One case: $1 the build's bin/, $2 device, $3 mode. Prints "CPU% FPS".
run_case() {
  local dir="$1" device="$2" mode="$3" starter pid c0 c1 fps shots=() i
  FW_BIN_OVERRIDE="$dir"
  WL_RUN_NAME=case
  # shellcheck disable=SC2086  # one NAME=VALUE a word
  wl_start_program WAYLAND_DISPLAY="$WL_SOCKET" $extra
  starter=$E2E_PID
  e2e_poll_s 60 has_window "$title" || { fail_case "no dialog"; return; }
  sleep 1
  [[ "$device" == Software ]] && wl_as_user wtype -s 300 -k Down && sleep 0.3
  wl_as_user wtype -s 300 -k Tab -k Tab && sleep 0.3
  wl_as_user wtype -d 20 "$mode" && sleep 0.5
  wl_as_user wtype -s 300 -M alt -k p -m alt
  e2e_poll_s 30 has_window "$caption" full || { fail_case "no full-screen run"; return; }
  sleep 2
  pid="$(program_pid "$starter")"
  if ! c0="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")" || ! sleep "$seconds" ||
    ! c1="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")"; then
    echo "$bench: the program ended: $(tail -n 3 "$E2E_ARTIFACTS/case.log")" >&2
    echo "- -"
    return
  fi
  for ((i = 0; i < 3; i++)); do
    wl_as_user grim "$WL_RUNTIME/shot.png" && shots+=("$(read_fps "$WL_RUNTIME/shot.png" "$mode")")
    sleep 0.7
  done
  kill -TERM "$starter" "$pid" 2>/dev/null || true
  wait "$starter" 2>/dev/null || true
  e2e_poll_s 10 gone "$pid" || true
  fps="$(stats "${shots[@]}")"
  echo "$(awk -v a="$c0" -v b="$c1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) / hz / s * 100 }') ${fps%% *}"
}
gone() { [[ ! -e "/proc/$1" ]]; }
fail_case() {
  echo "$bench: $1: $(tail -n 3 "$E2E_ARTIFACTS/case.log")" >&2
  kill "$starter" 2>/dev/null || true
  echo "- -"
}
e2e_poll_s() {
  local seconds="$1" i
  shift
  for ((i = 0; i < seconds * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The FPS a screenshot $1 of mode $2 (WxHxBPP) shows: its picture cut out of
# the letterbox and scaled back to the mode's size.
read_fps() {
  local size w h mw mh pw ph
  size="$(identify -format '%wx%h' "$1")"
  w="${size%x*}" h="${size#*x}"
  mw="${2%%x*}" mh="${2#*x}" mh="${mh%%x*}"
  if ((w * mh <= h * mw)); then pw=$w ph=$((w * mh / mw)); else ph=$h pw=$((h * mw / mh)); fi
  convert "$1" -crop "${pw}x${ph}+$(((w - pw) / 2))+$(((h - ph) / 2))" +repage \
    -filter point -resize "${mw}x${mh}!" "$WL_RUNTIME/picture.png"
  QT_QPA_PLATFORM=offscreen "$reader" "$WL_RUNTIME/picture.png" 2>/dev/null || echo "?"
}

builds=("$bin")
[[ -n "$against" ]] && builds+=("$against/bin")
declare -A cpu fps
echo "# sway headless $output, paced; load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for ((r = 1; r <= rounds; r++)); do
  for device in $devices; do
    for mode in $modes; do
      for b in "${builds[@]}"; do
        read -r c f < <(run_case "$b" "$device" "$mode") || { c=- f=-; }
        key="$b|$device|$mode"
        cpu[$key]+=" $c" fps[$key]+=" $f"
        echo "round $r $device $mode $b: cpu ${c}% fps $f (load $(cut -d' ' -f1 /proc/loadavg))" >&2
      done
    done
  done
done

echo "| device | mode | build | CPU % of one core (median, min-max) | FPS |"
echo "|---|---|---|---|---|"
for device in $devices; do
  for mode in $modes; do
    for b in "${builds[@]}"; do
      key="$b|$device|$mode"
      # shellcheck disable=SC2086
      read -r cm cl ch < <(stats ${cpu[$key]})
      # shellcheck disable=SC2086
      read -r fm _ _ < <(stats ${fps[$key]})
      echo "| $device | $mode | $([[ "$b" == "$bin" ]] && echo this || echo against) | $cm ($cl-$ch) | $fm |"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
