#!/usr/bin/env bash
# e2e-time-limit: 300
# Models that ask the devices for much.
#
# Refused: a 32 KB compressed ring model of 1,000,000 triangles, loaded four
# times. The scene's budget counts what each device holds to draw it, so on
# both devices ("Software", "Hardware") Proceed ends in the error report
# naming the memory bound, the process's peak resident memory (VmHWM) never
# reaching 500 MB; the report dismissed, status 1 and the desktop's mode
# back. A run that goes past 500 MB is ended at once rather than left to
# grow.
#
# Accepted: large ring models each device takes. One program per device
# makes a run with the shipped models, then, with a large ring model in
# their place, a run for each large model, then one with the shipped
# models again. The large runs draw and end with a click like any other;
# the peak stays under 500 MB, and back at the dialog the resident memory
# (VmRSS) is within 20% of what it was after the first run: what a device
# holds to draw a run is given back when the run ends. The last run draws
# the whole scene after a run whose memory was given back.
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
  e2e_open_dialog "$copy/fenwold-logo" "$device" "$title" "$device"
  program="$E2E_PID" dialog="$E2E_DIALOG"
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

# --- accepted models

# Puts ring model $1 (a file of the copy, or "shipped") in the rings' place.
use_rings() {
  local from="$1"
  [[ "$from" == shipped ]] && from="$FW_BUILD/bin/Models/rm_Torus_Hi.x"
  cp "$from" "$copy/Models/rm_Torus_Hi.x"
  cp "$from" "$copy/Models/rm_Torus_Lo.x"
}

# One run: Proceed, the picture (the whole scene checked when $4 is
# "scene", else frames on the screen), a click, the desktop back, the
# dialog there again.
run_once() {
  local dialog="$1" program="$2" what="$3" check="${4:-frames}" mode
  e2e_proceed "$dialog"
  e2e_wait_mode_not 20 "$desktop" "$what: Proceed"
  mode="$(e2e_current_mode)"
  if [[ "$check" == scene ]]; then
    e2e_wait_scene 40 "${mode%_*}" "$what" "$what" >/dev/null
  else
    e2e_wait_frames 40 "$what" "$what" >/dev/null
  fi
  e2e_click 200 200
  e2e_wait_mode 20 "$desktop" "$what: the end of the run"
  kill -0 "$program" 2>/dev/null || e2e_fail "$what: the program ended with the run (see the log)"
  e2e_expect_dialog_back "$title" "$program" "$what: the dialog is gone after the run"
  sleep 1  # the dialog settles
}

# Large ring models each device accepts: one triangle repeated (three
# vertices; at the largest count the scene's budget takes, per device), and
# a ring with a vertex for every two triangles, as a real model has (whose
# vertex buffers the hardware device uploads), well inside the budget. The
# program keeps the loaded scene until the next run (its fields keep their
# objects), about 28 bytes a triangle of these rings.
declare -A large_rings=([Software]="materials-70000 ring-40000"
                        [Hardware]="materials-70000 materials-310000 ring-150000")
for model in materials-70000 materials-310000 ring-40000 ring-150000; do
  case "$model" in
    materials-*) "$(e2e_bin fw-hostile-model)" materials 1 "${model#*-}" "$copy/$model.x" >/dev/null ;;
    ring-*) "$(e2e_bin fw-hostile-model)" ring "${model#*-}" "$copy/$model.x" >/dev/null ;;
  esac
done

for device in Software Hardware; do
  use_rings shipped
  e2e_open_dialog "$copy/fenwold-logo" "$device-accepted" "$title" "$device"
  program="$E2E_PID" dialog="$E2E_DIALOG"

  run_once "$dialog" "$program" "$device-shipped" scene
  baseline="$(e2e_status_kb "$program" VmRSS)"
  e2e_log "$device: RSS at the dialog ${baseline} kB after the shipped models"
  failures=()
  for model in ${large_rings[$device]}; do
    use_rings "$copy/$model.x"
    run_once "$dialog" "$program" "$device-$model"
    peak="$(e2e_status_kb "$program" VmHWM)"
    after="$(e2e_status_kb "$program" VmRSS)"
    e2e_log "$device: RSS at the dialog ${after} kB after 4 x $model; peak ${peak} kB"
    ((peak < peak_limit_kb)) ||
      failures+=("4 x $model: peak resident memory ${peak} kB, not under ${peak_limit_kb} kB")
    ((after * 100 <= baseline * 120)) ||
      failures+=("4 x $model: ${after} kB resident at the dialog after the run, more than 20% over ${baseline} kB")
  done
  # What was given back is made again: the shipped scene drawn whole.
  use_rings shipped
  run_once "$dialog" "$program" "$device-shipped-again" scene
  e2e_log "$device: RSS at the dialog $(e2e_status_kb "$program" VmRSS) kB after the shipped models again"

  e2e_close_window "$dialog"
  e2e_wait_exit "$program" 20
  e2e_expect_status "$E2E_STATUS" 0 "$device: fenwold-logo with the accepted models"
  ((${#failures[@]} == 0)) || e2e_fail "$device: $(printf '%s; ' "${failures[@]}")"
done
e2e_expect_eq "$(e2e_current_mode)" "$desktop" "mode after the programs ended"
