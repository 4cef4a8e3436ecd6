#!/usr/bin/env bash
# Odd environments. Qt told to use a platform without a screen
# (QT_QPA_PLATFORM=offscreen, minimal) while the full screen would be on the
# X server: the program must say so on stderr and end with status 1 at
# once, not wait for ever on a dialog nobody sees. A font configuration
# that offers no font at all (an empty FONTCONFIG_FILE): the dialog must
# look as it does with the system's fonts, its texts in its own typeface,
# not boxes.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

exe="$(e2e_bin fenwold-logo)"
for platform in offscreen minimal; do
  log="$E2E_ARTIFACTS/$platform.log"
  status=0
  QT_QPA_PLATFORM="$platform" timeout -k 2 10 "$exe" >"$log" 2>&1 || status=$?
  ((status != 124 && status != 137)) ||
    e2e_fail "QT_QPA_PLATFORM=$platform: still running after 10 s, nothing on the screen (see $log)"
  e2e_expect_status "$status" 1 "fenwold-logo with QT_QPA_PLATFORM=$platform"
  grep -q "fenwold-logo: no display: the dialog would not be seen: Qt's platform is \"$platform\"" \
    "$log" || e2e_fail "QT_QPA_PLATFORM=$platform: the reason is not said on stderr (see $log)"
done

title="Fenwold Logo program"
# Two font configurations without any rule of the system's: one that offers
# no font at all, and one that offers only the typefaces' own folder (what
# the dialog should look like: the same typeface, rendered the same way).
fonts="$E2E_ARTIFACTS/fonts"
mkdir -p "$fonts"
config() {  # $1: the file, $2: its body
  printf '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>%s</fontconfig>\n' \
    "$2" >"$1"
}
config "$fonts/none.conf" ""
config "$fonts/dejavu.conf" "<dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>$fonts/cache</cachedir>"
[[ -f /usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf ]] ||
  e2e_fail "the dialog's typeface (fonts-dejavu-core) is not installed"

# Starts the program (with the environment given as arguments), shoots its
# dialog as $1-dialog.png and closes it. Sets REGION to the dialog's area.
shoot_dialog() {
  local name="$1" pid dialog
  shift
  env "$@" "$exe" >"$E2E_ARTIFACTS/$name.log" 2>&1 &
  pid=$!
  E2E_PIDS+=("$pid")
  dialog="$(e2e_wait_window "$title" 30 "$pid")"
  sleep 1.5
  e2e_window_geometry "$dialog"
  REGION="${WIN_W}x${WIN_H}+${WIN_X}+${WIN_Y}"
  # The dialog alone: the window manager may place it elsewhere each time.
  convert "$(e2e_screenshot "$name")" -crop "$REGION" +repage "$E2E_ARTIFACTS/$name-dialog.png"
  e2e_close_window "$dialog"
  e2e_wait_exit "$pid" 10
  e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo ($name)"
}
shoot_dialog fonts-dejavu-only FONTCONFIG_FILE="$fonts/dejavu.conf"
reference="${REGION%%+*}"
shoot_dialog fonts-none FONTCONFIG_FILE="$fonts/none.conf"
e2e_expect_eq "${REGION%%+*}" "$reference" "the dialog's size without a font configuration"
differ="$(e2e_image_diff "$E2E_ARTIFACTS/fonts-dejavu-only-dialog.png" \
  "$E2E_ARTIFACTS/fonts-none-dialog.png" "$reference+0+0")"
e2e_log "without a font configuration, $differ pixels of the dialog ($reference) differ"
# Its own typeface from its files: the same picture (boxes differ in thousands).
((differ <= 100)) ||
  e2e_fail "without a font configuration the dialog differs in $differ pixels (see fonts-none.png)"
e2e_log "PASS"
