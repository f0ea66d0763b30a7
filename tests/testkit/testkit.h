#pragma once
// What the Windows tests share: paths between Linux and Wine, programs
// started and ended, waiting "until this holds or time runs out", windows and
// controls found and read as a user would see them, and loopback servers.
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/unique_handle.h"

namespace testkit {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The build and source folders (Linux paths, from the test's environment).
std::string binDir();
std::string srcDir();
// A Linux path as Wine sees it (Z:\...).
std::wstring winePath(std::string_view linuxPath);
std::wstring widenUtf8(std::string_view utf8);
std::string utf8(std::wstring_view wide);
// A fresh folder under /tmp for this test (Linux path); removed by the session.
std::string freshFolder(std::string_view tag);
std::string readFile(const std::string& linuxPath);
void writeFile(const std::string& linuxPath, std::string_view bytes);
bool fileExists(const std::string& linuxPath);

// Runs the thread's messages while waiting, so the test's own windows live.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 20ms);
void pumpFor(std::chrono::milliseconds duration);

// A Windows program started by the test; terminated if still running at the end.
class Program {
public:
    Program() = default;
    Program(Program&&) = default;
    Program& operator=(Program&&) = default;
    ~Program();
    // exe and folder are Linux paths; env entries "NAME=value" are added.
    static Program start(const std::string& exe, const std::wstring& arguments = L"",
                         const std::string& workingFolder = "", const std::vector<std::wstring>& env = {});
    DWORD id() const { return id_; }
    HANDLE handle() const { return process_.get(); }
    bool running() const;
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout) const;
    void terminate();

private:
    corvalen::KernelHandle process_;
    DWORD id_ = 0;
};

// A Linux command line started through Wine (e.g. a server). Its end cannot
// be waited for from here: servers stop on request or after their lifetime.
bool startLinux(const std::string& commandLine);
bool portOpen(int port);  // something listens on 127.0.0.1:port
bool waitForPort(int port, std::chrono::milliseconds timeout);

// Top-level windows and controls.
HWND findWindow(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout,
                std::wstring_view className = L"");
std::vector<HWND> topWindowsOf(DWORD processId, bool visibleOnly = true);
HWND findChildById(HWND top, int id);
std::wstring textOf(HWND window);
// A message box of the process with this title, its text, and a press of one of its buttons.
HWND findMessageBox(DWORD processId, std::wstring_view title, std::chrono::milliseconds timeout);
std::wstring messageBoxText(HWND box);
void pressDialogButton(HWND box, int id);

// GBK literal (our sources' narrow texts) as the wide text a window shows.
std::wstring fromGbk(std::string_view gbk);

// Requests made to the script server, and pages it serves.
struct ScriptServer {
    // Starts tests/servers/script_server.py on the given loopback ports.
    static bool start(const std::vector<int>& ports, const std::string& root = "");
    static void stop(int port);
    // Sets what a path answers (body bytes; options as query text, e.g. "delay=30").
    static bool setPage(int port, const std::string& path, std::string_view body, const std::string& options = "");
    // The request lines and headers seen so far, one request per line:
    // "METHOD PATH VERSION\tHeader: value\t...".
    static std::vector<std::string> requests(int port);
};

// A plain HTTP exchange with a loopback server (WinINet), for control requests.
std::optional<std::string> httpRequest(const std::wstring& verb, int port, const std::string& path,
                                       std::string_view body = {});

}  // namespace testkit
