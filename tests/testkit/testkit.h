#pragma once
// What the Windows tests share: paths, temporary folders, programs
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

// The build and source folders, as this process opens them (from the
// test's environment; under Wine, Linux paths become the DOS paths Wine maps).
std::string binDir();
std::string srcDir();
// Paths are UTF-8 text with either slash; this is the text Windows calls take.
std::wstring widePath(std::string_view path);
std::wstring widenUtf8(std::string_view utf8);
std::string utf8(std::wstring_view wide);
// True when this process runs under Wine: the loopback servers are then Linux
// programs, and paths handed to them are Linux paths.
bool underWine();
// A path as the servers' programs (Python, bash, nginx) read it.
std::string hostPath(std::string_view path);
// Tests that start Linux-only servers (nginx, the signing script) run only under Wine.
#define TESTKIT_NEEDS_WINE()                                                                  \
    do {                                                                                      \
        if (!::testkit::underWine()) GTEST_SKIP() << "needs Wine: it starts Linux-only servers"; \
    } while (0)
// A fresh folder in the system's temporary folder, named corvalen-*; removed
// when the test program ends (and, under Wine, with the session's prefix).
std::string freshFolder(std::string_view tag);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);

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
    // env entries "NAME=value" are added to this process's environment.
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

// A program of the machine that runs the tests (e.g. a server's interpreter,
// found on the PATH by the build: CORVALEN_PYTHON, CORVALEN_BASH), started with
// these arguments. Its end cannot be waited for from under Wine: servers
// report through files and stop on request or after their lifetime.
bool startHostProgram(const std::string& program, const std::string& arguments);
std::string pythonProgram();
std::string bashProgram();
bool portOpen(int port);  // something listens on 127.0.0.1:port
bool waitForPort(int port, std::chrono::milliseconds timeout);
// A loopback port that refuses every connection at once (bound, never
// listening) for as long as the test program runs.
int refusingPort();

// The loopback ports the test build's three addresses point at; 0 stands for
// refusingPort().
struct Addresses {
    int update = 0;
    int home = 0;
    int microblog = 0;
};
// The environment entries that give the test build those addresses.
std::vector<std::wstring> addressEnvironment(const Addresses& addresses);
// The test build (bin/corvalen_test.exe, or a copy at `exe`) started with
// these addresses in its environment, plus `env`.
Program startTestBuild(const Addresses& addresses = {}, const std::string& workingFolder = "",
                       std::vector<std::wstring> env = {}, const std::string& exe = "");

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

// Requests made to a script server (testkit/servers.h starts one), and pages it serves.
struct ScriptServer {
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
