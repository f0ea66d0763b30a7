#!/usr/bin/env bash
# The program at rest, beside a plain Win32 window in the same run: CPU time
# and wake-ups over SECONDS (60 by default) of the Wine process, with its
# window shown, while it grabs the mic in 10 rooms (CPU a minute) and, after
# that, hidden in the tray. Wake-ups are the voluntary context switches of the
# process's threads (/proc/PID/task/*/status), CPU its utime + stime, both
# read on the Linux side. Bound: no more than the plain window's wake-ups
# plus 1 a second, and CPU within 1.2 times the plain window's plus 50 ms.
# Inside a Wine session:
#   bench/rest_bench.sh BUILD_DIR [SECONDS] [OTHER_BUILD_EXE]
# OTHER_BUILD_EXE (an older test build, say) is measured in the same run, first.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
other=${3:-${CORVALEN_REST_OTHER_BUILD:-}}
bin=$build/bin
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CORVALEN_BIN_DIR="$build" CORVALEN_SRC_DIR="$root"
export CORVALEN_PYTHON="$(command -v python3)" CORVALEN_BASH="$(command -v bash)"
ticks_per_second=$(getconf CLK_TCK)

# A process now: its CPU ticks on the first line (the fields after the
# command's name, which is in parentheses), then "THREAD SWITCHES" a thread.
sample() {
  local pid=$1 task n
  sed 's/.*) //' /proc/"$pid"/stat | awk '{print $12 + $13}'
  for task in /proc/"$pid"/task/*; do
    n=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null || true)
    [[ -n "$n" ]] && echo "${task##*/} $n"
  done
}

# The switches between two samples: a thread in both counts its difference,
# a thread begun since counts all of its own; one that ended meanwhile is lost.
switches_between() {
  awk 'NR == FNR { if (FNR > 1) before[$1] = $2; next }
       FNR > 1 { total += $2 - ($1 in before ? before[$1] : 0) }
       END { print total + 0 }' "$1" "$2"
}

# Measures process PID for SECONDS and prints a line for the table and one
# for bench/plot.py; keeps the figures in $cpu_ms and $wakeups.
measure() {
  local label=$1 pid=$2 a b
  a=$(mktemp) b=$(mktemp)
  sample "$pid" >"$a"
  sleep "$seconds"
  sample "$pid" >"$b"
  cpu_ms=$(( ($(head -1 "$b") - $(head -1 "$a")) * 1000 / ticks_per_second ))
  wakeups=$(awk -v d="$(switches_between "$a" "$b")" -v s="$seconds" 'BEGIN {printf "%.1f", d / s}')
  rm -f "$a" "$b"
  printf '%-28s CPU %6d ms in %d s, %8s wake-ups/s\n' "$label" "$cpu_ms" "$seconds" "$wakeups"
  echo "@ {\"bench\": \"rest\", \"case\": \"$label\", \"cpu_ms\": $cpu_ms, \"seconds\": $seconds, \"wakeups_per_second\": $wakeups}"
}

# Starts a Windows program; its Linux process is the one `wine` becomes.
start() {
  wine "$@" >/dev/null 2>&1 &
  started=$!
}
stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

start "$bin/plain_window.exe"
plain=$started
sleep 5
measure "plain window" "$plain"
plain_cpu=$cpu_ms plain_wakeups=$wakeups
within() {
  awk -v c="$cpu_ms" -v w="$wakeups" -v pc="$plain_cpu" -v pw="$plain_wakeups" \
    'BEGIN { ok = (w <= pw + 1) && (c <= 1.2 * pc + 50); print ok ? "within the bound" : "OUTSIDE the bound" }'
}

builds=()
[[ -n "$other" ]] && builds+=("$other")
builds+=("$bin/corvalen_test.exe")
for exe in "${builds[@]}"; do
  name=$([[ "$exe" == "$bin/corvalen_test.exe" ]] && echo "this build" || echo "other build")
  start "$exe"
  program=$started
  wine "$bin/rest_driver.exe" wait
  sleep 2
  measure "$name, shown" "$program"; echo "  $(within)"
  coproc driver { wine "$bin/rest_driver.exe" grab 10 2>&1; }
  read -r line <&"${driver[0]}" || true
  if [[ "$line" == grabbing* ]]; then
    measure "$name, grabbing 10 rooms" "$program"
    echo "  CPU a minute: $(( cpu_ms * 60 / seconds )) ms"
  else
    echo "$name: the grab did not start: $line"
  fi
  exec {driver[1]}>&-
  wait "$driver_PID" 2>/dev/null || true
  wine "$bin/rest_driver.exe" tray
  sleep 2
  measure "$name, in the tray" "$program"; echo "  $(within)"
  stop "$program"
done
stop "$plain"
