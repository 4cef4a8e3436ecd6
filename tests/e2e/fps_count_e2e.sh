#!/usr/bin/env bash
# The frame rate on screen is the frame rate the screen gets. While the real
# program runs full screen with pacing off, frame-counter counts the frames
# its window really receives (X DAMAGE: damaged area over window area) in
# 10 ms bins, and fw-fps-text reads the "FPS: N" line off the screen every few
# milliseconds, noting when each new count appeared. Each count covers the
# time from the publication before it to its own, so it must match the
# frames the window received between those two moments, within 10%: first
# with the Hardware device, then with the Software one.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

title="Fenwold Logo program"
caption="Retained Mode Lighting example"
desktop="$(e2e_current_mode)"
export vblank_mode=0
counter="$(e2e_bin frame-counter)"
reader="$(e2e_bin fw-fps-text)"

# Runs Proceed and compares the counts; $1 names the run.
check_run() {
  local name="$1" counts="$E2E_ARTIFACTS/$1-counter.txt" texts="$E2E_ARTIFACTS/$1-text.txt"
  local counter_pid reader_pid verdict
  "$counter" --title "$caption" --pid "$program" --wait 20 --skip 1.2 --seconds 5 --bins 10 \
    >"$counts" 2>&1 &
  counter_pid=$!
  E2E_PIDS+=("$counter_pid")
  sleep 0.2
  e2e_proceed "$dialog"
  "$reader" --watch 8 >"$texts" 2>"$E2E_ARTIFACTS/$1-reader.log" &
  reader_pid=$!
  E2E_PIDS+=("$reader_pid")
  wait "$counter_pid" || e2e_fail "$name: frame-counter failed: $(tail -n 3 "$counts")"
  wait "$reader_pid" || e2e_fail "$name: no frame-rate text could be read ($texts)"
  e2e_screenshot "$name" >/dev/null
  grep '^frames' "$counts" | sed "s/^/$name: counted /" || true

  # Every count whose two publications fall inside the counted span: the
  # frames received between the grab after the first and the grab before the
  # second are at most the count (within 10%), those between the grab before
  # the first and the grab after the second at least.
  verdict="$(awk -v name="$name" '
    FNR == NR { if ($1 == "bin") { n++; end[n] = $2; got[n] = $3 } next }
    NF == 3 { k++; lo[k] = $1; hi[k] = $2; text[k] = $3 }
    function frames(a, b, inner,   i, s) {
      s = 0
      for (i = 1; i <= n; i++) {
        if (inner && end[i] - 0.01 >= a && end[i] <= b) s += got[i]
        if (!inner && end[i] > a && end[i] - 0.01 < b) s += got[i]
      }
      return s
    }
    END {
      if (n == 0) { print "FAIL no bins counted"; exit }
      first = end[1] - 0.01; last = end[n]
      for (j = 2; j <= k; j++) {
        if (text[j] !~ /^[0-9]+$/ || text[j - 1] !~ /^[0-9]+$/) continue
        if (lo[j - 1] < first || hi[j] > last) continue
        # Two publications in a row with the same number look like one on
        # the screen; a gap of two seconds or more between the changes seen
        # hides one of them, so its count cannot be told apart.
        if (lo[j] - hi[j - 1] > 1.5) continue
        inner = frames(hi[j - 1], lo[j], 1); outer = frames(lo[j - 1], hi[j], 0)
        ok = text[j] >= 0.9 * inner && text[j] <= 1.1 * outer
        printf "%s: FPS %s, frames received %.1f to %.1f%s\n", name, text[j], inner, outer, ok ? "" : " <- off"
        checked++; if (!ok) bad++
      }
      if (checked < 2) print "FAIL only " checked + 0 " whole counts inside the counted span"
      else if (bad) print "FAIL " bad " of " checked " counts disagree with the frames received"
      else print "OK " checked " counts agree"
    }' "$counts" "$texts")"
  echo "$verdict"
  [[ "$(tail -n 1 <<<"$verdict")" == OK* ]] || e2e_fail "$name: $(tail -n 1 <<<"$verdict")"
  e2e_click 200 200
  e2e_wait_mode 20 "$desktop"
}

e2e_start fenwold-logo
program=$E2E_PID
dialog="$(e2e_wait_dialog "$title" 60 "$program")"

# --- run 1: the defaults ("Hardware" where OpenGL works, else "Software")
check_run default

# --- run 2: "Software" from the renderer list
e2e_choose "$dialog" cmbRenderer Software
check_run software

e2e_close_window "$dialog"
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo"
