#!/usr/bin/env bash
# How often a Wine start dies before its program runs: STARTS starts of a
# small console program (Wine's own hostname.exe) from the Linux side, one
# after the other against one persistent wineserver, while one core is kept
# busy by a shell loop. A start that fails is one whose exit code is not 0 or
# that printed nothing.
#   bench/wine_starts.sh [--setarch|--no-setarch] [--no-preloader] [STARTS]
# By default each start runs with address randomisation, through Wine's
# preloader. --setarch starts them with randomisation off (`setarch -R`), as a
# test session's programs run; --no-preloader starts the loader directly
# (WINELOADERNOEXEC=1, as when wine64-preloader is not installed).
# Prints one line: the mode, the starts, the failures, the exit codes seen and
# the starts per second. Not part of ./dev.sh bench: thousands of starts take
# a quarter of an hour or more. Run it niced on a shared machine:
#   nice -n 10 bench/wine_starts.sh 4000
set -euo pipefail
setarch_on=0
preloader_on=1
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --setarch) setarch_on=1 ;;
    --no-setarch) setarch_on=0 ;;
    --no-preloader) preloader_on=0 ;;
    *) echo "usage: $0 [--setarch|--no-setarch] [--no-preloader] [STARTS]" >&2; exit 2 ;;
  esac
  shift
done
starts=${1:-4000}

# Randomisation is inherited: a shell started without it hands that to every
# start below, so a run with it must not begin inside such a shell.
if (( 0x$(</proc/self/personality) & 0x0040000 )) && ((!setarch_on)); then
  echo "wine_starts: already running without address randomisation; run it outside a Wine session" >&2
  exit 2
fi
if ((preloader_on)) && [[ ! -x /usr/lib/wine/wine64-preloader ]]; then
  echo "wine_starts: no /usr/lib/wine/wine64-preloader (apt-get install wine64-preloader), or pass --no-preloader" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvalen-starts.XXXXXX")
export WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
unset DISPLAY
mkdir -p "$WINEPREFIX" "$TMPDIR"
busy=""
finish() {
  [[ -n "$busy" ]] && kill "$busy" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT

wineboot -i >/dev/null 2>&1
wineserver -w        # the prefix is written out as its server ends
wineserver -p        # one persistent server for every start

launch=(wine 'C:\windows\system32\hostname.exe')
((setarch_on)) && launch=(setarch "$(uname -m)" -R "${launch[@]}")
((preloader_on)) || export WINELOADERNOEXEC=1
# The first start brings up the prefix's own processes, which then stay.
"${launch[@]}" >/dev/null 2>&1 </dev/null || true

( while :; do :; done ) &
busy=$!

failures=0
done_starts=0
declare -A codes=()
began=$(date +%s.%N)
# The figures of the starts made so far; also when the run is stopped early
# (kill -TERM), so a long run can be cut to the time there is.
summary() {
  local ended seen="" rc mode
  ended=$(date +%s.%N)
  for rc in "${!codes[@]}"; do seen+=" rc$rc=${codes[$rc]}"; done
  mode="setarch-R=$([[ $setarch_on == 1 ]] && echo on || echo off) preloader=$([[ $preloader_on == 1 ]] && echo on || echo off)"
  printf '%s starts=%d failures=%d exit-codes:%s rate=%.2f/s%s\n' "$mode" "$done_starts" "$failures" "${seen:- none}" \
    "$(echo "$done_starts / ($ended - $began)" | bc -l)" "$( ((done_starts < starts)) && echo " (stopped after $done_starts of $starts)")"
}
trap 'summary; exit 143' TERM INT
for ((i = 1; i <= starts; ++i)); do
  rc=0
  out=$("${launch[@]}" 2>/dev/null </dev/null) || rc=$?
  if ((rc != 0)) || [[ -z "$out" ]]; then
    ((++failures))
    codes[$rc]=$(( ${codes[$rc]:-0} + 1 ))
    echo "start $i: exit code $rc, ${#out} characters of output" >&2
  fi
  done_starts=$i
  ((i % 100 == 0)) && echo "$i starts, $failures failed" >&2
done
summary
