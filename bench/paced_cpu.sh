#!/usr/bin/env bash
# What a paced run of the real program costs: the share of one core its
# process uses (all threads, /proc/PID/stat) and the frames a second its
# full-screen window receives (frame-counter, X DAMAGE), both from the run's
# first full-screen frame on, for each mode and LP_NUM_THREADS setting, in
# alternating rounds. Every run is a fresh process (llvmpipe reads
# LP_NUM_THREADS once, when the program loads the OpenGL driver), driven
# through its dialog with the pointer only (the mode list by its wheel,
# Proceed and the click that ends the run), so that it works on an Xwayland
# whose seat has no keyboard.
#
#   bench/paced_cpu.sh [SECONDS]            (counting time of a run, default 10)
#
# PACED_ON picks the display:
#   x        DISPLAY, e.g. the private Xorg (scripts/xserver.sh start --wm), the default
#   sway     sway headless with its Xwayland, output PACED_OUTPUT (default 1280x1024)
#   mutter   mutter headless with its Xwayland, virtual monitor PACED_OUTPUT
# PACED_MODES (default "640x480x32 1024x768x32 1024x768x16") the dialog's
# modes; PACED_THREADS (default "default") the LP_NUM_THREADS values, where
# "default" leaves it unset (the program's own choice); PACED_ROUNDS
# (default 1); PACED_DEVICE Hardware (default) or Software; PACED_VBLANK, when
# set, is passed as vblank_mode (0: unpaced); PACED_ENV adds NAME=VALUE words
# to the program's environment. PACED_BUILDS="DIR..." runs the program of
# each of those build trees (DIR/bin/fenwold-logo) in turn within each round,
# for before/after comparisons at the same load (default: this build). It
# prints every run and a Markdown table of medians (min-max) at the end, with
# the load average.
set -euo pipefail

seconds="${1:-10}"
bench=paced_cpu
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_built fenwold-logo frame-counter
[[ -x "$bin/fw-display-probe" ]] || { echo "$bench: $bin/fw-display-probe is not built" >&2; exit 1; }
on="${PACED_ON:-x}"
read -r -a modes <<<"${PACED_MODES:-640x480x32 1024x768x32 1024x768x16}"
read -r -a settings <<<"${PACED_THREADS:-default}"
read -r -a builds <<<"${PACED_BUILDS:-$build}"
rounds="${PACED_ROUNDS:-1}"
device="${PACED_DEVICE:-Hardware}"
output="${PACED_OUTPUT:-1280x1024}"
hz="$(getconf CLK_TCK)"
program=""
sampler=""
scratch=""

# The compositors come from the end-to-end tests' helpers (headless, as an
# unprivileged user, a runtime directory of their own).
if [[ "$on" != x ]]; then
  # What those helpers take from the tests' lib.sh.
  E2E_ARTIFACTS="$(mktemp -d)"
  E2E_PIDS=()
  e2e_fail() { echo "$bench: $*" >&2; exit 1; }
  e2e_cleanup() { local p; for p in "${E2E_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
  source "$root/tests/e2e/wayland_lib.sh"
  wl_start_runtime
  case "$on" in
    sway) wl_start_sway "$output" ;;
    mutter)
      wl_start_mutter "$output"
      # A keyboard and a pointer that stay, as a desktop's do: a seat with
      # no keyboard takes the focus from the full-screen window.
      wl_as_user "$build/tests/fw-wl-input" mutter hold &
      E2E_PIDS+=("$!")
      sleep 1
      ;;
    *) echo "$bench: PACED_ON is x, sway or mutter, not $on" >&2; exit 2 ;;
  esac
  export DISPLAY="$WL_XDISPLAY"
  trap 'stop_program; e2e_cleanup; wl_cleanup; rm -rf "$E2E_ARTIFACTS" "$scratch"' EXIT
else
  [[ -n "${DISPLAY:-}" ]] || { echo "$bench: DISPLAY is not set" >&2; exit 1; }
  trap 'stop_program; rm -rf "$scratch"' EXIT
fi
scratch="$(mktemp -d)"
chmod 755 "$scratch"

stop_program() {
  [[ -n "$sampler" ]] && kill "$sampler" 2>/dev/null || true
  [[ -n "$program" ]] && kill -TERM "$program" 2>/dev/null || true
  [[ -n "$program" ]] && wait "$program" 2>/dev/null || true
  # (A program run as another user is no child of this shell.)
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -n "$program" && -e "/proc/$program" ]] || break
    sleep 0.05
  done
  program="" sampler=""
}

# The list position of mode $1 in the dialog: the first of the display's
# modes that the dialog lists (wider than 600 up to 1024, taller than 400
# up to 768) with that text.
mode_list=""
read_modes() {
  local i
  for ((i = 0; i < 3; i++)); do
    [[ -z "$mode_list" ]] || return 0
    mode_list="$("$bin/fw-display-probe" --list-modes 2>/dev/null | grep '^mode ')" || true
  done
  echo "$bench: the display lists no modes" >&2
  exit 1
}
mode_position() {
  awk -v want="$1" '
    $1 == "mode" { split($2, m, "x")
      if (m[1] > 600 && m[1] <= 1024 && m[2] > 400 && m[2] <= 768) {
        if ($2 == want && !found) { pos = n + 0; found = 1 } n++ } }
    END { print pos }' <<<"$mode_list"
}

# The dialog's window and its client area's top left (DX, DY).
find_dialog() {
  local i info
  dialog=""
  for ((i = 0; i < 300; i++)); do
    dialog="$(xdotool search --onlyvisible --pid "$program" --name "^$title\$" 2>/dev/null | head -n 1)" || true
    [[ -n "$dialog" ]] && break
    sleep 0.1
  done
  [[ -n "$dialog" ]] || { echo "$bench: no dialog" >&2; return 1; }
  sleep 1
  info="$(xwininfo -id "$dialog")"
  DX="$(awk '/Absolute upper-left X:/ { print $NF }' <<<"$info")"
  DY="$(awk '/Absolute upper-left Y:/ { print $NF }' <<<"$info")"
}

# Turns the mode list's wheel to the top, then $1 entries down.
wheel_mode() {
  xdotool mousemove $((DX + 124)) $((DY + 110)) sleep 0.2 click --repeat 40 --delay 10 4
  sleep 0.2
  (($1 > 0)) && xdotool click --repeat "$1" --delay 30 5
  sleep 0.3
}

# The renderer list's wheel: Hardware is its first entry, Software its second.
wheel_device() {
  xdotool mousemove $((DX + 124)) $((DY + 30)) sleep 0.2 click --repeat 4 --delay 30 4
  [[ "$device" == Software ]] && xdotool click 5
  sleep 0.3
}

# Records "REALTIME TICKS" of process $1 every 50 ms into $2.
sample_cpu() {
  while [[ -r "/proc/$1/stat" ]]; do
    echo "$(date +%s.%N) $(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null)"
    sleep 0.05
  done >"$2"
}

# One paced run of mode $1 with LP_NUM_THREADS setting $2, the program of
# build tree $3: prints
# "FPS CPU%" from the first full-screen frame on, or "- -".
run_once() {
  local mode="$1" setting="$2" exe="$3/bin/fenwold-logo" pos count="$scratch/count.txt" samples="$scratch/cpu.txt" env=()
  pos="$(mode_position "$mode")"
  [[ -n "$pos" ]] || { echo "$bench: the dialog lists no $mode:" $mode_list >&2; echo "- -"; return; }
  [[ "$setting" != default ]] && env+=(LP_NUM_THREADS="$setting")
  [[ -n "${PACED_VBLANK:-}" ]] && env+=(vblank_mode="$PACED_VBLANK")
  [[ -n "${PACED_ENV:-}" ]] && read -r -a extra <<<"$PACED_ENV" && env+=("${extra[@]}")
  if [[ "$on" == x ]]; then
    env -u LP_NUM_THREADS -u vblank_mode "${env[@]}" "$exe" >"$scratch/program.log" 2>&1 &
    program=$!
  else
    # As the compositor's user, as on a desktop (its Xwayland shares memory
    # only with clients of its own user: another user's swaps would go
    # through the socket).
    runuser -u "$WL_USER" -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$WL_RUNTIME" \
      HOME="$WL_RUNTIME" DISPLAY="$DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} "${env[@]}" \
      "$exe" >"$scratch/program.log" 2>&1 &
    local runner=$! i
    program=""
    for ((i = 0; i < 100; i++)); do
      [[ -z "$program" ]] || break
      sleep 0.05
      program="$(pgrep -P "$runner" | head -n 1)" || true
    done
    [[ -n "$program" ]] || { echo "$bench: the program did not start" >&2; echo "- -"; return; }
  fi
  find_dialog || { stop_program; echo "- -"; return; }
  wheel_device
  wheel_mode "$pos"
  "$frame_counter" --title "$caption" --pid "$program" --wait 30 --fullscreen --skip 0 \
    --seconds "$seconds" >"$count" 2>&1 &
  local counter=$!
  sample_cpu "$program" "$samples" &
  sampler=$!
  sleep 0.2
  # Proceed, clicked.
  xdotool mousemove $((DX + 200)) $((DY + 224)) sleep 0.2 click 1
  wait "$counter" || true
  # On a display that switches modes, the run must have switched to this one.
  if [[ "$on" == x && "$(current_mode)" != "${mode%x*}" ]]; then
    echo "$bench: the screen shows $(current_mode), not ${mode%x*}" >&2
  fi
  local first frames
  first="$(awk '$1 == "first-frame" { print $2 }' "$count")"
  frames="$(awk '/^frames/ { printf "%.1f", $(NF - 2) }' "$count")"
  xdotool mousemove 300 300 sleep 0.2 click 1
  sleep 1
  stop_program
  [[ -n "$first" && -n "$frames" ]] || { echo "$bench: no count ($(tail -n 2 "$count"))" >&2; echo "- -"; return; }
  # CPU between the samples nearest the first frame and the count's end.
  echo "$frames $(awk -v a="$first" -v b="$(awk -v f="$first" -v s="$seconds" 'BEGIN { printf "%.6f", f + s }')" -v hz="$hz" '
    NF == 2 { if (!t0 || $1 <= a) { t0 = $1; c0 = $2 } if ($1 <= b) { t1 = $1; c1 = $2 } }
    END { if (t1 > t0) printf "%.0f", 100 * (c1 - c0) / hz / (t1 - t0); else print "-" }' "$samples")"
}

read_modes
declare -A fps cpu
echo "$bench: $device on $on (DISPLAY=$DISPLAY), ${seconds} s a run, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
load_before="$(cut -d' ' -f1 /proc/loadavg)"
for ((r = 1; r <= rounds; r++)); do
  for mode in "${modes[@]}"; do
    for s in "${settings[@]}"; do
      for b in "${builds[@]}"; do
        read -r f c < <(run_once "$mode" "$s" "$b")
        fps[$b $mode $s]+=" $f" cpu[$b $mode $s]+=" $c"
        echo "round $r $b $mode LP_NUM_THREADS=$s: $f frames a second, $c% of a core (load $(cut -d' ' -f1 /proc/loadavg))" >&2
      done
    done
  done
done
load_after="$(cut -d' ' -f1 /proc/loadavg)"

echo
echo "$device on $on, $rounds round(s), load $load_before / $load_after"
echo
echo "| build | mode | LP_NUM_THREADS | frames a second | CPU % of one core |"
echo "|---|---|---|---|---|"
for mode in "${modes[@]}"; do
  for s in "${settings[@]}"; do
    for b in "${builds[@]}"; do
      # shellcheck disable=SC2086
      read -r fm fl fh < <(stats ${fps[$b $mode $s]})
      # shellcheck disable=SC2086
      read -r cm cl ch < <(stats ${cpu[$b $mode $s]})
      echo "| ${b#"$root"/} | $mode | $s | $fm ($fl-$fh) | $cm ($cl-$ch) |"
    done
  done
done
