#!/usr/bin/env bash
# The shared record of the desktop's mode cannot be fooled. Before each run
# a record is left on the root window naming holders by process id, as an
# earlier version or any other client could write it: pid 1, an unrelated
# live process (a reused pid), a zombie, and forged desktop modes (600x400,
# 64x64 with the CRTC off, rotated) whose "holder" exits mid-run. Then a
# record is forged onto the live copy's own holder window mid-run (640x400,
# offered by no output; the CRTC off; rotated), and records that are no
# record at all (random bytes, a megabyte, cut off) are left on the root
# window before a run or written on the copy's window mid-run. Each run
# (fw-display-probe at 640x480) ends by SIGKILL, SIGTERM or a click. The display must be back
# in the desktop's own mode, size and rotation every time: nothing but a
# live copy's record decides what is restored, and only as far as the
# output offers it. The holder selection is gone after each run. Last, a
# record left on the program's own window at its dialog, between two runs,
# must not be taken by the next run.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

probe_log="$E2E_ARTIFACTS/fw-display-probe.log"
desktop="$(e2e_current_mode)"
desktop_size="$(e2e_screen_size)"
record="$(e2e_bin fw-desktop-record)"
e2e_log "desktop mode $desktop, screen $desktop_size"
[[ -x "$FW_BUILD/bin/fenwold-guardian" ]] || e2e_fail "fenwold-guardian is not built beside the probe"

# Records that are no record: random bytes, a megabyte of CRTCs, one cut
# off mid-line (in the earlier and the current format).
texts="$E2E_ARTIFACTS/texts"
mkdir -p "$texts"
head -c 4096 /dev/urandom >"$texts/garbage"
{
  printf 'fenwold-desktop 2\nscreen 800 600 200 150\n'
  for ((i = 0; i < 20000; i++)); do printf 'crtc %d 0 0 64 1 2 80 81\n' $((i + 1)); done
  printf 'end\n'
} >"$texts/huge"
printf 'fenwold-desktop 2\nscreen 800 600 200 150\ncrtc 63 0 0' >"$texts/truncated"
printf 'fenwold-desktop 1\nscreen 800 600 200 150\ncrtc 63 0 0' >"$texts/truncated-earlier"

helpers=()
cleanup() {
  local status=$? pid
  for pid in "${helpers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  xprop -root -remove _FENWOLD_DESKTOP_MODE 2>/dev/null || true
  (exit "$status")
  e2e_end
}
trap cleanup EXIT

wait_ready() {
  local i
  for ((i = 0; i < 150; i++)); do
    grep -q '^ready ' "$probe_log" 2>/dev/null && return 0
    kill -0 "$E2E_PID" 2>/dev/null || break
    sleep 0.1
  done
  e2e_fail "the probe never showed a frame (see $probe_log)"
}

# The rotation of the first connected output ("normal" unless turned).
rotation() {
  xrandr --current | awk '$2 == "connected" && !done {
    done = 1; r = "normal"
    for (i = 3; i <= NF; i++) {
      if ($i ~ /^\(/) break
      if ($i == "left" || $i == "right" || $i == "inverted") r = $i
    }
    print r }'
}

# A process of no concern to the program, alive (its pid stands for one
# reused since an old record was written). Sets HELPER.
unrelated() {
  sleep 300 &
  HELPER=$!
  helpers+=("$HELPER")
}
# A killed process nobody reaps: a child of `sleep`, which never waits.
# Sets HELPER to the zombie's pid.
zombie() {
  local parent i z=""
  bash -c 'sleep 0.2 & exec sleep 300' &
  parent=$!
  helpers+=("$parent")
  for ((i = 0; i < 50; i++)); do
    z="$(pgrep -P "$parent" || true)"
    [[ -n "$z" && "$(awk '{ print $3 }' "/proc/$z/stat" 2>/dev/null)" == Z ]] && break
    sleep 0.1
  done
  [[ -n "$z" && "$(awk '{ print $3 }' "/proc/$z/stat" 2>/dev/null)" == Z ]] ||
    e2e_fail "no zombie process could be made"
  HELPER=$z
}

# Leaves the record case $1 asks for on the root window before the run;
# sets EXITING to a helper to end mid-run ("" for none).
before_run() {
  EXITING=""
  case "$1" in
    pid-1) "$record" root 1 --size 800x600 ;;
    reused-pid) unrelated; "$record" root "$HELPER" --size 800x600 ;;
    zombie) zombie; "$record" root "$HELPER" --size 800x600 ;;
    forged-600x400) unrelated; EXITING=$HELPER; "$record" root "$HELPER" --size 600x400 ;;
    forged-crtc-off) unrelated; EXITING=$HELPER; "$record" root "$HELPER" --crtc-off ;;
    forged-rotated) unrelated; EXITING=$HELPER; "$record" root "$HELPER" --rotate ;;
    root-garbage | root-huge | root-truncated | root-truncated-earlier)
      "$record" text root "$texts/${1#root-}"
      ;;
  esac
}

# Mid-run: the record's process-id holder exits, or the copy's own holder
# window gets a forged record.
mid_run() {
  local n
  case "$1" in
    holder-640x400) n="$("$record" holders --size 640x400)" ;;
    holder-crtc-off) n="$("$record" holders --crtc-off)" ;;
    holder-rotated) n="$("$record" holders --rotate)" ;;
    holder-garbage | holder-huge | holder-truncated) n="$("$record" text holders "$texts/${1#holder-}")" ;;
    *)
      if [[ -n "$EXITING" ]]; then kill -KILL "$EXITING"; wait "$EXITING" 2>/dev/null || true; fi
      return 0
      ;;
  esac
  e2e_expect_eq "$n" "holders 1" "holder selections while the copy runs ($1)"
}

# One run: record case $1, ending $2. In a subshell of its own, so that a
# failing case is counted and the others still run.
run_case() {
  local r="$1" ending="$2" name="$1, $2" i
  trap 'kill -KILL "${E2E_PID:-}" "${helpers[@]}" 2>/dev/null || true' EXIT
  rm -f "$probe_log"
  before_run "$r"
  env --default-signal "$(e2e_bin fw-display-probe)" --mode 640x480x32 --end return \
    >"$probe_log" 2>&1 &
  E2E_PID=$!
  wait_ready
  e2e_expect_eq "$(e2e_current_mode)" 640x480 "mode while running ($name)"
  mid_run "$r"
  sleep 0.3
  case "$ending" in
    click) e2e_click 20 20 ;;
    *) kill "-$ending" "$E2E_PID" ;;
  esac
  e2e_wait_exit "$E2E_PID" 20
  e2e_wait_mode 5 "$desktop" "$name"
  for ((i = 0; i < 20; i++)); do
    [[ "$(e2e_screen_size)" == "$desktop_size" ]] && break
    sleep 0.1
  done
  e2e_expect_eq "$(e2e_screen_size)" "$desktop_size" "screen size after the run ($name)"
  e2e_expect_eq "$(rotation)" normal "rotation after the run ($name)"
  e2e_expect_eq "$("$record" count)" "holders 0" "holder selections after the run ($name)"
  e2e_log "$name: the desktop's own mode back"
}

output="$(xrandr --current | awk '$2 == "connected" && !done { print $1; done = 1 }')"
records=(pid-1 reused-pid zombie forged-600x400 forged-crtc-off forged-rotated
  holder-640x400 holder-crtc-off holder-rotated
  root-garbage root-huge root-truncated root-truncated-earlier
  holder-garbage holder-huge holder-truncated)
failed=()
total=0
for r in "${records[@]}"; do
  for ending in KILL TERM click; do
    total=$((total + 1))
    (run_case "$r" "$ending") || failed+=("$r/$ending")
    xprop -root -remove _FENWOLD_DESKTOP_MODE 2>/dev/null || true
    if [[ "$(e2e_current_mode)" != "$desktop" || "$(rotation)" != normal ]]; then
      # The next case starts from the desktop's mode whatever this one left.
      xrandr --output "$output" --rotate normal --mode "$desktop" 2>/dev/null || true
      sleep 0.5
    fi
  done
done

# --- a record written on the copy's own window while it holds nothing (at
# the dialog, between runs) is another client's: the next run does not
# take it for the desktop's mode.
title="Fenwold Logo program"
env --default-signal "$(e2e_bin fenwold-logo)" >"$E2E_ARTIFACTS/between-runs.log" 2>&1 &
program=$!
E2E_PIDS+=("$program")
dialog="$(e2e_wait_window "$title" 30 "$program")"
sleep 0.5
e2e_proceed "$dialog"
e2e_wait_mode_not 10 "$desktop" "the first run"
sleep 1
e2e_click 20 20
e2e_wait_mode 5 "$desktop" "the first run ended"
sleep 0.5
e2e_expect_eq "$("$record" holders --size 800x600)" "holders 1" "holder windows at the dialog"
e2e_proceed "$dialog"
e2e_wait_mode_not 10 "$desktop" "the second run"
sleep 1
kill -KILL "$program"
e2e_wait_exit "$program" 10
e2e_wait_mode 5 "$desktop" "SIGKILL in the run after a record was left at the dialog"
e2e_log "a record left on the copy's window between runs was not taken"

((${#failed[@]} == 0)) || e2e_fail "${#failed[@]} of $total runs did not end in the desktop's own mode: ${failed[*]}"
e2e_log "PASS: $total runs"
