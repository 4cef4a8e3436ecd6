#!/usr/bin/env bash
# The start-up dialog's lists on the real display: fw-splash-probe builds the
# program's SDL2 display and Qt toolkit, runs the dialog's Load handler and
# prints the lists. The mode list must be exactly the server's modes that
# pass the filter (width 601..1024, height 401..768), each at 16 and 32 bits,
# modes differing only in refresh rate kept apart, the last one's text
# selected (the first entry that carries it).
source "$(dirname "$0")/lib.sh"

probe="$(e2e_bin fw-splash-probe)"
out="$E2E_ARTIFACTS/probe.txt"
status=0
timeout 60 "$probe" >"$out" 2>"$E2E_ARTIFACTS/probe.err" || status=$?
cat "$out"
e2e_expect_status "$status" 0 "fw-splash-probe"

# --- expected modes, from the server --------------------------------------
e2e_modes >"$E2E_ARTIFACTS/xrandr-modes.txt"
# One entry per real mode that passes the filter (an exact repeat of size and
# refresh is one mode), at each depth; sorted, as the comparison ignores order.
expected="$(sort -u "$E2E_ARTIFACTS/xrandr-modes.txt" |
  awk '$1 > 600 && $1 <= 1024 && $2 > 400 && $2 <= 768 { print $1 "x" $2 "x16"; print $1 "x" $2 "x32" }' |
  sort)"
listed="$(awk '$1 == "cmbDisplay" { print $3 }' "$out" | sort)"
if [[ "$listed" != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$listed") | sed 's/^/    /' >&2 || true
  e2e_fail "cmbDisplay does not list the server's filtered modes (< expected, > listed)"
fi
count="$(awk '$1 == "cmbDisplay"' "$out" | wc -l)"
e2e_log "cmbDisplay lists $count entries, as expected"

selected="$(awk '$1 == "cmbDisplay" && $2 == "*"' "$out" | wc -l)"
if ((count > 0)); then
  e2e_expect_eq "$selected" 1 "selected cmbDisplay entries"
  # The last accepted mode is selected by its text, which selects the first
  # entry carrying that text (modes differing only in refresh share one).
  want="$(awk '$1 == "cmbDisplay" { text = $3; if (!(text in first)) first[text] = NR }
    END { print first[text] }' "$out")"
  got="$(awk '$1 == "cmbDisplay" && $2 == "*" { print NR }' "$out")"
  e2e_expect_eq "$got" "$want" "line of the selected cmbDisplay entry (the first with the last entry's text)"
else
  e2e_expect_eq "$selected" 0 "selected entries of the empty cmbDisplay"
fi

# --- detail levels ----------------------------------------------------------
detail="$(awk '$1 == "cmbDetail" { $1 = ""; print substr($0, 2) }' "$out")"
e2e_expect_eq "$detail" $'- Low Detail (Faster)\n* High Detail (Slower)' "cmbDetail"

# --- renderers --------------------------------------------------------------
# The software device is always there; entries read Software, Hardware or
# Unknown Device; the selected one is the topmost recognised entry (the last
# recognised device in enumeration order).
renderers="$(awk '$1 == "cmbRenderer" { $1 = ""; $2 = ""; print substr($0, 3) }' "$out")"
grep -qx 'Software' <<<"$renderers" || e2e_fail "cmbRenderer has no Software entry"
# Where the server gives an OpenGL context (Mesa through GLX), the OpenGL
# device is offered as well.
if glxinfo -B >"$E2E_ARTIFACTS/glxinfo.txt" 2>&1; then
  grep -qx 'Hardware' <<<"$renderers" ||
    e2e_fail "OpenGL works on this display (glxinfo), but cmbRenderer has no Hardware entry"
fi
while IFS= read -r entry; do
  case "$entry" in
    Software | Hardware | "Unknown Device") ;;
    *) e2e_fail "unexpected cmbRenderer entry \"$entry\"" ;;
  esac
done <<<"$renderers"
first_known="$(awk '$1 == "cmbRenderer" && ($3 == "Software" || $3 == "Hardware") { print $2 " " $3; exit }' "$out")"
e2e_expect_eq "${first_known%% *}" "*" "mark of the topmost recognised renderer ($first_known)"
e2e_expect_eq "$(awk '$1 == "cmbRenderer" && $2 == "*"' "$out" | wc -l)" 1 "selected cmbRenderer entries"

e2e_log "lists match the server's modes"
