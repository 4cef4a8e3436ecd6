#!/usr/bin/env bash
# Flips paced by the display: on the private X server (whose Present
# extension, with no real monitor behind the dummy driver, runs a fake
# refresh at 60 Hz) the frames a window receives, counted from outside
# through X DAMAGE, stay within the refresh rate (+ 10%) with 1 and with 2
# back buffers of the software device's chain and with the hardware (OpenGL)
# device, whose driver here (Mesa's software GLX) offers no swap control;
# with pacing switched off (vblank_mode=0) they go clearly past it. What is
# checked is the pacing, not the machine's speed: paced runs may be slower
# than the refresh under load, but never at half of it (a frame waiting two
# refreshes), and unpaced ones need only pass the paced bound by a margin.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

caption="Retained Mode Lighting example"
counter="$(e2e_bin frame-counter)"
refresh=60

# Runs program $4 (arguments after it) with vblank_mode=$1 and counts the
# frames its full-screen window receives, waiting up to $2 s for the window
# and $3 s for the program's end; $5 names the run's kept logs. Sets RATE to
# the frames a second (whole number).
count_run() {
  local pace="$1" wait="$2" end="$3" exe="$4" name="$5"
  shift 5
  local log="$E2E_ARTIFACTS/count-$name.txt"
  vblank_mode="$pace" e2e_start "$exe" "$@"
  "$counter" --title "$caption" --pid "$E2E_PID" --wait "$wait" --skip 0.5 --seconds 2 >"$log" 2>&1 ||
    e2e_fail "frame-counter failed: $(tail -n 3 "$log")"
  e2e_wait_exit "$E2E_PID" "$end"
  cp "$E2E_ARTIFACTS/$exe.log" "$E2E_ARTIFACTS/$exe-$name.log"
  e2e_expect_status "$E2E_STATUS" 0 "$exe"
  RATE="$(awk '/^frames/ { printf "%d", $(NF - 2) + 0.5 }' "$log")"
  [[ -n "$RATE" ]] || e2e_fail "no count in $log"
}

# A probe run with $1 back buffers, vblank_mode=$2.
count() {
  count_run "$2" 10 20 fw-display-probe "$1-$2" --mode 800x600x32 --buffers "$1" --seconds 4 \
    --end restore
}

# Whether $1 frames a second paced and $2 unpaced are the pacing's: $3 names
# the runs.
check_pacing() {
  local paced="$1" unpaced="$2" name="$3"
  e2e_log "$name: paced $paced, unpaced $unpaced frames a second"
  ((paced <= refresh * 11 / 10)) ||
    e2e_fail "$name: $paced paced frames a second at a $refresh Hz refresh"
  ((paced > refresh * 6 / 10)) ||
    e2e_fail "$name: $paced paced frames a second: frames wait two refreshes"
  ((unpaced > refresh * 5 / 4)) ||
    e2e_fail "$name: with pacing off $unpaced frames a second, not clearly past the refresh"
}

for buffers in 1 2; do
  count "$buffers" 1
  paced="$RATE"
  count "$buffers" 0
  check_pacing "$paced" "$RATE" "$buffers back buffer(s)"
done

# The hardware device: the bench's logo scene full screen at 800x600x32,
# counted the same way, with vblank_mode=$1. Enough frames for the count at
# either pace.
count_hardware() {
  local frames=300
  [[ "$1" == 0 ]] && frames=3000
  count_run "$1" 20 60 fenwold-bench "hal-$1" --window --device hal --res 800x600 --bpp 32 \
    --detail lo --threads 2 --frames "$frames"
}

count_hardware 1
paced="$RATE"
count_hardware 0
check_pacing "$paced" "$RATE" "hardware device"
