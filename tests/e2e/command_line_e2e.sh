#!/usr/bin/env bash
# The program's command line: --help and --version print to stdout and end
# with status 0, with no display needed; any other argument gives one line
# on stderr naming it and status 2, before anything is opened; with no
# arguments the dialog opens as always.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

program="$(e2e_bin fenwold-logo)"
version="$(awk '/^project\(fenwold-logo VERSION/ { print $3 }' "$FW_ROOT/CMakeLists.txt")"
[[ -n "$version" ]] || e2e_fail "no version in CMakeLists.txt"

# arguments | status | a line stdout must hold (grep -E) | one stderr must
# hold; "-" for a stream that must stay empty
cases=(
  "--help|0|^Usage: .*fenwold-logo \[options\]$|-"
  "-h|0|^  -v, --version +Show the version and exit\.$|-"
  "--version|0|^fenwold-logo ${version//./\\.}$|-"
  "-v|0|^fenwold-logo ${version//./\\.}$|-"
  "--version|0|^Copyright 2026 the Fenwold team\. Released under the MIT licence\.$|-"
  "--bogus|2|-|^fenwold-logo: Unknown option 'bogus' \(see fenwold-logo --help\)$"
  "-platform xcb|2|-|^fenwold-logo: Unknown option 'platform'"
  "extra|2|-|^fenwold-logo: unexpected argument 'extra'"
  "--help extra|2|-|unexpected argument 'extra'"
  "--version=3|2|-|^fenwold-logo: .*version"
)
for case in "${cases[@]}"; do
  IFS='|' read -r args want_status want_out want_err <<<"$case"
  read -ra argv <<<"$args"
  status=0
  # No display: the options must not need one, and a bad argument must be
  # refused before the program looks for one.
  env -u DISPLAY -u WAYLAND_DISPLAY "$program" "${argv[@]}" \
    >"$E2E_ARTIFACTS/out.txt" 2>"$E2E_ARTIFACTS/err.txt" || status=$?
  e2e_expect_status "$status" "$want_status" "fenwold-logo $args"
  for stream in out err; do
    want="want_$stream"
    file="$E2E_ARTIFACTS/$stream.txt"
    if [[ "${!want}" == - ]]; then
      [[ ! -s "$file" ]] || e2e_fail "fenwold-logo $args: std$stream is not empty: $(cat "$file")"
    else
      grep -qE -- "${!want}" "$file" ||
        e2e_fail "fenwold-logo $args: no line of std$stream matches ${!want}: $(cat "$file")"
    fi
  done
  if ((want_status == 2)); then
    e2e_expect_eq "$(wc -l <"$E2E_ARTIFACTS/err.txt")" 1 "lines on stderr for $args"
  fi
done

# No arguments: the dialog, as without this command line.
e2e_start fenwold-logo
dialog="$(e2e_wait_window "Fenwold Logo program" 30 "$E2E_PID")"
e2e_close_window "$dialog"
e2e_wait_exit "$E2E_PID" 20
e2e_expect_status "$E2E_STATUS" 0 "fenwold-logo without arguments"
