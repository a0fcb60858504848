#!/usr/bin/env bash
# Runs a command with DISPLAY set to a display of its own: starts Xvfb on a
# free display (Xvfb picks it and reports it through -displayfd, so parallel
# runs never collide), runs the command, then stops that Xvfb again. With
# WINEPREFIX set it then waits until that prefix's Wine processes have ended.
# Usage: with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT

for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n 1 "$display_file" || true)
if [ -z "$display" ]; then
  echo "with-xvfb.sh: Xvfb did not start" >&2
  exit 1
fi

status=0
DISPLAY=":$display" "$@" || status=$?
cleanup
trap - EXIT
# Wine's desktop process lives on after the program and draws on this display;
# once the display is gone it ends, and the prefix must be down before another
# display can use it.
if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null 2>&1; then
  wineserver -w || true
fi
exit "$status"
