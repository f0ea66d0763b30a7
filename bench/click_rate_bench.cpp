// How fast the clicker really clicks: the test build started, its pick set to
// a window of the stand-in voice client, F10 pressed at slider values from 1
// to 100 ms, and the left-button presses that window receives counted over a
// few seconds, against the rate the slider asks for. Background mode posts to
// the window; foreground mode injects real clicks at the cursor, placed over
// it. For comparison, what an ordinary window timer of the same period
// delivers in this process (the system holds those to about 10 ms).
#include <windows.h>

#include <algorithm>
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

namespace names = corvalen::names;

constexpr int kPeriods[] = {1, 2, 5, 10, 50, 100};
constexpr auto kMeasure = std::chrono::seconds(3);
constexpr auto kSettle = std::chrono::milliseconds(300);

struct Figures {
    double perSecond = 0;
    double medianGapMs = 0;  // from the messages' own times (1 ms steps)
};

Figures pressesReceived(const QTalkFixture& qt, HWND window, std::chrono::duration<double> span) {
    std::vector<DWORD> times;
    for (const auto& m : qt.messages(window))
        if (m.message == WM_LBUTTONDOWN) times.push_back(m.time);
    Figures f;
    f.perSecond = static_cast<double>(times.size()) / span.count();
    std::vector<DWORD> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
        f.medianGapMs = gaps[gaps.size() / 2];
    }
    return f;
}

void measureMode(const char* mode, const MainWindowDriver& app, QTalkFixture& qt, HWND target) {
    for (int period : kPeriods) {
        app.moveSlider(names::speedSlider, period);
        input::pressKey(VK_F10);  // a new period restarts the running timer
        pumpFor(kSettle);
        qt.forgetMessages();
        const auto start = Clock::now();
        pumpFor(kMeasure);
        const Figures got = pressesReceived(qt, target, Clock::now() - start);
        const double asked = 1000.0 / period;
        std::printf("%-11s %6d %10.1f %12.1f %7.1f%% %12.1f\n", mode, period, asked, got.perSecond,
                    100.0 * got.perSecond / asked, got.medianGapMs);
        // The same row for bench/plot.py.
        std::printf("@ {\"bench\": \"click_rate\", \"mode\": \"%s\", \"slider_ms\": %d, \"asked_per_s\": %.3f, "
                    "\"received_per_s\": %.3f}\n",
                    mode, period, asked, got.perSecond);
        std::fflush(stdout);
    }
    input::pressKey(VK_F11);
    pumpFor(kSettle);
}

// Ticks of a plain SetTimer on a window of this process.
double windowTimerRate(int period) {
    struct Counter {
        int ticks = 0;
    } counter;
    corvalen::WindowHandle w(::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                               ::GetModuleHandleW(nullptr), nullptr));
    ::SetWindowLongPtrW(w.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&counter));
    ::SetTimer(w.get(), 1, static_cast<UINT>(period),
               [](HWND hwnd, UINT, UINT_PTR, DWORD) {
                   ++reinterpret_cast<Counter*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))->ticks;
               });
    const auto start = Clock::now();
    pumpFor(std::chrono::seconds(2));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::KillTimer(w.get(), 1);
    return counter.ticks / seconds;
}

}  // namespace

int main() {
    Program program = startTestBuild({}, freshFolder("click-rate"));
    MainWindowDriver app = MainWindowDriver::find(program.id());
    if (!app) {
        std::printf("the program's window did not come\n");
        return 1;
    }
    app.click(names::clickerButton);

    std::printf("%-11s %6s %10s %12s %8s %12s\n", "mode", "ms", "asked/s", "received/s", "share", "median gap");
    {
        // Background: the pick written straight into the storage boxes, as a drag leaves it.
        QTalkWindowOptions options;
        options.title = "rate target";
        options.className = "RateTarget";
        options.x = 40, options.y = 60, options.width = 400, options.height = 300;
        QTalkFixture qt = QTalkFixture::start({options});
        if (!qt.started()) {
            std::printf("the stand-in did not start\n");
            return 1;
        }
        HWND target = qt.window(0);
        app.setChecked(names::modeBox, true);
        app.setText(names::pickedHandleBox, std::to_wstring(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(target))));
        app.setText(names::pickedXBox, L"30");
        app.setText(names::pickedYBox, L"40");
        measureMode("background", app, qt, target);
    }
    {
        QTalkWindowOptions options;
        options.title = "rate target";
        options.className = "RateTarget";
        options.x = 40, options.y = 60, options.width = 400, options.height = 300;
        QTalkFixture qt = QTalkFixture::start({options});
        if (!qt.started()) return 1;
        HWND target = qt.window(0);
        app.setChecked(names::modeBox, false);
        POINT at{30, 40};
        ::ClientToScreen(target, &at);
        placeCursor(at.x, at.y);
        measureMode("foreground", app, qt, target);
    }

    std::printf("\n%-11s %6s %10s %12s\n", "window timer", "ms", "asked/s", "ticks/s");
    for (int period : kPeriods) {
        const double ticks = windowTimerRate(period);
        std::printf("%-11s %6d %10.1f %12.1f\n", "SetTimer", period, 1000.0 / period, ticks);
        std::printf("@ {\"bench\": \"click_rate\", \"mode\": \"SetTimer\", \"slider_ms\": %d, \"asked_per_s\": %.3f, "
                    "\"received_per_s\": %.3f}\n",
                    period, 1000.0 / period, ticks);
        std::fflush(stdout);
    }
    return 0;
}
