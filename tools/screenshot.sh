#!/usr/bin/env bash
# Starts a program under Wine, waits for its window, saves a screenshot of the
# virtual screen, then ends the program. With PANEL_DRIVER (the build's
# panel_pictures.exe) it also brings up each of the main window's panels with
# the mouse, as a user would, and saves one picture of each beside OUT.png:
# OUT-grab.png, OUT-hearts.png, OUT-clicker.png.
#   screenshot.sh PROGRAM.exe OUT.png [PANEL_DRIVER.exe]
set -euo pipefail
exe=$(realpath -m "$1") out=$(realpath -m "$2")
driver=${3:+$(realpath -m "$3")}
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
shoot() { import -window root -crop 330x270+475+377 +repage "$1"; echo "screenshot: $1"; }
shoot "$out"
if [[ -n "$driver" ]]; then
  # The driver names each panel once it is on screen and waits for a line
  # before it brings up the next.
  coproc panels { wine "$driver" 2>&1; }
  driver_pid=$panels_PID   # bash forgets the coprocess's variables once it ends
  while IFS= read -r -u "${panels[0]}" name; do
    name=${name%$'\r'}
    [[ "$name" =~ ^[a-z]+$ ]] || { echo "panel_pictures: $name" >&2; continue; }
    shoot "${out%.png}-$name.png"
    echo >&"${panels[1]}"
  done
  wait "$driver_pid" || { echo "screenshot: the panel driver failed" >&2; exit 1; }
fi
wineserver -k || true
wait $pid 2>/dev/null || true
