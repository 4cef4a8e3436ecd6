# Shared by the package tests (package_*_e2e.sh), sourced after lib.sh:
# building the Debian package as a packager does, with dpkg-buildpackage from
# a clean copy of the source tree.
#
# The copy holds the files git tracks (and new files not yet added, not those
# it ignores), as a fresh clone would, so that no build folder or local output
# of the work tree reaches the package. The unit tests are left out of these
# builds (DEB_BUILD_OPTIONS=nocheck): scripts/test.sh runs them on their own.
#
# pkg_shared_build builds once per state of the sources: the first package
# test of a run builds into $FW_BUILD/package/<hash of the sources>/ and the
# others take the .deb files from there.

pkg_tools=(dpkg-buildpackage dh dpkg-deb)

# Prints the package tools that are not installed (none: nothing printed).
pkg_missing_tools() {
  local tool
  for tool in "${pkg_tools[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || echo "$tool"
  done
}

# The tree's files, NUL-separated, relative to FW_ROOT.
pkg_source_files() {
  (cd "$FW_ROOT" && git ls-files -z -co --exclude-standard --deduplicate |
    while IFS= read -r -d '' f; do [[ -f "$f" || -L "$f" ]] && printf '%s\0' "$f"; done)
}

# A hash of the tree's file names and contents.
pkg_source_hash() {
  (cd "$FW_ROOT" && pkg_source_files | xargs -0 sha256sum -- | sha256sum | cut -c1-16)
}

# Copies the tree into folder $1 (made, or emptied first) as fenwold-logo/.
pkg_copy_source() {
  local dest="$1"
  rm -rf "$dest"
  mkdir -p "$dest/fenwold-logo"
  pkg_source_files | (cd "$FW_ROOT" && tar -cf - --null -T -) | tar -xf - -C "$dest/fenwold-logo" ||
    e2e_fail "cannot copy the source tree to $dest"
}

# Builds the binary packages in folder $1 (the source copied there first);
# the build's output goes to $1/build.log. Extra environment for
# dpkg-buildpackage may follow as NAME=VALUE words. Prints the seconds taken.
pkg_build() {
  local dir="$1" begin=$SECONDS jobs
  shift
  jobs="$(nproc)"
  ((jobs > 6)) && jobs=6
  pkg_copy_source "$dir"
  (cd "$dir/fenwold-logo" &&
    env DEB_BUILD_OPTIONS="nocheck parallel=$jobs" "$@" dpkg-buildpackage -us -uc -b) \
    >"$dir/build.log" 2>&1 || e2e_fail "dpkg-buildpackage failed in $dir (see $dir/build.log)"
  echo $((SECONDS - begin))
}

# The .deb files of the shared build of the sources as they are, built
# where missing. Sets PKG_DIR (the folder of the .deb files), PKG_DEB (the
# program's package) and PKG_DBGSYM (its debug symbols).
pkg_shared_build() {
  local hash took
  hash="$(pkg_source_hash)"
  PKG_DIR="$FW_BUILD/package/$hash"
  mkdir -p "$FW_BUILD/package"
  exec 8>>"$FW_BUILD/package/lock"
  flock -w 900 8 || e2e_fail "another package build holds $FW_BUILD/package/lock"
  if [[ ! -f "$PKG_DIR/done" ]]; then
    # Builds of older sources are of no more use.
    find "$FW_BUILD/package" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
    e2e_log "building the package with dpkg-buildpackage in $PKG_DIR"
    took="$(pkg_build "$PKG_DIR")"
    date +%s >"$PKG_DIR/done"
    e2e_log "dpkg-buildpackage took ${took}s"
  else
    e2e_log "the package of these sources is built already ($PKG_DIR)"
  fi
  flock -u 8
  PKG_DEB="$(ls "$PKG_DIR"/fenwold-logo_*_amd64.deb 2>/dev/null | head -n 1)"
  PKG_DBGSYM="$(ls "$PKG_DIR"/fenwold-logo-dbgsym_*_amd64.deb 2>/dev/null | head -n 1)"
  [[ -f "$PKG_DEB" ]] || e2e_fail "dpkg-buildpackage made no fenwold-logo .deb (see $PKG_DIR/build.log)"
  [[ -f "$PKG_DBGSYM" ]] || e2e_fail "dpkg-buildpackage made no -dbgsym .deb (see $PKG_DIR/build.log)"
}

# The project's version, from CMakeLists.txt.
pkg_project_version() {
  awk '/^project\(fenwold-logo VERSION/ { print $3 }' "$FW_ROOT/CMakeLists.txt"
}
