#!/usr/bin/env bash
# 16-bit modes show exact 5-6-5 colours on the screen: the real program runs
# in 800x600x16 with "Hardware" (frames through OpenGL in a real GLX window,
# seen by Mesa's HUD as in hardware_e2e.sh) and with "Software"; each run
# shows the scene, and every pixel of several screenshots of it lies on the
# 5-6-5 grid (each channel a 5- or 6-bit value widened by bit replication,
# as a 16-bit frame is shown on the 24-bit screen). A click ends each run
# with the desktop's mode back.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
mode=800x600x16
desktop="$(e2e_current_mode)"
hud="$E2E_ARTIFACTS/hud"
rm -rf "$hud"
mkdir -p "$hud"
export GALLIUM_HUD=fps GALLIUM_HUD_VISIBLE=false GALLIUM_HUD_DUMP_DIR="$hud"
glxinfo -B >/dev/null 2>&1 || e2e_fail "no OpenGL on $DISPLAY (glxinfo): no Hardware device to test"
gl_frames_seen() { (($(cat "$hud"/* 2>/dev/null | wc -l) >= 1)); }

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_dialog "$title" 60 "$program")"

# device | whether its frames come through OpenGL
for run in "Hardware|1" "Software|0"; do
  IFS='|' read -r device gl <<<"$run"
  rm -f "$hud"/*
  e2e_choose "$dialog" cmbRenderer "$device"
  e2e_choose "$dialog" cmbDisplay "$mode"
  e2e_screenshot "dialog-$device" >/dev/null
  e2e_proceed "$dialog"
  e2e_wait_mode 20 "${mode%x*}" "$device: Proceed in $mode"
  e2e_wait_scene 20 "${mode%x*}" "$device-scene" "$device in $mode" >/dev/null
  if ((gl)); then
    e2e_poll 10 gl_frames_seen || e2e_fail "$device: no frame came through OpenGL"
  else
    ! gl_frames_seen || e2e_fail "$device: frames came through OpenGL"
  fi
  # Several frames, each exact.
  for i in 1 2 3; do
    e2e_check_scene "$(e2e_screenshot "$device-$i")" "${mode%x*}" "$device in $mode, shot $i" --rgb565
  done
  e2e_click 20 580
  e2e_wait_mode 20 "$desktop" "$device: after the click"
  e2e_expect_dialog_back "$title" "$program" "$device: the dialog is gone after the run"
done

e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
