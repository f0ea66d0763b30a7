#!/usr/bin/env bash
# Starts a program under Wine, waits for its window, saves a screenshot of the
# virtual screen, then ends the program.   screenshot.sh PROGRAM.exe OUT.png
set -euo pipefail
exe=$(realpath -m "$1") out=$(realpath -m "$2")
cd "$(dirname "$exe")"
# There is no window manager on a virtual screen: let Wine draw the title bar.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
wine "$exe" &
pid=$!
for _ in $(seq 60); do
  sleep 0.5
  xwininfo -root -tree 2>/dev/null | grep -q 'CorvalenV1.0' && break
done
sleep 2
# The window is centred on the 1280 x 1024 screen.
import -window root -crop 330x270+475+377 +repage "$out"
echo "screenshot: $out"
wineserver -k || true
wait $pid 2>/dev/null || true
