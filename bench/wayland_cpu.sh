#!/usr/bin/env bash
# The CPU a paced run of the real program costs natively on Wayland: sway
# headless (its pixman renderer, one output of OUTPUT, 60 Hz) with the
# program on its Wayland socket, per device and mode. Each case starts the
# program, drives the dialog with keys (wtype: Down for Software, Tab Tab
# and the mode's name in the mode list, Alt+P), waits until the run's
# window is full screen and 2 s more, then reads the program's CPU time
# (all threads, /proc/PID/stat) over SECONDS. The frame rate is the
# window's commits over the same time: the program runs with
# WAYLAND_DEBUG=client (libwayland logs every request, some 400 lines a
# second here, to a file), and the wl_surface commits logged meanwhile
# are counted (the dialog, hidden behind the run, commits none). The
# program's own "FPS: N" is also read off one grim screenshot where
# fw-fps-text can read it (a 640x480 picture: the text is drawn larger in
# larger modes, which the reader does not match).
#
# With --compositor mutter the program runs on mutter --headless (a
# virtual monitor of OUTPUT under dbus-run-session, as
# tests/e2e/wayland_mutter_e2e.sh starts it), keys go through its
# RemoteDesktop API (fw-wl-input), the dialog and the full screen are read
# from the protocol log, and there is no screenshot (no FPS text).
#
# Runs as root (the compositor runs as an unprivileged user, as in
# tests/e2e) with sway, grim, wtype and swaymsg installed (or mutter and
# dbus-run-session):
#   bench/wayland_cpu.sh [options]
#     --compositor C      sway (default) or mutter
#     --output WxH        the output (default 1024x768)
#     --seconds N         measuring time per case (default 10)
#     --rounds N          rounds of every case (default 2)
#     --devices "D..."    Software and/or Hardware (default both)
#     --modes "M..."      modes as the dialog lists them (default 640x480x32 1024x768x32)
#     --against BUILD     also runs BUILD's bin/fenwold-logo in each round,
#                         alternating with this build's, for a before/after ratio
#     --env "N=V ..."     extra environment for the program (e.g. LP_NUM_THREADS=2)
#     --no-log            no WAYLAND_DEBUG: CPU without the logging, no commit count
# Prints one line per run and a Markdown table of the medians at the end.
set -euo pipefail

bench=wayland_cpu
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
output=1024x768 seconds=10 rounds=2 devices="Software Hardware" modes="640x480x32 1024x768x32"
against="" extra="" log=1 compositor=sway
while (($#)); do
  case "$1" in
    --output) output="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --devices) devices="$2"; shift 2 ;;
    --modes) modes="$2"; shift 2 ;;
    --against) against="$2"; shift 2 ;;
    --env) extra="$2"; shift 2 ;;
    --no-log) log=0; shift ;;
    --compositor) compositor="$2"; shift 2 ;;
    *) echo "$bench: unknown option $1" >&2; exit 2 ;;
  esac
done
bench_built fenwold-logo
reader="$build/tests/fw-fps-text"
[[ -x "$reader" ]] || { echo "$bench: $reader is not built" >&2; exit 1; }
needs=(sway grim wtype swaymsg convert)
[[ "$compositor" == mutter ]] && needs=(mutter dbus-run-session) && log=1
for c in "${needs[@]}"; do
  command -v "$c" >/dev/null || { echo "$bench: $c is not installed" >&2; exit 1; }
done
input="$build/tests/fw-wl-input"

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
if [[ "$compositor" == mutter ]]; then
  wl_as_user dbus-run-session -- mutter --headless --virtual-monitor "$output" --wayland -- \
    sh -c "echo \"\$WAYLAND_DISPLAY \$DBUS_SESSION_BUS_ADDRESS\" > $WL_RUNTIME/session; exec sleep 100000" \
    >"$E2E_ARTIFACTS/mutter.log" 2>&1 &
  wl_wait_file "$WL_RUNTIME/session" 20
  read -r WL_SOCKET bus <"$WL_RUNTIME/session"
  WL_ENV=(DBUS_SESSION_BUS_ADDRESS="$bus")
  # A keyboard on the seat for the whole run, as the mutter test keeps one.
  wl_as_user "$input" mutter hold &
  E2E_PIDS+=("$!")
else
  wl_start_sway "$output"
  WL_ENV=(WAYLAND_DISPLAY="$WL_SOCKET" SWAYSOCK="$WL_SWAYSOCK")
fi
hz="$(getconf CLK_TCK)"

# Keys to the focused window: $1 a key name (Down, Tab), "alt-p", or text.
keys() {
  if [[ "$compositor" == mutter ]]; then
    case "$1" in
      alt-p) wl_as_user "$input" mutter key Alt_L p ;;
      Down | Tab) wl_as_user "$input" mutter key "$1" ;;
      *) local c i; for ((i = 0; i < ${#1}; i++)); do c="${1:i:1}"; wl_as_user "$input" mutter key "$c"; done ;;
    esac
  else
    case "$1" in
      alt-p) wl_as_user wtype -s 300 -M alt -k p -m alt ;;
      Down | Tab) wl_as_user wtype -s 300 -k "$1" ;;
      *) wl_as_user wtype -d 20 "$1" ;;
    esac
  fi
}

# Whether the compositor shows a window named $1 (full screen with $2 =
# full): sway's tree, or on mutter the protocol log (the dialog drawn; the
# run's window configured at the output's size after asking for it).
has_window() {
  if [[ "$compositor" == mutter ]]; then
    if [[ -z "${2:-}" ]]; then
      wl_dialog_drawn "$E2E_ARTIFACTS/case.log"
    else
      awk -v size="configure(${output%x*}, ${output#*x}, " '/-> xdg_toplevel@[0-9]+\.set_fullscreen/ { asked = 1 }
        asked && index($0, size) { found = 1 } END { exit !found }' "$E2E_ARTIFACTS/case.log"
    fi
    return
  fi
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

# wl_surface commits logged so far.
commits() { grep -c -- '-> wl_surface@[0-9]*\.commit()' "$E2E_ARTIFACTS/case.log" || true; }

# One case: $1 the build's bin/, $2 device, $3 mode. Prints "CPU% FPS
# TEXT", the commits a second and the text read ("-" where there is none).
run_case() {
  local dir="$1" device="$2" mode="$3" starter pid c0 c1 n0 n1 text="-" rate="-"
  FW_BIN_OVERRIDE="$dir"
  WL_RUN_NAME=case
  local debug=()
  ((log)) && debug=(WAYLAND_DEBUG=client)
  # shellcheck disable=SC2086  # one NAME=VALUE a word
  wl_start_program WAYLAND_DISPLAY="$WL_SOCKET" "${debug[@]}" $extra
  starter=$E2E_PID
  e2e_poll_s 60 has_window "$title" || { fail_case "no dialog"; return; }
  sleep 1
  [[ "$device" == Software ]] && keys Down && sleep 0.3
  keys Tab && keys Tab && sleep 0.3
  keys "$mode" && sleep 0.5
  keys alt-p
  e2e_poll_s 30 has_window "$caption" full || { fail_case "no full-screen run"; return; }
  sleep 2
  pid="$(program_pid "$starter")"
  n0="$(commits)"
  if ! c0="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")" || ! sleep "$seconds" ||
    ! c1="$(awk '{ print $14 + $15 }' "/proc/$pid/stat")"; then
    echo "$bench: the program ended: $(tail -n 3 "$E2E_ARTIFACTS/case.log")" >&2
    echo "- -"
    return
  fi
  n1="$(commits)"
  ((log)) && rate="$(awk -v a="$n0" -v b="$n1" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) / s }')"
  [[ "$compositor" == sway ]] && wl_as_user grim "$WL_RUNTIME/shot.png" &&
    text="$(read_fps "$WL_RUNTIME/shot.png" "$mode")"
  kill -TERM "$starter" "$pid" 2>/dev/null || true
  wait "$starter" 2>/dev/null || true
  e2e_poll_s 10 gone "$pid" || true
  echo "$(awk -v a="$c0" -v b="$c1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) / hz / s * 100 }') $rate ${text:--}"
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
  QT_QPA_PLATFORM=offscreen "$reader" "$WL_RUNTIME/picture.png" 2>/dev/null | head -n 1 || true
}

builds=("$bin")
[[ -n "$against" ]] && builds+=("$against/bin")
declare -A cpu fps texts
echo "# $compositor headless $output, paced; load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for ((r = 1; r <= rounds; r++)); do
  for device in $devices; do
    for mode in $modes; do
      for b in "${builds[@]}"; do
        read -r c f t < <(run_case "$b" "$device" "$mode") || { c=- f=- t=-; }
        key="$b|$device|$mode"
        cpu[$key]+=" $c" fps[$key]+=" $f" texts[$key]+=" $t"
        echo "round $r $device $mode $b: cpu ${c}% commits/s $f FPS text $t (load $(cut -d' ' -f1 /proc/loadavg))" >&2
      done
    done
  done
done

echo "| device | mode | build | CPU % of one core (median, min-max) | commits a second (median) | FPS text |"
echo "|---|---|---|---|---|---|"
for device in $devices; do
  for mode in $modes; do
    for b in "${builds[@]}"; do
      key="$b|$device|$mode"
      # shellcheck disable=SC2086
      read -r cm cl ch < <(stats ${cpu[$key]})
      # shellcheck disable=SC2086
      read -r fm _ _ < <(stats ${fps[$key]})
      echo "| $device | $mode | $([[ "$b" == "$bin" ]] && echo this || echo against) | $cm ($cl-$ch) | $fm |${texts[$key]} |"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
