#!/usr/bin/env bash
# The Debian package, built from the build tree with CPack: lintian finds no
# errors in it, its desktop entry and AppStream metainfo validate, and
# apt-get installs it with nothing else. The installed program (started as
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
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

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

# --- the package
deb_dir="$E2E_ARTIFACTS/deb"
rm -rf "$deb_dir"
mkdir -p "$deb_dir"
cpack --config "$FW_BUILD/CPackConfig.cmake" -G DEB -B "$deb_dir" >"$E2E_ARTIFACTS/cpack.log" 2>&1 ||
  e2e_fail "cpack failed (see cpack.log)"
deb="$(ls "$deb_dir"/${package}_*.deb 2>/dev/null | head -n 1)"
[[ -f "$deb" ]] || e2e_fail "cpack made no .deb (see cpack.log)"
e2e_log "built $(basename "$deb")"

depends="$(dpkg-deb -f "$deb" Depends)"
e2e_log "Depends: $depends"
names="$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')"
for lib in libqt6widgets6 libsdl2-2.0-0 zlib1g libc6 libx11-6 qt6-qpa-plugins; do
  grep -qx "$lib" <<<"$names" || e2e_fail "Depends does not name $lib"
done

lintian --tag-display-limit 0 "$deb" >"$E2E_ARTIFACTS/lintian.txt" 2>&1
grep -q '^E: ' "$E2E_ARTIFACTS/lintian.txt" &&
  e2e_fail "lintian reports errors: $(grep '^E: ' "$E2E_ARTIFACTS/lintian.txt" | head -n 5)"
e2e_log "lintian: $(grep -c '^W: ' "$E2E_ARTIFACTS/lintian.txt") warning(s), no errors"

contents="$E2E_ARTIFACTS/contents"
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents"
desktop-file-validate "$contents/usr/share/applications/org.fenwold.logo.desktop" ||
  e2e_fail "desktop-file-validate refuses the desktop entry"
appstreamcli validate --no-net "$contents/usr/share/metainfo/org.fenwold.logo.metainfo.xml" \
  >"$E2E_ARTIFACTS/appstream.txt" 2>&1 || e2e_fail "appstreamcli refuses the metainfo: $(cat "$E2E_ARTIFACTS/appstream.txt")"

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
e2e_expect_eq "$(/usr/bin/fenwold-logo --version)" "fenwold-logo $(dpkg-deb -f "$deb" Version)" \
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
has_icon "$dialog" || e2e_fail "the dialog has no 16 x 16 icon"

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
has_icon "$fullscreen" || e2e_fail "the full-screen window has no 16 x 16 icon"

e2e_click 20 $((h - 20))
e2e_wait_mode 20 "$desktop" "display mode after the click"
e2e_window_exists "$title" "$program" || e2e_fail "the dialog is gone after the run"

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
