// What the at-rest benchmark (bench/rest_bench.sh) asks of the program it
// measures, which the shell cannot do itself; the program is the one main
// window titled "CorvalenV1.0" on the session's display.
//   rest_driver.exe wait        until the window is shown and set up
//   rest_driver.exe tray        closes it to the tray (answers the question "否")
//   rest_driver.exe grab ROOMS  starts the stand-in voice client with ROOMS
//                               rooms and the mic grab; prints "grabbing",
//                               and stops both when its input ends
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/main_form.h"
#include "testkit/main_window_driver.h"
#include "testkit/qtalk_fixture.h"
#include "testkit/testkit.h"

using namespace testkit;

namespace {

DWORD programShown() {
    DWORD found = 0;
    waitUntil(
        [&] {
            HWND window = ::FindWindowW(nullptr, L"CorvalenV1.0");
            if (window && ::IsWindowVisible(window)) ::GetWindowThreadProcessId(window, &found);
            return found != 0;
        },
        60s);
    return found;
}

int grab(const MainWindowDriver& app, int rooms) {
    std::vector<QTalkWindowOptions> windows;
    for (int i = 0; i < rooms; ++i) {
        QTalkWindowOptions o;
        o.title = "语音房间-" + std::to_string(i);
        o.width = 200, o.height = 150, o.x = 20 + i * 10, o.y = 20 + i * 10;
        windows.push_back(o);
    }
    QTalkFixture client = QTalkFixture::start(windows);
    if (!client.started()) return 1;
    app.click(corvalen::names::grabStart);
    if (!waitUntil([&] { return !app.enabled(corvalen::names::grabStart); }, 10s)) return 1;
    std::printf("grabbing\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {}
    app.click(corvalen::names::grabStop);
    waitUntil([&] { return app.enabled(corvalen::names::grabStart); }, 10s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const DWORD program = programShown();
    MainWindowDriver app = program ? MainWindowDriver::find(program) : MainWindowDriver();
    if (!app) {
        std::fprintf(stderr, "rest_driver: no main window\n");
        return 1;
    }
    if (command == "wait") return 0;
    if (command == "tray") return app.closeToTray(program) ? 0 : 1;
    if (command == "grab" && argc > 2) return grab(app, std::atoi(argv[2]));
    std::fprintf(stderr, "usage: rest_driver.exe wait | tray | grab ROOMS\n");
    return 2;
}
