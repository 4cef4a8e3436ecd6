#!/usr/bin/env bash
# Paced from the first frame: with pacing on, no second of a run, counted
# from outside (X DAMAGE, frame-counter) from the first full-screen frame
# on, holds more frames than the refresh + 10%, and the real program's run
# keeps up with the refresh after its first second (at least three quarters
# of it: the frames are not held back further, whatever the machine's load
# does to single frames). A paced program that the user gave no
# LP_NUM_THREADS draws with two llvmpipe threads, an unpaced one with more
# (the driver's own count, a thread a processor). On the private X server
# (whose dummy driver's Present runs a 60 Hz refresh, and whose OpenGL
# driver, Mesa's software GLX, offers no swap control): the real program's
# Hardware run from Proceed, and the bench's window with either device. On
# sway's Xwayland (headless, 60 Hz), where sway is installed: the bench's
# window with the Hardware device.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wayland_lib.sh"

title="Fenwold Logo program"
caption="Retained Mode Lighting example"
counter="$(e2e_bin frame-counter)"
refresh=60
most=$((refresh * 11 / 10))

# Starts frame-counter on DISPLAY for the full-screen window of process $1:
# 100 ms bins over 4 s from its first full-screen frame, into $2.
start_counter() {
  "$counter" --title "$caption" --pid "$1" --wait 30 --fullscreen --skip 0 --seconds 4 \
    --bins 100 >"$2" 2>&1 &
  COUNTER_PID=$!
  E2E_PIDS+=("$COUNTER_PID")
}

# Fails when any 10 bins in a row (a second) of count $1 hold more than
# $most frames, or, with $3 = keeps-up, when the bins after the first second
# hold fewer than $least a second; $2 names the run.
least=$((refresh * 3 / 4))
check_seconds() {
  local verdict
  wait "$COUNTER_PID" || e2e_fail "$2: frame-counter failed: $(tail -n 3 "$1")"
  verdict="$(awk -v most="$most" -v least="$([[ "${3:-}" == keeps-up ]] && echo "$least" || echo 0)" '
    $1 == "bin" { n++; got[n] = $3 }
    END {
      if (n < 10) { print "FAIL only " n " bins counted"; exit }
      worst = 0; first = 0
      for (i = 1; i <= n; i++) first += (i <= 10) ? got[i] : 0
      for (i = 1; i + 9 <= n; i++) {
        s = 0
        for (j = i; j < i + 10; j++) s += got[j]
        if (s > worst) { worst = s; at = (i - 1) / 10 }
      }
      later = 0
      for (i = 11; i <= n; i++) later += got[i]
      rate = n > 10 ? later * 10 / (n - 10) : 0
      printf "%s first second %.0f, busiest second %.0f (from %.1f s), %.1f a second after the first\n",
        (worst > most + 0.5 || rate < least ? "FAIL" : "OK"), first, worst, at, rate
    }' "$1")"
  e2e_log "$2: $verdict"
  [[ "$verdict" == OK* ]] ||
    e2e_fail "$2: more than $most frames in a second, or fewer than $least, at a $refresh Hz refresh ($1)"
}

# The bench full screen on DISPLAY with device $1 at mode $2, pacing on;
# $3 names the run.
bench_run() {
  local log="$E2E_ARTIFACTS/count-$3.txt"
  e2e_start fenwold-bench --window --device "$1" --res "$2" --bpp 32 --detail lo --threads 2 \
    --frames 400
  start_counter "$E2E_PID" "$log"
  check_seconds "$log" "$3"
  e2e_wait_exit "$E2E_PID" 60
  cp "$E2E_ARTIFACTS/fenwold-bench.log" "$E2E_ARTIFACTS/fenwold-bench-$3.log"
  e2e_expect_status "$E2E_STATUS" 0 "fenwold-bench ($3)"
}

# The rasterizer threads llvmpipe made in process $1 (named llvmpipe-N).
llvmpipe_threads() { cat /proc/"$1"/task/*/comm 2>/dev/null | grep -c '^llvmpipe-' || true; }

# --- the private X server: the program's Hardware run, from Proceed.
unset vblank_mode LP_NUM_THREADS
desktop="$(e2e_current_mode)"
e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_window "$title" 30 "$program")"
sleep 0.5
start_counter "$program" "$E2E_ARTIFACTS/count-program-hardware.txt"
sleep 0.2
e2e_proceed "$dialog"  # Hardware, the device selected at the start
check_seconds "$E2E_ARTIFACTS/count-program-hardware.txt" "Xorg, the program, Hardware" keeps-up
paced_threads="$(llvmpipe_threads "$program")"
e2e_click 200 200
e2e_wait_mode 20 "$desktop"
e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
processors="$(nproc)"
if ((processors > 2)); then
  e2e_expect_eq "$paced_threads" 2 "llvmpipe threads of a paced run without LP_NUM_THREADS"
  # Unpaced, the driver keeps its own count: a thread a processor.
  vblank_mode=0 e2e_start fenwold-logo
  program=$E2E_PID
  dialog="$(e2e_wait_window "$title" 30 "$program")"
  sleep 0.5
  e2e_proceed "$dialog"
  e2e_wait_mode_not 20 "$desktop" "the unpaced run"
  sleep 1
  unpaced_threads="$(llvmpipe_threads "$program")"
  e2e_click 200 200
  e2e_wait_mode 20 "$desktop"
  e2e_close_window "$dialog"
  e2e_wait_exit "$program" 20
  e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo (unpaced)"
  ((unpaced_threads > 2)) ||
    e2e_fail "an unpaced run without LP_NUM_THREADS has $unpaced_threads llvmpipe threads on $processors processors"
  e2e_log "llvmpipe threads: $paced_threads paced, $unpaced_threads unpaced"
fi

for device in hal rgb; do
  bench_run "$device" 800x600 "xorg-$device"
done

# --- sway's Xwayland.
if ! command -v sway >/dev/null || ! command -v Xwayland >/dev/null; then
  e2e_log "SKIP the Xwayland part: sway or Xwayland is not installed"
  exit 0
fi
wl_start_runtime
wl_start_sway 1024x768
export DISPLAY="$WL_XDISPLAY"
bench_run hal 1024x768 xwayland-hal
