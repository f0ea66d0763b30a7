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

// At start, once MainWindow is shown: clears the leftovers of earlier
// updates, starts the read of the update page and returns. When the page comes (on this thread, through its messages), an
// update is forced, or asked for, as the page says; an update opens
// UpdateWindow, which takes `mainWindow` away.
void checkForUpdate(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow) noexcept;

// A section of the update page as read: its text (empty when nothing usable
// came) and whether the maker signed it. The signature is checked only when
// the section forces the update, the one value that must be the maker's: a
// page that does not force costs no check.
struct PageSection {
    std::string text;
    bool signedByMaker = false;
};

// The program's two reads of the page: the start-up check's, and the update
// window's for the download's address and name.
enum class PageRead { AtStart, InUpdateWindow };

// Reads the update page as a one-off job and hands the page's section to
// `done` on the UI thread; when the job cannot start, `done` gets the empty
// section at once. A job that fails hands nothing over: callers wait for `done` with a bound. The job owns what it
// touches and is never waited for: at the exit it is simply let go.
void readUpdateSection(Toolkit& toolkit, PageRead which, std::function<void(PageSection section)> done);
// How long a read of the update page is waited for, at start and in the
// update window; then the program goes on as though no section had come.
inline constexpr std::chrono::milliseconds kUpdatePageReadLimit{10000};
// The same, UI thread only, with the start-up read's bound: when no section
// has come within it, `done` gets the empty section then. `done` runs once.
void readUpdateSectionWithin(Toolkit& toolkit, PageRead which, std::function<void(PageSection section)> done);

// The download address and the program name of a section of the page.
struct DownloadSettings {
    std::string 自动更新地址;
    std::string 程序名字;
    std::optional<ProgramVersion> 程序版本;
};
DownloadSettings downloadSettingsOf(std::string_view section);

}  // namespace corvalen
