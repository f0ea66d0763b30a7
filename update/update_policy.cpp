#include "update/update_policy.h"

#include <string>
#include <string_view>

#include "app/process_state.h"
#include "config/settings.h"
#include "config/trace.h"
#include "toolkit/message_box.h"
#include "toolkit/toolkit.h"
#include "update/fetch_page.h"
#include "update/update_page_rule.h"
#include "update/update_window.h"

namespace corvalen {

namespace {
constexpr std::string_view kAskText = "当前程序已经有更新版本,是否更新";
constexpr std::string_view kAskTitle = "Halvek版本更新提示：";

// The section of the page as it is now; the page is fetched afresh each time.
std::string fetchUpdateSection() {
    return std::string(updateSection(pageText(fetchPage(settings::updatePageAddress))));
}

std::string valueOf(std::string_view section, std::string_view key) { return std::string(updateValue(section, key)); }

// True when the window was opened (and is gone again).
bool openUpdateWindow(Toolkit& toolkit, ProcessState& state, Form& mainWindow) {
    UpdateWindow window(toolkit, state, mainWindow);
    return window.openModal();
}
}  // namespace

void checkForUpdate(Toolkit& toolkit, ProcessState& state, Form& mainWindow) noexcept {
    try {
        processPendingEvents();
        state.startupPageText = fetchUpdateSection();
        state.是否强制更新 = valueOf(state.startupPageText, update_page::forcedKey);
        state.是否提示更新 = valueOf(state.startupPageText, update_page::askKey);

        // UpdateWindow opens once a run at most, and takes MainWindow with
        // it: once it has been open there is nobody left to ask.
        if (isYes(state.是否强制更新) && openUpdateWindow(toolkit, state, mainWindow)) return;
        if (isYes(state.是否提示更新) && messageBox(kAskText, kAskTitle, MB_YESNO) == IDYES)
            openUpdateWindow(toolkit, state, mainWindow);
    } catch (...) {
        // Out of memory while reading the page: the start goes on as without one.
    }
}

void readDownloadSettings(ProcessState& state) {
    processPendingEvents();
    state.updateWindowPageText = fetchUpdateSection();
    state.自动更新地址 = valueOf(state.updateWindowPageText, update_page::addressKey);
    state.程序名字 = valueOf(state.updateWindowPageText, update_page::programNameKey);
    trace("readDownloadSettings [" + state.自动更新地址 + "] [" + state.程序名字 + "]");
}

}  // namespace corvalen
