#include "testkit/processes.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "testkit/files.h"
#include "testkit/servers.h"
#include "testkit/waiting.h"
#include "update/pe_image_rule.h"
#include "update/version_rule.h"

namespace testkit {

Program::~Program() { terminate(); }

// A failed start returns a Program without a process: running() is then false and waitForExit
// gives nothing.
Program Program::start(const std::string& exe, const std::wstring& arguments, const std::string& workingFolder,
                       const std::vector<std::wstring>& env) {
    Program p;
    // Quotes keep a path with spaces in one piece. The string must stay writable, because
    // CreateProcessW may change its command line.
    std::wstring commandLine = L"\"" + widePath(exe) + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    std::wstring block;
    const wchar_t* block_ptr = nullptr;
    // A block replaces the inherited environment, so the current one is copied in first. Each
    // entry ends in a null and one more closes the block: A=1 and B=2 become A=1, null, B=2, null,
    // null. Without extra entries the pointer stays null and the child inherits the environment as
    // it is.
    if (!env.empty()) {
        wchar_t* current = ::GetEnvironmentStringsW();
        for (const wchar_t* p = current; *p; p += wcslen(p) + 1) block.append(p).push_back(L'\0');
        ::FreeEnvironmentStringsW(current);
        for (const auto& e : env) block.append(e).push_back(L'\0');
        block.push_back(L'\0');
        block_ptr = block.c_str();
    }
    std::wstring folder = workingFolder.empty() ? std::wstring() : widePath(workingFolder);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                         const_cast<wchar_t*>(block_ptr), folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
        p.process_.reset(pi.hProcess);
        corvalen::KernelHandle thread(pi.hThread);
        p.id_ = pi.dwProcessId;
        ::WaitForInputIdle(pi.hProcess, 5000);
    } else {
        // The test then fails where it looks for the program; this says why.
        std::fprintf(stderr, "---- could not start %s: CreateProcess error %lu ----\n", exe.c_str(),
                     static_cast<unsigned long>(::GetLastError()));
        std::fflush(stderr);
    }
    return p;
}

bool Program::running() const {
    return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Program::waitForExit(std::chrono::milliseconds timeout) const {
    if (!process_) return std::nullopt;
    auto end = Clock::now() + timeout;
    // Looks without blocking, then pumps messages for 20 ms so the test's own windows keep
    // answering. The process is checked before the deadline, so a zero timeout still notices one
    // that has ended.
    while (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        if (Clock::now() >= end) return std::nullopt;
        pumpFor(20ms);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

void Program::terminate() {
    // TerminateProcess returns before the process is gone, hence the bounded wait after it.
    if (running()) {
        ::TerminateProcess(process_.get(), 99);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

bool startHostProgram(const std::string& program, const std::string& arguments) {
    // Under Wine a Linux program is started by the DOS path of its file.
    std::string path = dosPath(program);
    std::wstring cmd = L"\"" + widenUtf8(path) + L"\" " + widenUtf8(arguments);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    // Both handles close on return, which does not end the program.
    corvalen::KernelHandle process(pi.hProcess), thread(pi.hThread);
    return true;
}

std::string pythonProgram() {
    std::string given = environment("CORVALEN_PYTHON");
    return given.empty() ? "python" : given;
}

std::string bashProgram() {
    std::string given = environment("CORVALEN_BASH");
    return given.empty() ? "bash" : given;
}

std::vector<std::wstring> addressEnvironment(const Addresses& addresses) {
    // Port 0 is replaced for each address on its own, so a test can set just the server it runs.
    auto at = [](int port) { return L"http://127.0.0.1:" + std::to_wstring(port ? port : refusingPort()); };
    return {L"CORVALEN_UPDATE_PAGE_ADDRESS=" + at(addresses.update) + L"/fuzhuyanzhen/corvalen2.html",
            L"CORVALEN_HOME_PAGE_ADDRESS=" + at(addresses.home),
            L"CORVALEN_MICROBLOG_ADDRESS=" + at(addresses.microblog) + L"/weibo"};
}

std::vector<std::wstring> testBuildEnvironment(const Addresses& addresses, std::vector<std::wstring> env) {
    for (auto& entry : addressEnvironment(addresses)) env.push_back(std::move(entry));
    // A build that pins no signer key takes no update and reads no page. A
    // test that gives no keys of its own (an empty value: none at all) pins
    // one that no certificate has: the page is read and its update window
    // opens, but nothing it downloads is ever installed.
    const std::wstring keys = L"CORVALEN_UPDATE_SIGNER_KEYS=";
    if (std::none_of(env.begin(), env.end(), [&](const std::wstring& entry) { return entry.rfind(keys, 0) == 0; }))
        env.push_back(keys + std::wstring(64, L'0'));
    return env;
}

Program startTestBuild(const Addresses& addresses, const std::string& workingFolder, std::vector<std::wstring> env,
                       const std::string& exe) {
    env = testBuildEnvironment(addresses, std::move(env));
    return Program::start(exe.empty() ? binDir() + "/bin/corvalen_test.exe" : exe, L"", workingFolder, env);
}

std::vector<DWORD> processesRunning(const std::string& exe) {
    std::vector<DWORD> ids;
    wchar_t wanted[MAX_PATH];
    // Images are compared as full paths, so a relative path is resolved first.
    if (!::GetFullPathNameW(widePath(exe).c_str(), MAX_PATH, wanted, nullptr)) return ids;
    corvalen::KernelHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        corvalen::KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        wchar_t image[MAX_PATH];
        DWORD length = MAX_PATH;
        // A process that cannot be opened or queried is skipped. The comparison ignores case, as
        // Windows file names do.
        if (process && ::QueryFullProcessImageNameW(process.get(), 0, image, &length) &&
            ::lstrcmpiW(image, wanted) == 0)
            ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

void endProcess(DWORD id) {
    // The wait below needs SYNCHRONIZE as well as the right to terminate.
    corvalen::KernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!process) return;
    ::TerminateProcess(process.get(), 0);
    ::WaitForSingleObject(process.get(), 10000);
}

std::string fileVersion(const std::string& path) {
    std::optional<corvalen::PeImage> image = corvalen::readPeImage(readFile(path));
    return image && image->fileVersion ? corvalen::versionText(*image->fileVersion) : "";
}

}  // namespace testkit
