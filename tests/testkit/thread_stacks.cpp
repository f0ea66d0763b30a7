#include "testkit/thread_stacks.h"

#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testkit/files.h"
#include "toolkit/unique_handle.h"

namespace testkit {

namespace {
constexpr DWORD kDebuggerPatience = 60000;

std::vector<DWORD> threadsOf(DWORD processId) {
    std::vector<DWORD> threads;
    corvalen::KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry))
        if (entry.th32OwnerProcessID == processId) threads.push_back(entry.th32ThreadID);
    return threads;
}
}  // namespace

std::string threadStacks(DWORD processId) {
    const std::vector<DWORD> threads = threadsOf(processId);
    if (threads.empty()) return {};
    const std::string folder = freshFolder("stacks");
    // One backtrace per thread of that process only ("bt all" would walk
    // every process of the session), then let it run on.
    std::string commands;
    for (DWORD thread : threads) {
        char line[32];
        std::snprintf(line, sizeof line, "bt 0x%lx\n", static_cast<unsigned long>(thread));
        commands += line;
    }
    commands += "detach\n";
    writeFile(folder + "/commands.txt", commands);

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const std::wstring outputPath = widePath(folder + "/stacks.txt");
    corvalen::KernelHandle output(::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) return {};
    std::wstring commandLine =
        L"winedbg.exe --file \"" + widePath(folder + "/commands.txt") + L"\" " + std::to_wstring(processId);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = output.get();
    si.hStdError = output.get();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                          &pi))
        return {};
    corvalen::KernelHandle debugger(pi.hProcess), debuggerThread(pi.hThread);
    if (::WaitForSingleObject(debugger.get(), kDebuggerPatience) != WAIT_OBJECT_0) ::TerminateProcess(debugger.get(), 1);
    output.reset();
    return readFile(folder + "/stacks.txt");
}

void dumpThreadStacks(DWORD processId) {
    if (processId == 0) return;  // never started: said where the start failed
    // A program that has already ended has no stacks to show; how it ended
    // tells more (a crash's exception code, our own exit code, or Wine's
    // loader giving up before the program's code ran).
    corvalen::KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    DWORD exitCode = STILL_ACTIVE;
    if (process && ::GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) {
        std::fprintf(stderr, "---- process %lu has already ended, exit code 0x%lx ----\n",
                     static_cast<unsigned long>(processId), static_cast<unsigned long>(exitCode));
        std::fflush(stderr);
        return;
    }
    const std::string stacks = threadStacks(processId);
    std::fprintf(stderr, "---- threads of process %lu (winedbg) ----\n%s---- end of threads of process %lu ----\n",
                 static_cast<unsigned long>(processId), stacks.c_str(), static_cast<unsigned long>(processId));
    std::fflush(stderr);
}

}  // namespace testkit
