// Shows the main window's panels one after the other for the screenshot step
// (tools/screenshot.sh): each is brought up by a mouse click on its picture
// button, as a user brings it up, and once it is on screen the panel's name
// goes out as one line; the next panel waits for a line on the input, which
// the screenshot step sends when its picture is taken.
//   panel_pictures.exe        (the program's main window already on screen)
#include <windows.h>

#include <cstdio>

#include "automation/main_form.h"
#include "testkit/main_window_driver.h"
#include "testkit/testkit.h"
#include "testkit/user_input.h"

using namespace testkit;

namespace {
struct Panel {
    const char* button;
    const char* panel;
    const char* name;
};
constexpr Panel kPanels[] = {
    {corvalen::names::grabButton, corvalen::names::grabPanel, "grab"},
    {corvalen::names::heartButton, corvalen::names::heartPanel, "hearts"},
    {corvalen::names::clickerButton, corvalen::names::clickerPanel, "clicker"},
};
}  // namespace

int main() {
    HWND window = nullptr;
    waitUntil([&] { return (window = ::FindWindowW(nullptr, L"CorvalenV1.0")) != nullptr; }, 30s, 50ms);
    if (!window) {
        std::fprintf(stderr, "panel_pictures: no window titled CorvalenV1.0\n");
        return 1;
    }
    const MainWindowDriver app(window);
    for (const Panel& p : kPanels) {
        input::clickAt(app.screenCentre(p.button));
        if (!waitUntil([&] { return app.shown(p.panel); }, 10s)) {
            std::fprintf(stderr, "panel_pictures: the %s panel did not come up\n", p.name);
            return 1;
        }
        // The panel's controls paint after it is shown.
        pumpFor(300ms);
        std::printf("%s\n", p.name);
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
    }
    return 0;
}
