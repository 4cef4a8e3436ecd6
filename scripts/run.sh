#!/usr/bin/env bash
# The project's run command: installs the missing packages that building and
# running need (scripts/packages.txt), builds the program in build/ and runs
# build/bin/fenwold-logo on the display.
#
# Without a reachable display (no DISPLAY, or nothing answers there) it
# installs the private X server with the test tools, starts it instead,
# runs the program there, saves screenshots of the dialog and of its open
# display-mode list to out/screenshots/, closes the program and stops the
# server.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
shots="$root/out/screenshots"

bash scripts/install-deps.sh </dev/null

# The test build's folder, so that scripts/test.sh and this command share
# one build (the tests are configured only where GoogleTest is installed).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target fenwold-logo

program="$root/build/bin/fenwold-logo"

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  exec "$program"
fi

if [[ -n "${DISPLAY:-}" ]]; then
  why="DISPLAY=$DISPLAY does not answer"
else
  why="DISPLAY is not set"
fi
echo "No display found ($why): starting a private X server and saving screenshots of the dialog to $shots"
# The private X server and the tools that drive it come with the test tools.
bash scripts/install-deps.sh --test </dev/null

export XSERVER_STATE_DIR="$root/build/xserver"
trap 'bash "$root/scripts/xserver.sh" stop 2>/dev/null || true' EXIT
DISPLAY="$(bash scripts/xserver.sh start --wm </dev/null)"
export DISPLAY
mkdir -p "$shots"

title="Fenwold Logo program"
log="$shots/fenwold-logo.log"
"$program" >"$log" 2>&1 &
pid=$!

if ! window="$(timeout 30 xdotool search --sync --all --onlyvisible --pid "$pid" --name "^${title}\$" |
  head -n 1)" || [[ -z "$window" ]]; then
  echo "run.sh: the dialog did not appear within 30 s; the program's output is in $log" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
sleep 0.5
import -window root "$shots/dialog.png"

# The display-mode list (cmbDisplay at 4,100 in the dialog), opened.
eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X:/ { print "x=" $NF } /Absolute upper-left Y:/ { print "y=" $NF }')"
xdotool mousemove $((x + 124)) $((y + 110)) sleep 0.2 click 1 sleep 1
import -window root "$shots/display-list.png"
xdotool key Escape sleep 0.3

# Close it as the close box does; the program ends with the dialog.
wmctrl -i -c "$window"
status=0
for ((i = 0; i < 100; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "run.sh: the program did not end when its dialog was closed" >&2
  kill "$pid" 2>/dev/null || true
  status=1
fi
wait "$pid" || status=$?

echo "Screenshots: $shots/dialog.png, $shots/display-list.png (program output: $log)"
exit "$status"
