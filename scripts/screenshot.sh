#!/usr/bin/env bash
# Writes a PNG of the settings dialog inside a host window: the cross-built
# demo host runs under Wine on a private Xvfb display, ImageMagick takes the
# screen and crops it to the host window.
# Usage: screenshot.sh [WIN32_BUILD_DIR] [OUTPUT_PNG]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/win32}")
out=$(realpath -m "${2:-docs/screenshot.png}")
demo="$build/bin/quenlith_settings_demo.exe"
[ -f "$demo" ] || { echo "screenshot.sh: $demo missing (make win32)" >&2; exit 1; }

if [ "${QUENLITH_SCREENSHOT_ON_DISPLAY:-}" != 1 ]; then
  export WINEPREFIX="$build/wineprefix-screenshot" WINEDEBUG=-all
  if [ ! -d "$WINEPREFIX" ]; then
    wineboot -i >/dev/null 2>&1 || true
    # A virtual desktop: Wine then draws the window frames itself, as there
    # is no window manager on the display.
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x360 /f >/dev/null 2>&1
    wineserver -w
  fi
  QUENLITH_SCREENSHOT_ON_DISPLAY=1 exec scripts/with-xvfb.sh "$0" "$build" "$out"
fi

# On the Xvfb display from here on.
geometry_file=$(mktemp)
trap 'rm -f "$geometry_file"' EXIT
wine "$demo" 20 >"$geometry_file" &
demo_pid=$!
for _ in $(seq 600); do
  grep -q '^window ' "$geometry_file" && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
read -r _ x y w h < <(grep '^window ' "$geometry_file") || {
  echo "screenshot.sh: the demo host did not show its window" >&2; exit 1; }
sleep 2  # let Wine finish painting
mkdir -p "$(dirname "$out")"
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out"
kill "$demo_pid" 2>/dev/null || true
wait "$demo_pid" 2>/dev/null || true
echo "wrote $out (${w}x${h})"
