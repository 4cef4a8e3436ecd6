#!/usr/bin/env bash
# fenwold-guardian against the real X server, for copies of the program
# stood in by `fw-desktop-record hold` (which claims a holder selection as
# the program does) and spoken to byte by byte as the program does:
# - a copy that owns a selection but holds no screen is no holder: the
#   first copy to change is answered "K";
# - a copy that changes while another holds the screen is answered "S",
#   and its record is the first one's;
# - the first copy giving the screen back ("R") leaves the mode to the
#   other holder;
# - the last holder killed, its X connection closing while its guardian's
#   pipe is still open, is enough (XFixes): its guardian puts the
#   desktop's mode back and ends.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

desktop="$(e2e_current_mode)"
output="$(xrandr --current | awk '$2 == "connected" && !done { print $1; done = 1 }')"
record="$(e2e_bin fw-desktop-record)"
guardian="$(e2e_bin fenwold-guardian)"
dir="$(mktemp -d)"
finish() {
  local status=$?
  rm -rf "$dir"
  (exit "$status")
  e2e_end
}
trap finish EXIT
e2e_log "desktop mode $desktop on $output"

# Starts stand-in copy $1; sets HOLDER_$1 (its selection) and PID_$1.
# (Its standard input is held open, by this script and by what it starts
# later: the stand-in ends when killed.)
hold() {
  local name i
  mkfifo "$dir/$1.in"
  "$record" hold <"$dir/$1.in" >"$dir/$1.out" &
  E2E_PIDS+=($!)
  printf -v "PID_$1" %s $!
  exec {fd}>"$dir/$1.in"
  printf -v "HOLD_FD_$1" %s "$fd"
  for ((i = 0; i < 50; i++)); do
    name="$(head -n 1 "$dir/$1.out" 2>/dev/null)"
    [[ -n "$name" ]] && break
    sleep 0.1
  done
  [[ "$name" == _FENWOLD_HOLDER_* ]] || e2e_fail "stand-in $1 claimed no holder selection"
  printf -v "HOLDER_$1" %s "$name"
  e2e_log "stand-in $1 owns $name"
}
# Starts the guardian of stand-in $1; sets G_PID_$1, G_IN_$1, G_OUT_$1.
guard() {
  local holder="HOLDER_$1"
  mkfifo "$dir/g$1.in" "$dir/g$1.out"
  "$guardian" "${!holder}" <"$dir/g$1.in" >"$dir/g$1.out" &
  E2E_PIDS+=($!)
  printf -v "G_PID_$1" %s $!
  exec {fd}>"$dir/g$1.in"
  printf -v "G_IN_$1" %s "$fd"
  exec {fd}<"$dir/g$1.out"
  printf -v "G_OUT_$1" %s "$fd"
}
# Sends byte $2 to the guardian of stand-in $1.
say() {
  local in="G_IN_$1"
  printf %s "$2" >&"${!in}"
}
# Sends "C" to the guardian of $1 and expects the reply $2.
join() {
  local out="G_OUT_$1" reply=""
  say "$1" C
  read -r -n 1 -t 5 -u "${!out}" reply || true
  e2e_expect_eq "$reply" "$2" "the guardian's answer to $1's change"
}

hold idle   # owns a selection, never changes the mode: no holder
hold a
guard a
join a K
xrandr --output "$output" --mode 640x480
e2e_wait_mode 5 640x480 "a's switch"

hold b
guard b
join b S
xrandr --output "$output" --mode 800x600
e2e_wait_mode 5 800x600 "b's switch"

say a R
sleep 1
e2e_expect_eq "$(e2e_current_mode)" 800x600 "the mode after a gave the screen back while b holds it"

# b is killed, which closes its X connection; its guardian's pipe stays
# open (this script holds it).
kill -KILL "$PID_b"
e2e_wait_mode 5 "$desktop" "b's connection closed"
e2e_wait_exit "$G_PID_b" 5
e2e_expect_status "$E2E_STATUS" 0 "b's guardian"
e2e_log "b's guardian put the desktop's mode back on the X server's word alone"

say a Q
e2e_wait_exit "$G_PID_a" 5
e2e_expect_status "$E2E_STATUS" 0 "a's guardian"
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "the mode at the end"
e2e_log "PASS"
