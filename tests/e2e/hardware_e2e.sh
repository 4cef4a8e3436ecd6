#!/usr/bin/env bash
# The real program choosing "Hardware" on the private X server: the device
# is listed (and, being the last one enumerated, selected) where an OpenGL
# context can be made; Proceed takes the screen and the frames really come
# through OpenGL: the rings and the logo, and the grey frame-rate text at
# the top left. A click gives the desktop its mode back, and a second run
# with "Software" shows the same scene without OpenGL frames.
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

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_window "$title" 30 "$program")"
sleep 0.5
e2e_screenshot dialog >/dev/null
e2e_expect_eq "$(gl_frames)" 0 "OpenGL frames before Proceed"

# --- run 1: the defaults, "Hardware" selected
e2e_proceed "$dialog"
wait_switched 20
check_picture hardware "Hardware"
frames="$(gl_frames)"
((frames >= 1)) || e2e_fail "Hardware: no frame came through OpenGL (the software device ran?)"
e2e_log "Hardware: $frames frame-rate samples from the OpenGL context"
e2e_click 200 200
e2e_wait_mode 20 "$desktop"
e2e_window_exists "$title" "$program" || e2e_fail "the dialog is gone after the run"
kill -0 "$program" 2>/dev/null || e2e_fail "fenwold-logo ended with the run"

# --- run 2: "Software" from the renderer list (cmbRenderer at 4,20)
rm -f "$hud"/*
e2e_window_geometry "$dialog"
e2e_click $((WIN_X + 4 + 120)) $((WIN_Y + 20 + 10))
sleep 0.5
xdotool type --delay 50 "Software"
xdotool key Return
sleep 0.5
e2e_screenshot dialog-software >/dev/null
e2e_proceed "$dialog"
wait_switched 20
check_picture software "Software"
e2e_expect_eq "$(gl_frames)" 0 "OpenGL frames while the software device runs"
e2e_click 200 200
e2e_wait_mode 20 "$desktop"

e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode after the program ended"
