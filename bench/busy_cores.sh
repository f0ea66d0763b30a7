# Sourced by the benchmarks that measure under load: keep_cores_busy N keeps N
# cores busy with shell loops until the sourcing script exits.
keep_cores_busy() {
  local n=${1:?N}
  busy_loops=()
  trap 'for pid in "${busy_loops[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
  for ((i = 0; i < n; ++i)); do
    ( while :; do :; done ) &
    busy_loops+=($!)
  done
}
