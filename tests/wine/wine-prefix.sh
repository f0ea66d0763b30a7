#!/usr/bin/env bash
# Prepares the Wine prefix that the test sessions copy (wine-session.sh), once
# per build tree and Wine version: `wineboot -i` costs several seconds, a copy
# a fraction of one.
#   tests/wine/wine-prefix.sh DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=${1:?DIR}
version=$(wine --version)
if [[ -f "$dir/system.reg" && "$(cat "$dir.version" 2>/dev/null)" == "$version" ]]; then
  exit 0
fi
rm -f "$dir.version"
CORVALEN_FORCE_XVFB=1 "$here/wine-session.sh" --template "$dir"
echo "$version" >"$dir.version"
