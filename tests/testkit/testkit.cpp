/*
 * Gives the tests their common tools: starting programs, finding and reading their windows,
 * handling files, and talking to loopback servers. Text and paths are UTF-8 inside the tests and
 * are widened just before a Windows call, while dosPath and hostPath translate between Wine's
 * drives and Linux paths. The polling waits pump this thread's messages between checks, so windows
 * that belong to the test keep responding. Folders made by freshFolder are gathered in one
 * registry, which is emptied when the tests end.
 */
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <wininet.h>
#include <winsock2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <sstream>

#include "toolkit/internet_handle.h"
#include "toolkit/wide_text.h"

namespace testkit {

namespace {
// An unset variable and an empty one both come back as "", so callers need to test only for empty.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Wine's own conversions between its drives and Linux paths (kernel32 exports).
using ToDos = WCHAR*(CDECL*)(const char*);
using ToUnix = char*(CDECL*)(const WCHAR*);
// The result is null where kernel32 lacks the export, and both callers check for that before
// calling it.
template <typename F>
F wineExport(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

// A Linux path as the DOS path Wine maps it to; other paths as they are.
std::string dosPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || !underWine()) return path;
    static const auto toDos = wineExport<ToDos>("wine_get_dos_file_name");
    // Wine allocates the returned string on the process heap, so it is copied and then released
    // with HeapFree.
    WCHAR* dos = toDos ? toDos(path.c_str()) : nullptr;
    if (!dos) return path;
    std::string out = utf8(dos);
    ::HeapFree(::GetProcessHeap(), 0, dos);
    return out;
}

// The folders freshFolder made, removed when the test program ends: by the
// test environment below after the last suite, or at exit for the benchmarks.
class FreshFolders {
public:
    // After the test environment has cleaned up, the list is empty and this second pass does
    // nothing.
    ~FreshFolders() { removeAll(); }
    void add(const std::string& path) {
        std::lock_guard<std::mutex> hold(mutex_);
        paths_.push_back(path);
    }
    void removeAll() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& path : paths_) {
            // With an error code remove_all does not throw on a file still in use; that folder is
            // left and the loop goes on to the next.
            std::error_code ignored;
            std::filesystem::remove_all(widePath(path), ignored);
        }
        paths_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};
FreshFolders& freshFolders() {
    // Built on first use, so the registry exists whenever freshFolder is first called, even during
    // static initialisation.
    static FreshFolders folders;
    return folders;
}
class FreshFolderRemoval : public ::testing::Environment {
public:
    void TearDown() override { freshFolders().removeAll(); }
};
// The initialiser registers the environment before main runs. GoogleTest owns the object and
// deletes it, so the pointer must not be deleted here.
const auto* const freshFolderRemoval = ::testing::AddGlobalTestEnvironment(new FreshFolderRemoval);
}  // namespace

std::string binDir() {
    // Read once and kept, so a later change of the variable has no effect; srcDir does the same.
    static const std::string dir = dosPath(env("CORVALEN_BIN_DIR"));
    return dir;
}
std::string srcDir() {
    static const std::string dir = dosPath(env("CORVALEN_SRC_DIR"));
    return dir;
}

std::wstring widePath(std::string_view path) {
    std::wstring out;
    // Existing backslashes stay, so mixed paths work too: "C:\t/a/b" becomes "C:\t\a\b".
    for (wchar_t c : widenUtf8(path)) out += c == L'/' ? L'\\' : c;
    return out;
}

bool underWine() {
    // Wine's ntdll exports this function and that of Windows does not; the answer is kept for
    // later calls.
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// The opposite of dosPath: where Wine maps drive Z: to the root, "Z:/home/a" becomes "/home/a". On
// Windows, or when the conversion fails, the path comes back unchanged.
std::string hostPath(std::string_view path) {
    if (!underWine()) return std::string(path);
    static const auto toUnix = wineExport<ToUnix>("wine_get_unix_file_name");
    std::wstring wide = widePath(path);
    char* unix = toUnix ? toUnix(wide.c_str()) : nullptr;
    if (!unix) return std::string(path);
    std::string out = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return out;
}

std::wstring widenUtf8(std::string_view utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is settled first.
    if (utf8.empty()) return {};
    // The first call only measures. As the length is given, no terminator is counted: the two
    // bytes of "é" give n = 1.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    // Measures first as widenUtf8 does, here in bytes: one "é" needs two.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring fromGbk(std::string_view gbk) { return corvalen::widen(gbk); }

std::string freshFolder(std::string_view tag) {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    // Two folders made within one clock tick still differ by this number, also when they are made
    // on different threads.
    static std::atomic<int> counter = 0;
    // The clock keeps names new where a process id comes round again.
    std::string path = utf8(temp) + "corvalen-" + std::string(tag) + "-" + std::to_string(::GetCurrentProcessId()) +
                       "-" + std::to_string(::GetTickCount64()) + "-" + std::to_string(++counter);
    ::CreateDirectoryW(widePath(path).c_str(), nullptr);
    freshFolders().add(path);
    return path;
}

std::string readFile(const std::string& path) {
    // Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string,
    // so a caller that must tell the two apart asks fileExists.
    std::ifstream in(widePath(path).c_str(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(widePath(path).c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    // Folders have attributes as well, so this is true for them too.
    return ::GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void pumpFor(std::chrono::milliseconds duration) {
    auto end = Clock::now() + duration;
    // The body runs before the clock is checked, so even a duration of zero handles the waiting
    // messages once.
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
        // Checked before the deadline, so a timeout of zero still tries once. After the last pause
        // it is checked again: 100 ms with a step of 50 ms tries at about 0, 50 and 100 ms.
        if (condition()) return true;
        if (Clock::now() >= end) return false;
        pumpFor(step);
    }
}

// A started program never outlives its Program object, so a test that fails early leaves none
// running.
Program::~Program() { terminate(); }

Program Program::start(const std::string& exe, const std::wstring& arguments, const std::string& workingFolder,
                       const std::vector<std::wstring>& env) {
    Program p;
    // Kept in a string of its own because CreateProcessW may write into the command line. The
    // quotes keep a path with spaces in one piece.
    std::wstring commandLine = L"\"" + widePath(exe) + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    std::wstring block;
    const wchar_t* block_ptr = nullptr;
    // Without extra entries the block stays null and the child inherits this process's
    // environment. Otherwise the inherited entries are copied first and the extra ones follow.
    if (!env.empty()) {
        wchar_t* current = ::GetEnvironmentStringsW();
        // Each entry ends with a null and an empty entry ends the list, so the walk steps over the
        // text and its null.
        for (const wchar_t* p = current; *p; p += wcslen(p) + 1) block.append(p).push_back(L'\0');
        ::FreeEnvironmentStringsW(current);
        for (const auto& e : env) block.append(e).push_back(L'\0');
        // One more null closes the block: A=1 and B=2 are laid out as "A=1\0B=2\0\0".
        block.push_back(L'\0');
        // Taken only after the last append, since growing the string can move its buffer.
        block_ptr = block.c_str();
    }
    std::wstring folder = workingFolder.empty() ? std::wstring() : widePath(workingFolder);
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    // The flag says that the block holds wide characters; without it CreateProcessW would read it
    // as narrow text.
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
    // A wait of zero only asks for the state: a timeout means that the process has not ended. A
    // Program that never started is not running.
    return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Program::waitForExit(std::chrono::milliseconds timeout) const {
    // No value comes back both for a program that never started and for one still running at the
    // deadline; running() tells them apart.
    if (!process_) return std::nullopt;
    auto end = Clock::now() + timeout;
    while (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        if (Clock::now() >= end) return std::nullopt;
        // Pumped rather than blocked in one long wait, so a program that sends a message to a
        // window of the test can get its answer and go on to exit.
        pumpFor(20ms);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

void Program::terminate() {
    // TerminateProcess only begins the end, so the wait gives the process up to five seconds to be
    // gone and let go of its files. A program ended this way has exit code 99.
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
    // True means only that the program was launched. Its outcome has to be seen elsewhere, such as
    // in a file it writes or a port it opens.
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    // Closing these handles does not end the program, which runs on by itself.
    corvalen::KernelHandle process(pi.hProcess), thread(pi.hThread);
    return true;
}

std::string pythonProgram() {
    // The bare name leaves it to CreateProcessW to search for the program, as it does for bash
    // below.
    std::string given = env("CORVALEN_PYTHON");
    return given.empty() ? "python" : given;
}

std::string bashProgram() {
    std::string given = env("CORVALEN_BASH");
    return given.empty() ? "bash" : given;
}

bool portOpen(int port) {
    // The static runs WSAStartup once, however often a port is probed.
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
    // A refused connection makes connect fail, so the result is false when nothing listens on the
    // port.
    bool open = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::closesocket(s);
    return open;
}

bool waitForPort(int port, std::chrono::milliseconds timeout) {
    return waitUntil([port] { return portOpen(port); }, timeout, 50ms);
}

int refusingPort() {
    // Chosen once: later calls return the same port, and the socket is deliberately left open to
    // hold it.
    static const int port = [] {
        portOpen(0);  // starts Winsock
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof addr;
        // Binding to port zero has the system choose; getsockname then fills addr with the real
        // number in network order.
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return 0;
        return static_cast<int>(ntohs(addr.sin_port));  // the socket stays open: the port stays ours
    }();
    return port;
}

std::vector<std::wstring> addressEnvironment(const Addresses& addresses) {
    // Port 0 stands for a server the test does not run. Its address gets the refusing port, so the
    // program's request fails at once instead of waiting for a timeout.
    auto at = [](int port) { return L"http://127.0.0.1:" + std::to_wstring(port ? port : refusingPort()); };
    return {L"CORVALEN_UPDATE_PAGE_ADDRESS=" + at(addresses.update) + L"/fuzhuyanzhen/corvalen2.html",
            L"CORVALEN_HOME_PAGE_ADDRESS=" + at(addresses.home),
            L"CORVALEN_MICROBLOG_ADDRESS=" + at(addresses.microblog) + L"/weibo"};
}

Program startTestBuild(const Addresses& addresses, const std::string& workingFolder, std::vector<std::wstring> env,
                       const std::string& exe) {
    // The addresses go behind the test's own entries, and Program::start puts both behind the
    // inherited ones.
    for (auto& entry : addressEnvironment(addresses)) env.push_back(std::move(entry));
    return Program::start(exe.empty() ? binDir() + "/bin/corvalen_test.exe" : exe, L"", workingFolder, env);
}

std::vector<HWND> topWindowsOf(DWORD processId, bool visibleOnly) {
    // The callback cannot capture anything, so its inputs and results travel through the LPARAM.
    // The local object is enough, as EnumWindows returns only after the last callback.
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
            // Hidden windows are searched too, and each round lists the windows afresh, so one
            // created during the wait is found. The title has to match in full.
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

// EnumChildWindows also goes through nested children, so a control inside a panel is found, which
// GetDlgItem would miss.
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
                // FALSE ends the enumeration, so the first match wins when an id occurs twice.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

std::wstring textOf(HWND window) {
    // Zeroed first, so a window that does not answer within two seconds reads as empty. Longer
    // text is cut to 1023 characters and the null.
    wchar_t buffer[1024] = {};
    // WM_GETTEXT rather than GetWindowText: the latter does not read another
    // process's controls.
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &result);
    return buffer;
}

HWND findMessageBox(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout) {
    // The class name is the one Windows gives its dialog boxes, which keeps out other windows with
    // the same title.
    return findWindow(processId, title, timeout, L"#32770");
}

std::wstring messageBoxText(HWND box) {
    // The message stands in a child control with this id; a box without one gives an empty string.
    HWND text = ::GetDlgItem(box, 0xFFFF);
    return text ? textOf(text) : L"";
}

// Posted rather than sent, so the test does not hang when the button's action opens another
// dialog. The box may still be open on return.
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
    // The body goes out by its length, so it may hold null bytes. The cast only fits the parameter
    // type.
    if (!::HttpSendRequestW(request.get(), nullptr, 0, const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size())))
        return std::nullopt;
    std::string out;
    char buffer[8192];
    DWORD got = 0;
    while (::InternetReadFile(request.get(), buffer, sizeof buffer, &got) && got > 0) out.append(buffer, got);
    return out;
}

// Returns without waiting for the end; waitForPort cannot show it, as it waits for the port to
// open.
void ScriptServer::stop(int port) { httpRequest(L"POST", port, "/__quit"); }

bool ScriptServer::setPage(int port, const std::string& path, std::string_view body, const std::string& options) {
    std::string target = "/__page?path=" + path;
    if (!options.empty()) target += "&" + options;
    // True means that some reply came, as httpRequest does not look at the status code.
    return httpRequest(L"PUT", port, target, body).has_value();
}

std::vector<std::string> ScriptServer::requests(int port) {
    std::vector<std::string> lines;
    auto text = httpRequest(L"GET", port, "/__requests");
    // No reply and no recorded requests both give an empty list.
    if (!text) return lines;
    std::stringstream ss(*text);
    for (std::string line; std::getline(ss, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace testkit
