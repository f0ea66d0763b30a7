/*
 * Both path queries retry with a larger buffer until the result fits; the folder is then cut from
 * the text alone.
 */
#include "toolkit/program_paths.h"

#include <windows.h>

namespace corvalen {

std::wstring exePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so 259 fits in 260 but 260 means another
        // try with 520.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring exeFolder() { return folderOf(exePath()); }

std::wstring ownProgramPath() {
    std::wstring path = exePath();
    if (path.empty()) return path;
    std::wstring longPath(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetLongPathNameW(path.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
        if (n == 0) return path;
        if (n < longPath.size()) {
            longPath.resize(n);
            return longPath;
        }
        // When the buffer is too small, n is the size needed, terminator included.
        longPath.resize(n);
    }
}

std::wstring folderOf(const std::wstring& path) {
    auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    // "C:\a.exe" has its slash at 2 and keeps three characters, "C:\".
    return path.substr(0, slash == 2 && path[1] == L':' ? 3 : slash);
}

}  // namespace corvalen
