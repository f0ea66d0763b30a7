#!/usr/bin/env bash
# The suite's steadiness and time, as a newcomer meets it: `./dev.sh test` in
# fresh clones of this checkout's HEAD, one after another or side by side.
#   bench/suite_runs.sh RUNS [SIDE_BY_SIDE]
# RUNS rounds; each round starts SIDE_BY_SIDE (default 1) clones at once, each
# in a folder of its own, and prints each run's wall time and result. A clone
# is made once per slot and reused, so the first round builds from the
# compiler cache and the later ones find their trees built. A failed run's
# log is kept; the clones are removed at the end.
set -uo pipefail
runs=${1:?RUNS}
side=${2:-1}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvalen-suite.XXXXXX")
trap 'rm -rf "$work"/clone-*' EXIT

for ((slot = 1; slot <= side; ++slot)); do
  git clone -q "$root" "$work/clone-$slot"
done

failed=0
for ((round = 1; round <= runs; ++round)); do
  pids=()
  for ((slot = 1; slot <= side; ++slot)); do
    (
      log="$work/round-$round-slot-$slot.log"
      start=$(date +%s)
      if (cd "$work/clone-$slot" && ./dev.sh test) >"$log" 2>&1; then result=passed; rm -f "$log"
      else result="FAILED (log: $log)"; fi
      echo "round $round slot $slot: $(( $(date +%s) - start )) s, $result"
      [[ $result == passed ]]
    ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
done
echo "$failed of $((runs * side)) runs failed"
((failed == 0))
