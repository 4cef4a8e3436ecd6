#!/usr/bin/env bash
# The real program choosing "Hardware" on the private X server: the device
# is listed (and, being the last one enumerated, selected) where an OpenGL
# context can be made. In one process: a run with "Software" shows the
# scene without OpenGL frames and without loading an OpenGL driver (its
# window is no OpenGL window); a run with "Hardware" takes the screen and the
# frames really come through OpenGL: the rings and the logo, and the grey
# frame-rate text at the top left; a last run with "Software" again shows
# the scene without OpenGL frames. A click ends each run with the desktop's
# mode back.
#
# Mesa's HUD (invisible here) writes the frame rate of every OpenGL context
# that shows frames into GALLIUM_HUD_DUMP_DIR: lines there mean frames went
# through OpenGL, an empty file means none did.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
hud="$E2E_ARTIFACTS/hud"
rm -rf "$hud"
mkdir -p "$hud"
export GALLIUM_HUD=fps GALLIUM_HUD_VISIBLE=false GALLIUM_HUD_DUMP_DIR="$hud"

gl_frames() { cat "$hud"/* 2>/dev/null | wc -l; }

# Whether the process has an OpenGL driver loaded (Mesa's, from dri/).
gl_driver_loaded() { grep -qE '/dri/|libGLX_mesa' "/proc/$program/maps"; }

# Chooses renderer $1 from the list.
choose_renderer() { e2e_choose "$dialog" cmbRenderer "$1"; }

# One run of the chosen renderer $1: the scene on the screen, kept as
# screenshot $2.
run_once() {
  e2e_proceed "$dialog"
  e2e_wait_mode_not 20 "$desktop" "$1"
  e2e_wait_scene 20 "$(e2e_current_mode)" "$2" "$1" >/dev/null
}
end_run() {
  e2e_click 200 200
  e2e_wait_mode 20 "$desktop"
  e2e_expect_dialog_back "$title" "$program" "the dialog is gone after the run"
  kill -0 "$program" 2>/dev/null || e2e_fail "fenwold-logo ended with the run"
}

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
e2e_screenshot dialog >/dev/null
e2e_expect_eq "$(gl_frames)" 0 "OpenGL frames before Proceed"
# The OpenGL probe ran in a child process: the dialog loads no driver.
! gl_driver_loaded || e2e_fail "an OpenGL driver is loaded while the dialog waits"

# --- run 1: "Software", first in this process: its window is no OpenGL
# window, so no OpenGL driver is loaded for it.
choose_renderer Software
e2e_screenshot dialog-software >/dev/null
run_once Software software-first
e2e_expect_eq "$(gl_frames)" 0 "OpenGL frames while the software device runs"
! gl_driver_loaded || e2e_fail "Software: an OpenGL driver was loaded for the run"
end_run

# --- run 2: "Hardware" (the entry selected at the start)
choose_renderer Hardware
run_once Hardware hardware
# The HUD writes its samples a period at a time.
gl_frames_seen() { (($(gl_frames) >= 1)); }
e2e_poll 10 gl_frames_seen || e2e_fail "Hardware: no frame came through OpenGL (the software device ran?)"
frames="$(gl_frames)"
e2e_log "Hardware: $frames frame-rate samples from the OpenGL context"
gl_driver_loaded || e2e_fail "Hardware: no OpenGL driver is loaded during the run"
end_run

# --- run 3: "Software" again, after the Hardware run
rm -f "$hud"/*
choose_renderer Software
run_once Software software-again
e2e_expect_eq "$(gl_frames)" 0 "OpenGL frames while the software device runs"
end_run

e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode after the program ended"
