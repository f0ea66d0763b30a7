#!/usr/bin/env bash
# Runs benchmarks of another commit and of this tree back to back, so that
# both sets of figures come from the same machine in the same state.
#   bench/compare.sh COMMIT [NAME_FILTER]
# The commit is built in a worktree under /tmp (or where CORVALEN_COMPARE_TREE
# says; kept for the next run; with ccache when it is installed) with this
# tree's sources of the benchmarks, so the same measuring code runs on both;
# this tree is built in build/win. Each side runs in a Wine session of its
# own, the commit's first; `uptime` is printed before each, since other
# builds on the machine move the figures.
set -euo pipefail
commit=${1:?usage: bench/compare.sh COMMIT [NAME_FILTER]}
filter=${2:-}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
other=${CORVALEN_COMPARE_TREE:-/tmp/corvalen-bench-$(git -C "$root" rev-parse --short "$commit")}
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi

[[ -d "$other" ]] || git -C "$root" worktree add --detach "$other" "$commit" >/dev/null
cp "$root"/bench/*_bench.cpp "$root/bench/CMakeLists.txt" "$other/bench/"

build() {
  cmake -S "$1" -B "$1/build/win" -DCMAKE_TOOLCHAIN_FILE="$1/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$1/build/win" -j"$(nproc)"
  cmake --build "$1/build/win" -j"$(nproc)" --target benchmarks
}
build "$other" >/dev/null
build "$root" >/dev/null

# A prepared prefix (tests' wine.prefix fixture) spares each session a wineboot.
[[ -d "$root/build/win/wine-prefix" ]] && export CORVALEN_WINE_TEMPLATE="$root/build/win/wine-prefix"
for side in "$other" "$root"; do
  echo "=== $(git -C "$side" log -1 --format='%h %s')"
  echo "load: $(uptime)"
  "$root/tests/wine/wine-session.sh" "$root/bench/run.sh" "$side/build/win" "$filter"
done
