#!/usr/bin/env bash
# Many full-screen runs in one process of the real program, to show what a
# run leaves behind: starts build/bin/fenwold-logo on the private X server,
# then N times (default 50) presses Proceed, lets it draw for a moment and
# clicks to end the run. After each run, back in the dialog, it prints the
# program's resident memory, open file descriptors and threads (from
# /proc) and the X server's resources of every client but xrestop (X
# Resource extension, through xrestop): windows, GCs, pixmaps, colormaps,
# pictures and bytes (xrestop's colormap count misses the colormaps SDL
# makes for its windows; its bytes count them, 24 each). At the end it compares run 5 with run N; the exit
# status is 1 when anything but memory grew, or memory grew by more than
# SOAK_RSS_SLACK_KB (default 1024).
#
#   scripts/soak_runs.sh [runs]
#
# Environment: SOAK_DISPLAY (a server to use instead of starting one),
# FW_BUILD (default build/), SOAK_SECONDS (time drawn per run, default 0.5),
# SOAK_RENDERER (Software or Hardware; default: the dialog's choice).
# Not part of scripts/test.sh: it takes a few minutes. Needs xrestop,
# xdotool and xrandr (apt-get install xrestop xdotool x11-xserver-utils).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FW_BUILD:-$root/build}"
runs="${1:-50}"
seconds="${SOAK_SECONDS:-0.5}"
renderer="${SOAK_RENDERER:-}"
slack_kb="${SOAK_RSS_SLACK_KB:-1024}"
title="Fenwold Logo program"

for tool in xrestop xdotool xrandr; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is needed" >&2; exit 2; }
done
[[ -x "$build/bin/fenwold-logo" ]] || { echo "soak: $build/bin/fenwold-logo is not built" >&2; exit 2; }

started=0
program=""
finish() {
  [[ -n "$program" ]] && kill -KILL "$program" 2>/dev/null
  if ((started)); then
    XSERVER_STATE_DIR="$build/soak-xserver" bash "$root/scripts/xserver.sh" stop 2>/dev/null || true
  fi
}
trap finish EXIT
if [[ -n "${SOAK_DISPLAY:-}" ]]; then
  export DISPLAY="$SOAK_DISPLAY"
else
  DISPLAY="$(XSERVER_STATE_DIR="$build/soak-xserver" bash "$root/scripts/xserver.sh" start --wm)"
  export DISPLAY
  started=1
fi

mode() {
  xrandr --current | awk '/^[^ ]/ { out = ($2 == "connected" && !d); next }
    out && /\*/ && !d { print $1; d = 1 }'
}
desktop="$(mode)"

wait_mode() {  # $1: "is" or "not", $2: the mode
  local i
  for ((i = 0; i < 200; i++)); do
    if [[ "$1" == is && "$(mode)" == "$2" ]] || [[ "$1" == not && "$(mode)" != "$2" ]]; then
      return 0
    fi
    sleep 0.05
  done
  echo "soak: the display mode is $(mode) (wanted $1 $2)" >&2
  exit 1
}

# One line of figures: rss_kb fds threads and the X resources.
sample() {
  local rss fds threads
  rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$program/status")"
  threads="$(awk '/^Threads:/ { print $2 }' "/proc/$program/status")"
  fds="$(ls "/proc/$program/fd" | wc -l)"
  xrestop -b -m 1 2>/dev/null | awk -v rss="$rss" -v fds="$fds" -v thr="$threads" '
    /^[0-9]+ - / { skip = ($3 == "xrestop"); next }
    skip { next }
    $1 == "windows" { w += $3 } $1 == "GCs" { g += $3 } $1 == "pixmaps" { p += $3 }
    $1 == "colormaps" { c += $3 } $1 == "pictures" { pi += $3 }
    $1 == "total" { b += substr($4, 1 + ($4 ~ /^~/)) }
    END { printf "%d %d %d %d %d %d %d %d %d\n", rss, fds, thr, w, g, p, c, pi, b }'
}

"$build/bin/fenwold-logo" >"$build/soak.log" 2>&1 &
program=$!
for ((i = 0; i < 300; i++)); do
  dialog="$(xdotool search --all --onlyvisible --pid "$program" --name "^${title}\$" 2>/dev/null | head -n 1)" || true
  [[ -n "$dialog" ]] && break
  sleep 0.1
done
[[ -n "$dialog" ]] || { echo "soak: no dialog" >&2; exit 1; }
sleep 1
if [[ -n "$renderer" ]]; then
  # The renderer list, at the dialog's top: open it, close it, type the first letter.
  read -r x y < <(xwininfo -id "$dialog" | awk '/Absolute upper-left X:/ { x = $NF }
    /Absolute upper-left Y:/ { print x, $NF }')
  xdotool mousemove $((x + 124)) $((y + 30)) sleep 0.2 click 1
  sleep 0.5
  xdotool key Escape
  sleep 0.2
  xdotool type --delay 80 "${renderer:0:1}"
  sleep 0.3
fi

printf "%4s %9s %4s %7s %7s %4s %7s %9s %8s %11s\n" run rss_kb fds threads windows GCs pixmaps colormaps pictures x_bytes
declare -a first last
for ((run = 1; run <= runs; run++)); do
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  sleep 0.2
  xdotool key alt+p
  wait_mode not "$desktop"
  sleep "$seconds"
  xdotool mousemove 10 10 sleep 0.1 click 1
  wait_mode is "$desktop"
  sleep 0.5
  kill -0 "$program" 2>/dev/null || { echo "soak: the program ended (see $build/soak.log)" >&2; exit 1; }
  read -r -a fig <<<"$(sample)"
  printf "%4d %9d %4d %7d %7d %4d %7d %9d %8d %11d\n" "$run" "${fig[@]}"
  ((run == 5)) && first=("${fig[@]}")
  last=("${fig[@]}")
done

((runs >= 6)) || exit 0
names=(rss_kb fds threads windows GCs pixmaps colormaps pictures x_bytes)
status=0
echo "from run 5 to run $runs:"
for i in "${!names[@]}"; do
  d=$((last[i] - first[i]))
  printf "  %-9s %+d\n" "${names[i]}" "$d"
  if ((i == 0)); then
    ((d <= slack_kb)) || status=1
  elif ((d > 0)); then
    status=1
  fi
done
((status == 0)) && echo "soak: flat" || echo "soak: something grew"
exit "$status"
