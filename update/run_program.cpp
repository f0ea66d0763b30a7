#include "update/run_program.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <optional>

#include "config/settings.h"
#include "toolkit/program_paths.h"
#include "toolkit/unique_handle.h"
#include "toolkit/wide_text.h"
#include "update/leftover_name_rule.h"
#include "update/process_owner_rule.h"
#include "update/start_proof_rule.h"

namespace corvalen {

namespace {

bool endsWithIgnoringCase(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() &&
           ::CompareStringOrdinal(text.data() + text.size() - end.size(), static_cast<int>(end.size()), end.data(),
                                  static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

std::wstring nameOf(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }

// "corvalen.exe" gives "corvalen": the moved-aside names are built on it.
std::wstring stemOf(std::wstring_view name) {
    if (endsWithIgnoringCase(name, kProgramEnd)) name.remove_suffix(kProgramEnd.size());
    return std::wstring(name);
}

// A process's creation time as one number; nothing when it cannot be read.
std::optional<std::uint64_t> startTimeOf(HANDLE process) noexcept {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return std::uint64_t{created.dwHighDateTime} << 32 | created.dwLowDateTime;
}

// Whether the process of `id` that made a file may still run; with `started`,
// only the process of that id that started then counts, not a later one
// that holds the number now.
bool ownerMayRun(DWORD id, std::optional<std::uint64_t> started = std::nullopt) noexcept {
    ProcessLookup lookup;
    KernelHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    // A process that lets us wait for it but not ask its times still counts.
    if (!process && ::GetLastError() == ERROR_ACCESS_DENIED) {
        started.reset();
        process.reset(::OpenProcess(SYNCHRONIZE, FALSE, id));
    }
    lookup.opened = static_cast<bool>(process);
    if (!lookup.opened) lookup.openError = ::GetLastError();
    lookup.ended = lookup.opened && ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
    if (lookup.opened && started) {
        const std::optional<std::uint64_t> itsStart = startTimeOf(process.get());
        lookup.startedOtherwise = itsStart && *itsStart != *started;
    }
    return processMayRun(lookup);
}

// "C:\dir\corvalen.exe" gives "C:\dir\corvalen.old-<our id>-<our start>-<try>.exe".
std::wstring asidePathFor(const std::wstring& path, int attempt) {
    std::wstring folder = folderOf(path);
    const std::optional<std::uint64_t> started = startTimeOf(::GetCurrentProcess());
    if (path.empty() || folder.empty() || !started) return {};
    wchar_t id[kAsideIdDigits + kAsideStartDigits + 5];
    std::swprintf(id, std::size(id), L"%08lx-%016llx-%x", ::GetCurrentProcessId(),
                  static_cast<unsigned long long>(*started), static_cast<unsigned>(attempt & 15));
    std::wstring aside = folder;
    aside.append(L"\\").append(stemOf(nameOf(path))).append(kAsideMark).append(id).append(kProgramEnd);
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

FileIdentity identityOf(HANDLE file) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return {};
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
}

FileIdentity identityOf(const std::wstring& path) noexcept {
    // No access asked: this opens even a running program or a file held without sharing.
    KernelHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file ? identityOf(file.get()) : FileIdentity{};
}

bool sameFile(const std::wstring& a, const std::wstring& b) noexcept { return identityOf(a) == identityOf(b); }

bool flushToDisk(const std::wstring& path) noexcept {
    // Shared for reading only, as the install's own handle will be: nobody
    // writes while the bytes go out.
    KernelHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && ::FlushFileBuffers(file.get());
}

unsigned long creationError(const std::wstring& path) noexcept {
    KernelHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file ? 0 : ::GetLastError();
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
        std::optional<std::uint32_t> owner = stagingFileOwner(name);
        if (!owner || ownerMayRun(*owner)) return;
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

void removeMovedAsideCopies(const FileIdentity& own) noexcept {
    const std::wstring folder = folderOf(ownProgramPath());
    if (folder.empty()) return;
    forEachFile(folder, L"*" + std::wstring(kAsideMark) + L"*" + std::wstring(kProgramEnd), [&](std::wstring_view name) {
        std::optional<std::uint32_t> owner = movedAsideOwner(name);
        // Its process may be waiting for the new version's start, ready to move it back.
        if (!owner || ownerMayRun(*owner, movedAsideOwnerStart(name))) return;
        std::wstring path = folder + L"\\" + std::wstring(name);
        // Started as a moved-aside copy itself (after a kill mid-way): not ours to remove.
        if (identityOf(path) == own) return;
        // An update killed after the move aside and before the new file took
        // the name leaves this copy as the folder's only program of that name:
        // it goes back under the name instead. Moving never replaces a file,
        // so one that took the name meanwhile wins and this copy goes.
        const std::wstring programPath = folder + L"\\" + std::wstring(*movedAsideStem(name)) + std::wstring(kProgramEnd);
        if (::MoveFileW(path.c_str(), programPath.c_str())) return;
        ::DeleteFileW(path.c_str());
    });
}

namespace {

// True when the process has a visible top-level window.
bool showsAWindow(DWORD processId) noexcept {
    struct Search {
        DWORD processId;
        bool found;
    } search{processId, false};
    ::EnumWindows(
        [](HWND window, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner != s->processId || !::IsWindowVisible(window)) return TRUE;
            s->found = true;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// How often the new process is looked at while it proves its start.
constexpr DWORD kWatchPeriodMs = 50;
// A process ended for want of a window is waited for this long, so that its
// file is free again before the old program takes its name back.
constexpr DWORD kEndWaitMs = 5000;

}  // namespace

ProgramStart startProgram(const std::wstring& program) noexcept {
    ProgramStart start;
    // The test build can be told to fail here, so that the tests see what a
    // start that Windows refuses leaves behind.
    if (settings::refuseProgramStarts()) return start;
    // Named as the application and quoted on the command line: an unquoted
    // "C:\My Tools\new.exe" would be taken as "C:\My.exe" with arguments
    // when such a file exists.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &created))
        return start;
    start.created = true;
    const auto began = std::chrono::steady_clock::now();
    KernelHandle process(created.hProcess);
    KernelHandle thread(created.hThread);
    StartWatch watch;
    StartProof proof = StartProof::KeepWatching;
    while (proof == StartProof::KeepWatching) {
        // The wait on the process is the pause between looks: an end is seen at once.
        if (::WaitForSingleObject(process.get(), kWatchPeriodMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            watch.exitCode = ::GetExitCodeProcess(process.get(), &code) ? code : 1u;
        }
        watch.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        if (!watch.exitCode && !watch.windowShownAt && showsAWindow(created.dwProcessId))
            watch.windowShownAt = watch.elapsed;
        proof = proofOf(watch);
    }
    if (proof == StartProof::EndIt) {
        // Whatever it is doing, it has not shown the user a program: the old
        // one comes back in its place, and two must never run side by side.
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), kEndWaitMs);
        start.endedByUs = true;
    }
    start.started = proof == StartProof::Started;
    start.exitCode = watch.exitCode;
    start.windowAfter = watch.windowShownAt;
    start.waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return start;
}

}  // namespace corvalen
