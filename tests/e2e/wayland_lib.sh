# Helpers for the end-to-end runs on real Wayland compositors, sourced after
# lib.sh by the wayland_*_e2e.sh tests. A compositor runs headless as an
# unprivileged user (compositors refuse root, and CI runs as root with no
# display) with a runtime directory of its own; the program runs as the
# caller, on the compositor natively or through its Xwayland.
#
#   wl_start_runtime            WL_RUNTIME: a fresh runtime directory for "nobody"
#   wl_as_user CMD...           runs CMD as that user in the compositor's environment
#   wl_need CMD...              skips the test (exit 0) when a command is missing
#   wl_grey_text PNG [REGION]   grey "FPS:" text pixels at the top left
#   wl_lit PNG                  pixels brighter than the dark background

WL_USER="${WL_USER:-nobody}"
WL_RUNTIME=""
WL_ENV=()  # extra environment for wl_as_user (WAYLAND_DISPLAY, ...)

wl_need() {
  local c
  for c in "$@"; do
    if ! command -v "$c" >/dev/null 2>&1; then
      echo "SKIP: $c is not installed (scripts/packages.txt lists it)"
      exit 0
    fi
  done
}

wl_start_runtime() {
  id "$WL_USER" >/dev/null 2>&1 || e2e_fail "no user $WL_USER to run the compositor as"
  WL_RUNTIME="$(mktemp -d /tmp/fw-wayland-XXXXXX)"
  chown "$WL_USER" "$WL_RUNTIME"
  chmod 700 "$WL_RUNTIME"
  trap 'e2e_cleanup; wl_cleanup' EXIT
}

# Stops everything started in the compositor's environment (the compositor,
# its Xwayland and helpers, and the program), found by the runtime
# directory in their environment, then removes the directory.
wl_cleanup() {
  local sig p
  [[ -n "$WL_RUNTIME" ]] || return 0
  for sig in TERM KILL; do
    for p in /proc/[0-9]*; do
      grep -qzx "XDG_RUNTIME_DIR=$WL_RUNTIME" "$p/environ" 2>/dev/null &&
        kill "-$sig" "${p#/proc/}" 2>/dev/null
    done
    [[ "$sig" == TERM ]] && sleep 0.5
  done
  rm -rf "$WL_RUNTIME"
  WL_RUNTIME=""
}
WL_PIDS=()

wl_as_user() {
  if [[ "$(id -u)" == "$(id -u "$WL_USER")" ]]; then
    env XDG_RUNTIME_DIR="$WL_RUNTIME" HOME="$WL_RUNTIME" "${WL_ENV[@]}" "$@"
  else
    runuser -u "$WL_USER" -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$WL_RUNTIME" \
      HOME="$WL_RUNTIME" "${WL_ENV[@]}" "$@"
  fi
}

# Starts the program (build/bin/fenwold-logo) in the background with the
# environment given as arguments (NAME=VALUE..., DISPLAY unset unless
# given), as the compositor's user where it can run the build's files (as on
# a desktop, where the program and the compositor belong to one user), else
# as the caller. Output in $E2E_ARTIFACTS/$WL_RUN_NAME.log; sets E2E_PID.
wl_start_program() {
  local exe log="$E2E_ARTIFACTS/${WL_RUN_NAME:-program}.log"
  exe="$(e2e_bin fenwold-logo)"
  if [[ "$(id -u)" != "$(id -u "$WL_USER")" ]] && runuser -u "$WL_USER" -- test -x "$exe"; then
    runuser -u "$WL_USER" -- env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$WL_RUNTIME" \
      HOME="$WL_RUNTIME" "$@" "$exe" >"$log" 2>&1 &
  else
    env -u DISPLAY XDG_RUNTIME_DIR="$WL_RUNTIME" "$@" "$exe" >"$log" 2>&1 &
  fi
  E2E_PID=$!
  E2E_PIDS+=("$E2E_PID")
}

# Whether the protocol log $1 of a native run (WAYLAND_DEBUG=client) shows
# the dialog drawn: a buffer attached after its title was set.
wl_dialog_drawn() {
  awk '/-> xdg_toplevel@[0-9]+\.set_title\("Fenwold Logo program"\)/ { titled = 1 }
    titled && /-> wl_surface@[0-9]+\.attach\(wl_buffer@/ { drawn = 1 }
    END { exit !drawn }' "$1"
}
# Waits up to $2 seconds (default 60) for that; $3 names the run.
wl_wait_dialog() {
  e2e_poll "${2:-60}" wl_dialog_drawn "$1" || e2e_fail "${3:-the run}: no dialog drawn within ${2:-60} s (see $1)"
}

# Waits up to $2 seconds for file $1 to exist and be non-empty.
wl_wait_file() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [[ -s "$1" ]] && return 0
    sleep 0.1
  done
  e2e_fail "$1 did not appear within $2 s"
}

# Pixels of the frame-rate text's grey (within 10%: a scaled frame blends
# the glyphs' edges) in region $2 (default the top-left 160x40) of $1.
wl_grey_text() {
  convert "$1" -crop "${2:-160x40+0+0}" +repage -fuzz 10% -fill black +opaque '#808080' \
    -fill white -opaque '#808080' -format '%[fx:int(mean*w*h+0.5)]' info:
}

wl_lit() { e2e_count_lit "$1" "$(identify -format '%wx%h+0+0' "$1")"; }

# Prints what keeps screenshot $1 from showing the scene (nothing when it
# does): grey text at the top left, a good part of the picture lit, and the
# picture scaled to the whole output (the lit part below the text centred).
wl_scene_problem() {
  local grey lit size w h bw bh bx by cx cy
  grey="$(wl_grey_text "$1")"
  lit="$(wl_lit "$1")"
  size="$(identify -format '%wx%h' "$1")"
  w="${size%x*}" h="${size#*x}"
  ((grey >= 30)) || { echo "only $grey grey text pixels at the top left"; return 0; }
  ((lit * 100 >= w * h * 3)) || { echo "only $lit lit pixels in $size"; return 0; }
  read -r bw bh bx by < <(convert "$1" -crop "${w}x$((h - 40))+0+40" +repage -colorspace gray \
    -threshold 12% -trim -format '%w %h %X %Y\n' info:)
  cx=$((${bx#+} + bw / 2)) cy=$((${by#+} + 40 + bh / 2))
  ((cx > w * 2 / 5 && cx < w * 3 / 5 && cy > h * 2 / 5 && cy < h * 3 / 5)) ||
    echo "the picture is centred at $cx,$cy, not at the output's centre"
}

# Fails unless screenshot $1 ($2 names the run) shows the scene.
wl_check_scene() {
  local problem
  problem="$(wl_scene_problem "$1")"
  [[ -z "$problem" ]] || e2e_fail "$2: $problem ($1)"
  e2e_log "$2: the scene is shown ($(identify -format '%wx%h' "$1"), $(wl_grey_text "$1") text pixels, $(wl_lit "$1") lit pixels)"
}

# --- the dialog on an Xwayland display ($WL_XDISPLAY), driven with the
# pointer: the compositor's seat has no keyboard, and Xwayland takes its
# keymap from one.
WL_XDISPLAY=""
wl_x() { DISPLAY="$WL_XDISPLAY" "$@"; }

# Sets WL_DIALOG to the dialog's X window (waiting up to 20 s) and DX, DY to
# its client area's top left.
wl_x_dialog() {
  local i info
  WL_DIALOG=""
  for ((i = 0; i < 200; i++)); do
    WL_DIALOG="$(wl_x xdotool search --onlyvisible --name '^Fenwold Logo program$' 2>/dev/null | head -n 1)" || true
    [[ -n "$WL_DIALOG" ]] && break
    sleep 0.1
  done
  [[ -n "$WL_DIALOG" ]] || e2e_fail "no dialog on $WL_XDISPLAY"
  sleep 0.5
  info="$(wl_x xwininfo -id "$WL_DIALOG")"
  DX="$(awk '/Absolute upper-left X:/ { print $NF }' <<<"$info")"
  DY="$(awk '/Absolute upper-left Y:/ { print $NF }' <<<"$info")"
}
wl_x_click() { wl_x xdotool mousemove "$1" "$2" sleep 0.2 click 1; }
# The renderer list opens over itself: Hardware where the list was,
# Software one entry (19 pixels) below.
wl_x_choose_software() {
  local x y
  read -r x y < <(e2e_control_offset cmbRenderer)
  wl_x_click $((DX + x)) $((DY + y))
  sleep 0.6
  wl_x_click $((DX + x)) $((DY + y + 19))
  sleep 1
}
wl_x_proceed() {
  local x y
  read -r x y < <(e2e_control_offset cmdProceed)
  wl_x_click $((DX + x)) $((DY + y))
}
