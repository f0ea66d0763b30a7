#include "update/run_program.h"

#include <windows.h>

#include <cstdio>

#include "toolkit/toolkit.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {

constexpr std::wstring_view kAsideMark = L".old-";
constexpr std::wstring_view kExe = L".exe";
constexpr std::size_t kAsideIdDigits = 24;

bool endsWithIgnoringCase(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() &&
           ::CompareStringOrdinal(text.data() + text.size() - end.size(), static_cast<int>(end.size()), end.data(),
                                  static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

// "corvalen.exe" gives "corvalen": the moved-aside names are built on it.
std::wstring stemOf(std::wstring_view name) {
    if (endsWithIgnoringCase(name, kExe)) name.remove_suffix(kExe.size());
    return std::wstring(name);
}

bool isHexDigits(std::wstring_view text) {
    for (wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    return true;
}

}  // namespace

std::string programPath() { return narrow(exePath()); }

std::string programDirectory() { return narrow(exeFolder()); }

std::string_view fileNameOf(std::string_view path) noexcept {
    // Searched from the start: in GBK a "\" byte can be the second half of a character.
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        auto c = static_cast<unsigned char>(path[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c == '/') start = i + 1;
    }
    return path.substr(start);
}

bool sameFileName(std::string_view a, std::string_view b) {
    std::wstring wa = widen(a), wb = widen(b);
    return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                  TRUE) == CSTR_EQUAL;
}

bool removeFile(std::string_view path) noexcept {
    try {
        std::wstring file = widen(path);
        return ::DeleteFileW(file.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
    } catch (...) {
        return false;
    }
}

std::optional<std::string> moveProgramAside() {
    std::wstring self = exePath();
    std::wstring folder = exeFolder();
    if (self.empty() || folder.empty()) return std::nullopt;
    std::wstring stem = stemOf(self.substr(self.find_last_of(L"\\/") + 1));
    for (int attempt = 0; attempt < 8; ++attempt) {
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        wchar_t id[kAsideIdDigits + 1];
        std::swprintf(id, kAsideIdDigits + 1, L"%08lx%016llx", ::GetCurrentProcessId(),
                      static_cast<unsigned long long>(now.QuadPart) + static_cast<unsigned long long>(attempt));
        std::wstring aside = folder + L"\\" + stem + std::wstring(kAsideMark) + id + std::wstring(kExe);
        // Without MOVEFILE_REPLACE_EXISTING: a name that is taken is never overwritten.
        if (::MoveFileExW(self.c_str(), aside.c_str(), 0)) return narrow(aside);
        if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

bool moveBack(std::string_view movedAside, std::string_view path) noexcept {
    try {
        return ::MoveFileExW(widen(movedAside).c_str(), widen(path).c_str(), 0);
    } catch (...) {
        return false;
    }
}

void removeMovedAsideCopies() noexcept {
    try {
        std::wstring self = exePath();
        std::wstring folder = exeFolder();
        if (self.empty() || folder.empty()) return;
        std::wstring stem = stemOf(self.substr(self.find_last_of(L"\\/") + 1));
        std::wstring pattern = folder + L"\\" + stem + std::wstring(kAsideMark) + L"*" + std::wstring(kExe);
        WIN32_FIND_DATAW found;
        FindHandle search(::FindFirstFileW(pattern.c_str(), &found));
        if (!search) return;
        const std::size_t idAt = stem.size() + kAsideMark.size();
        do {
            std::wstring_view name = found.cFileName;
            // Only names this program makes: the stem, the mark, the id and ".exe".
            if (name.size() != idAt + kAsideIdDigits + kExe.size() ||
                !isHexDigits(name.substr(idAt, kAsideIdDigits)) || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                continue;
            std::wstring path = folder + L"\\" + std::wstring(name);
            // Started as a moved-aside copy itself (after a kill mid-way): not ours to remove.
            if (::CompareStringOrdinal(path.c_str(), -1, self.c_str(), -1, TRUE) == CSTR_EQUAL) continue;
            ::DeleteFileW(path.c_str());
        } while (::FindNextFileW(search.get(), &found));
    } catch (...) {
        // Out of memory: the copies wait for the next start.
    }
}

bool runProgram(std::string_view path) {
    std::wstring program = widen(path);
    // Named as the application and quoted on the command line: an unquoted
    // "C:\My Tools\new.exe" would be taken as "C:\My.exe" with arguments
    // when such a file exists.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &created))
        return false;
    KernelHandle process(created.hProcess);
    KernelHandle thread(created.hThread);
    ::WaitForInputIdle(process.get(), 1000);
    return true;
}

}  // namespace corvalen
