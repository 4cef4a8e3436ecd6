#!/usr/bin/env bash
# A key pressed in the full-screen run acts there only. Escape, Enter, Space
# and Alt+P are pressed while the run has the keyboard and held for a while
# after the run is over, so that the X server repeats them into the dialog,
# which has the keyboard again: none of those repeats acts on the dialog.
# Escape ends the run itself (and must not then close the dialog, which
# would end the program); the others are held while a click ends the run
# (fw-x-input click, sent to the full-screen window alone so the held keys
# stay held) and must start no run, open no list and change no choice. Each
# key is tried with the Software device and, where it is listed, with the
# Hardware one. The next run is started with a fresh Alt+P and the program
# is ended with a fresh Escape in the dialog: fresh presses still act.
#
# Keys go through XTEST to whatever has the focus, as a keyboard's would.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
caption="Retained Mode Lighting example"
desktop="$(e2e_current_mode)"
x_input="$(e2e_bin fw-x-input)"

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_window "$title" 30 "$program")"
sleep 0.5

# Lists the visible windows of the program titled $1 (an extended regular
# expression). xdotool gives up on the whole search when a window goes away
# under it, as the full-screen window does at the end of a run: an empty
# answer is asked again.
program_windows() {
  local i found
  for ((i = 0; i < 5; i++)); do
    found="$(xdotool search --all --onlyvisible --pid "$program" --name "$1" 2>/dev/null)" || true
    [[ -n "$found" ]] && break
    sleep 0.1
  done
  echo "$found"
}

# Fails when the program has ended; $1 says after what.
alive() {
  kill -0 "$program" 2>/dev/null || e2e_fail "$1: the program ended"
  [[ -n "$(program_windows "^${title}\$")" ]] || e2e_fail "$1: the dialog is gone"
}

# How many windows of the program are mapped (the dialog, an open list's
# popup, the full-screen window).
mapped_windows() { program_windows '.*' | grep -c . || true; }

# Waits up to $1 seconds for window $2 to have the keyboard focus.
wait_focus() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$2" ]] && return 0
    sleep 0.1
  done
  e2e_fail "$3: window $2 did not get the keyboard within $1 s"
}

# Chooses renderer $1 from the list (cmbRenderer at 4,20): the list opened
# with a click, the entry typed and taken with Enter. The list keeps the focus.
choose_renderer() {
  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  e2e_window_geometry "$dialog"
  e2e_click $((WIN_X + 4 + 120)) $((WIN_Y + 20 + 10))
  sleep 0.5
  xdotool type --delay 50 "$1"
  xdotool key Return
  sleep 0.5
  (($(mapped_windows) == 1)) || e2e_fail "choosing $1: the list did not close"
  # The pointer leaves the dialog, so that no control shows it hovering
  # over it in one picture and not in the next.
  xdotool mousemove $((WIN_X + WIN_W + 40)) $((WIN_Y + WIN_H + 40))
  sleep 0.3
}

# The dialog's client area as a picture, named $1; prints the path.
dialog_picture() {
  local file="$E2E_ARTIFACTS/$1.png" shot
  e2e_window_geometry "$dialog"
  shot="$(e2e_screenshot "$1-screen")"
  convert "$shot" -crop "${WIN_W}x${WIN_H}+${WIN_X}+${WIN_Y}" +repage "$file"
  echo "$file"
}

# Fails when, within $2 tenths of a second, a run starts, a second window
# of the program shows (an open list) or the program ends.
nothing_happens() {
  local i
  for ((i = 0; i < $2; i++)); do
    alive "$1"
    [[ "$(e2e_current_mode)" == "$desktop" ]] || e2e_fail "$1: a run started"
    (($(mapped_windows) == 1)) || e2e_fail "$1: a window opened ($(mapped_windows) mapped)"
    sleep 0.1
  done
}

# One run on device $1, started with Alt+P in the dialog; key $2 (xdotool's
# names, e.g. "alt+p") goes down in the run, which Escape ends itself and a
# click ends otherwise; the key stays down 1.5 s more, long enough for the
# server to repeat it (after 660 ms by default), then goes up.
held_through_the_end() {
  local device="$1" keys="$2" what="$1, $2 held" down=() up=() k before after n screen
  IFS=+ read -ra down <<<"$keys"
  for ((n = ${#down[@]} - 1; n >= 0; n--)); do up+=("${down[n]}"); done
  before="$(dialog_picture "$device-$keys-before")"

  xdotool windowactivate --sync "$dialog" 2>/dev/null || true
  sleep 0.3
  xdotool key alt+p
  e2e_wait_mode_not 20 "$desktop" "$what: Alt+P"
  screen="$(e2e_wait_window "$caption" 10 "$program")"
  wait_focus 10 "$screen" "$what"
  sleep 1

  for k in "${down[@]}"; do xdotool keydown "$k"; done
  if [[ "$keys" != Escape ]]; then
    sleep 0.3
    "$x_input" click "$screen" || e2e_fail "$what: the click could not be sent"
  fi
  e2e_wait_mode 10 "$desktop" "$what: the run did not end"
  nothing_happens "$what, after the run" 15
  for k in "${up[@]}"; do xdotool keyup "$k"; done
  nothing_happens "$what, released" 5

  after="$(dialog_picture "$device-$keys-after")"
  n="$(e2e_image_diff "$before" "$after" "$(identify -format '%wx%h+0+0' "$before")")"
  ((n == 0)) || e2e_fail "$what: the dialog changed ($n pixels; $before, $after)"
  e2e_log "$what: the run ended, the dialog unchanged"
}

devices=(Software)
# Hardware is listed where an OpenGL context can be made; the probe tells.
if timeout 60 "$(e2e_bin fw-splash-probe)" 2>/dev/null | grep -qE '^cmbRenderer [-*] Hardware$'; then
  devices+=(Hardware)
fi

for device in "${devices[@]}"; do
  choose_renderer "$device"
  for keys in Escape Return space alt+p; do
    held_through_the_end "$device" "$keys"
  done
done

# A fresh Escape in the dialog still closes it, and the program ends.
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
wait_focus 10 "$dialog" "the dialog"
xdotool key Escape
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode after the program ended"
