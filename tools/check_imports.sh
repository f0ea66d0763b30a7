#!/usr/bin/env bash
# A program's static imports are exactly Windows' known DLLs it uses and the
# common controls (which its manifest takes from the side-by-side store):
# libraries that Windows looks up in its own folder only. Every other system
# library (wininet, winhttp, crypt32, wintrust, winmm), and shell32 and
# shlwapi, which serve only what comes after the window shows, are
# delay-loaded from the system folder (cmake/DelayLoad.cmake), and nothing of
# the toolchain (libstdc++, libgcc, winpthread) is a DLL beside it. A library
# missing from the list fails too: the list is the program's, not a ceiling.
#   tools/check_imports.sh PROGRAM.exe   (the suite runs it on the release and test
#   builds; a publish on the program it signed, before anything is written)
set -euo pipefail
exe=$1
expected='advapi32.dll comctl32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll user32.dll'
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
dlls=${dlls% }
[[ -n "$dlls" ]] || { echo "no imports read from $exe"; exit 1; }
echo "imports: $dlls"
if [[ "$dlls" != "$expected" ]]; then
  echo "expected: $expected"
  echo "not expected: $(comm -23 <(tr ' ' '\n' <<<"$dlls") <(tr ' ' '\n' <<<"$expected") | tr '\n' ' ')"
  echo "missing: $(comm -13 <(tr ' ' '\n' <<<"$dlls") <(tr ' ' '\n' <<<"$expected") | tr '\n' ' ')"
  exit 1
fi
