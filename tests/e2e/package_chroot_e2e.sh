#!/usr/bin/env bash
# The Debian package on a clean Debian 12: the .deb of the shared build
# (package_lib.sh) installed with apt-get into a fresh copy of a minimal
# system (debootstrap --variant=minbase bookworm), once with its Recommends
# and once without them, and the installed program run from inside it
# against the private X server: the dialog, each device chosen in turn
# (Software, then Hardware: a Software run after a Hardware one finds the
# OpenGL library still loaded), Proceed, the picture in the changed mode, a
# click back to the dialog, and the dialog closed, the program ending with
# status 0. Where Mesa's drivers are installed (Recommends, and on Debian
# 12 a dependency of libgl1's GLX library too) the Hardware run must draw
# through OpenGL; elsewhere the OpenGL probe decides: a device the dialog
# offers must start its run (no error report), and where Hardware is not
# offered the Software device runs.
#
# The minimal system is made once per machine and kept in
# /var/cache/fenwold-logo-e2e (FW_CHROOT_CACHE), with the packages apt
# downloaded for it; every run works on a copy of it, removed at the end.
# The archive is the one apt on this machine is set up with. Needs root
# (chroot, mounts in a namespace of the test's own); skipped with a line
# saying why where debootstrap is not installed, the test is not root, or
# the archive cannot be reached.
# e2e-time-limit: 1500
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

title="Fenwold Logo program"
suite=bookworm
cache="${FW_CHROOT_CACHE:-/var/cache/fenwold-logo-e2e}"
desktop="$(e2e_current_mode)"

skip() {
  echo "SKIP: $*"
  exit 0
}
((EUID == 0)) || skip "the clean-system test needs root (chroot and mounts)"
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh --test)"
done
missing="$(pkg_missing_tools | tr '\n' ' ')"
[[ -z "$missing" ]] || skip "the packaging tools are not installed: $missing"

# The Debian archive as apt here knows it: the main component of the suite
# and of its updates and security suites.
mapfile -t sources < <(apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT)' \
  'Identifier: Packages' 2>/dev/null |
  awk -v s="$suite" '$3 == "main" && ($2 == s || $2 == s "-updates" || $2 == s "-security")' | sort -u)
mirror="$(printf '%s\n' "${sources[@]}" | awk -v s="$suite" '$2 == s { print $1; exit }')"
[[ -n "$mirror" ]] || skip "apt on this machine has no source for Debian $suite main (/etc/apt/sources.list*)"
curl -fsS -m 20 -o /dev/null "$mirror/dists/$suite/Release" 2>"$E2E_ARTIFACTS/mirror.txt" ||
  skip "the archive $mirror cannot be reached: $(head -c 200 "$E2E_ARTIFACTS/mirror.txt")"

# --- the minimal system, made once
mkdir -p "$cache/archives"
exec 7>>"$cache/lock"
flock -w 1200 7 || e2e_fail "another test holds $cache/lock"
base="$cache/$suite-minbase"
if [[ ! -f "$base/.complete" ]]; then
  rm -rf "$base" "$base.new"
  e2e_log "debootstrap --variant=minbase $suite from $mirror into $base"
  begin=$SECONDS
  debootstrap --variant=minbase "$suite" "$base.new" "$mirror" >"$E2E_ARTIFACTS/debootstrap.log" 2>&1 ||
    e2e_fail "debootstrap failed (see debootstrap.log)"
  rm -rf "$base.new/var/cache/apt/archives/"*.deb
  touch "$base.new/.complete"
  mv "$base.new" "$base"
  e2e_log "the minimal system took $((SECONDS - begin))s"
fi
flock -u 7

pkg_shared_build
deb="$PKG_DEB"

# The command that runs a command in chroot $1 in a mount namespace of its
# own (gone with the command): /proc, /dev with a shared-memory folder of its
# own, and the X server's socket folder. Sets CHROOT_ARGV; the command execs
# its way to the one given, which keeps the pid of the first.
chroot_argv() {
  local root="$1"
  shift
  CHROOT_ARGV=(unshare --mount --propagation private sh -c '
    root="$1"; shift
    mount -t proc proc "$root/proc" &&
      mount --bind /dev "$root/dev" &&
      mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
      mkdir -p "$root/tmp/.X11-unix" &&
      mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" &&
      exec chroot "$root" "$@"' sh "$root" "$@")
}
in_chroot() {
  chroot_argv "$@"
  "${CHROOT_ARGV[@]}"
}

roots=()
cleanup_roots() {
  local r
  for r in "${roots[@]}"; do rm -rf --one-file-system "$r"; done
}
trap 'status=$?; cleanup_roots; xdotool keyup Escape 2>/dev/null || true; (exit $status); e2e_end' EXIT

count_lit() {
  convert "$1" -crop "$2" +repage -colorspace gray -threshold 12% -format "%[fx:int(mean*w*h+0.5)]" info:
}
gl_driver_loaded() { grep -qE '/dri/|libGLX_mesa' "/proc/$1/maps"; }


# One run of the installed program in chroot $1 ($2 names the case; $3 is
# 1 when the Hardware run must draw through OpenGL).
run_program() {
  local root="$1" case="$2" need_gl="$3" program dialog device mode w h shot lit ran
  chroot_argv "$root" env -i DISPLAY="$DISPLAY" HOME=/root PATH=/usr/bin:/bin LANG=C.UTF-8 fenwold-logo
  "${CHROOT_ARGV[@]}" >"$E2E_ARTIFACTS/$case-program.log" 2>&1 &
  program=$!
  E2E_PIDS+=("$program")
  dialog="$(e2e_wait_window "$title" 30 "$program")"
  sleep 0.5
  e2e_screenshot "$case-dialog" >/dev/null
  for device in Software Hardware; do
    e2e_choose "$dialog" cmbRenderer "$device"
    e2e_proceed "$dialog"
    e2e_wait_mode_not 20 "$desktop" "$case, $device"
    sleep 1.5
    mode="$(e2e_current_mode)"
    w="${mode%x*}" h="${mode#*x}"
    shot="$(e2e_screenshot "$case-$device")"
    lit="$(count_lit "$shot" "${w}x${h}+0+0")"
    ((lit * 100 >= w * h * 3)) || e2e_fail "$case, $device: only $lit lit pixels in the picture ($shot)"
    ran=Software
    gl_driver_loaded "$program" && ran=Hardware
    if [[ "$device" == Hardware && "$need_gl" == 1 && "$ran" != Hardware ]]; then
      e2e_fail "$case: Hardware chosen, but no OpenGL driver is loaded during the run"
    fi
    [[ "$device" == Software && "$ran" == Hardware ]] &&
      e2e_fail "$case: Software chosen, but an OpenGL driver is loaded during the run"
    e2e_log "$case: $device chosen, the $ran device ran in $mode ($lit lit pixels)"
    e2e_click 200 200
    e2e_wait_mode 20 "$desktop" "$case, after the click"
    sleep 0.5
    e2e_expect_dialog_back "$title" "$program" "$case: the dialog is gone after the $device run"
    e2e_expect_eq "$(e2e_visible_windows "$program" "$title")" 1 \
      "$case: windows titled \"$title\" after the $device run (a second is an error report)"
  done
  e2e_close_window "$dialog"
  e2e_wait_exit "$program" 20
  e2e_expect_status "$E2E_STATUS" 0 "$case: fenwold-logo"
}

for case in recommends no-recommends; do
  root="$(mktemp -d /var/tmp/fenwold-logo-chroot.XXXXXXXX)"
  roots+=("$root")
  begin=$SECONDS
  cp -a "$base/." "$root/"
  # Nothing of this machine's apt set-up in the copy but the archive's
  # addresses, with the updates and security suites.
  printf 'deb %s\n' "${sources[@]}" >"$root/etc/apt/sources.list"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  cp "$deb" "$root/tmp/"
  find "$cache/archives" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} + 2>/dev/null || true
  before="$(chroot "$root" dpkg-query -W -f='${Package}\n' | sort)"
  options=(-y -q)
  [[ "$case" == no-recommends ]] && options+=(--no-install-recommends)
  in_chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -q update >"$E2E_ARTIFACTS/$case-apt.log" 2>&1 ||
    e2e_fail "$case: apt-get update failed in the chroot (see $case-apt.log)"
  in_chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get "${options[@]}" install "/tmp/$(basename "$deb")" \
    >>"$E2E_ARTIFACTS/$case-apt.log" 2>&1 || e2e_fail "$case: apt-get install failed (see $case-apt.log)"
  cp -n "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true
  after="$(chroot "$root" dpkg-query -W -f='${Package}\n' | sort)"
  comm -13 <(echo "$before") <(echo "$after") >"$E2E_ARTIFACTS/$case-pulled.txt"
  e2e_log "$case: apt-get install pulled in $(wc -l <"$E2E_ARTIFACTS/$case-pulled.txt") packages" \
    "($((SECONDS - begin))s; list in $case-pulled.txt)"
  for pkg in libgl1 fonts-dejavu-extra qt6-qpa-plugins; do
    grep -qx "$pkg" "$E2E_ARTIFACTS/$case-pulled.txt" || e2e_fail "$case: $pkg was not installed"
  done
  # Mesa's drivers come with libgl1 on Debian 12 (libglx-mesa0 depends on
  # them) as well as through the Recommends: the Hardware run must draw
  # through OpenGL wherever they are installed.
  dri=0
  grep -qx libgl1-mesa-dri "$E2E_ARTIFACTS/$case-pulled.txt" && dri=1
  if [[ "$case" == recommends ]]; then
    grep -qx qt6-wayland "$E2E_ARTIFACTS/$case-pulled.txt" || e2e_fail "$case: the Recommends (qt6-wayland) were not installed"
  else
    ! grep -qx qt6-wayland "$E2E_ARTIFACTS/$case-pulled.txt" || e2e_fail "$case: qt6-wayland was installed without the Recommends"
  fi
  run_program "$root" "$case" "$dri"
  rm -rf --one-file-system "$root"
done
e2e_log "the package installs and runs on a clean $suite, with and without its Recommends"
