#!/usr/bin/env bash
# The CPU a paced Software run of the real program costs, on the display
# in DISPLAY (the private Xorg, or a compositor's Xwayland), for one or
# more builds in alternating rounds, so that drift hits them alike.
#
#   bench/paced_vs_offscreen.sh [ROUNDS] [MODE...]      (default 3 rounds; 640x480x16
#                                               640x480x32 1024x768x16 1024x768x32)
#   PACED_BUILDS="build build-old" bench/paced_vs_offscreen.sh 5 1024x768x16
#
# PACED_USER=NAME runs the program as that user, with a home of its own,
# as on a desktop where the program and the X server belong to one user
# (a compositor's Xwayland running as another user cannot read the
# program's shared memory); the builds must be readable by that user.
#
# Each round runs every mode once with each build, the builds in turn (the
# other way round every other round), each run in a process of its own
# (pacing on: vblank_mode unset) driven as frame_rates.sh drives it
# (Software and the mode from the lists, Alt+P, a click to end the run). Frames
# are counted with frame-counter for PACED_SECONDS (default 4) after a
# 1.5 s start, and the CPU time of the process (all threads,
# /proc/PID/stat) is taken over the same seconds. After each mode's runs,
# the same frames offscreen on one thread (fenwold-bench --threads 1
# --pace 60, the current build's) give the figure a paced run is compared
# with. Prints every run as "frames a second (cpu%)" with the load average,
# and at the end a Markdown table of the medians and ranges per mode and
# build, with each build's median over the offscreen one.
set -euo pipefail

rounds="${1:-3}"
shift || true
modes=("$@")
((${#modes[@]})) || modes=(640x480x16 640x480x32 1024x768x16 1024x768x32)
seconds="${PACED_SECONDS:-4}"
bench=paced_vs_offscreen
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
read -r -a builds <<<"${PACED_BUILDS:-$build}"
for b in "${builds[@]}"; do
  [[ -x "$b/bin/fenwold-logo" ]] || { echo "$bench: $b/bin/fenwold-logo is not built" >&2; exit 1; }
done
bench_require frame-counter
scratch="$(mktemp -d)"
home="$scratch/home"
mkdir -p "$home"
chmod 700 "$home"
[[ -z "${PACED_USER:-}" ]] || chown "$PACED_USER" "$home"
program=""
cleanup() {
  [[ -n "$program" ]] && kill "$program" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
hz="$(getconf CLK_TCK)"
load() { awk '{ print $1 }' /proc/loadavg; }

start_program() {  # $1: the build
  local i
  if [[ -n "${PACED_USER:-}" ]]; then
    runuser -u "$PACED_USER" -- env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$home" \
      XDG_RUNTIME_DIR="$home" "$1/bin/fenwold-logo" >"$scratch/program.log" 2>&1 &
    launcher=$!
    program=""
    for ((i = 0; i < 100; i++)); do
      program="$(pgrep -n -P "$launcher" || true)"
      [[ -n "$program" ]] && break
      sleep 0.05
    done
    [[ -n "$program" ]] || { echo "$bench: the program did not start" >&2; exit 1; }
  else
    env -u vblank_mode "$1/bin/fenwold-logo" >"$scratch/program.log" 2>&1 &
    program=$! launcher=$!
  fi
  "$frame_counter" --title "$title" --pid "$program" --wait 30 --first >/dev/null
  sleep 0.5
  dialog="$(xdotool search --all --onlyvisible --pid "$program" --name "^$title\$" | head -n 1)"
  dialog_choose "$dialog" 20 Software
}

stop_program() {
  local i
  wmctrl -i -c "$dialog" 2>/dev/null || true
  # A window manager that does not close windows this way (sway's Xwayland):
  # the program is ended instead.
  for ((i = 0; i < 50; i++)); do
    [[ -e "/proc/$program" ]] || break
    sleep 0.1
  done
  kill "$program" 2>/dev/null || true
  wait "$launcher" || true
  program=""
}

# One paced run in mode $1 (WIDTHxHEIGHTxBITS): "fps cpu%".
run_once() {
  local out="$scratch/count.txt" counter c0 c1 t0 t1 i
  dialog_choose "$dialog" 100 "$1"
  : >"$out"
  "$frame_counter" --title "$caption" --pid "$program" --wait 30 --skip 1.5 \
    --seconds "$seconds" >"$out" 2>&1 &
  counter=$!
  sleep 0.2
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  xdotool key alt+p
  for ((i = 0; i < 600; i++)); do
    grep -q '^first-frame' "$out" && break
    sleep 0.05
  done
  sleep 1.5
  t0="$(date +%s.%N)" c0="$(cpu_ticks "$program")"
  wait "$counter" || true
  t1="$(date +%s.%N)" c1="$(cpu_ticks "$program")"
  xdotool mousemove 200 200 sleep 0.2 click 1
  sleep 1.5
  awk -v c=$((c1 - c0)) -v hz="$hz" -v a="$t0" -v b="$t1" -v f="$(awk '/^frames/ { print $(NF - 2) }' "$out")" \
    'BEGIN { printf "%s %.1f\n", (f == "" ? "-" : sprintf("%.1f", f)), 100 * c / hz / (b - a) }'
}

declare -A cpu fps off
for ((r = 1; r <= rounds; r++)); do
  for m in "${modes[@]}"; do
    # The builds in turn, the other way round every other round.
    order=("${builds[@]}")
    if ((r % 2 == 0)); then
      order=()
      for ((i = ${#builds[@]} - 1; i >= 0; i--)); do order+=("${builds[i]}"); done
    fi
    for b in "${order[@]}"; do
      start_program "$b"
      l0="$(load)"
      read -r f c < <(run_once "$m")
      stop_program
      fps[$b $m]+=" $f" cpu[$b $m]+=" $c"
      echo "round $r $(basename "$b") $m: $f fps ($c%) load $l0 / $(load)" >&2
    done
    # The same frames offscreen on one thread, paced by a clock.
    if [[ -x "$benches/fenwold-bench" ]]; then
      mode="${m%x*}" bits="${m##*x}"
      c="$("$benches/fenwold-bench" --device rgb --threads 1 --res "$mode" --bpp "$bits" \
        --detail hi --pace 60 --frames 240 2>/dev/null |
        awk '/paced at/ { sub(/.*paced at [0-9]+ Hz: /, ""); sub(/%.*/, ""); print }')"
      off[$m]+=" ${c:--}"
      echo "round $r offscreen $m: ${c:--}% load $(load)" >&2
    fi
  done
done

echo
echo "| mode | build | CPU % of one core, median (min-max) | frames a second, median | / offscreen |"
echo "|---|---|---|---|---|"
for m in "${modes[@]}"; do
  # shellcheck disable=SC2086
  read -r om ol oh < <(stats ${off[$m]:-})
  for b in "${builds[@]}"; do
    # shellcheck disable=SC2086
    read -r cm cl ch < <(stats ${cpu[$b $m]})
    # shellcheck disable=SC2086
    read -r fm _ _ < <(stats ${fps[$b $m]})
    echo "| $m | $(basename "$b") | $cm ($cl-$ch) | $fm | $(ratio "$cm" "$om") |"
  done
  echo "| $m | offscreen, 1 thread | $om ($ol-$oh) | 60 | |"
done
