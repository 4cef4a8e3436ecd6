#!/usr/bin/env bash
# The program on weston's headless back-end, a compositor with no input
# seat (wl_seat), on which SDL's Wayland video crashes. Natively (only
# WAYLAND_DISPLAY set, or SDL_VIDEODRIVER=wayland named) the program ends at
# once with status 1 and one line naming the missing seat, never a crash;
# with weston's Xwayland there as well (DISPLAY set too, as in a desktop
# session) it runs through Xwayland and the dialog comes up.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/wayland_lib.sh"

wl_need weston Xwayland xhost
wl_start_runtime
WL_ENV=()
wl_as_user weston --backend=headless-backend.so --socket=wayland-fw --xwayland \
  --log="$WL_RUNTIME/weston.log" >"$E2E_ARTIFACTS/weston-stdout.log" 2>&1 &
wl_wait_file "$WL_RUNTIME/weston.log" 15
xdisplay=""
for ((i = 0; i < 100; i++)); do
  xdisplay="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$WL_RUNTIME/weston.log" | head -n 1)"
  [[ -n "$xdisplay" && -S "$WL_RUNTIME/wayland-fw" ]] && break
  sleep 0.1
done
[[ -n "$xdisplay" ]] || e2e_fail "weston started no Xwayland ($(tail -n 3 "$WL_RUNTIME/weston.log"))"
cp "$WL_RUNTIME/weston.log" "$E2E_ARTIFACTS/weston.log"
e2e_log "weston on wayland-fw, its Xwayland on $xdisplay"

# One native start: $1 names it, the rest is its environment. It must end
# within 15 s, with status 1 and the one line.
native_refused() {
  local name="$1" log status
  shift
  WL_RUN_NAME="$name"
  log="$E2E_ARTIFACTS/$name.log"
  wl_start_program WAYLAND_DISPLAY=wayland-fw "$@"
  e2e_wait_exit "$E2E_PID" 15
  status="$E2E_STATUS"
  ((status != 139 && status < 128)) || e2e_fail "$name: the program crashed (status $status): $(tail -n 3 "$log")"
  e2e_expect_status "$status" 1 "$name"
  grep -qx 'fenwold-logo: no display: the Wayland compositor offers no input seat (wl_seat), which SDL.s Wayland video needs' "$log" ||
    e2e_fail "$name: no line naming the missing seat: $(cat "$log")"
  e2e_log "$name: status 1, \"$(grep 'no display' "$log")\""
}
native_refused native
native_refused native-named SDL_VIDEODRIVER=wayland DISPLAY="$xdisplay"

# Both set: the program runs through weston's Xwayland.
wl_as_user env DISPLAY="$xdisplay" xhost "+si:localuser:$(id -un)" >/dev/null ||
  e2e_fail "cannot open weston's Xwayland to $(id -un)"
WL_XDISPLAY="$xdisplay"
WL_RUN_NAME=xwayland
wl_start_program DISPLAY="$xdisplay" WAYLAND_DISPLAY=wayland-fw
pid=$E2E_PID
wl_x_dialog
kill -0 "$pid" 2>/dev/null || e2e_fail "xwayland: the program ended: $(tail -n 3 "$E2E_ARTIFACTS/xwayland.log")"
e2e_log "xwayland: the dialog is up on $xdisplay"
kill -TERM "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
