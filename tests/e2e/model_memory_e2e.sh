#!/usr/bin/env bash
# A small model that asks the devices for much: a 32 KB compressed ring
# model of 1,000,000 triangles, loaded four times. The scene's budget counts
# what each device holds to draw it, so on both devices ("Software",
# "Hardware") Proceed ends in the error report naming the memory bound,
# the process's peak resident memory (VmHWM) never reaching 500 MB; the
# report dismissed, status 1 and the desktop's mode back. A run that goes
# past 500 MB is ended at once rather than left to grow.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
desktop="$(e2e_current_mode)"
peak_limit_kb=$((500 * 1000))

copy="$(mktemp -d)"
trap 'rm -rf "$copy"; e2e_cleanup' EXIT
e2e_copy_program "$copy"
"$(e2e_bin fw-hostile-model)" materials 1 1000000 "$copy/Models/rm_Torus_Hi.x" >/dev/null
cp "$copy/Models/rm_Torus_Hi.x" "$copy/Models/rm_Torus_Lo.x"



for device in Software Hardware; do
  env --default-signal "$copy/fenwold-logo" >"$E2E_ARTIFACTS/$device.log" 2>&1 &
  program=$!
  E2E_PIDS+=("$program")
  dialog="$(e2e_wait_window "$title" 30 "$program")"
  sleep 0.5
  e2e_choose "$dialog" cmbRenderer "$device"
  e2e_proceed "$dialog"

  # Until the report shows (a second window of the program's title), the
  # peak is watched.
  peak=0 reported=0
  for ((i = 0; i < 600; i++)); do
    kill -0 "$program" 2>/dev/null || e2e_fail "$device: the program ended without a report (see $device.log)"
    peak="$(e2e_status_kb "$program" VmHWM)"
    if ((${peak:-0} >= peak_limit_kb)); then
      e2e_kill "$program"
      e2e_wait_mode 20 "$desktop" "$device: after the run was ended"
      e2e_fail "$device: peak resident memory ${peak} kB, not under ${peak_limit_kb} kB"
    fi
    if (($(e2e_visible_windows "$program" "$title") >= 2)); then
      reported=1
      break
    fi
    sleep 0.1
  done
  ((reported)) || e2e_fail "$device: no error report within 60 s (see $device.log)"
  peak="$(e2e_status_kb "$program" VmHWM)"
  e2e_log "$device: error report shown, peak ${peak} kB"
  ((peak < peak_limit_kb)) || e2e_fail "$device: peak resident memory ${peak} kB, not under ${peak_limit_kb} kB"
  e2e_screenshot "$device-report" >/dev/null
  e2e_expect_eq "$(e2e_current_mode)" "$desktop" "$device: display mode while the report is shown"
  xdotool key Return
  e2e_wait_exit "$program" 20
  e2e_expect_status "$E2E_STATUS" 1 "$device: fenwold-logo with the large model"
  grep -qE "MiB of memory (a scene may use|the scene has left)" "$E2E_ARTIFACTS/$device.log" ||
    e2e_fail "$device: the report does not name the memory bound (see $device.log)"
done
