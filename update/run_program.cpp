#include "update/run_program.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "config/settings.h"
#include "toolkit/program_paths.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {

constexpr std::wstring_view kAsideMark = L".old-";
constexpr std::wstring_view kExe = L".exe";
constexpr std::size_t kAsideIdDigits = 24;
constexpr std::wstring_view kStagingEnd = L".download";
constexpr std::size_t kStagingIdDigits = 8;

bool endsWithIgnoringCase(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() &&
           ::CompareStringOrdinal(text.data() + text.size() - end.size(), static_cast<int>(end.size()), end.data(),
                                  static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

std::wstring nameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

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

bool processRuns(DWORD id) noexcept {
    KernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Each file of `folder` matching `pattern` (no folders).
template <typename Visit>
void forEachFile(const std::wstring& folder, const std::wstring& pattern, Visit visit) {
    WIN32_FIND_DATAW found;
    FindHandle search(::FindFirstFileW((folder + L"\\" + pattern).c_str(), &found));
    if (!search) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) visit(std::wstring_view(found.cFileName));
    } while (::FindNextFileW(search.get(), &found));
}

}  // namespace

std::optional<std::wstring> widenProgramName(std::string_view gbk) {
    if (gbk.empty()) return std::wstring();
    const int size = static_cast<int>(gbk.size());
    int n = ::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    if (::MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), size, wide.data(), n) != n)
        return std::nullopt;
    return wide;
}

bool fileExists(const std::wstring& path) noexcept {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool sameFile(const std::wstring& a, const std::wstring& b) noexcept {
    auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        // No access asked: this opens even a running program or a file held without sharing.
        KernelHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file && ::GetFileInformationByHandle(file.get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool removeFile(const std::wstring& path) noexcept {
    return ::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::wstring stagingPathFor(const std::wstring& programPath) {
    wchar_t id[kStagingIdDigits + 1];
    std::swprintf(id, kStagingIdDigits + 1, L"%08lx", ::GetCurrentProcessId());
    return programPath + L"." + id + std::wstring(kStagingEnd);
}

void removeStagingLeftovers() noexcept {
    try {
        const std::wstring folder = folderOf(ownProgramPath());
        if (folder.empty()) return;
        forEachFile(folder, L"*" + std::wstring(kStagingEnd), [&](std::wstring_view name) {
            // Only names this program makes: "<name>.<8 hex digits>.download".
            const std::size_t idEnd = name.size() - kStagingEnd.size();
            if (idEnd < kStagingIdDigits + 2 || name[idEnd - kStagingIdDigits - 1] != L'.') return;
            std::wstring_view id = name.substr(idEnd - kStagingIdDigits, kStagingIdDigits);
            if (!isHexDigits(id)) return;
            if (processRuns(static_cast<DWORD>(std::wcstoul(std::wstring(id).c_str(), nullptr, 16)))) return;
            ::DeleteFileW((folder + L"\\" + std::wstring(name)).c_str());
        });
    } catch (...) {
        // Out of memory: the leftovers wait for the next start.
    }
}

std::optional<std::wstring> moveProgramAside() { return moveAside(ownProgramPath()); }

std::optional<std::wstring> moveAside(const std::wstring& self) {
    std::wstring folder = folderOf(self);
    if (self.empty() || folder.empty()) return std::nullopt;
    std::wstring stem = stemOf(nameOf(self));
    for (int attempt = 0; attempt < 8; ++attempt) {
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        wchar_t id[kAsideIdDigits + 1];
        std::swprintf(id, kAsideIdDigits + 1, L"%08lx%016llx", ::GetCurrentProcessId(),
                      static_cast<unsigned long long>(now.QuadPart) + static_cast<unsigned long long>(attempt));
        std::wstring aside = folder;
        aside.append(L"\\").append(stem).append(kAsideMark).append(id).append(kExe);
        // Without MOVEFILE_REPLACE_EXISTING: a name that is taken is never overwritten.
        if (::MoveFileExW(self.c_str(), aside.c_str(), 0)) return aside;
        if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

bool moveBack(const std::wstring& movedAside, const std::wstring& path) noexcept {
    return ::MoveFileExW(movedAside.c_str(), path.c_str(), 0);
}

void removeMovedAsideCopies() noexcept {
    try {
        std::wstring self = ownProgramPath();
        std::wstring folder = folderOf(self);
        if (self.empty() || folder.empty()) return;
        std::wstring stem = stemOf(nameOf(self));
        const std::size_t idAt = stem.size() + kAsideMark.size();
        forEachFile(folder, stem + std::wstring(kAsideMark) + L"*" + std::wstring(kExe), [&](std::wstring_view name) {
            // Only names this program makes: the stem, the mark, the id and ".exe".
            if (name.size() != idAt + kAsideIdDigits + kExe.size() || !isHexDigits(name.substr(idAt, kAsideIdDigits)))
                return;
            std::wstring path = folder + L"\\" + std::wstring(name);
            // Started as a moved-aside copy itself (after a kill mid-way): not ours to remove.
            if (sameFile(path, self)) return;
            ::DeleteFileW(path.c_str());
        });
    } catch (...) {
        // Out of memory: the copies wait for the next start.
    }
}

bool runProgram(const std::wstring& program) {
    // The test build can be told to fail here, so that the tests see what a
    // start that Windows refuses leaves behind.
    if (settings::refuseProgramStarts()) return false;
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
