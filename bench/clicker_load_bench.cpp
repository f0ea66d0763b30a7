// The clicker while the mic grab and the heart sender run against a crowded
// desktop, and how fast F11 stops it.
//
// Rate under load: the stand-in voice client opens 500 top-level windows, 50
// of them rooms; the test build grabs (every 500 ms) and sends hearts (every
// second), and the clicker runs at the slider's 1 ms, first posting to a
// window of a second stand-in (background), then clicking for real with the
// cursor over it (foreground). Counted: the presses that window receives a
// second, and the grab and heart cycles that reached the rooms meanwhile.
//
// Stop: at slider 1, 10, 100 and 1000 ms, clicking runs, F11 is pressed at
// a moment unrelated to the clicks' grid, and the presses' own times (the
// post or input time, 1 ms steps) are compared with the time of the press:
// how long after F11 the last click came, how many came after it, and how
// many more than 50 ms after it. A click in the millisecond after the press
// can be one the program sent before the key reached it. Idle (nothing else
// running) and under the load above.
//
//   bench.clicker_load_bench.exe [SECONDS]   (the rate's measuring span, 5 by default)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/main_form.h"
#include "testkit/main_window_driver.h"
#include "testkit/qtalk_fixture.h"
#include "testkit/testkit.h"
#include "testkit/user_input.h"

using namespace testkit;

namespace {

namespace names = corvalen::names;

constexpr int kWindows = 500, kRooms = 50;
constexpr LPARAM kGrabPoint = MAKELPARAM(309, 98), kHeartPoint = MAKELPARAM(490, 167);
constexpr int kStopPeriods[] = {1, 10, 100, 1000};
constexpr int kStopRounds = 3;

std::vector<QTalkWindowOptions> crowdedDesktop() {
    std::vector<QTalkWindowOptions> windows;
    for (int i = 0; i < kWindows; ++i) {
        QTalkWindowOptions o;
        const bool room = i < kRooms;
        o.title = room ? "语音房间-" + std::to_string(i) : "其他窗口 " + std::to_string(i);
        o.className = room ? "TXGuiFoundation" : "OtherWindow";
        o.width = 200, o.height = 150, o.x = 20 + (i % 40) * 10, o.y = 20 + (i % 30) * 10;
        windows.push_back(o);
    }
    return windows;
}

// Right of the crowd and of the main window, so real clicks at the cursor land on it.
QTalkFixture startRateTarget() {
    QTalkWindowOptions o;
    o.title = "rate target";
    o.className = "RateTarget";
    o.x = 840, o.y = 60, o.width = 400, o.height = 300;
    return QTalkFixture::start({o});
}

std::vector<DWORD> pressTimes(const QTalkFixture& qt, HWND window, LPARAM at = -1) {
    std::vector<DWORD> times;
    for (const auto& m : qt.messages(window))
        if (m.message == WM_LBUTTONDOWN && (at == -1 || m.lParam == at)) times.push_back(m.time);
    return times;
}

// Presses stamped (posted, or put into the input stream) within [from, to).
std::size_t pressesWithin(const QTalkFixture& qt, HWND window, DWORD from, DWORD to, LPARAM at = -1) {
    std::size_t count = 0;
    for (DWORD t : pressTimes(qt, window, at))
        if (static_cast<long>(t - from) >= 0 && static_cast<long>(to - t) > 0) ++count;
    return count;
}

// Full cycles that reached every room: the fewest presses at the point any room got.
std::size_t cyclesAtRooms(const QTalkFixture& crowd, LPARAM point, DWORD from, DWORD to) {
    std::size_t fewest = SIZE_MAX;
    for (int i = 0; i < kRooms; ++i) fewest = std::min(fewest, pressesWithin(crowd, crowd.window(i), from, to, point));
    return fewest;
}

void startLoad(const MainWindowDriver& app) {
    app.click(names::grabButton);
    app.click(names::grabStart);
    app.click(names::heartButton);
    app.setText(names::heartSeconds, L"1");
    app.click(names::heartStart);
    app.click(names::clickerButton);
    waitUntil([&] { return !app.enabled(names::grabStart) && !app.enabled(names::heartStart); }, 10s);
}

void stopLoad(const MainWindowDriver& app) {
    app.click(names::grabStop);
    app.click(names::heartStop);
    waitUntil([&] { return app.enabled(names::grabStart) && app.enabled(names::heartStart); }, 10s);
}

// Background: the pick written into the storage boxes, as a drag leaves it;
// foreground: the cursor over the target.
void aimAt(const MainWindowDriver& app, HWND target, bool background) {
    app.setChecked(names::modeBox, background);
    if (background) {
        app.setText(names::pickedHandleBox, std::to_wstring(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(target))));
        app.setText(names::pickedXBox, L"30");
        app.setText(names::pickedYBox, L"40");
    } else {
        POINT at{30, 40};
        ::ClientToScreen(target, &at);
        placeCursor(at.x, at.y);
    }
}

void rateUnderLoad(const MainWindowDriver& app, const QTalkFixture& crowd, std::chrono::seconds span) {
    std::printf("\nclicker at 1 ms with grab and hearts running, %d windows / %d rooms, %lld s each\n", kWindows, kRooms,
                static_cast<long long>(span.count()));
    std::printf("%-11s %12s %8s %14s %14s\n", "mode", "received/s", "share", "grab cycles/s", "heart cycles/s");
    for (bool background : {true, false}) {
        QTalkFixture target = startRateTarget();
        if (!target.started()) {
            std::printf("the rate target did not start\n");
            return;
        }
        aimAt(app, target.window(0), background);
        app.moveSlider(names::speedSlider, 1);
        input::pressKey(VK_F10);
        pumpFor(1s);
        // Counted by the presses' own times, so that a press still on its way
        // at either end of the span counts where it belongs.
        const DWORD from = ::GetTickCount();
        pumpFor(span);
        const DWORD to = ::GetTickCount();
        pumpFor(300ms);
        const double seconds = (to - from) / 1000.0;
        const double received = static_cast<double>(pressesWithin(target, target.window(0), from, to)) / seconds;
        const double grabs = static_cast<double>(cyclesAtRooms(crowd, kGrabPoint, from, to)) / seconds;
        const double hearts = static_cast<double>(cyclesAtRooms(crowd, kHeartPoint, from, to)) / seconds;
        input::pressKey(VK_F11);
        std::printf("%-11s %12.1f %7.1f%% %14.2f %14.2f\n", background ? "background" : "foreground", received,
                    received / 10.0, grabs, hearts);
        std::fflush(stdout);
        pumpFor(300ms);
    }
}

void stopLatency(const MainWindowDriver& app, const char* load) {
    std::printf("\nF11 to the last click, %s (%d stops each; times in 1 ms steps)\n", load, kStopRounds);
    std::printf("%-11s %6s %22s %18s %22s %16s\n", "mode", "ms", "F11 to last click ms", "clicks after F11",
                "clicks 50 ms after F11", "clicks before");
    for (bool background : {true, false}) {
        QTalkFixture target = startRateTarget();
        if (!target.started()) {
            std::printf("the rate target did not start\n");
            return;
        }
        aimAt(app, target.window(0), background);
        for (int period : kStopPeriods) {
            app.moveSlider(names::speedSlider, period);
            long worst = 0;
            std::size_t after = 0, late = 0, before = 0;
            for (int round = 0; round < kStopRounds; ++round) {
                target.forgetMessages();
                input::pressKey(VK_F10);
                // A run of a few periods, ended at a moment off the clicks' grid.
                pumpFor(std::chrono::milliseconds(std::max(300, period * 2) + 37 * round));
                const DWORD pressed = ::GetTickCount();
                input::pressKey(VK_F11);
                pumpFor(std::chrono::milliseconds(std::max(500, period * 2)));
                const std::vector<DWORD> times = pressTimes(target, target.window(0));
                for (DWORD t : times) {
                    const long sincePress = static_cast<long>(t - pressed);
                    if (sincePress > 0) {
                        ++after;
                        if (sincePress > 50) ++late;
                        worst = std::max(worst, sincePress);
                    } else {
                        ++before;
                    }
                }
            }
            std::printf("%-11s %6d %22ld %18zu %22zu %16zu\n", background ? "background" : "foreground", period, worst,
                        after, late, before);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto span = std::chrono::seconds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
    QTalkFixture crowd = QTalkFixture::start(crowdedDesktop(), QTalkExecutable::QTalk, std::chrono::seconds(180));
    if (!crowd.started()) {
        std::printf("the stand-in's %d windows did not come\n", kWindows);
        return 1;
    }
    Program program = startTestBuild({}, freshFolder("clicker-load"));
    MainWindowDriver app = MainWindowDriver::find(program.id());
    if (!app) {
        std::printf("the program's window did not come\n");
        return 1;
    }
    app.click(names::clickerButton);
    stopLatency(app, "idle");
    startLoad(app);
    pumpFor(1500ms);
    rateUnderLoad(app, crowd, span);
    stopLatency(app, "grab and hearts running");
    stopLoad(app);
    return 0;
}
