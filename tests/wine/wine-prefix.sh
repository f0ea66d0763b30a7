#!/usr/bin/env bash
# Prepares the Wine prefix that the test sessions copy (wine-session.sh), once
# per build tree and Wine version: `wineboot -i` costs several seconds, a copy
# a fraction of one.
#   tests/wine/wine-prefix.sh DIR
# With CORVALEN_WINE_TEMPLATE naming a prefix this script prepared for the same
# Wine version, DIR becomes a copy of it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=${1:?DIR}
version=$(wine --version)
if [[ -f "$dir/system.reg" && "$(cat "$dir.version" 2>/dev/null)" == "$version" ]]; then
  exit 0
fi
rm -f "$dir.version"
template=${CORVALEN_WINE_TEMPLATE:-}
if [[ -n "$template" && "$template" != "$dir" && -f "$template/system.reg" &&
      "$(cat "$template.version" 2>/dev/null)" == "$version" ]]; then
  # Another tree's prefix of this Wine version (the tests name theirs): a copy
  # is the same prefix for a fraction of the cost.
  rm -rf "$dir" "$dir.part"
  mkdir -p "$(dirname "$dir")"
  cp -a "$template" "$dir.part"
  mv "$dir.part" "$dir"
else
  CORVALEN_FORCE_XVFB=1 "$here/wine-session.sh" --template "$dir"
fi
echo "$version" >"$dir.version"
