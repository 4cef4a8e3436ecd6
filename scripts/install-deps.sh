#!/usr/bin/env bash
# Installs the Debian packages that are missing: the Build-Depends of
# debian/control and those of scripts/packages.txt (building and running the
# program), and with --test also those of scripts/packages-test.txt (the
# tests' tools). Does nothing
# (and needs no network) when all of them are installed. Runs apt-get as
# root, or through sudo; never prompts, never reads stdin.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$here/packages.txt")
for arg in "$@"; do
  case "$arg" in
    --test) lists+=("$here/packages-test.txt") ;;
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
  esac
done

# debian/control's Build-Depends, one name a line: versions, build
# profiles and architectures dropped, the first of alternatives taken, and
# debhelper-compat (which debhelper provides) as debhelper.
build_depends() {
  awk '/^Build-Depends:/ { on = 1; sub(/^Build-Depends:/, ""); print; next }
       on && /^[ \t]/ { print; next }
       { on = 0 }' "$here/../debian/control" |
    tr ',' '\n' | sed -e 's/|.*//' -e 's/([^)]*)//g' -e 's/<[^>]*>//g' -e 's/\[[^]]*\]//g' \
      -e 's/[[:space:]]//g' -e 's/^debhelper-compat$/debhelper/' | grep -v '^$'
}

# One package name per line; blank lines and '#' comments are ignored.
mapfile -t wanted < <({ build_depends; sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}"; } |
  grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == installed ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all ${#wanted[@]} packages are installed"
  exit 0
fi

echo "install-deps: installing ${#missing[@]} missing package(s): ${missing[*]}"
if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo -n)
else
  echo "install-deps: not root and sudo is not available; install these by hand: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
  "${missing[@]}" </dev/null
echo "install-deps: done"
