#!/usr/bin/env bash
# Runs a command inside one Wine session of its own: a virtual X display, a
# throwaway WINEPREFIX and a persistent wineserver. Everything is torn down on
# the way out, also when the command fails, and by a watcher of its own when
# the session itself is killed (a test's time running out): the display, the
# wineserver, the servers that tests started in it (their pid files) and the
# session's folder.
#   tests/wine/wine-session.sh COMMAND [ARGS...]
#   tests/wine/wine-session.sh --template DIR   prepare a prefix that sessions copy
# With CORVALEN_WINE_TEMPLATE naming a prepared folder, the session copies its
# prefix instead of running `wineboot -i`, which costs several seconds.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Wine's preloader (Debian's wine64-preloader, which tools/install-deps.sh
# installs) reserves the addresses Wine needs before the kernel places the
# loader's heap; without it a start now and then ends at once with exit code 1,
# before its program runs and, under WINEDEBUG=-all, without a word
# (bench/wine_starts.sh counts such starts). A session without it would be a
# flaky one, so it does not start.
if [[ -x /usr/lib/wine/wine64 && ! -x /usr/lib/wine/wine64-preloader ]]; then
  echo "wine-session: Wine's preloader is missing: apt-get install wine64-preloader (tools/install-deps.sh)" >&2
  exit 1
fi

# Without address randomisation. Wine 8's preloader maps Wine's range from
# 0x7ffffe000000 over whatever lies there unless the stack's argument count and
# auxiliary vector are both inside it; a stack that randomisation places across
# the range's start loses its upper part, and that start dies by SIGSEGV before
# its program runs
# ("segfault at 7ffffe000557 ... in wine64-preloader"). Unrandomised, the stack
# lies above the range. Every process of the session inherits it.
if (( (0x$(cat /proc/self/personality) & 0x0040000) == 0 )); then
  exec setarch "$(uname -m)" -R "${BASH_SOURCE[0]}" "$@"
fi

# Ends what a session left: servers by their pid files (only if the pid is
# still theirs), the wineserver with every Wine process of the prefix, the
# display, then the folder.
reap() {
  local session=$1 file pid
  [[ -d "$session" ]] || return 0
  while IFS= read -r file; do
    pid=$(cat "$file" 2>/dev/null) || continue
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    if grep -qa -e nginx -e script_server "/proc/$pid/cmdline" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
    fi
  done < <(find "$session" -name '*.pid' 2>/dev/null)
  if [[ -d "$session/prefix" ]]; then
    WINEPREFIX="$session/prefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$session/prefix" wineserver -w >/dev/null 2>&1 || true
  fi
  pid=$(cat "$session/xvfb.pid" 2>/dev/null || true)
  if [[ "$pid" =~ ^[0-9]+$ ]] && grep -qa Xvfb "/proc/$pid/cmdline" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
  fi
  rm -rf "$session"
}

if [[ "${1:-}" == "--reap-after" ]]; then
  # The watcher: waits for the session's shell to end, however it ended.
  tail --pid="$2" -f /dev/null
  reap "$3"
  exit 0
fi

template=""
if [[ "${1:-}" == "--template" ]]; then
  template=${2:?DIR}
  shift 2
elif [[ -n "${CORVALEN_WINE_SESSION:-}" ]]; then
  exec "$@"            # already inside a session
fi

session=$(mktemp -d "${TMPDIR:-/tmp}/corvalen-wine.XXXXXX")
export WINEPREFIX="$session/prefix"
# Debian's Wine makes its server's socket folder in TMPDIR and writes that
# folder's name into the prefix (the file `wineserver`), where every later
# program of the prefix reads it. Inside the session it goes with the session,
# and no two sessions share it.
mkdir "$session/tmp"
export TMPDIR="$session/tmp"
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs: the prefix is offline and throwaway.
# A load order the caller gives comes after (the planted-library test's).
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
export CORVALEN_WINE_SESSION="$session"
export LANG=zh_CN.UTF-8

cleanup() {
  local rc=$?
  reap "$session"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A step of the session's own that fails says which, with what Wine wrote
# while starting: the logs go with the session's folder.
failed_step() {
  local rc=$1 command=$2 log
  echo "wine-session: '$command' failed with $rc" >&2
  for log in "$session"/wineserver.log "$session"/wineboot.log "$session"/startup.log; do
    [[ -s "$log" ]] && { echo "--- $(basename "$log")" >&2; tail -n 30 "$log" >&2; }
  done
  return 0
}
trap 'failed_step $? "$BASH_COMMAND"' ERR
# Out of this shell's process group and session, so a kill of the session's
# process tree does not reach it.
setsid "$here/wine-session.sh" --reap-after $$ "$session" </dev/null >/dev/null 2>&1 &

if [[ -z "${DISPLAY:-}" || -n "${CORVALEN_FORCE_XVFB:-}" ]]; then
  # Xvfb picks a free display itself (no race with a session starting beside
  # this one) and writes its number once it accepts connections.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$session/display" >"$session/xvfb.log" 2>&1 &
  echo $! >"$session/xvfb.pid"
  for _ in $(seq 200); do
    [[ -s "$session/display" ]] && break
    kill -0 "$(cat "$session/xvfb.pid")" 2>/dev/null || break
    sleep 0.05
  done
  [[ -s "$session/display" ]] || { echo "wine-session: Xvfb did not start" >&2; cat "$session/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$session/display")"
fi

prepare_prefix() {
  mkdir -p "$WINEPREFIX"
  wineboot -i >"$session/wineboot.log" 2>&1
  # With no window manager on the virtual display, Wine waits up to 2 s for one
  # whenever a window is hidden or destroyed; windows that Wine places itself
  # need no manager, and the tests' closings take milliseconds instead.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
}

if [[ -n "$template" ]]; then
  prepare_prefix
  # The registry is written out when the server ends.
  wineserver -w
  rm -rf "$template" "$template.part"
  mkdir -p "$(dirname "$template")"
  cp -a "$WINEPREFIX" "$template.part"
  # It names this session's socket folder, which goes with the session.
  rm -f "$template.part/wineserver"
  mv "$template.part" "$template"
  exit 0
fi

if [[ -n "${CORVALEN_WINE_TEMPLATE:-}" && -f "${CORVALEN_WINE_TEMPLATE}/system.reg" ]]; then
  # Hard links: the prefix is mostly DLLs that no test writes (hundreds of
  # megabytes). The registry files are rewritten as tests run, so each
  # session has copies of its own.
  if cp -al "$CORVALEN_WINE_TEMPLATE" "$WINEPREFIX" 2>/dev/null; then
    for reg in "$CORVALEN_WINE_TEMPLATE"/*.reg; do
      cp --remove-destination "$reg" "$WINEPREFIX/"
    done
  else
    rm -rf "$WINEPREFIX"
    cp -a "$CORVALEN_WINE_TEMPLATE" "$WINEPREFIX"
  fi
  # The socket folder is the session's own (a template made by an earlier
  # version of this script names the folder of the session that made it).
  rm -f "$WINEPREFIX/wineserver"
  wineserver -p </dev/null >"$session/wineserver.log" 2>&1
  # The prefix's own processes (services, devices) start with the first Wine
  # program and live as long as the session: started here, they hold no
  # output of a test open (ctest waits for a test's output to close). Any
  # program starts them; this one Wine runs directly, by its path. `wineboot`
  # by name went through start.exe and a second wineboot beside the one Wine
  # starts for the first program, and that second start failed now and then
  # under load ("ShellExecuteEx failed").
  wine 'C:\windows\system32\hostname.exe' </dev/null >"$session/startup.log" 2>&1
else
  # A persistent server, so the prefix is not torn down between programs.
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >"$session/wineserver.log" 2>&1
  prepare_prefix
fi
trap - ERR
"$@"
