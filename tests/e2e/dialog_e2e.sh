#!/usr/bin/env bash
# The real program on the private X server: it opens the start-up dialog
# "Fenwold Logo program" at its fixed size, near the centre of the screen,
# with a drop-down of display modes that opens when clicked; closing the
# dialog as the close box does ends the program with status 0, leaving the
# desktop mode as it was.
source "$(dirname "$0")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
screen="$(e2e_screen_size)"
e2e_log "screen $screen, mode $desktop"

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
shot="$(e2e_screenshot dialog)"
kill -0 "$program" 2>/dev/null || e2e_fail "fenwold-logo ended while showing its dialog"

# Client area 249 x 242, placed about the centre (the window manager may
# shift it a little for its frame).
e2e_window_geometry "$dialog"
e2e_log "dialog at ${WIN_X},${WIN_Y}, ${WIN_W}x${WIN_H}"
e2e_expect_eq "${WIN_W}x${WIN_H}" "249x242" "dialog client size"
screen_w="${screen%x*}"
screen_h="${screen#*x}"
dx=$((WIN_X + WIN_W / 2 - screen_w / 2))
dy=$((WIN_Y + WIN_H / 2 - screen_h / 2))
((dx * dx + dy * dy <= 64 * 64)) ||
  e2e_fail "dialog centre is ($dx, $dy) away from the screen's centre"

# The desktop keeps its mode while the dialog is up.
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode with the dialog open"

# Open the display-mode list and keep a picture of it. The list pops up
# over the column of the drop-down, above or below it depending on the
# selection, so that whole column must change: one row of text is about
# 19 x 200 pixels, a list of two entries or more changes far more than that.
listed=$(sort -u < <(e2e_modes) |
  awk '$1 > 600 && $1 <= 1024 && $2 > 400 && $2 <= 768' | wc -l)
e2e_click_control "$dialog" cmbDisplay
read -r list_x _ _ _ <<<"${E2E_CONTROLS[cmbDisplay]}"
column="241x${screen_h}+$((WIN_X + list_x))+0"
list_open() {
  open="$(e2e_screenshot display-list-open)"
  changed="$(e2e_image_diff "$shot" "$open" "$column")"
  ((changed > 2 * 19 * 200))
}
if ((listed > 0)); then
  e2e_poll 10 list_open || e2e_fail "the display-mode list did not open ($changed pixels changed)"
else
  sleep 1  # nothing to wait for: an empty list opens as a sliver
  list_open || true
fi
e2e_log "$changed pixels changed over the drop-down's column ($listed real modes pass the filter)"
xdotool key Escape
sleep 0.5
e2e_screenshot display-list-closed >/dev/null
kill -0 "$program" 2>/dev/null || e2e_fail "fenwold-logo ended after the drop-down was used"
e2e_window_exists "$title" "$program" || e2e_fail "Escape closed the dialog"

# Close it as its close box does.
e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode after the program ended"
