#!/usr/bin/env bash
# Flips paced by the display: on the private X server (whose Present
# extension, with no real monitor behind the dummy driver, runs a fake
# refresh at 60 Hz) the frames a window receives, counted from outside
# through X DAMAGE, stay within the refresh rate with 1 and with 2 back
# buffers of the software device's chain and with the hardware (OpenGL)
# device, whose driver here (Mesa's software GLX) ignores the swap interval;
# with pacing switched off (vblank_mode=0) they go well past it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

caption="Retained Mode Lighting example"
counter="$(e2e_bin frame-counter)"
refresh=60

# Counts the frames of a probe run with $1 back buffers, vblank_mode=$2;
# sets RATE to the frames a second (whole number).
count() {
  local log="$E2E_ARTIFACTS/count-$1-$2.txt"
  vblank_mode="$2" e2e_start fw-display-probe --mode 800x600x32 --buffers "$1" --seconds 4 \
    --end restore
  "$counter" --title "$caption" --pid "$E2E_PID" --wait 10 --skip 0.5 --seconds 2 >"$log" 2>&1 ||
    e2e_fail "frame-counter failed: $(tail -n 3 "$log")"
  e2e_wait_exit "$E2E_PID" 20
  cp "$E2E_ARTIFACTS/fw-display-probe.log" "$E2E_ARTIFACTS/probe-$1-$2.log"
  e2e_expect_status "$E2E_STATUS" 0 "fw-display-probe"
  RATE="$(awk '/^frames/ { printf "%d", $(NF - 2) + 0.5 }' "$log")"
  [[ -n "$RATE" ]] || e2e_fail "no count in $log"
}

for buffers in 1 2; do
  count "$buffers" 1
  paced="$RATE"
  count "$buffers" 0
  unpaced="$RATE"
  e2e_log "$buffers back buffer(s): paced $paced, unpaced $unpaced frames a second"
  ((paced <= refresh * 11 / 10)) ||
    e2e_fail "$buffers back buffer(s): $paced paced frames a second at a $refresh Hz refresh"
  ((paced >= refresh * 7 / 10)) ||
    e2e_fail "$buffers back buffer(s): only $paced paced frames a second"
  ((unpaced > refresh * 2)) ||
    e2e_fail "$buffers back buffer(s): with pacing off only $unpaced frames a second"
done

# The hardware device: the bench's logo scene full screen at 800x600x32,
# counted the same way. Enough frames for the count at either pace.
count_hardware() {
  local log="$E2E_ARTIFACTS/count-hal-$1.txt" frames=300
  [[ "$1" == 0 ]] && frames=3000
  vblank_mode="$1" e2e_start fenwold-bench --window --device hal --res 800x600 --bpp 32 \
    --detail lo --threads 2 --frames "$frames"
  "$counter" --title "$caption" --pid "$E2E_PID" --wait 20 --skip 0.5 --seconds 2 >"$log" 2>&1 ||
    e2e_fail "frame-counter failed: $(tail -n 3 "$log")"
  e2e_wait_exit "$E2E_PID" 60
  cp "$E2E_ARTIFACTS/fenwold-bench.log" "$E2E_ARTIFACTS/bench-hal-$1.log"
  e2e_expect_status "$E2E_STATUS" 0 "fenwold-bench"
  RATE="$(awk '/^frames/ { printf "%d", $(NF - 2) + 0.5 }' "$log")"
  [[ -n "$RATE" ]] || e2e_fail "no count in $log"
}

count_hardware 1
paced="$RATE"
count_hardware 0
unpaced="$RATE"
e2e_log "hardware device: paced $paced, unpaced $unpaced frames a second"
((paced <= refresh * 11 / 10)) ||
  e2e_fail "hardware device: $paced paced frames a second at a $refresh Hz refresh"
((paced >= refresh * 7 / 10)) || e2e_fail "hardware device: only $paced paced frames a second"
((unpaced > refresh * 3 / 2)) ||
  e2e_fail "hardware device: with pacing off only $unpaced frames a second"
