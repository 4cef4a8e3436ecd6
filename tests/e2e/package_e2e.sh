#!/usr/bin/env bash
# The Debian package, built with dpkg-buildpackage from a clean copy of the
# tree (package_lib.sh): its version is the project's; Depends names the
# libraries and what is loaded at run time; lintian finds no error and no
# warning in the .deb, the -dbgsym, the .dsc and the .changes; the desktop
# entry and the AppStream metainfo validate; both executables are hardened,
# with their symbols in the -dbgsym package; apt-get installs it with
# nothing else. The installed program (started as
# the desktop entry says, from /usr/bin, with its data only in
# /usr/share/fenwold-logo and its guardian in /usr/libexec/fenwold-logo)
# shows its dialog with the program's icon; Enter presses Proceed and the
# screen shows the scene in a changed mode, the full-screen window with the
# icon too; a click gives the desktop back and Escape closes the dialog,
# ending the program with status 0. Removing the package leaves no file of
# it and the same set of installed packages as before.
#
# Needs root (apt-get; sudo -n where that works). The package is removed
# however the test ends; one such test runs on the machine at a time.
# e2e-time-limit: 900
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

title="Fenwold Logo program"
package=fenwold-logo
desktop="$(e2e_current_mode)"

if ((EUID == 0)); then
  as_root=()
elif sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
else
  e2e_fail "installing the package needs root (or sudo without a password)"
fi
apt_get() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y \
    -o DPkg::Lock::Timeout=60 "$@" </dev/null
}
installed() { [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" == installed ]]; }
# Every package on the machine with its state, to compare before and after.
package_states() { dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Abbrev}\n' | sort; }

# One package test on the machine at a time: the others wait here.
lock_file=/run/lock/fenwold-logo-package-e2e.lock
exec 9>>"$lock_file" || e2e_fail "cannot open $lock_file"
flock -w 60 9 || e2e_fail "another package test holds $lock_file"

installed && e2e_fail "$package is installed on this machine already; this test would remove it"

we_installed=0
remove_package() {
  if ((we_installed)) && installed; then
    e2e_log "removing $package"
    apt_get purge "$package" >>"$E2E_ARTIFACTS/apt.log" 2>&1 || true
  fi
  we_installed=0
}
# A key left held down would reach the next program on the display.
trap 'remove_package; e2e_cleanup; xdotool keyup Escape keyup Return 2>/dev/null || true' EXIT
trap 'exit 143' TERM INT

# --- the package, built as a packager does (dpkg-buildpackage)
missing="$(pkg_missing_tools | tr '\n' ' ')"
[[ -z "$missing" ]] || e2e_fail "the packaging tools are not installed: $missing(scripts/install-deps.sh)"
pkg_shared_build
deb="$PKG_DEB"
e2e_log "built $(basename "$deb") and $(basename "$PKG_DBGSYM")"
version="$(pkg_project_version)"
e2e_expect_eq "$(dpkg-deb -f "$deb" Version)" "$version" "the package's version (the project's)"

depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
e2e_log "Depends: $depends"
e2e_log "Recommends: $recommends"
names() { tr ',' '\n' <<<"$1" | awk '{ print $1 }'; }
# The libraries the executables link (dpkg-shlibdeps), and what the program
# loads at run time without linking it: Qt's window-system plugins, the
# OpenGL library SDL opens for the Hardware device (libGL.so.1), and the
# dialog's condensed font, without which its fixed layout clips its text.
for pkg in libqt6widgets6 libsdl2-2.0-0 zlib1g libc6 libx11-6 qt6-qpa-plugins libgl1 fonts-dejavu-extra; do
  grep -qx "$pkg" <<<"$(names "$depends")" || e2e_fail "Depends does not name $pkg"
done
for pkg in libgl1-mesa-dri qt6-wayland; do
  grep -qx "$pkg" <<<"$(names "$recommends")" || e2e_fail "Recommends does not name $pkg"
done
e2e_expect_eq "$(dpkg-deb -f "$PKG_DBGSYM" Depends)" "fenwold-logo (= $version)" "the -dbgsym package's Depends"

# The source package, from the same copy of the tree.
if [[ ! -f "$PKG_DIR/source-done" ]]; then
  (cd "$PKG_DIR/fenwold-logo" && dpkg-buildpackage -S -us -uc) >"$E2E_ARTIFACTS/source.log" 2>&1 ||
    e2e_fail "dpkg-buildpackage -S failed (see source.log)"
  touch "$PKG_DIR/source-done"
fi
dsc="$PKG_DIR/fenwold-logo_${version}.dsc"
[[ -f "$dsc" ]] || e2e_fail "dpkg-buildpackage -S made no .dsc"
# Only the tracked tree: no build folder of the work tree went in.
tar -tf "$PKG_DIR/fenwold-logo_${version}.tar.xz" >"$E2E_ARTIFACTS/source-files.txt"
grep -E '^fenwold-logo/(build[^/]*|obj-[^/]*|out)/' "$E2E_ARTIFACTS/source-files.txt" | head -n 3 |
  grep . && e2e_fail "the source package holds build output"
grep -qx 'fenwold-logo/debian/rules' "$E2E_ARTIFACTS/source-files.txt" || e2e_fail "the source package has no debian/rules"

# lintian: no error and no warning on any of them.
for artefact in "$deb" "$PKG_DBGSYM" "$dsc" "$PKG_DIR/fenwold-logo_${version}_amd64.changes" \
  "$PKG_DIR/fenwold-logo_${version}_source.changes"; do
  out="$E2E_ARTIFACTS/lintian-$(basename "$artefact").txt"
  lintian --pedantic --display-info --tag-display-limit 0 "$artefact" >"$out" 2>&1 || true
  bad="$(grep -E '^[EW]: ' "$out" || true)"
  [[ -z "$bad" ]] || e2e_fail "lintian on $(basename "$artefact"): $bad"
  e2e_log "lintian $(basename "$artefact"): 0 errors, 0 warnings$(grep -E '^[IPXN]: ' "$out" |
    awk '{ printf "; %s %s", $1, $3 }')"
done

contents="$E2E_ARTIFACTS/contents"
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents"
desktop-file-validate "$contents/usr/share/applications/org.fenwold.logo.desktop" ||
  e2e_fail "desktop-file-validate refuses the desktop entry"
appstreamcli validate --no-net --pedantic "$contents/usr/share/metainfo/org.fenwold.logo.metainfo.xml" \
  >"$E2E_ARTIFACTS/appstream.txt" 2>&1 || e2e_fail "appstreamcli refuses the metainfo: $(cat "$E2E_ARTIFACTS/appstream.txt")"

# Hardened: position-independent, stack protector, RELRO with BIND_NOW, and
# the fortified functions (the guardian makes no call whose buffer the
# compiler cannot check at build time, so it has none, which hardening-check
# counts against it). Control-flow protection: the compiler's marks are in
# every object of ours, but Debian 12's C library start-up files carry none,
# so no executable linked there is marked as a whole; the debug symbols show
# the flag on every unit instead.
if command -v hardening-check >/dev/null; then
  hardening-check --nocfprotection "$contents/usr/bin/fenwold-logo" >"$E2E_ARTIFACTS/hardening.txt" 2>&1 ||
    e2e_fail "hardening-check on fenwold-logo: $(cat "$E2E_ARTIFACTS/hardening.txt")"
  hardening-check --nocfprotection --nofortify "$contents/usr/libexec/fenwold-logo/fenwold-guardian" \
    >>"$E2E_ARTIFACTS/hardening.txt" 2>&1 ||
    e2e_fail "hardening-check on fenwold-guardian: $(cat "$E2E_ARTIFACTS/hardening.txt")"
  e2e_log "hardening-check passes on both executables"
else
  e2e_log "hardening-check (devscripts) is not installed: the hardening is not checked"
fi
dbg="$E2E_ARTIFACTS/dbgsym"
rm -rf "$dbg"
dpkg-deb -x "$PKG_DBGSYM" "$dbg"
# The compilers' command lines, as recorded in the symbols (in the .debug
# file and in the one dwz moved strings common to both into): each
# different line once.
alt="$(ls "$dbg"/usr/lib/debug/.dwz/*/*.debug 2>/dev/null | head -n 1 || true)"
for exe in usr/bin/fenwold-logo usr/libexec/fenwold-logo/fenwold-guardian; do
  id="$(readelf -n "$contents/$exe" | awk '/Build ID:/ { print $3 }')"
  debug="$dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [[ -f "$debug" ]] || e2e_fail "the -dbgsym package has no symbols for $exe (build id $id)"
  files=("$debug")
  readelf -S "$debug" 2>/dev/null | grep -q gnu_debugaltlink && files+=("$alt")
  for f in "${files[@]}"; do readelf -z -p .debug_str "$f" 2>/dev/null; done |
    grep -o 'GNU C++.*' | sort -u >"$E2E_ARTIFACTS/producers.txt" || true
  lines="$(wc -l <"$E2E_ARTIFACTS/producers.txt")"
  ((lines > 0)) || e2e_fail "no compiler command line in the symbols of $exe"
  for flag in -fstack-protector-strong -fcf-protection -O3; do
    without="$(grep -c -v -e "$flag" "$E2E_ARTIFACTS/producers.txt" || true)"
    e2e_expect_eq "$without" 0 "compiler command lines of $exe without $flag"
  done
  e2e_log "$exe: all its compiler command lines ($lines) with -fstack-protector-strong -fcf-protection -O3"
done

# --- installing it pulls in nothing else
before="$(package_states)"
plan="$(apt_get install --simulate --no-install-recommends "$deb" 2>&1)" ||
  e2e_fail "apt-get cannot install the package: $plan"
others="$(awk '$1 == "Inst" && $2 != "'"$package"'" { print $2 }' <<<"$plan" | tr '\n' ' ')"
[[ -z "$others" ]] || e2e_fail "installing would also install: $others(add them to the package lists)"
we_installed=1
apt_get install --no-install-recommends "$deb" >"$E2E_ARTIFACTS/apt.log" 2>&1 ||
  e2e_fail "apt-get install failed (see apt.log)"
installed || e2e_fail "$package is not installed after apt-get install"
dpkg -L "$package" >"$E2E_ARTIFACTS/files.txt"
for path in /usr/bin/fenwold-logo /usr/libexec/fenwold-logo/fenwold-guardian \
  /usr/share/fenwold-logo/logo.bmp /usr/share/fenwold-logo/Models/rm_Torus_Hi.x \
  /usr/share/applications/org.fenwold.logo.desktop /usr/share/metainfo/org.fenwold.logo.metainfo.xml \
  /usr/share/icons/hicolor/48x48/apps/org.fenwold.logo.png \
  /usr/share/icons/hicolor/scalable/apps/org.fenwold.logo.svg \
  /usr/share/man/man6/fenwold-logo.6.gz /usr/share/doc/fenwold-logo/copyright; do
  [[ -e "$path" ]] || e2e_fail "$path is not installed"
done
# Nothing but the program itself in bin/: the data must come from share/.
[[ ! -e /usr/bin/Models && ! -e /usr/bin/logo.bmp ]] || e2e_fail "data files beside /usr/bin/fenwold-logo"
e2e_expect_eq "$(/usr/bin/fenwold-logo --version | head -n 1)" "fenwold-logo $version" \
  "the installed program's version"

# --- the installed program, started as the menu would start it
exec_line="$(sed -n 's/^Exec=//p' /usr/share/applications/org.fenwold.logo.desktop)"
e2e_expect_eq "$exec_line" "fenwold-logo" "the desktop entry's command"
command -v "$exec_line" | grep -qx /usr/bin/fenwold-logo || e2e_fail "$exec_line is not /usr/bin/fenwold-logo on PATH"
(cd / && exec "$exec_line") >"$E2E_ARTIFACTS/installed.log" 2>&1 &
program=$!
E2E_PIDS+=("$program")
dialog="$(e2e_wait_dialog "$title" 60 "$program")"
e2e_screenshot dialog >/dev/null

# The window's icon (_NET_WM_ICON): a 16 x 16 image and larger ones.
has_icon() { xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (16 x 16)'; }
# Qt sets it while the dialog is being shown: polled, not read once.
e2e_poll 10 has_icon "$dialog" || e2e_fail "the dialog has no 16 x 16 icon"

# Enter: the default button, Proceed.
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 0.3
xdotool key Return
e2e_wait_mode_not 20 "$desktop" "Enter (see installed.log)"
mode="$(e2e_current_mode)"
mode="${mode%_*}"
e2e_log "running in $mode"

# The guardian came from libexec.
guardian=0
for proc in /proc/[0-9]*; do
  [[ "$(readlink "$proc/exe" 2>/dev/null)" == /usr/libexec/fenwold-logo/fenwold-guardian ]] && guardian=1
done
((guardian)) || e2e_fail "no fenwold-guardian from /usr/libexec/fenwold-logo runs"

e2e_wait_scene 20 "$mode" run "the installed program's run" >/dev/null
w="${mode%x*}" h="${mode#*x}"
fullscreen="$(xdotool search --all --onlyvisible --pid "$program" --name '.*' 2>/dev/null |
  while read -r id; do
    e2e_window_geometry "$id"
    [[ "${WIN_W}x${WIN_H}" == "$mode" ]] && echo "$id"
  done | head -n 1)"
[[ -n "$fullscreen" ]] || e2e_fail "no $mode window of the program"
e2e_poll 10 has_icon "$fullscreen" || e2e_fail "the full-screen window has no 16 x 16 icon"

e2e_click 20 $((h - 20))
e2e_wait_mode 20 "$desktop" "display mode after the click"
e2e_expect_dialog_back "$title" "$program" "the dialog is gone after the run"

# Escape closes the dialog, and the program ends. (Sent as typed: aimed at
# the window, xdotool would fail to deliver the key's release to a window
# that closed on the press, and leave the key held down.)
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 0.3
xdotool key Escape
e2e_wait_exit "$program" 20
e2e_expect_status "$E2E_STATUS" 0 "the installed fenwold-logo"
e2e_log "full run of the installed program: Enter, scene, click, Escape"

# --- removing it leaves nothing behind
apt_get purge "$package" >>"$E2E_ARTIFACTS/apt.log" 2>&1 || e2e_fail "apt-get purge failed (see apt.log)"
we_installed=0
installed && e2e_fail "$package is still installed"
[[ -z "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -v not-installed)" ]] ||
  e2e_fail "dpkg still knows $package"
left=()
while read -r path; do
  [[ -f "$path" || -L "$path" ]] && left+=("$path")
done <"$E2E_ARTIFACTS/files.txt"
for dir in /usr/share/fenwold-logo /usr/libexec/fenwold-logo /usr/share/doc/fenwold-logo; do
  [[ -e "$dir" ]] && left+=("$dir")
done
((${#left[@]} == 0)) || e2e_fail "left behind: ${left[*]}"
e2e_expect_eq "$(package_states)" "$before" "installed packages after removing $package"
e2e_log "removed: no file left, the same packages as before"
