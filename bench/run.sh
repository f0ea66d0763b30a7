#!/usr/bin/env bash
# Runs every benchmark of a Windows build and prints its figures.
#   bench/run.sh BUILD_DIR [NAME_FILTER]     (inside a Wine session: ./dev.sh bench)
#   CORVALEN_SOAK_CYCLES=N sets the soak benchmark's cycles.
set -euo pipefail
build=$(cd "$1" && pwd)
filter=${2:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CORVALEN_BIN_DIR="$build" CORVALEN_SRC_DIR="$root"
export CORVALEN_PYTHON="$(command -v python3)" CORVALEN_BASH="$(command -v bash)"
# The machine's load before each benchmark, as a line for bench/plot.py: the
# figures move with it.
load_line() {
  echo "@ {\"bench\": \"load\", \"load_average\": $(cut -d' ' -f1 /proc/loadavg)}"
}
for exe in "$build"/bin/bench.*.exe; do
  [[ -e "$exe" ]] || continue
  [[ -n "$filter" && "$exe" != *"$filter"* ]] && continue
  echo "== $(basename "$exe" .exe)"
  load_line
  args=()
  # The soak's cycles (100000 unless CORVALEN_SOAK_CYCLES says otherwise).
  [[ "$exe" == *soak_bench* && -n "${CORVALEN_SOAK_CYCLES:-}" ]] && args=("$CORVALEN_SOAK_CYCLES")
  wine "$exe" "${args[@]}"
done
# Benchmarks that also measure native tools (bench/*_bench.sh).
for script in "$root"/bench/*_bench.sh; do
  [[ -e "$script" ]] || continue
  [[ -n "$filter" && "$script" != *"$filter"* ]] && continue
  echo "== $(basename "$script" .sh)"
  load_line
  bash "$script" "$build"
done
