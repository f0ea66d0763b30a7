#!/usr/bin/env bash
# Short-lived work on detached std::threads against one-off jobs on the
# system's thread pool, both cores kept busy by two shell loops started here
# (bench/thread_stress.cpp says what is counted). Inside a Wine session:
#   bench/thread_stress_bench.sh BUILD_DIR [RUNS] [SECONDS]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-5}
seconds=${3:-20}
exe="$build/bin/thread_stress.exe"
[[ -e "$exe" ]] || { echo "no $exe" >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/busy_cores.sh"
keep_cores_busy 2

for mode in detach pool; do
  for run in $(seq "$runs"); do
    # A run that hangs past its own stall watch is ended from here and said so.
    line=$(timeout $((seconds + 60)) wine "$exe" "$mode" "$seconds" 2>/dev/null | tail -n1) || true
    [[ -n "$line" ]] || line="mode=$mode result=no-line(ended-without-report)"
    echo "run=$run $line"
  done
done
