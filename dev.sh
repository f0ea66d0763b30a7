#!/usr/bin/env bash
# Corvalen's everyday commands.
#   ./dev.sh run    build corvalen.exe and run it under Wine (with no display:
#                   on a virtual one, saving build/screenshot.png and one
#                   picture of each panel, build/screenshot-PANEL.png)
#   ./dev.sh test   build the tests and what they start, and run every test
#   ./dev.sh check  the second compiler: clang's warnings and clang-tidy
#   ./dev.sh bench [NAME]  build and run the benchmarks (those whose name
#                   holds NAME), their output kept in build/bench.log
#   ./dev.sh publish VERSION ...   build, sign, check and write an update
#                   (./dev.sh publish --help; docs/publishing.md)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc)

# configure TREE ARGS...: a tree of the suite, made with Ninja when the tree is
# new (Ninja compiles a program's own files while the libraries below it still
# link, which keeps both cores busy), its compiles through the compiler cache.
configure() {
  local tree=$1
  shift
  local generator=()
  [[ ! -f "$tree/CMakeCache.txt" ]] && command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$root" -B "$tree" "${generator[@]}" "$@" "${cache_args[@]}" >/dev/null
}

build_win() {
  configure "$root/build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$root/build/win" -j"$jobs" "$@"
}
# The tree in which the publish test builds the test build's next version
# (tests/e2e/publish_test.cpp), with the settings it publishes with, so that
# its publish finds the tree up to date instead of building it within the test.
build_publish_test() {
  configure "$root/build/publish-test" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DCORVALEN_VERSION:STRING=1.0.1 \
    "-DCORVALEN_TEST_SIGNER_NAME:STRING=Corvalen Test Signer"
  cmake --build "$root/build/publish-test" -j"$jobs" --target update_check_test corvalen_test
}
build_native() {
  configure "$root/build/native" -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$root/build/native" -j"$jobs"
}
# Not a program: clang's warnings and clang-tidy on the folders listed in
# cmake/ClangCheck.cmake (see docs/testing.md, "A second compiler"). Files that
# passed are remembered in ~/.cache/corvalen/check (tools/cached_check.py).
build_clang() {
  cmake -S "$root" -B "$root/build/clang" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/clang-mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Debug -DCORVALEN_CLANG_CHECK=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$root/build/clang" -j"$jobs" --target corvalen_clang_check
}
build_fuzz() {
  CC=clang CXX=clang++ configure "$root/build/fuzz" -DCORVALEN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$root/build/fuzz" -j"$jobs"
}

case "${1:-}" in
  run|test|check|bench|publish) "$root/tools/install-deps.sh" ;;
esac

# Compiles go through ccache when it is there (tools/install-deps.sh, just
# above, installs it: a tree first configured without it would be compiled
# again in full once it appears). Paths are taken relative to the checkout and
# the build folder is not hashed, so a fresh clone, or a second work tree,
# reuses what another compiled. A miss is compiled once, its headers read
# from the compiler's own list instead of a second preprocessing. The locale
# is left out of the key: the publish tests build under the Chinese one.
cache_args=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_DEPEND=true CCACHE_SLOPPINESS=locale
  cache_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

case "${1:-}" in
  run)
    build_win --target corvalen corvalen_test panel_pictures
    if [[ -n "${DISPLAY:-}" ]]; then
      cd "$root/build/win/bin" && exec wine corvalen.exe
    fi
    # No display: the loopback-configured build on a virtual screen, so that
    # nothing leaves this machine, and a screenshot of what it shows, then
    # of each panel as its button brings it up (docs/ holds copies of them).
    exec "$root/tests/wine/wine-session.sh" "$root/tools/screenshot.sh" \
         "$root/build/win/bin/corvalen_test.exe" "$root/build/screenshot.png" \
         "$root/build/win/bin/panel_pictures.exe"
    ;;
  test)
    build_native
    build_fuzz
    build_win
    build_publish_test
    status=0
    ctest --test-dir "$root/build/native" -j"$jobs" --output-on-failure || status=1
    ctest --test-dir "$root/build/fuzz" -j"$jobs" --output-on-failure || status=1
    # Each Windows test program in a Wine session of its own (display, prefix,
    # servers on ports found free), so they run side by side. They spend about
    # a third of their time waiting (on Wine's starts, on servers, on the
    # program's own limits), so one more than there are cores keeps the cores busy.
    ctest --test-dir "$root/build/win" -j"$((jobs + 1))" --output-on-failure || status=1
    exit $status
    ;;
  check)
    build_clang
    ;;
  bench)
    build_win
    cmake --build "$root/build/win" -j"$jobs" --target benchmarks
    # Sessions copied from the prepared prefix, as the tests': see
    # bench/startup_reliability_bench.sh for what a prefix of its own costs.
    "$root/tests/wine/wine-prefix.sh" "$root/build/win/wine-prefix"
    export CORVALEN_WINE_TEMPLATE="$root/build/win/wine-prefix"
    # What they print is kept for bench/plot.py, which draws the pictures.
    "$root/tests/wine/wine-session.sh" "$root/bench/run.sh" "$root/build/win" "${@:2}" |
      tee "$root/build/bench.log"
    ;;
  publish)
    shift
    exec python3 "$root/tools/publish" "$@"
    ;;
  *)
    sed -n '2,11p' "$0"; exit 2 ;;
esac
