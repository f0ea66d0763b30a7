#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <wininet.h>
#include <winsock2.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "toolkit/internet_handle.h"
#include "toolkit/wide_text.h"

namespace testkit {

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
}  // namespace

std::string binDir() { return env("CORVALEN_BIN_DIR"); }
std::string srcDir() { return env("CORVALEN_SRC_DIR"); }

std::wstring winePath(std::string_view linuxPath) {
    std::wstring out = L"Z:";
    for (wchar_t c : widenUtf8(linuxPath)) out += c == L'/' ? L'\\' : c;
    return out;
}

std::wstring widenUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring fromGbk(std::string_view gbk) { return corvalen::widen(gbk); }

std::string freshFolder(std::string_view tag) {
    // Wine reuses process ids from one session to the next and /tmp outlives
    // them: the clock makes the name new, so no file of an earlier run is met.
    static int counter = 0;
    std::string path = "/tmp/corvalen-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(::GetTickCount64()) + "-" + std::string(tag) + "-" + std::to_string(++counter);
    ::CreateDirectoryW(winePath(path).c_str(), nullptr);
    return path;
}

std::string readFile(const std::string& linuxPath) {
    std::ifstream in(winePath(linuxPath).c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& linuxPath, std::string_view bytes) {
    std::ofstream out(winePath(linuxPath).c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& linuxPath) {
    return ::GetFileAttributesW(winePath(linuxPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void pumpFor(std::chrono::milliseconds duration) {
    auto end = Clock::now() + duration;
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::Sleep(5);
    } while (Clock::now() < end);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
    auto end = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= end) return false;
        pumpFor(step);
    }
}

Program::~Program() { terminate(); }

Program Program::start(const std::string& exe, const std::wstring& arguments, const std::string& workingFolder,
                       const std::vector<std::wstring>& env) {
    Program p;
    std::wstring commandLine = L"\"" + winePath(exe) + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    std::wstring block;
    const wchar_t* block_ptr = nullptr;
    if (!env.empty()) {
        wchar_t* current = ::GetEnvironmentStringsW();
        for (const wchar_t* p = current; *p; p += wcslen(p) + 1) block.append(p).push_back(L'\0');
        ::FreeEnvironmentStringsW(current);
        for (const auto& e : env) block.append(e).push_back(L'\0');
        block.push_back(L'\0');
        block_ptr = block.c_str();
    }
    std::wstring folder = workingFolder.empty() ? std::wstring() : winePath(workingFolder);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                         const_cast<wchar_t*>(block_ptr), folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
        p.process_.reset(pi.hProcess);
        corvalen::KernelHandle thread(pi.hThread);
        p.id_ = pi.dwProcessId;
        ::WaitForInputIdle(pi.hProcess, 5000);
    }
    return p;
}

bool Program::running() const {
    return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Program::waitForExit(std::chrono::milliseconds timeout) const {
    if (!process_) return std::nullopt;
    auto end = Clock::now() + timeout;
    while (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        if (Clock::now() >= end) return std::nullopt;
        pumpFor(20ms);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

void Program::terminate() {
    if (running()) {
        ::TerminateProcess(process_.get(), 99);
        ::WaitForSingleObject(process_.get(), 5000);
    }
}

bool startLinux(const std::string& commandLine) {
    std::wstring cmd = widenUtf8(commandLine);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    if (pi.hThread) ::CloseHandle(pi.hThread);
    return true;
}

bool portOpen(int port) {
    static const bool started = [] {
        WSADATA wsa;
        return ::WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    if (!started) return false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::closesocket(s);
    return open;
}

bool waitForPort(int port, std::chrono::milliseconds timeout) {
    return waitUntil([port] { return portOpen(port); }, timeout, 50ms);
}

std::vector<HWND> topWindowsOf(DWORD processId, bool visibleOnly) {
    struct Ctx {
        DWORD pid;
        bool visibleOnly;
        std::vector<HWND> out;
    } ctx{processId, visibleOnly, {}};
    ::EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(lp);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(h, &pid);
            if (pid == c->pid && (!c->visibleOnly || ::IsWindowVisible(h))) c->out.push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.out;
}

HWND findWindow(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout,
                std::wstring_view className) {
    HWND found = nullptr;
    waitUntil(
        [&] {
            for (HWND h : topWindowsOf(processId, false)) {
                if (textOf(h) != title) continue;
                if (!className.empty()) {
                    wchar_t cls[256] = {};
                    ::GetClassNameW(h, cls, 256);
                    if (className != cls) continue;
                }
                found = h;
                return true;
            }
            return false;
        },
        timeout);
    return found;
}

HWND findChildById(HWND top, int id) {
    struct Ctx {
        int id;
        HWND found = nullptr;
    } ctx{id};
    ::EnumChildWindows(
        top,
        [](HWND h, LPARAM lp) -> BOOL {
            auto* c = reinterpret_cast<Ctx*>(lp);
            if (::GetDlgCtrlID(h) == c->id) {
                c->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

std::wstring textOf(HWND window) {
    wchar_t buffer[1024] = {};
    // WM_GETTEXT rather than GetWindowText: the latter does not read another
    // process's controls.
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &result);
    return buffer;
}

HWND findMessageBox(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout) {
    return findWindow(processId, title, timeout, L"#32770");
}

std::wstring messageBoxText(HWND box) {
    HWND text = ::GetDlgItem(box, 0xFFFF);
    return text ? textOf(text) : L"";
}

void pressDialogButton(HWND box, int id) {
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
}

std::optional<std::string> httpRequest(const std::wstring& verb, int port, const std::string& path,
                                       std::string_view body) {
    using corvalen::InternetHandle;
    InternetHandle session(::InternetOpenW(L"corvalen-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (!session) return std::nullopt;
    InternetHandle connection(::InternetConnectW(session.get(), L"127.0.0.1", static_cast<INTERNET_PORT>(port),
                                                 nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return std::nullopt;
    InternetHandle request(::HttpOpenRequestW(connection.get(), verb.c_str(), widenUtf8(path).c_str(), nullptr,
                                              nullptr, nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE,
                                              0));
    if (!request) return std::nullopt;
    if (!::HttpSendRequestW(request.get(), nullptr, 0, const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size())))
        return std::nullopt;
    std::string out;
    char buffer[8192];
    DWORD got = 0;
    while (::InternetReadFile(request.get(), buffer, sizeof buffer, &got) && got > 0) out.append(buffer, got);
    return out;
}

bool ScriptServer::start(const std::vector<int>& ports, const std::string& root) {
    std::string list;
    for (int p : ports) list += (list.empty() ? "" : ",") + std::to_string(p);
    std::string cmd = "/usr/bin/python3 " + srcDir() + "/tests/servers/script_server.py --ports " + list;
    if (!root.empty()) cmd += " --root " + root;
    if (!startLinux(cmd)) return false;
    for (int p : ports)
        if (!waitForPort(p, 10s)) return false;
    return true;
}

void ScriptServer::stop(int port) { httpRequest(L"POST", port, "/__quit"); }

bool ScriptServer::setPage(int port, const std::string& path, std::string_view body, const std::string& options) {
    std::string target = "/__page?path=" + path;
    if (!options.empty()) target += "&" + options;
    return httpRequest(L"PUT", port, target, body).has_value();
}

std::vector<std::string> ScriptServer::requests(int port) {
    std::vector<std::string> lines;
    auto text = httpRequest(L"GET", port, "/__requests");
    if (!text) return lines;
    std::stringstream ss(*text);
    for (std::string line; std::getline(ss, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

namespace {
// A test program that died mid-way leaves its script server running until
// its lifetime ends; a forced update page from it would then meet every
// later program. Each test program starts with the test build's ports free.
class StaleServers : public ::testing::Environment {
public:
    void SetUp() override {
        for (int port : {18080, 18081, 18082})
            if (httpRequest(L"GET", port, "/__requests")) ScriptServer::stop(port);
    }
};
const auto* const staleServers = ::testing::AddGlobalTestEnvironment(new StaleServers);
}  // namespace

}  // namespace testkit
