// Whether the update host holds the main window back, for each way it can
// behave: answering at once, refusing the connection, accepting it and never
// answering, answering a byte a second. Measured from the start of the test
// build to its main window being visible; the page is read after the show.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "testkit/servers.h"
#include "testkit/testkit.h"

using namespace testkit;

namespace {
constexpr int kRuns = 5;
const std::string kPagePath = "/fuzhuyanzhen/corvalen2.html";

// Milliseconds until the main window shows, or -1 when it never did.
double startToMainWindow(int updatePort) {
    auto start = Clock::now();
    Program program = startTestBuild({.update = updatePort});
    bool shown = waitUntil(
        [&] {
            for (HWND h : topWindowsOf(program.id(), true))
                if (textOf(h) == L"CorvalenV1.0") return true;
            return false;
        },
        120s, 5ms);
    return shown ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

void report(const char* name, int updatePort = 0) {
    std::vector<double> ms;
    ms.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) ms.push_back(startToMainWindow(updatePort));
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s %8.0f %8.0f %8.0f\n", name, ms.front(), ms[ms.size() / 2], ms.back());
}
}  // namespace

int main() {
    std::printf("start to main window, ms (%d runs)  %8s %8s %8s\n", kRuns, "min", "median", "max");
    report("(b) host refuses the connection");

    ScriptServer server;
    if (!server.running()) {
        std::printf("no update server\n");
        return 1;
    }
    const int port = server.port();
    const std::string page = "<html><body>////开始<p>是否强制更新=否</p><p>是否提示更新=否</p>////结束" +
                             std::string(200, ' ') + "</body></html>";
    server.setPage(kPagePath, page);
    report("(a) host answers at once", port);
    server.setPage(kPagePath, page, "stall=1&stall_seconds=120");
    report("(c) host accepts, never answers", port);
    server.setPage(kPagePath, page, "trickle=1");
    report("(d) host answers 1 byte a second", port);
    return 0;
}
