#pragma once
// Where this program lives: its own file and folder, wide from
// GetModuleFileNameW on.
#include <string>

namespace corvalen {

// Our own executable's full path; empty when it cannot be read.
std::wstring exePath();
// The folder of our own executable, without a trailing backslash except at a
// drive's root ("C:\"); empty when the path cannot be read.
std::wstring exeFolder();
// Our own executable's full path with its long names: started through an
// 8.3 short name, Windows reports the short one, which no page spells.
std::wstring ownProgramPath();
// The folder of a path, without a trailing backslash (but "C:\" for a root).
std::wstring folderOf(const std::wstring& path);

}  // namespace corvalen
