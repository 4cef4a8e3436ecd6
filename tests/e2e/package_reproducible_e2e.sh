#!/usr/bin/env bash
# The Debian package is reproducible: a second dpkg-buildpackage run of the
# same sources, later, in another folder (another path, of another length),
# with another time zone, locale and umask, gives .deb files byte for byte
# the same as the shared build's (package_lib.sh). The time stamps come from
# debian/changelog (SOURCE_DATE_EPOCH, which dpkg-buildpackage sets from
# it), and the build's paths are mapped away (-ffile-prefix-map, from
# dpkg-buildflags). Where they differ, the test names the files inside that
# differ.
#
# Skipped (and passed) where the packaging tools are not installed.
# e2e-time-limit: 1200
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

missing="$(pkg_missing_tools | tr '\n' ' ')"
if [[ -n "$missing" ]]; then
  echo "SKIP: the packaging tools are not installed ($missing); scripts/install-deps.sh installs them"
  exit 0
fi

pkg_shared_build
first_time="$(cat "$PKG_DIR/done")"

second="$(mktemp -d "${TMPDIR:-/tmp}/fenwold-logo-second-build.XXXXXXXX")"
trap 'status=$?; rm -rf "$second"; (exit $status); e2e_end' EXIT
# Some time between the two builds at the least (in a run of all tests the
# shared build is minutes old).
while (($(date +%s) <= first_time + 2)); do sleep 1; done
e2e_log "second build in $second"
took="$(umask 0002 && pkg_build "$second/in/another/folder" TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=C.UTF-8)"
e2e_log "second dpkg-buildpackage took ${took}s, $(($(date +%s) - first_time))s after the first"
second_dir="$second/in/another/folder"

same=0
for first_deb in "$PKG_DEB" "$PKG_DBGSYM"; do
  name="$(basename "$first_deb")"
  other="$second_dir/$name"
  [[ -f "$other" ]] || e2e_fail "the second build made no $name"
  a="$(sha256sum <"$first_deb" | cut -d' ' -f1)"
  b="$(sha256sum <"$other" | cut -d' ' -f1)"
  e2e_log "$name: $a (first), $b (second)"
  if [[ "$a" == "$b" ]]; then
    same=$((same + 1))
    continue
  fi
  # Which members differ, to say where to look.
  for deb in "$first_deb" "$other"; do
    rm -rf "$deb.x"
    dpkg-deb -R "$deb" "$deb.x"
  done
  diffs="$(diff -rq "$first_deb.x" "$other.x" 2>&1 | head -n 10 || true)"
  # The same files: then their modes, owners, times or order differ.
  listing() { dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time; }
  [[ -n "$diffs" ]] || diffs="$(diff <(listing "$first_deb") <(listing "$other") | head -n 6 || true)"
  e2e_fail "$name differs between the two builds: $diffs"
done
e2e_expect_eq "$same" 2 ".deb files the same in both builds"
e2e_log "both builds gave the same bytes"
