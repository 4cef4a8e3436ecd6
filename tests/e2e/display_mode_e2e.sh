#!/usr/bin/env bash
# The SDL display on the private X server: every real mode offered at 16 and
# 32 bits, real switches to listed modes and back (read with xrandr), a
# flipped frame on the screen with the grey "FPS: 123" at the top left, and a
# mode the display lacks refused with the desktop mode untouched.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

probe_log="$E2E_ARTIFACTS/fw-display-probe.log"
desktop="$(e2e_current_mode)"
e2e_log "desktop mode $desktop"

# --- the mode list: each real mode (size and refresh) at both depths
"$(e2e_bin fw-display-probe)" --list-modes >"$E2E_ARTIFACTS/modes.txt" 2>/dev/null ||
  e2e_fail "fw-display-probe --list-modes failed"
e2e_modes | sort -u >"$E2E_ARTIFACTS/xrandr-modes.txt"
while read -r w h hz; do
  for bpp in 16 32; do
    grep -qx "mode ${w}x${h}x${bpp} ${hz}" "$E2E_ARTIFACTS/modes.txt" ||
      e2e_fail "mode ${w}x${h}@${hz} is not offered at $bpp bits (see modes.txt)"
  done
done <"$E2E_ARTIFACTS/xrandr-modes.txt"
offered="$(grep -c '^mode ' "$E2E_ARTIFACTS/modes.txt")"
real="$(wc -l <"$E2E_ARTIFACTS/xrandr-modes.txt")"
e2e_expect_eq "$offered" "$((real * 2))" "number of offered modes"
grep -qx "device IID_IDirect3DRGBDevice" "$E2E_ARTIFACTS/modes.txt" || e2e_fail "no software device"
# GLX through Mesa is there: the hardware device is listed, and finding that
# out (a hidden OpenGL window and context) does not stall the dialog. How
# fast it is belongs to bench/startup_times.sh; here only a probe that hangs
# or waits on something fails.
if glxinfo -B >/dev/null 2>&1; then
  grep -qx "device IID_IDirect3DHALDevice" "$E2E_ARTIFACTS/modes.txt" ||
    e2e_fail "GLX works here but the hardware device is not listed"
fi
# The best of three runs, so that a busy machine does not decide it.
probe_ms="$(awk '/^device-probe-ms/ { print $2 }' "$E2E_ARTIFACTS/modes.txt")"
for _ in 1 2; do
  again="$("$(e2e_bin fw-display-probe)" --list-modes 2>/dev/null | awk '/^device-probe-ms/ { print $2 }')"
  ((again < probe_ms)) && probe_ms="$again"
done
((probe_ms < 2000)) || e2e_fail "the OpenGL probe took $probe_ms ms"
e2e_log "device list with the OpenGL probe: $probe_ms ms (best of 3)"


# --- switches to listed modes, a frame on screen, and back
for mode in 800x600x16 1024x768x32 640x480x32 800x600x32; do
  size="${mode%x*}"
  w="${size%x*}" h="${size#*x}"
  for buffers in 1 2; do
    rm -f "$probe_log"  # the new probe's log is written in the background
    e2e_start fw-display-probe --mode "$mode" --buffers "$buffers" --seconds 3 --end restore
    e2e_wait_line "$probe_log" '^ready ' 30 "$E2E_PID"
    sleep 0.3  # a few hundred frames later
    e2e_expect_eq "$(e2e_current_mode)" "$size" "display mode while running $mode"
    shot="$(e2e_screenshot "frame-$mode-$buffers")"
    # The window covers the mode: dark blue at the centre and the far corner.
    centre="$(e2e_count_colour "$shot" "#000040" "8x8+$((w / 2))+$((h / 2))")"
    corner="$(e2e_count_colour "$shot" "#000040" "8x8+$((w - 8))+$((h - 8))")"
    e2e_expect_eq "$centre" 64 "dark blue pixels at the centre of $mode"
    e2e_expect_eq "$corner" 64 "dark blue pixels at the far corner of $mode"
    # The grey text at the top left, and only there.
    grey="$(e2e_count_colour "$shot" "#808080" "80x20+0+0")"
    ((grey >= 30)) || e2e_fail "only $grey grey text pixels at the top left of $mode ($shot)"
    elsewhere="$(e2e_count_colour "$shot" "#808080" "80x20+$((w / 2))+$((h / 2))")"
    e2e_expect_eq "$elsewhere" 0 "grey pixels away from the text"
    e2e_wait_exit "$E2E_PID" 20
    e2e_expect_status "$E2E_STATUS" 0 "probe $mode"
    grep -q '^restored' "$probe_log" || e2e_fail "the probe did not restore ($probe_log)"
    e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after RestoreDisplayMode ($mode)"
    e2e_log "$mode with $buffers back buffer(s): switched, shown, restored"
  done
done

# --- a mode the display lacks, and a depth we do not render
for bad in 1000x700x32 800x600x24; do
  rm -f "$probe_log"
  e2e_start fw-display-probe --mode "$bad" --seconds 1
  e2e_wait_exit "$E2E_PID" 20
  e2e_expect_status "$E2E_STATUS" 3 "probe $bad"
  grep -q '^error DDERR_INVALIDMODE' "$probe_log" || e2e_fail "$bad not refused with DDERR_INVALIDMODE"
  e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after refusing $bad"
done
e2e_log "PASS"
