#!/usr/bin/env bash
# The release .exe must run on a bare Windows: it may import Windows' own DLLs
# and nothing else (no libstdc++, libgcc or winpthread DLL beside it).
set -euo pipefail
exe=$1
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[[ -n "$dlls" ]] || { echo "no imports read from $exe"; exit 1; }
allowed='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|shlwapi|ole32|oleaut32|wininet|winhttp|wintrust|crypt32|advapi32|winmm|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
bad=$(grep -Ev "$allowed" <<<"$dlls" || true)
echo "imports:"; sed 's/^/  /' <<<"$dlls"
if [[ -n "$bad" ]]; then echo "not a Windows system DLL:"; echo "$bad"; exit 1; fi
