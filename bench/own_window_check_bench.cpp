// What keeping the foreground clicker's clicks off the program's own windows
// costs: each injected click carries the process's mark, and a mouse hook of
// the UI thread drops a marked click that arrives at a window of ours
// (winsvc/own_click_guard.h). The test build clicks at 1 ms over a window of
// the stand-in voice client with the guard, and without it
// (CORVALEN_CLICK_OWN_WINDOWS), in alternating rounds of one run, each round
// in a copy of its own (only one copy at a time can hold F10 and F11); the
// left-button presses the window receives are counted.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "automation/main_form.h"
#include "testkit/main_window_driver.h"
#include "testkit/qtalk_fixture.h"
#include "testkit/testkit.h"
#include "testkit/user_input.h"

using namespace testkit;

namespace {

constexpr int kRounds = 8;
constexpr auto kMeasure = std::chrono::seconds(4);
constexpr auto kSettle = std::chrono::milliseconds(500);

// Presses a second received over one round of a copy; negative when the
// copy or the stand-in did not come. A stand-in of its own each round: its
// table of messages holds about a minute of clicks.
double roundRate(bool guard) {
    QTalkWindowOptions options;
    options.title = "rate target";
    options.className = "RateTarget";
    options.x = 40, options.y = 60, options.width = 400, options.height = 300;
    QTalkFixture qt = QTalkFixture::start({options});
    if (!qt.started()) return -1;
    HWND target = qt.window(0);
    std::vector<std::wstring> env;
    if (!guard) env.push_back(L"CORVALEN_CLICK_OWN_WINDOWS=1");
    Program program = startTestBuild({}, freshFolder("own-window-check"), env);
    MainWindowDriver app = MainWindowDriver::find(program.id());
    if (!app) return -1;
    // The keys of the round before are free once its copy has gone; a copy
    // that found F11 still held would start nothing.
    if (!waitUntil([&] { return app.text(corvalen::names::hotkeyHint) == fromGbk("F10开始        F11关闭"); }, 5s))
        return -1;
    // The slider stands at 1 ms and the mode box unticked at the start: foreground, at 1 ms.
    POINT at{60, 60};
    ::ClientToScreen(target, &at);
    placeCursor(at.x, at.y);
    input::pressKey(VK_F10);
    pumpFor(kSettle);
    qt.forgetMessages();
    const auto start = Clock::now();
    pumpFor(kMeasure);
    std::size_t presses = 0;
    for (const auto& m : qt.messages(target))
        if (m.message == WM_LBUTTONDOWN) ++presses;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    input::pressKey(VK_F11);
    pumpFor(kSettle);
    program.terminate();
    program.waitForExit(std::chrono::seconds(10));
    return static_cast<double>(presses) / seconds;
}

}  // namespace

int main() {
    std::printf("%-6s %-14s %12s\n", "round", "own-click guard", "presses/s");
    double sum[2] = {0, 0};
    int counted[2] = {0, 0};
    for (int round = 1; round <= kRounds; ++round) {
        // Alternating, and the order turned each round, so that a drift of
        // the machine's load falls on both alike.
        for (int i = 0; i < 2; ++i) {
            const bool guard = (round + i) % 2 == 0;
            const double rate = roundRate(guard);
            if (rate < 0) {
                std::printf("the program's window or the stand-in did not come\n");
                return 1;
            }
            sum[guard] += rate;
            ++counted[guard];
            std::printf("%-6d %-14s %12.1f\n", round, guard ? "on" : "off", rate);
            std::printf("@ {\"bench\": \"own_window_check\", \"round\": %d, \"guard\": %s, \"presses_per_s\": %.3f}\n",
                        round, guard ? "true" : "false", rate);
            std::fflush(stdout);
        }
    }
    const double with = sum[1] / counted[1];
    const double without = sum[0] / counted[0];
    std::printf("mean: with the guard %.1f/s, without %.1f/s, ratio %.3f\n", with, without, with / without);
    std::printf("@ {\"bench\": \"own_window_check\", \"with_per_s\": %.3f, \"without_per_s\": %.3f, \"ratio\": %.4f}\n",
                with, without, with / without);
    return 0;
}
