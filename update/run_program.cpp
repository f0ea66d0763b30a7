#include "update/run_program.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "config/settings.h"
#include "toolkit/program_paths.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"
#include "update/process_owner_rule.h"
#include "update/start_proof_rule.h"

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

bool ownerMayRun(DWORD id) noexcept {
    ProcessLookup lookup;
    KernelHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
    lookup.opened = static_cast<bool>(process);
    if (!lookup.opened) lookup.openError = ::GetLastError();
    lookup.ended = lookup.opened && ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
    return processMayRun(lookup);
}

// The process id at the start of `hex` (eight hex digits, as our names write it).
DWORD processIdOf(std::wstring_view hex) {
    return static_cast<DWORD>(std::wcstoul(std::wstring(hex.substr(0, 8)).c_str(), nullptr, 16));
}

bool fileIdentity(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) noexcept {
    return ::GetFileInformationByHandle(file, &info);
}

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) noexcept {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// No access asked: this opens even a running program or a file held without sharing.
bool identityAt(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) noexcept {
    KernelHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && fileIdentity(file.get(), info);
}

// "C:\dir\corvalen.exe" gives "C:\dir\corvalen.old-<our id><a moment>.exe".
std::wstring asidePathFor(const std::wstring& path, int attempt) {
    std::wstring folder = folderOf(path);
    if (path.empty() || folder.empty()) return {};
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    wchar_t id[kAsideIdDigits + 1];
    std::swprintf(id, kAsideIdDigits + 1, L"%08lx%016llx", ::GetCurrentProcessId(),
                  static_cast<unsigned long long>(now.QuadPart) + static_cast<unsigned long long>(attempt));
    std::wstring aside = folder;
    aside.append(L"\\").append(stemOf(nameOf(path))).append(kAsideMark).append(id).append(kExe);
    return aside;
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

bool isNotFound(unsigned long error) noexcept {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool sameFile(const std::wstring& a, const std::wstring& b) noexcept {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return identityAt(a, ia) && identityAt(b, ib) && sameIdentity(ia, ib);
}

bool sameFile(HANDLE file, const std::wstring& path) noexcept {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return fileIdentity(file, ia) && identityAt(path, ib) && sameIdentity(ia, ib);
}

bool flushToDisk(const std::wstring& path) noexcept {
    // Shared for reading only, as the install's own handle will be: nobody
    // writes while the bytes go out.
    KernelHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && ::FlushFileBuffers(file.get());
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
    const std::wstring folder = folderOf(ownProgramPath());
    if (folder.empty()) return;
    forEachFile(folder, L"*" + std::wstring(kStagingEnd), [&](std::wstring_view name) {
        // Only names this program makes: "<name>.<8 hex digits>.download".
        const std::size_t idEnd = name.size() - kStagingEnd.size();
        if (idEnd < kStagingIdDigits + 2 || name[idEnd - kStagingIdDigits - 1] != L'.') return;
        std::wstring_view id = name.substr(idEnd - kStagingIdDigits, kStagingIdDigits);
        if (!isHexDigits(id) || ownerMayRun(processIdOf(id))) return;
        ::DeleteFileW((folder + L"\\" + std::wstring(name)).c_str());
    });
}

std::optional<std::wstring> moveAside(HeldFile& file, const std::wstring& path) noexcept {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring aside = asidePathFor(path, attempt);
        if (aside.empty()) return std::nullopt;
        if (file.renameTo(aside)) return aside;
        if (::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

void removeMovedAsideCopies() noexcept {
    std::wstring self = ownProgramPath();
    std::wstring folder = folderOf(self);
    if (self.empty() || folder.empty()) return;
    std::wstring stem = stemOf(nameOf(self));
    const std::size_t idAt = stem.size() + kAsideMark.size();
    forEachFile(folder, stem + std::wstring(kAsideMark) + L"*" + std::wstring(kExe), [&](std::wstring_view name) {
        // Only names this program makes: the stem, the mark, the id and ".exe".
        if (name.size() != idAt + kAsideIdDigits + kExe.size() || !isHexDigits(name.substr(idAt, kAsideIdDigits)))
            return;
        // Its process may be waiting for the new version's start, ready to move it back.
        if (ownerMayRun(processIdOf(name.substr(idAt)))) return;
        std::wstring path = folder + L"\\" + std::wstring(name);
        // Started as a moved-aside copy itself (after a kill mid-way): not ours to remove.
        if (sameFile(path, self)) return;
        ::DeleteFileW(path.c_str());
    });
}

ProgramStart startProgram(const std::wstring& program) noexcept {
    ProgramStart start;
    // The test build can be told to fail here, so that the tests see what a
    // start that Windows refuses leaves behind.
    if (settings::refuseProgramStarts()) return start;
    PROCESS_INFORMATION created{};
    try {
        // Named as the application and quoted on the command line: an unquoted
        // "C:\My Tools\new.exe" would be taken as "C:\My.exe" with arguments
        // when such a file exists.
        std::wstring commandLine = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &created))
            return start;
    } catch (...) {
        return start;
    }
    start.created = true;
    const auto began = std::chrono::steady_clock::now();
    KernelHandle process(created.hProcess);
    KernelHandle thread(created.hThread);
    auto exitCode = [&]() -> std::optional<std::uint32_t> {
        DWORD code = 0;
        if (::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.get(), &code))
            return std::nullopt;
        return code;
    };
    const DWORD limit = static_cast<DWORD>(std::chrono::milliseconds(kStartProofTime).count());
    const DWORD idle = ::WaitForInputIdle(process.get(), limit);
    std::optional<std::uint32_t> ended = exitCode();
    StartProof proof = proofOf(
        idle == 0 ? IdleWait::Idle : idle == WAIT_TIMEOUT ? IdleWait::TimedOut : IdleWait::NotAvailable, ended);
    if (proof == StartProof::WaitForEnd) {
        // A program without a message loop to wait for: its end within the
        // rest of the time, or its running on past it, tells.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        const auto left = std::chrono::milliseconds(kStartProofTime) - spent;
        ::WaitForSingleObject(process.get(), left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
        ended = exitCode();
        proof = proofOf(IdleWait::TimedOut, ended);
    }
    start.started = proof == StartProof::Started;
    if (ended) start.exitCode = *ended;
    start.waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return start;
}

}  // namespace corvalen
