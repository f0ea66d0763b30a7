#!/usr/bin/env bash
# The test build's start, STARTS times, against a plain Win32 window program
# started the same way, with both cores kept busy by two shell loops started
# here (bench/startup_reliability.cpp says what is measured: the time to the
# shown window and the memory then, the Wine process's VmRSS among it). Its
# bounds: no miss, the slowest start under 6 s, the median start and the
# median VmRSS each within 1.5 times the plain window's in the same run.
# Inside a Wine session:
#   bench/startup_reliability_bench.sh BUILD_DIR [STARTS] [TEST_BUILD_EXE] [TRACE_FOLDER|-] [OTHER_BUILD_EXE]
# TEST_BUILD_EXE measures another build of the program (an older one, say)
# with this build's driver and plain window; OTHER_BUILD_EXE is started in
# turn with the two, so that two builds are compared in one run. Run it in a session copied from
# the prepared prefix (CORVALEN_WINE_TEMPLATE, as ./dev.sh bench does): in a
# session that prepares its own, Wine's desktop process starts before
# windows are made unmanaged and adds about 2 s to every start.
set -euo pipefail
build=$(cd "$1" && pwd)
starts=${2:-200}
test_build=${3:-$build/bin/corvalen_test.exe}
traces=${4:-}
[[ "$traces" == "-" ]] && traces=
other=${5:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CORVALEN_BIN_DIR="$build" CORVALEN_SRC_DIR="$root"
export CORVALEN_PYTHON="$(command -v python3)" CORVALEN_BASH="$(command -v bash)"

source "$(dirname "${BASH_SOURCE[0]}")/busy_cores.sh"
keep_cores_busy 2

args=("$starts" "$(winepath -w "$test_build")" "$(winepath -w "$build/bin/plain_window.exe")")
if [[ -n "$traces" ]]; then
  mkdir -p "$traces"
  args+=("$(winepath -w "$traces")")
elif [[ -n "$other" ]]; then
  args+=(-)
fi
[[ -n "$other" ]] && args+=("$(winepath -w "$other")")
wine "$build/bin/startup_reliability.exe" "${args[@]}"
