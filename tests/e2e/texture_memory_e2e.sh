#!/usr/bin/env bash
# A small bitmap that decodes large: a 406 KB 8-bit RLE logo of 7000 x 7000
# pixels. For each device ("Software", "Hardware"), one program makes a run
# with the shipped logo, then, with the large bitmap put in the logo's
# place, a second run. The large run draws and ends with a click like any
# other; the process's peak resident memory (VmHWM) stays under 500 MB, and
# back at the dialog its resident memory is within 20% of what it was after
# the shipped logo's run.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
peak_limit_kb=$((500 * 1000))

copy="$(mktemp -d)"
trap 'rm -rf "$copy"; e2e_cleanup' EXIT
e2e_copy_program "$copy" no-bitmap
"$(e2e_bin fw-hostile-model)" bitmap 7000 7000 "$copy/large.bmp" >/dev/null



# Waits up to $1 seconds for the logo at the centre of the screen to be
# drawn (some lit pixels there); $2 names the shot.
wait_logo() {
  local i shot size w h lit
  for ((i = 0; i < $1 * 2; i++)); do
    shot="$(e2e_screenshot "$2")"
    size="$(e2e_current_mode)"
    w="${size%x*}" h="${size#*x}"
    lit="$(convert "$shot" -crop "32x32+$((w / 2 - 16))+$((h / 2 - 16))" +repage \
      -colorspace gray -threshold 12% -format "%[fx:int(mean*w*h+0.5)]" info:)"
    ((lit >= 256)) && return 0
    sleep 0.5
  done
  e2e_fail "$2: no logo at the centre of the screen within $1 s ($shot)"
}

# One run: Proceed, the picture with the logo, a click, the desktop back.
run_once() {
  local dialog="$1" program="$2" what="$3"
  e2e_proceed "$dialog"
  e2e_wait_mode_not 20 "$desktop" "$what: Proceed"
  wait_logo 30 "$what"
  e2e_click 200 200
  e2e_wait_mode 20 "$desktop" "$what: the end of the run"
  kill -0 "$program" 2>/dev/null || e2e_fail "$what: the program ended with the run (see $what.log)"
  e2e_expect_dialog_back "$title" "$program" "$what: the dialog is gone after the run"
  sleep 1  # the dialog settles
}

for device in Software Hardware; do
  cp "$FW_BUILD/bin/logo.bmp" "$copy/logo.bmp"
  e2e_open_dialog "$copy/fenwold-logo" "$device" "$title" "$device"
  program="$E2E_PID" dialog="$E2E_DIALOG"

  run_once "$dialog" "$program" "$device-shipped"
  baseline="$(e2e_status_kb "$program" VmRSS)"

  # The next run's scene reads the logo afresh.
  cp "$copy/large.bmp" "$copy/logo.bmp"
  run_once "$dialog" "$program" "$device-large"
  peak="$(e2e_status_kb "$program" VmHWM)"
  after="$(e2e_status_kb "$program" VmRSS)"
  e2e_log "$device: RSS at the dialog ${baseline} kB after the shipped logo, ${after} kB after" \
    "the 7000 x 7000 one; peak ${peak} kB"

  e2e_close_window "$dialog"
  e2e_wait_exit "$program" 20
  e2e_expect_status "$E2E_STATUS" 0 "$device: fenwold-logo"

  ((peak < peak_limit_kb)) ||
    e2e_fail "$device: peak resident memory ${peak} kB, not under ${peak_limit_kb} kB"
  ((after * 100 <= baseline * 120)) ||
    e2e_fail "$device: ${after} kB resident at the dialog after the run, more than 20% over ${baseline} kB"
done
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode after the programs ended"
