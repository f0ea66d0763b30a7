#!/usr/bin/env bash
# Starts a program under Wine, waits for its window, saves a screenshot of the
# virtual screen, then ends the program.   screenshot.sh PROGRAM.exe OUT.png
set -euo pipefail
exe=$1 out=$2
cd "$(dirname "$exe")"
wine "$exe" &
pid=$!
for _ in $(seq 60); do
  sleep 0.5
  xwininfo -root -tree 2>/dev/null | grep -q 'CorvalenV1.0' && break
done
sleep 2
import -window root -crop 640x480+320+272 "$out" 2>/dev/null || import -window root "$out"
echo "screenshot: $out"
wineserver -k || true
wait $pid 2>/dev/null || true
