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

# Pixels of colour $2 (within 3%) in region $3 of image $1.
count_colour() {
  convert "$1" -crop "$3" +repage -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}
# Pixels brighter than a dark background in region $2 of image $1.
count_lit() {
  convert "$1" -crop "$2" +repage -colorspace gray -threshold 12% \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}
gl_frames() { cat "$hud"/* 2>/dev/null | wc -l; }

# Waits up to $1 seconds for the display mode to differ from the desktop's.
wait_switched() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    [[ "$(e2e_current_mode)" != "$desktop" ]] && return 0
    sleep 0.1
  done
  e2e_fail "the display mode did not change within $1 s"
}

# Checks the running picture: $1 the screenshot's name, $2 what runs.
check_picture() {
  local shot size w h grey elsewhere centre lit
  sleep 1.5  # the frame-rate text is published after a second
  shot="$(e2e_screenshot "$1")"
  size="$(e2e_current_mode)"
  w="${size%x*}" h="${size#*x}"
  grey="$(count_colour "$shot" "#808080" "80x20+0+0")"
  ((grey >= 30)) || e2e_fail "$2: only $grey grey text pixels at the top left ($shot)"
  elsewhere="$(count_colour "$shot" "#808080" "80x20+0+$((h - 20))")"
  e2e_expect_eq "$elsewhere" 0 "$2: grey text pixels at the bottom left"
  # The logo sits at the centre; the rings fill a good part of the picture.
  centre="$(count_lit "$shot" "32x32+$((w / 2 - 16))+$((h / 2 - 16))")"
  ((centre >= 256)) || e2e_fail "$2: the logo is not at the centre ($centre lit pixels, $shot)"
  lit="$(count_lit "$shot" "${w}x${h}+0+0")"
  ((lit * 100 >= w * h * 3)) || e2e_fail "$2: only $lit lit pixels in the picture ($shot)"
  e2e_log "$2: $size, $grey text pixels, $lit lit pixels"
}

# Whether the process has an OpenGL driver loaded (Mesa's, from dri/).
gl_driver_loaded() { grep -qE '/dri/|libGLX_mesa' "/proc/$program/maps"; }

# Chooses renderer $1 from the list (cmbRenderer at 4,20): the list opened,
# the entry typed and taken with Enter.
choose_renderer() {
  e2e_window_geometry "$dialog"
  e2e_click $((WIN_X + 4 + 120)) $((WIN_Y + 20 + 10))
  sleep 0.5
  xdotool type --delay 50 "$1"
  xdotool key Return
  sleep 0.5
}

# One run of the chosen renderer $1: the picture, then a click back.
run_once() {
  e2e_proceed "$dialog"
  wait_switched 20
  check_picture "$2" "$1"
}
end_run() {
  e2e_click 200 200
  e2e_wait_mode 20 "$desktop"
  e2e_window_exists "$title" "$program" || e2e_fail "the dialog is gone after the run"
  kill -0 "$program" 2>/dev/null || e2e_fail "fenwold-logo ended with the run"
}

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_window "$title" 30 "$program")"
sleep 0.5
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
frames="$(gl_frames)"
((frames >= 1)) || e2e_fail "Hardware: no frame came through OpenGL (the software device ran?)"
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
