#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/version_rule.h"

namespace corvalen {

class Form;
class Toolkit;
struct UpdateRoad;

// First of all at start, before MainWindow is loaded: starts the read of
// the update page that checkForUpdate then waits for.
void startStartupRead(Toolkit& toolkit, UpdateRoad& road);

// At start, before MainWindow is shown: reads the update page and forces an
// update, or asks for one, as the page says. An update opens UpdateWindow,
// which takes `mainWindow` away. The page is read on a thread of its own;
// meanwhile this thread goes on handling its messages.
void checkForUpdate(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow) noexcept;

// Reads the update page as a one-off job and hands the page's section (empty
// when nothing usable came) to `done` on the UI thread; when the job cannot
// start, `done` gets the empty section at once. A job that fails hands
// nothing over: callers wait for `done` with a bound. The job owns what it
// touches and is never waited for: at the exit it is simply let go.
void readUpdateSection(Toolkit& toolkit, std::function<void(std::string section)> done);
// How long a read of the update page is waited for, at start and in the
// update window; then the program goes on as though no section had come.
inline constexpr std::chrono::milliseconds kUpdatePageReadLimit{10000};
// The same, UI thread only, with the start-up read's bound: when no section
// has come within it, `done` gets the empty section then. `done` runs once.
void readUpdateSectionWithin(Toolkit& toolkit, std::function<void(std::string section)> done);

// The download address and the program name of a section of the page.
struct DownloadSettings {
    std::string 自动更新地址;
    std::string 程序名字;
    std::optional<ProgramVersion> 程序版本;
};
DownloadSettings downloadSettingsOf(std::string_view section);

}  // namespace corvalen
