// What one mic-grab cycle costs on the UI thread as the desktop fills up:
// N top-level windows of which M are voice-client rooms, scanned with one
// window enumeration and process snapshot per scan (as the program does) and,
// for comparison, with one per candidate.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "automation/main_form.h"
#include "automation/target_scanner.h"
#include "testkit/qtalk_fixture.h"
#include "toolkit/form.h"
#include "toolkit/ui_thread.h"
#include "winsvc/mouse_injector.h"
#include "winsvc/window_queries.h"

using namespace corvalen;
using Clock = std::chrono::steady_clock;

namespace {
struct ListWindow : FormEvents {
    Toolkit toolkit;
    Form form{toolkit,
              FormTable{"bench", 200, 200, false, 0,
                       {{names::targetList, ControlKind::ListView, "", 0, 0, 360, 152, "a:100|b:100|c:150"}}},
              *this};
    ListWindow() {
        toolkit.initialise();
        form.load();
    }
};

// Repeats until about a second has passed (at least three times); the median
// run, so that a moment when other work holds the machine moves it little.
template <typename F>
double millisecondsPerRun(F&& run) {
    std::vector<double> runs;
    const auto start = Clock::now();
    do {
        const auto from = Clock::now();
        run();
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - from).count());
    } while (runs.size() < 3 || Clock::now() - start < std::chrono::seconds(1));
    std::nth_element(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2), runs.end());
    return runs[runs.size() / 2];
}
}  // namespace

int main() {
    ListWindow list;
    std::printf("%8s %8s %10s %10s %10s %18s %8s\n", "windows", "rooms", "cycle ms", "find ms", "clicks ms",
                "per-candidate ms", "ratio");
    for (int total : {50, 200, 500}) {
        for (int rooms : {1, 10, 50}) {
            std::vector<testkit::QTalkWindowOptions> windows;
            for (int i = 0; i < total; ++i) {
                testkit::QTalkWindowOptions o;
                bool room = i < rooms;
                o.title = room ? "语音房间-" + std::to_string(i) : "其他窗口 " + std::to_string(i);
                o.className = room ? "TXGuiFoundation" : "OtherWindow";
                o.width = 200, o.height = 150, o.x = 20 + (i % 40) * 10, o.y = 20 + (i % 30) * 10;
                windows.push_back(o);
            }
            auto qt = testkit::QTalkFixture::start(windows, testkit::QTalkExecutable::QTalk, std::chrono::seconds(120));
            if (!qt.started()) {
                std::printf("%8d %8d   fixture did not start\n", total, rooms);
                continue;
            }
            // The stand-in and the display settle after opening the windows.
            ::Sleep(1000);
            // A whole cycle: the scan into the list, then a click to every row.
            double cycle = millisecondsPerRun([&] {
                TargetScanner(list.form, "TXGuiFoundation", "-");
                int n = targetCount(list.form);
                for (int i = 0; i < n; ++i) postMouseClick(targetHandle(list.form, i), 309, 98);
            });
            // Its parts: finding the targets, and posting the clicks.
            double find = millisecondsPerRun([&] { findTargets("TXGuiFoundation", "-", ScanProcessLookup()); });
            double clicks = millisecondsPerRun([&] {
                int n = targetCount(list.form);
                for (int i = 0; i < n; ++i) postMouseClick(targetHandle(list.form, i), 309, 98);
            });
            double perCandidate = millisecondsPerRun(
                [&] { findTargets("TXGuiFoundation", "-", [](HWND w) { return processNameOfWindow(w); }); });
            std::printf("%8d %8d %10.2f %10.2f %10.2f %18.2f %7.1fx\n", total, rooms, cycle, find, clicks, perCandidate,
                        perCandidate / find);
            // The same row for bench/plot.py.
            std::printf("@ {\"bench\": \"grab_cycle\", \"windows\": %d, \"rooms\": %d, \"cycle_ms\": %.3f, "
                        "\"find_ms\": %.3f, \"clicks_ms\": %.3f, \"per_candidate_ms\": %.3f}\n",
                        total, rooms, cycle, find, clicks, perCandidate);
            std::fflush(stdout);
        }
    }
    return 0;
}
