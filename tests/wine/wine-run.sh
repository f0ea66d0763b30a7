#!/usr/bin/env bash
# ctest's emulator for the .exe files: runs one Windows program under Wine,
# inside the running session or, when there is none, inside one of its own
# with a display of its own (so that tests run side by side may press keys
# and move the cursor), copied from the prepared prefix when there is one.
#   tests/wine/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -z "${CORVALEN_WINE_SESSION:-}" ]]; then
  # Started by hand rather than by ctest: what ctest would give a test of the
  # tree the program lies in (TREE/bin/PROGRAM.exe).
  program=$(cd "$(dirname "${1:?usage: wine-run.sh PROGRAM.exe [ARGS...]}")" && pwd)
  tree=$(dirname "$program")
  export CORVALEN_SRC_DIR="${CORVALEN_SRC_DIR:-$(cd "$here/../.." && pwd)}"
  export CORVALEN_BIN_DIR="${CORVALEN_BIN_DIR:-$tree}"
  export CORVALEN_PYTHON="${CORVALEN_PYTHON:-$(command -v python3)}"
  export CORVALEN_BASH="${CORVALEN_BASH:-$(command -v bash)}"
  if [[ -z "${CORVALEN_WINE_TEMPLATE:-}" && -d "$tree/wine-prefix" ]]; then
    export CORVALEN_WINE_TEMPLATE="$tree/wine-prefix"
  fi
  export CORVALEN_FORCE_XVFB=1
  exec "$here/wine-session.sh" "$here/wine-run.sh" "$@"
fi
# A locale of the test's own (LANG=en_US.UTF-8 for the English run) wins.
exec wine "$@"
