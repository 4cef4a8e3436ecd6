# Helpers for the end-to-end runs on real Wayland compositors, sourced after
# lib.sh by the wayland_*_e2e.sh tests. A compositor runs headless as an
# unprivileged user (compositors refuse root, and CI runs as root with no
# display) with a runtime directory of its own; the program runs as the
# caller, on the compositor natively or through its Xwayland.
#
#   wl_start_runtime            WL_RUNTIME: a fresh runtime directory for "nobody"
#   wl_as_user CMD...           runs CMD as that user in the compositor's environment
#   wl_need CMD...              skips the test (exit 0) when a command is missing
#   wl_start_sway WxH           sway headless with its Xwayland (WL_SOCKET, WL_XDISPLAY)
#   wl_start_mutter WxH         mutter headless with its Xwayland (WL_SOCKET, WL_XDISPLAY,
#                               XAUTHORITY, WL_BUS)
#   wl_grey_text PNG [REGION]   grey "FPS:" text pixels at the top left
#   wl_lit PNG                  pixels brighter than the dark background
#   wl_check_letterboxed PNG NAME  a 4:3 frame on a 16:9 output: black side bands
#   wl_check_round NAME PNG...  the logo disc round in most of the screenshots
#   wl_phase PNG                desktop, run or partial (a window not yet full screen)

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

# Starts sway headless (as WL_USER, in WL_RUNTIME) with one output of $1
# (WIDTHxHEIGHT) and its Xwayland, and lets this user into that Xwayland,
# which admits only its own user. Sets WL_SOCKET (sway's Wayland socket),
# WL_SWAYSOCK (its IPC socket) and WL_XDISPLAY; sway's log is sway.log.
wl_start_sway() {
  cat >"$WL_RUNTIME/config" <<CONF
output HEADLESS-1 resolution $1
xwayland enable
exec sh -c 'echo "\$DISPLAY" > $WL_RUNTIME/x-display'
CONF
  chmod 644 "$WL_RUNTIME/config"
  WL_ENV=(WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman)
  wl_as_user sway -c "$WL_RUNTIME/config" >"$E2E_ARTIFACTS/sway.log" 2>&1 &
  wl_wait_file "$WL_RUNTIME/x-display" 15
  WL_SOCKET="$(cd "$WL_RUNTIME" && ls wayland-* | grep -v lock | head -n 1)"
  WL_SWAYSOCK="$(ls "$WL_RUNTIME"/sway-ipc.*.sock | head -n 1)"
  WL_XDISPLAY="$(cat "$WL_RUNTIME/x-display")"
  wl_as_user env DISPLAY="$WL_XDISPLAY" xhost "+si:localuser:$(id -un)" >/dev/null ||
    e2e_fail "cannot open sway's Xwayland to $(id -un)"
}

# Starts mutter headless (as WL_USER, in WL_RUNTIME, on a session bus of
# its own) with a virtual monitor of $1 (WIDTHxHEIGHT) and its Xwayland.
# Sets WL_SOCKET, WL_XDISPLAY, WL_BUS (the session bus, also in WL_ENV) and
# exports XAUTHORITY (mutter's Xwayland admits clients by it); mutter's log
# is mutter.log.
wl_start_mutter() {
  local xauth
  wl_as_user dbus-run-session -- mutter --headless --virtual-monitor "$1" --wayland -- \
    sh -c "echo \"\$WAYLAND_DISPLAY \$DISPLAY \$DBUS_SESSION_BUS_ADDRESS \$XAUTHORITY\" > $WL_RUNTIME/session; exec sleep 100000" \
    >"$E2E_ARTIFACTS/mutter.log" 2>&1 &
  wl_wait_file "$WL_RUNTIME/session" 20
  read -r WL_SOCKET WL_XDISPLAY WL_BUS xauth <"$WL_RUNTIME/session"
  [[ -n "$WL_XDISPLAY" ]] || e2e_fail "mutter started no Xwayland ($(tail -n 3 "$E2E_ARTIFACTS/mutter.log"))"
  export XAUTHORITY="$xauth"
  WL_ENV=(DBUS_SESSION_BUS_ADDRESS="$WL_BUS")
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
# does): grey text at the top, a good part of the picture lit, and the
# picture in the middle of the output (the lit part below the text centred).
wl_scene_problem() {
  local grey lit size w h bw bh bx by cx cy
  size="$(identify -format '%wx%h' "$1")"
  w="${size%x*}" h="${size#*x}"
  grey="$(wl_grey_text "$1" "${w}x40+0+0")"
  lit="$(wl_lit "$1")"
  ((grey >= 30)) || { echo "only $grey grey text pixels at the top"; return 0; }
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

# --- the picture's shape on a 16:9 output with a 4:3 mode. The frame must
# be scaled with its aspect kept: a picture h*4/3 wide in the middle, black
# bands at both sides.

# The band width at each side of screenshot $1 for a 4:3 picture.
wl_band() {
  local size w h
  size="$(identify -format '%wx%h' "$1")"
  w="${size%x*}" h="${size#*x}"
  echo $(((w - h * 4 / 3) / 2))
}

# The brightest pixel (0-100) in region $2 of $1.
wl_max_grey() {
  convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:int(maxima*100+0.5)]' info:
}

# The logo disc's width and height in $1: the runs of non-black pixels
# through the picture's centre, across and down. Rings that cross the centre
# lengthen one of them now and then; callers take several shots.
wl_disc_size() {
  local size w h row col
  size="$(identify -format '%wx%h' "$1")"
  w="${size%x*}" h="${size#*x}"
  row="$(convert "$1" -crop "${w}x1+0+$((h / 2))" +repage -colorspace gray -threshold 3% -depth 8 gray:- | od -An -tu1 -v | tr -s ' \n' '  ')"
  col="$(convert "$1" -crop "1x${h}+$((w / 2))+0" +repage -colorspace gray -threshold 3% -depth 8 gray:- | od -An -tu1 -v | tr -s ' \n' '  ')"
  echo "$(wl_run_through "$row" $((w / 2))) $(wl_run_through "$col" $((h / 2)))"
}

# The length of the run of non-zero values in list $1 that holds index $2.
wl_run_through() {
  local -a v
  read -r -a v <<<"$1"
  local a="$2" b="$2"
  ((v[a] != 0)) || { echo 0; return; }
  while ((a > 0 && v[a - 1] != 0)); do a=$((a - 1)); done
  while ((b + 1 < ${#v[@]} && v[b + 1] != 0)); do b=$((b + 1)); done
  echo $((b - a + 1))
}

# Fails unless screenshot $1 ($2 names the run) shows a 4:3 frame letterboxed
# on its 16:9 output: both side bands black, the frame-rate text at the
# picture's top left (not the output's).
wl_check_letterboxed() {
  local band size w h m text
  band="$(wl_band "$1")"
  size="$(identify -format '%wx%h' "$1")"
  w="${size%x*}" h="${size#*x}"
  ((band > 0)) || e2e_fail "$2: $size is no wider than 4:3"
  m="$(wl_max_grey "$1" "${band}x${h}+0+0")"
  ((m <= 4)) || e2e_fail "$2: the left band is not black (brightest $m%), the frame is stretched over the output ($1)"
  m="$(wl_max_grey "$1" "${band}x${h}+$((w - band))+0")"
  ((m <= 4)) || e2e_fail "$2: the right band is not black (brightest $m%) ($1)"
  text="$(wl_grey_text "$1" "$((h / 3))x$((h / 10))+$band+0")"
  ((text >= 30)) || e2e_fail "$2: no frame-rate text at the picture's top left, x $band ($1)"
  e2e_log "$2: letterboxed, black bands of $band px, the text at the picture's corner"
}

# Fails unless the disc is round in most of screenshots $2... ($1 names the
# run): width / height within 12% in at least half of them.
wl_check_round() {
  local name="$1" shot dw dh round=0 all=0 sizes=""
  shift
  for shot in "$@"; do
    read -r dw dh < <(wl_disc_size "$shot")
    sizes+=" ${dw}x$dh"
    all=$((all + 1))
    ((dh > 0 && dw * 100 >= dh * 88 && dw * 100 <= dh * 112)) && round=$((round + 1))
  done
  ((round * 2 >= all)) || e2e_fail "$name: the disc is not round:$sizes px"
  e2e_log "$name: the disc is round:$sizes px"
}

# Classifies a screenshot taken after Proceed by its corner pixels:
# "desktop" (both the desktop's grey: the run shows nothing yet), "run"
# (neither: the window has the whole output) or "partial" (one and not the
# other: the run's window shows before it is full screen).
WL_DESKTOP_GREY=63  # sway's background, 0x3f3f3f
wl_phase() {
  local size w h a b
  size="$(identify -format '%wx%h' "$1")"
  w="${size%x*}" h="${size#*x}"
  a="$(convert "$1" -colorspace gray -format "%[fx:int(p{0,0}.r*255+0.5)]" info:)"
  b="$(convert "$1" -colorspace gray -format "%[fx:int(p{$((w - 1)),$((h - 1))}.r*255+0.5)]" info:)"
  a=$((a >= WL_DESKTOP_GREY - 3 && a <= WL_DESKTOP_GREY + 3))
  b=$((b >= WL_DESKTOP_GREY - 3 && b <= WL_DESKTOP_GREY + 3))
  if ((a && b)); then echo desktop
  elif ((!a && !b)); then echo run
  else echo partial
  fi
}
