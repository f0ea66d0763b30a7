#!/usr/bin/env bash
# ctest's emulator for the .exe files: runs one Windows program under Wine,
# inside the running session or, when there is none, inside one of its own
# with a display of its own (so that tests run side by side may press keys
# and move the cursor), copied from the prepared prefix when there is one.
#   tests/wine/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ -z "${CORVALEN_WINE_SESSION:-}" ]]; then
  export CORVALEN_FORCE_XVFB=1
  exec "$here/wine-session.sh" "$here/wine-run.sh" "$@"
fi
# A locale of the test's own (LANG=en_US.UTF-8 for the English run) wins.
exec wine "$@"
