#!/usr/bin/env bash
# Runs a Windows GoogleTest program on a display of its own: Xvfb on a free display number, and a
# Wine desktop inside it, so that windows are drawn (captions included) without a window manager and
# apart from other Wine programs of the same prefix. Fails unless every test passed. The program's
# BMP pictures are turned into PNG files.
#
#   run-on-desktop.sh PROGRAM.exe PICTURE_DIR [program arguments...]
set -euo pipefail
prog=$1 pictures=$2
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$pictures"
pictures=$(cd "$pictures" && pwd)
work=$(mktemp -d)
xvfb=

cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
display=$(head -n1 "$work/display")
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }

rm -f "$pictures"/dialog-*.bmp
# The exit status does not come back through the Wine desktop, so the verdict is GoogleTest's summary.
DISPLAY=:$display KAVREL_WINE_DESKTOP=kavrel-dialogs,800x600 \
  "$root/scripts/wine-run" "$prog" "--pictures=Z:${pictures//\//\\}" "$@" 2>&1 | tee "$work/log"

for bmp in "$pictures"/dialog-*.bmp; do
  [ -e "$bmp" ] || continue
  convert "$bmp" -strip "${bmp%.bmp}.png"
  rm -f "$bmp"
done

grep -q '^\[  PASSED  \]' "$work/log" && ! grep -q '^\[  FAILED  \]' "$work/log"
