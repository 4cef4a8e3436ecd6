#!/usr/bin/env bash
# The OpenGL probe asks the library that the Hardware device's window will
# load, loaded as SDL loads it (SDL_GL_LoadLibrary: SDL_OPENGL_LIBRARY, else
# libGL.so.1), not the GLX library the program links. fw-splash-probe
# prints the dialog's renderer list:
#   - as it is, on the private X server (Mesa): Hardware is listed;
#   - with SDL_OPENGL_LIBRARY naming a library that does not exist: no
#     Hardware (SDL would fail to load it for the window);
#   - with libGL.so.1 hidden (the file behind it replaced by an empty one in
#     a mount namespace of the test's own, as on a system without Debian's
#     libgl1, where the linked libGLX.so.0 is still there): no Hardware.
#     Needs root (skipped with a line otherwise).
# Software is listed every time.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

probe="$(e2e_bin fw-splash-probe)"
glxinfo -B >/dev/null 2>&1 || e2e_fail "OpenGL does not work on $DISPLAY (glxinfo -B): nothing to compare with"

# Runs the probe under the command words $@ (a command that runs the words
# after it) and prints its renderer entries, one a line.
renderers() {
  local out="$E2E_ARTIFACTS/probe.txt" status=0
  timeout 60 "$@" "$probe" >"$out" 2>>"$E2E_ARTIFACTS/probe.err" || status=$?
  e2e_expect_status "$status" 0 "fw-splash-probe under: $*" >&2
  awk '$1 == "cmbRenderer" { $1 = ""; $2 = ""; print substr($0, 3) }' "$out"
}

# case | command words the probe runs under | whether Hardware is listed
cases=(
  "as it is|env|yes"
  "SDL_OPENGL_LIBRARY missing|env SDL_OPENGL_LIBRARY=libfenwold-no-such-gl.so.1|no"
)
libgl="$(ldconfig -p | awk '$1 == "libGL.so.1" && /x86-64/ { print $NF; exit }')"
if ((EUID == 0)) && [[ -n "$libgl" ]] && unshare --mount --propagation private true 2>/dev/null; then
  # The file behind libGL.so.1 covered by an empty one: dlopen finds it
  # and cannot load it.
  hide="$E2E_ARTIFACTS/hide-libgl.sh"
  printf '%s\n' 'mount --bind /dev/null "$LIBGL" && exec "$@"' >"$hide"
  cases+=("libGL.so.1 hidden|unshare --mount --propagation private env LIBGL=$(readlink -f "$libgl") sh $hide|no")
else
  echo "SKIP (one case): hiding libGL.so.1 needs root, mount namespaces and libGL.so.1 installed"
fi

for case in "${cases[@]}"; do
  IFS='|' read -r name words want <<<"$case"
  read -ra argv <<<"$words"
  list="$(renderers "${argv[@]}")"
  grep -qx Software <<<"$list" || e2e_fail "$name: no Software entry ($(tr '\n' ' ' <<<"$list"))"
  if [[ "$want" == yes ]]; then
    grep -qx Hardware <<<"$list" || e2e_fail "$name: no Hardware entry ($(tr '\n' ' ' <<<"$list"))"
  else
    ! grep -qx Hardware <<<"$list" || e2e_fail "$name: Hardware is listed, but its window could not load OpenGL"
  fi
  e2e_log "$name: $(tr '\n' ' ' <<<"$list")"
done
