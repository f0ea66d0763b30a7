#!/usr/bin/env bash
# The suite's steadiness and time, as a newcomer meets it: `./dev.sh test` in
# fresh clones of this checkout's HEAD, one after another or side by side.
#   bench/suite_runs.sh RUNS [SIDE_BY_SIDE [CORES]]
# RUNS rounds; each round starts SIDE_BY_SIDE (default 1) clones at once, each
# in a folder of its own, and prints each run's wall time and result. With
# CORES (a taskset list, "0,1"), every run is held to those cores and one busy
# loop per core is kept on each of them for the whole time (busy_cores.sh),
# so the suite has only what is left of them: `./dev.sh test` then counts
# that many cores itself. A clone is made once per slot and reused, so the
# first round builds from the compiler cache and the later ones find their
# trees built. SUITE_RUNS_UNTIL (a time `date -d` reads, "23:35") starts no
# round after it. A failed run's log is kept; the clones are removed at the end.
set -uo pipefail
runs=${1:?RUNS}
side=${2:-1}
cores=${3:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvalen-suite.XXXXXX")
source "$root/bench/busy_cores.sh"
busy_loops=()

pinned=()
if [[ -n $cores ]]; then
  command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 2; }
  pinned=(taskset -c "$cores")
  count=$(taskset -c "$cores" nproc)
  keep_cores_busy "$count"
  for pid in "${busy_loops[@]}"; do taskset -pc "$cores" "$pid" >/dev/null; done
  echo "on cores $cores, each kept busy by a loop of its own ($count loops)"
fi
# After keep_cores_busy, whose own trap this one takes in.
trap 'for pid in "${busy_loops[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"/clone-*' EXIT

for ((slot = 1; slot <= side; ++slot)); do
  git clone -q "$root" "$work/clone-$slot"
done

failed=0
until=${SUITE_RUNS_UNTIL:+$(date -d "$SUITE_RUNS_UNTIL" +%s)}
for ((round = 1; round <= runs; ++round)); do
  if [[ -n $until ]] && (( $(date +%s) >= until )); then
    echo "no round after $SUITE_RUNS_UNTIL: $((round - 1)) of $runs rounds run"
    runs=$((round - 1))
    break
  fi
  pids=()
  for ((slot = 1; slot <= side; ++slot)); do
    (
      log="$work/round-$round-slot-$slot.log"
      start=$(date +%s)
      if (cd "$work/clone-$slot" && "${pinned[@]}" ./dev.sh test) >"$log" 2>&1; then result=passed; rm -f "$log"
      else result="FAILED (log: $log)"; fi
      echo "round $round slot $slot: started $(date -d @"$start" +%H:%M:%S), $(( $(date +%s) - start )) s, $result (load $(cut -d' ' -f1-3 /proc/loadavg))"
      [[ $result == passed ]]
    ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
done
echo "$failed of $((runs * side)) runs failed"
((failed == 0))
