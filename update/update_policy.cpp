#include "update/update_policy.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "config/settings.h"
#include "config/trace.h"
#include "toolkit/form.h"
#include "toolkit/message_box.h"
#include "toolkit/one_off_job.h"
#include "toolkit/program_paths.h"
#include "toolkit/ui_thread.h"
#include "update/fetch_page.h"
#include "update/page_signature_check.h"
#include "update/run_program.h"
#include "update/update_file_check.h"
#include "update/signer_key_rule.h"
#include "update/update_page_rule.h"
#include "update/update_messages.h"
#include "update/update_road.h"
#include "update/update_window.h"

namespace corvalen {

namespace {
std::string valueOf(std::string_view section, std::string_view key) { return std::string(updateValue(section, key)); }

// The page's read ends by itself within fetchPage's limits (4 s, and 2 s
// more for a second try over a new connection), counted from when WinINet
// is ready, which in a process just started on a busy machine takes a while
// more. The check waits that long and a little longer, then goes on as
// though no page had come (kUpdatePageReadLimit).
constexpr std::chrono::milliseconds kStartupReadLimit = kUpdatePageReadLimit;

// A build that pins no signer key would take any certificate that carries
// the signer's name from any authority: it takes no update at all, and does
// not even read the page.
bool updatesOff() noexcept { return noSignerKeysPinned(settings::updateSignerKeys); }

// As the trace and the test build's settings name the read.
const char* nameOf(PageRead read) noexcept { return read == PageRead::AtStart ? "start" : "window"; }

// True when the window was opened (and is gone again). `asked`: the user
// said yes to the question, rather than the page forcing the update.
bool openUpdateWindow(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow, bool asked) {
    UpdateWindow window(toolkit, road, mainWindow, asked);
    return window.openModal();
}

// What the page asks for comes to the user alone: never over a box of ours
// (the close question, the help box), whose buttons sit where this one's
// would, and an asked update not while the main window is hidden in the
// tray, where the user put the program out of the way. A forced update goes
// on once no box is open, as the maker decided.
void offerUpdate(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow, bool forced, bool asked) {
    if (toolkit.boxes().anyOpen()) trace(kUpdateWaitsForBoxTrace);
    toolkit.boxes().whenNoneOpen([&toolkit, &road, &mainWindow, forced, asked] {
        // The answer to the box ended the program, or nothing is left to ask over.
        if (!mainWindow.alive()) return;
        // UpdateWindow opens once a run at most, and takes MainWindow with
        // it: once it has been open there is nobody left to ask.
        if (forced && openUpdateWindow(toolkit, road, mainWindow, false)) {
            trace(kStartupCheckOverTrace);
            return;
        }
        if (asked && !::IsWindowVisible(mainWindow.handle())) {
            trace(kQuestionWaitsForWindowTrace);
            road.whenMainWindowBack = [&toolkit, &road, &mainWindow] {
                offerUpdate(toolkit, road, mainWindow, false, true);
            };
            return;
        }
        if (asked && messageBox(toolkit, kUpdateAskText, kUpdateAskTitle, MB_YESNO) == IDYES)
            openUpdateWindow(toolkit, road, mainWindow, true);
        trace(kStartupCheckOverTrace);
    });
}

// What the page read at start asks for: a forced update, or the question.
void decideOnUpdate(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow, PageSection section) {
    road.startupUpdateSection = std::move(section.text);
    const std::string 是否强制更新 = valueOf(road.startupUpdateSection, update_page::forcedKey);
    const std::string 是否提示更新 = valueOf(road.startupUpdateSection, update_page::askKey);
    // A page that names the version we already are (or an older one)
    // has nothing for us: without this, a build that updated itself
    // would be forced to do so again at every start. Nor has one whose
    // version cannot be read: what it offers cannot be told.
    switch (versionOffer(road.startupUpdateSection, runningVersion())) {
        case VersionOffer::NotNewer:
            trace("the page offers version " + valueOf(road.startupUpdateSection, update_page::versionKey) +
                  std::string(kNotNewerTrace));
            trace(kStartupCheckOverTrace);
            return;
        case VersionOffer::Unreadable:
            trace("the page's version [" + valueOf(road.startupUpdateSection, update_page::versionKey) + "]" +
                  std::string(kUnreadableVersionTrace));
            trace(kStartupCheckOverTrace);
            return;
        case VersionOffer::NoVersion:
        case VersionOffer::Newer: break;
    }

    // Only the maker may take the program away: a page that forces the
    // update without the maker's signature over its values (anyone on the
    // way can write one) asks instead, and its update, if taken, ends as an
    // asked one does, with the program going on after a failure.
    const bool forced = isYes(是否强制更新) && section.signedByMaker;
    const bool forcedUnsigned = isYes(是否强制更新) && !section.signedByMaker;
    if (forced) trace(kSignedForcedTrace);
    if (forcedUnsigned) trace(kUnsignedForcedTrace);
    const bool asked = isYes(是否提示更新) || forcedUnsigned;
    if (!forced && !asked) {
        trace(kStartupCheckOverTrace);
        return;
    }
    offerUpdate(toolkit, road, mainWindow, forced, asked);
}
}  // namespace

void readUpdateSection(Toolkit& toolkit, PageRead which, std::function<void(PageSection section)> done) {
    // The toolkit lives until the process ends (the program ends through
    // ExitProcess), so the job may keep a reference to it.
    const auto held = settings::pageReadHold(nameOf(which));
    auto read = [&toolkit, held, done]() mutable {
        PageSection section;
        const auto begun = std::chrono::steady_clock::now();
        section.text = std::string(updateSection(pageText(fetchPage(settings::updatePageAddress))));
        trace("the update page was read in " +
              std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count()) +
              " ms");
        // Here, off the UI thread: the chain's revocation check may reach
        // the network.
        if (isYes(updateValue(section.text, update_page::forcedKey)))
            section.signedByMaker = pageSignedByMaker(section.text);
        if (held.count() > 0) {
            trace(std::string(kPageReadHeldTrace) + std::to_string(held.count()) + " ms");
            std::this_thread::sleep_for(held);
        }
        // Not handed over, the section is lost: the reader's bound runs out
        // and its fallback serves.
        if (!toolkit.post([done = std::move(done), section = std::move(section)]() mutable { done(std::move(section)); }))
            trace("the update page's section could not be handed over");
    };
    if (!runOneOffJob(std::move(read))) {
        trace("the update page's read could not start");
        done({});
    }
}

DownloadSettings downloadSettingsOf(std::string_view section) {
    return {valueOf(section, update_page::addressKey), valueOf(section, update_page::programNameKey), pageVersion(section)};
}

void readUpdateSectionWithin(Toolkit& toolkit, PageRead which, std::function<void(PageSection section)> done) {
    // Whichever comes first, the section or the end of the bound, is the
    // one answer; both come on the UI thread, so a plain flag tells them apart.
    trace(std::string(kPageReadBoundTrace) + nameOf(which));
    auto answered = std::make_shared<bool>(false);
    auto once = [answered, done = std::move(done)](PageSection section) {
        if (std::exchange(*answered, true)) return;
        done(std::move(section));
    };
    readUpdateSection(toolkit, which, once);
    if (!toolkit.postAfter(static_cast<unsigned>(kStartupReadLimit.count()), [answered, once]() mutable {
            if (*answered) return;
            trace(kPageReadNotInTimeTrace);
            once({});
        })) {
        trace("the update page's read could not be bounded");
        once({});
    }
}

void checkForUpdate(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow) noexcept {
    // Once a run: a main window made again after an update found us up to
    // date does not check again.
    if (road.checked) return;
    road.checked = true;
    // Our own file, known from here on by what it is rather than by a name
    // that another file may take meanwhile; taken before anything of the
    // update road can change a name in its folder.
    road.ownFile = identityOf(ownProgramPath());
    // Then the copies that an update moved aside go; one that still runs
    // cannot be removed and waits for a later start. So do the staging files
    // of earlier runs that ended without removing theirs. Nothing else is
    // touched.
    removeMovedAsideCopies(road.ownFile);
    removeStagingLeftovers();
    if (updatesOff()) {
        trace(kUpdatesOffTrace);
        return;
    }
    // The main window is in use meanwhile; the question or the forced update
    // comes when the page does. The window lives as long as the process
    // unless an update window took it, and none can be open before this.
    readUpdateSectionWithin(toolkit, PageRead::AtStart, [&toolkit, &road, &mainWindow](PageSection section) {
        if (mainWindow.alive()) decideOnUpdate(toolkit, road, mainWindow, std::move(section));
        else trace(kStartupCheckOverTrace);
    });
}

}  // namespace corvalen
