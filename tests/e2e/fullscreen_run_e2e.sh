#!/usr/bin/env bash
# A whole full-screen run of the real program on the private X server:
# Alt+P takes the screen in the selected mode, the picture shows four rings,
# the logo and the grey "FPS: " line; a click gives the desktop its mode back
# with the dialog still there; a second run (another mode, low detail)
# works; closing the dialog during a third run gives the desktop back and
# ends the program with status 0. Then, from a
# copy of the program without logo.bmp, Proceed ends in the error report
# (naming both folders looked in) with the desktop mode already back, and
# status 1 once it is dismissed.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
e2e_log "desktop mode $desktop"

# Pixels of region $2 (WxH+X+Y) of image $1 brighter than 12% grey.
count_lit() {
  convert "$1" -crop "$2" +repage -colorspace gray -threshold 12% \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}
# Pixels of colour $2 in region $3 of image $1, within 3% (16-bit modes
# show grey 128 as 132).
count_colour() {
  convert "$1" -crop "$3" +repage -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format "%[fx:int(mean*w*h+0.5)]" info:
}

# Checks a screenshot $1 of a run in mode $2 (WIDTHxHEIGHT). At the origin
# 225 units span half the screen's height. On the horizontal centre line:
# ring 3 (does not turn, radius 139 units) is lit on both sides, since the
# turning rings never reach past 112 units there; ring 1 (78.65 units, does
# not turn either) is lit on at least one side (a turning ring may pass in
# front on the other); 120 units out lies the dark gap before ring 3. The
# logo (24 units at z = 50, 250 units to half the height there) shows its
# light banner 7 units below its centre on at least one side of it (a
# turning ring may pass in front of the other). Grey text is at the top left and not in the picture's lower half.
check_picture() {
  local shot="$1" w="${2%x*}" h="${2#*x}"
  local cx=$((w / 2)) cy=$((h / 2)) r lit x y sides
  r=$((13915 * h / 2 / 22500))
  for x in $((cx - r)) $((cx + r)); do
    lit="$(count_lit "$shot" "9x9+$((x - 4))+$((cy - 4))")"
    ((lit >= 10)) || e2e_fail "ring 3 is dark at x=$x in $2 ($shot)"
  done
  r=$((7865 * h / 2 / 22500))
  sides=0
  for x in $((cx - r)) $((cx + r)); do
    lit="$(count_lit "$shot" "9x9+$((x - 4))+$((cy - 4))")"
    ((lit >= 10)) && sides=$((sides + 1))
  done
  ((sides >= 1)) || e2e_fail "ring 1 is dark on both sides in $2 ($shot)"
  r=$((12000 * h / 2 / 22500))
  for x in $((cx - r)) $((cx + r)); do
    lit="$(count_lit "$shot" "5x5+$((x - 2))+$((cy - 2))")"
    ((lit <= 8)) || e2e_fail "no dark gap before ring 3 at x=$x in $2 ($shot)"
  done
  r=$((1400 * h / 2 / 25000))
  y=$((cy + 700 * h / 2 / 25000))
  sides=0
  for x in $((cx - r)) $((cx + r)); do
    lit="$(count_lit "$shot" "5x5+$((x - 2))+$((y - 2))")"
    ((lit >= 10)) && sides=$((sides + 1))
  done
  ((sides >= 1)) || e2e_fail "no logo banner at the centre of $2 ($shot)"
  local grey
  grey="$(count_colour "$shot" "#808080" "90x20+0+0")"
  ((grey >= 30)) || e2e_fail "only $grey grey text pixels at the top left of $2 ($shot)"
  grey="$(count_colour "$shot" "#808080" "90x20+$((cx + 40))+$((cy + 40))")"
  ((grey <= 5)) || e2e_fail "grey text pixels away from the top left of $2 ($shot)"
}

# Clicks the drop-down at client offset ($2, $3) of the dialog $1, closes its
# list again and types $4 to select by the first letters.
choose() {
  e2e_window_geometry "$1"
  e2e_click $((WIN_X + $2)) $((WIN_Y + $3))
  sleep 0.5
  xdotool key Escape
  sleep 0.2
  xdotool type --delay 80 "$4"
  sleep 0.3
}

# --- first run: the selected (last listed) mode, high detail
e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_window "$title" 30 "$program")"
sleep 0.5
e2e_screenshot dialog >/dev/null
e2e_proceed "$dialog"
# The mode the dialog selected is unknown here; wait for any change.
for ((i = 0; i < 100; i++)); do
  [[ "$(e2e_current_mode)" != "$desktop" ]] && break
  sleep 0.1
done
mode="$(e2e_current_mode)"
[[ "$mode" != "$desktop" ]] || e2e_fail "Alt+P did not take the screen"
mode="${mode%_*}"
e2e_log "running in $mode"
sleep 1.5  # a second of frames: "FPS: " with a count
shot="$(e2e_screenshot "run1-$mode")"
check_picture "$shot" "$mode"
e2e_click 20 $(( ${mode#*x} - 20 ))
e2e_wait_mode 10 "$desktop"
sleep 0.5
kill -0 "$program" 2>/dev/null || e2e_fail "the program ended with the run"
e2e_window_exists "$title" "$program" || e2e_fail "the dialog is gone after the run"
e2e_log "first run ended, desktop mode back, dialog still there"

# --- second run: 1024x768, low detail
choose "$dialog" 124 110 "1024"
choose "$dialog" 124 70 "L"
e2e_proceed "$dialog"
e2e_wait_mode 10 1024x768
sleep 1.5
shot="$(e2e_screenshot run2-1024x768-low)"
check_picture "$shot" 1024x768
e2e_click 20 740
e2e_wait_mode 10 "$desktop"
sleep 0.5
e2e_window_exists "$title" "$program" || e2e_fail "the dialog is gone after the second run"
e2e_log "second run ended, desktop mode back"

# --- a third run, ended by closing the dialog: desktop back, status 0
e2e_proceed "$dialog"
e2e_wait_mode 10 1024x768
sleep 0.5
e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo closed during a run"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after closing during a run"
e2e_log "dialog closed during a run: desktop mode back, status 0"

# --- a copy of the program without its bitmap: the error report
copy="$(mktemp -d)"
trap 'rm -rf "$copy"; e2e_end' EXIT
cp -r "$FW_BUILD/bin/Models" "$copy/"
for exe in fenwold-logo fenwold-guardian; do
  [[ -x "$FW_BUILD/bin/$exe" ]] && cp "$FW_BUILD/bin/$exe" "$copy/"
done
"$copy/fenwold-logo" >"$E2E_ARTIFACTS/no-bitmap.log" 2>&1 &
program=$!
E2E_PIDS+=("$program")
dialog="$(e2e_wait_window "$title" 30 "$program")"
sleep 0.5
e2e_proceed "$dialog"
e2e_wait_report "$program" "$title" no-bitmap.log
sleep 0.5
e2e_screenshot no-bitmap-report >/dev/null
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode while the report is shown"
kill -0 "$program" 2>/dev/null || e2e_fail "the program ended before the report was dismissed"
xdotool key Return
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 1 "fenwold-logo without logo.bmp"
grep -q "logo.bmp" "$E2E_ARTIFACTS/no-bitmap.log" || e2e_fail "the report does not name logo.bmp"
# It names both places looked in: beside the program, and the installed
# data folder next to its bin/ (here the copy's parent).
grep -qF "$copy (missing logo.bmp)" "$E2E_ARTIFACTS/no-bitmap.log" ||
  e2e_fail "the report does not say logo.bmp is missing beside the program"
grep -qF "$(dirname "$copy")/share/fenwold-logo (" "$E2E_ARTIFACTS/no-bitmap.log" ||
  e2e_fail "the report does not name the installed data folder"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "display mode after the program ended"
e2e_log "missing bitmap: report with the desktop mode back, status 1"
