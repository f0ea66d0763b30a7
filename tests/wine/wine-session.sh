#!/usr/bin/env bash
# Runs a command inside one Wine session: a virtual X display, a throwaway
# WINEPREFIX initialised once, and a persistent wineserver. Everything is torn
# down on the way out, also when the command fails or is killed.
#   tests/wine/wine-session.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -n "${CORVALEN_WINE_SESSION:-}" ]]; then
  exec "$@"            # already inside a session
fi

session=$(mktemp -d /tmp/corvalen-wine.XXXXXX)
export WINEPREFIX="$session/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs: the prefix is offline and throwaway.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
export CORVALEN_WINE_SESSION="$session"
export LANG=zh_CN.UTF-8

xvfb_pid=""
cleanup() {
  local rc=$?
  wineserver -k >/dev/null 2>&1 || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" >/dev/null 2>&1 || true
  rm -rf "$session"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [[ -z "${DISPLAY:-}" || -n "${CORVALEN_FORCE_XVFB:-}" ]]; then
  for n in $(seq 90 130); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$session/xvfb.log" 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do
      [[ -e /tmp/.X11-unix/X$n ]] && break
      sleep 0.1
    done
    kill -0 "$xvfb_pid" 2>/dev/null && break
    xvfb_pid=""
  done
  [[ -n "$xvfb_pid" ]] || { echo "wine-session: no free X display" >&2; exit 1; }
fi

# A persistent server, so the prefix is not torn down between test programs.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >"$session/wineboot.log" 2>&1
# With no window manager on the virtual display, Wine waits up to 2 s for one
# whenever a window is hidden or destroyed; windows that Wine places itself
# need no manager, and the tests' closings take milliseconds instead.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
"$@"
