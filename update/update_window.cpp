#include "update/update_window.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "config/open_address.h"
#include "config/settings.h"
#include "config/trace.h"
#include "resources/resource_ids.h"
#include "toolkit/gbk_text_rule.h"
#include "toolkit/message_box.h"
#include "toolkit/program_paths.h"
#include "toolkit/system_library.h"
#include "toolkit/ui_thread.h"
#include "toolkit/wide_text.h"
#include "update/hand_over.h"
#include "update/install_job.h"
#include "update/program_name_rule.h"
#include "update/progress_text_rule.h"
#include "update/run_program.h"
#include "update/update_messages.h"
#include "update/update_policy.h"
#include "update/update_road.h"
#include "update/update_session.h"

namespace corvalen {

namespace {

constexpr int kTickPeriodMs = 1000;
// The engine says so among its messages when an announced length is above
// the cap; its end alone does not tell that from any other failure.
constexpr std::string_view kAboveCapMessage = "above the limit";

// The main window comes again before this one goes, so that the program
// never runs out of windows (which would end it). False when it could not come.
bool showMainWindowAgain(UpdateSession& session) noexcept {
    if (!session.showMainWindowAgain || !session.showMainWindowAgain()) return false;
    session.window->destroyLater();
    return true;
}

// The line the box says for an ending; the folder that takes no file is named.
std::string endingMessage(const UpdateSession& session, UpdateEnding ending) {
    std::string text(endingText(ending));
    if (ending == UpdateEnding::FolderNotWritable) text += narrow(session.unwritableFolder);
    return text;
}

// The update's one ending, on the UI thread. A new version started: the
// process ends. Nothing newer to install: the program goes on in its main
// window, with no word. Anything else is told in a box; then an update the
// user asked for gives the program back, and a forced one ends it (the maker
// forced it, and the box said why). An exit that came first has already
// stopped everything.
void endUpdate(UpdateSession& session, UpdateEnding ending) noexcept {
    if (session.ended || !session.window || ending == UpdateEnding::Stopped) return;
    session.ended = true;
    session.window->setTimerPeriod(update_names::progressTimer, 0);
    if (ending == UpdateEnding::UpToDate) {
        trace(kUpToDateTrace);
    } else if (ending != UpdateEnding::Started) {
        const std::string text = endingMessage(session, ending);
        trace("update failed: " + text);
        messageBox(session.toolkit, text, kUpdateFailedTitle, MB_OK | MB_ICONERROR);
    }
    const bool goesOn = ending == UpdateEnding::UpToDate || (ending != UpdateEnding::Started && session.asked);
    if (goesOn && showMainWindowAgain(session)) return;
    session.toolkit.endProgram(0);
}

// A host that refuses, stalls or trickles would keep this window, which may
// be all the user has, for hours: the engine retries for long, and any byte
// starts its count again. The download fails when no new byte has come for
// a while, and when it has taken too long in all.
bool downloadOverdue(UpdateSession& session, std::int64_t bytesThisTick) {
    if (!session.download.handle() || session.install || session.ended) return false;
    const auto now = std::chrono::steady_clock::now();
    if (bytesThisTick > 0) session.lastBytesAt = now;
    const bool stalled = now - session.lastBytesAt >= std::chrono::seconds(settings::updateStallSeconds);
    const bool tooLong = now - session.downloadBegun >= std::chrono::seconds(settings::updateTimeLimitSeconds);
    if (!stalled && !tooLong) return false;
    trace(stalled ? "the download brought no new byte for " + std::to_string(settings::updateStallSeconds) + " s"
                  : "the download took more than " + std::to_string(settings::updateTimeLimitSeconds) + " s");
    session.engine.destroyTask(session.download);
    // The engine may still hold its file for a moment: the exit's stop removes it then.
    removeFile(session.plan.stagingPath);
    return true;
}

// Runs `work` with the session on the UI thread, if the window is still there
// by then. An ending that cannot be handed over to the UI thread leaves
// nothing to wait for there: the program ends from here.
void postEndingToWindow(const std::weak_ptr<UpdateSession>& weak, std::function<void(UpdateSession&)> work) {
    std::shared_ptr<UpdateSession> session = weak.lock();
    if (!session) return;
    const bool posted = session->toolkit.post([weak, work = std::move(work)] {
        std::shared_ptr<UpdateSession> alive = weak.lock();
        if (alive && alive->window) work(*alive);
    });
    if (posted) return;
    trace("the update's ending could not be handed over");
    session->toolkit.endProgram(0);
}

// From a job, once the new version's checks have passed and it is about to
// start: the window says so (on the UI thread, if the window is still there).
void tellStarting(const std::weak_ptr<UpdateSession>& weak) {
    std::shared_ptr<UpdateSession> session = weak.lock();
    if (!session) return;
    // A line that cannot be handed over is only a line: the start goes on.
    const bool posted = session->toolkit.post([weak] {
        std::shared_ptr<UpdateSession> alive = weak.lock();
        if (alive && alive->window && !alive->ended) alive->window->setText(update_names::speed, kStartingLine);
    });
    if (!posted) trace("the starting line could not be handed over");
}

// On the UI thread, when the engine has ended the task however it ended.
void onTaskEnded(const std::shared_ptr<UpdateSession>& session, std::int64_t value) noexcept {
    if (session->ended || session->install) return;
    try {
        session->window->setTimerPeriod(update_names::progressTimer, 0);
        const auto total = static_cast<std::int64_t>(session->totalLength.load());
        if (total <= 0 || value != total) {
            trace("TaskEnded with " + std::to_string(value) + " of " + std::to_string(total) + " bytes: nothing checked");
            // A cut download leaves its file at full length: it goes.
            removeFile(session->plan.stagingPath);
            endUpdate(*session, session->aboveCap ? UpdateEnding::TooLarge : UpdateEnding::DownloadFailed);
            return;
        }
        // The figures stand still from here: the line says what is done instead.
        session->window->setText(update_names::speed, kCheckingLine);
        std::weak_ptr<UpdateSession> weak = session;
        session->install = InstallJob::start(
            session->plan,
            [weak](UpdateEnding ending) {
                postEndingToWindow(weak, [ending](UpdateSession& alive) { endUpdate(alive, ending); });
            },
            [weak] { tellStarting(weak); });
    } catch (...) {
        removeFile(session->plan.stagingPath);
        endUpdate(*session, UpdateEnding::DownloadFailed);
    }
}

// On the engine's threads: only hands over, never decides.
std::int32_t onDownloadEvent(const std::weak_ptr<UpdateSession>& weak, DownloadEvent code, std::int64_t value) noexcept {
    switch (code) {
        case DownloadEvent::LengthKnown:
            if (std::shared_ptr<UpdateSession> session = weak.lock()) session->totalLength = static_cast<double>(value);
            break;
        case DownloadEvent::TaskEnded:
            postEndingToWindow(weak, [weak, value](UpdateSession&) {
                if (std::shared_ptr<UpdateSession> session = weak.lock()) onTaskEnded(session, value);
            });
            break;
        case DownloadEvent::FileExists:
            // The staging name is this process's alone; whatever appeared
            // there since it was cleared is overwritten rather than stepped around.
            return kOverwrite;
        default:
            break;
    }
    return 0;
}

}  // namespace

FormTable updateWindowForm() {
    using K = ControlKind;
    const std::string host(settings::homePageHost());

    // The client area of the outer 248 x 112 at 100 % with a 3-pixel fixed
    // frame and a 19-pixel caption.
    FormTable f{"在线更新中请稍后", 242, 87};
    f.minimiseBox = true;
    f.icon = IDI_PROGRAM;
    f.controls = {
        {update_names::progressBar, K::ProgressBar, "", 2, 4, 238, 13, ""},
        {update_names::percent, K::Label, "", 6, 23, 195, 16, "正在连接服务器...."},
        {update_names::speed, K::Label, "", 6, 38, 232, 16, "下载速度:"},
        {update_names::homeLink, K::Hyperlink, "", 8, 56, 232, 24, "如果无法下载请到" + host + "下载"},
        // Below the window's lower edge: never seen.
        {update_names::downloadButton, K::Button, "", 3, 175, 104, 24, "在线下载更新"},
        {update_names::placeButton, K::Button, "", 176, 176, 112, 24, "进入指定地点下载"},
        {update_names::bytes, K::Label, "", 6, 178, 232, 16, "已经下载:"},
        {update_names::elapsed, K::Label, "", 6, 191, 232, 16, "已用时间:"},
        {update_names::remaining, K::Label, "", 6, 206, 232, 16, "剩余时间:"},
        {update_names::placeLink, K::Hyperlink, "", 8, 176, 272, 24, ""},
        {update_names::picture, K::PictureBox, "", 16, 239, 278, 48, ""},
    };
    f.timers = {{update_names::progressTimer, 0}};
    f.codeNames.assign(std::begin(update_names::all), std::end(update_names::all));
    return f;
}

UpdateWindow::UpdateWindow(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow, bool asked)
    : toolkit_(toolkit),
      road_(road),
      mainWindow_(mainWindow),
      form_(toolkit, updateWindowForm(), *this),
      session_(std::make_shared<UpdateSession>(toolkit)) {
    session_->window = &form_;
    session_->asked = asked;
    session_->showMainWindowAgain = road.showMainWindowAgain;
    // The exit clean-up stops the download through this; it keeps the
    // session (and its engine) until the process ends, so that no engine
    // thread is ever waited for beyond the stop.
    road_.stopUpdate = [session = session_]() noexcept { session->stop(); };
}

UpdateWindow::~UpdateWindow() { session_->window = nullptr; }

void UpdateWindow::onCreated(Form&) {
    // Posted, not done at once: MainWindow's own creation handler is still
    // running further up this call stack.
    mainWindow_.destroyLater();
    // The reply comes as a posted message; the window may be gone by then.
    // No section within the start-up read's bound: that read's settings serve.
    std::weak_ptr<UpdateSession> weak = session_;
    readUpdateSectionWithin(toolkit_, PageRead::InUpdateWindow, [this, weak](const PageSection& section) {
        std::shared_ptr<UpdateSession> session = weak.lock();
        if (session && session->window && !session->ended) onPageRead(section);
    });
}

// The user closes the window of an update they asked for: they have changed
// their mind, and the program is theirs again, as after a failed update. A
// forced update's window closed ends the program, as the maker decided.
bool UpdateWindow::onCanClose(Form&) {
    UpdateSession& session = *session_;
    if (!session.asked) return true;
    // Its ending is under way (a box says why it failed, then the main
    // window comes back): closing now would leave that box without a window.
    if (session.ended) return false;
    // Every byte is in and the install runs: it ends by itself in moments,
    // and its ending is the one the user sees.
    if (session.install) {
        trace("the update window is closed while the install runs: the install ends first");
        return false;
    }
    trace(kAskedUpdateClosedTrace);
    session.ended = true;
    form_.setTimerPeriod(update_names::progressTimer, 0);
    // Stops the download and removes the staging file.
    session.stop();
    return !showMainWindowAgain(session);
}

void UpdateWindow::onPageRead(const PageSection& section) noexcept {
    // A second read that brings no section (the server gone, cut off, or
    // silent past the bound) leaves the settings of the read at start, which
    // asked for this update. So does one that the maker did not sign while
    // the update is forced: the start-up read's were the maker's, and a
    // forced update that fails ends the program.
    const bool fallBack = section.text.empty() || (!session_->asked && !section.signedByMaker);
    DownloadSettings read = downloadSettingsOf(fallBack ? road_.startupUpdateSection : section.text);
    session_->自动更新地址 = std::move(read.自动更新地址);
    session_->程序名字 = std::move(read.程序名字);
    session_->程序版本 = read.程序版本;
    trace(std::string(kReadDownloadSettingsTrace) + session_->自动更新地址 + "] [" + session_->程序名字 + "]" +
          (fallBack ? std::string(kFromStartupReadTrace) : std::string()));
    UpdateEnding refused = UpdateEnding::DownloadFailed;
    if (!planInstall(refused)) {
        endUpdate(*session_, refused);
        return;
    }
    const InstallPlan& plan = session_->plan;
    if (plan.replacesRunningProgram || !identityOf(plan.programPath).known) {
        startDownload();
        return;
    }
    // Another file is under the page's name: a newer build of ours there is
    // started rather than downloaded again; anything else is left to the
    // download, whose install decides whether it may be replaced.
    form_.setText(update_names::speed, kCheckingLine);
    std::weak_ptr<UpdateSession> weak = session_;
    startHandOver(
        plan,
        [this, weak](HandOver outcome) {
            // Run only while the window is there (postEndingToWindow), so `this` is.
            postEndingToWindow(weak, [this, outcome](UpdateSession& alive) {
                if (alive.ended) return;
                if (outcome == HandOver::Started) {
                    endUpdate(alive, UpdateEnding::Started);
                    return;
                }
                startDownload();
            });
        },
        [weak] { tellStarting(weak); });
}

void UpdateWindow::onClicked(Form&, std::string_view control) {
    if (control == update_names::downloadButton) startDownload();
    if (control == update_names::homeLink) openAddress(settings::homePageAddress);
}

void UpdateWindow::onTimer(Form&, std::string_view timer) {
    if (timer == update_names::progressTimer) progressTick();
}

void UpdateWindow::startDownload() noexcept {
    form_.setText(update_names::downloadButton, "正在更新,请稍等.");
    form_.setEnabled(update_names::downloadButton, false);
    form_.setTimerPeriod(update_names::progressTimer, kTickPeriodMs);
    // The button's second press, or one before the page was read.
    if (session_->download.handle() || session_->plan.programPath.empty()) return;
    UpdateEnding refused = UpdateEnding::DownloadFailed;
    if (!addDownloadTask(refused)) endUpdate(*session_, refused);
}

// True when the page's program name may take the update; the plan then says
// which file it is and what the update must be. Otherwise `refused` says why not.
bool UpdateWindow::planInstall(UpdateEnding& refused) {
    UpdateSession& session = *session_;
    // What the download and the signature check need, loaded before anything
    // is downloaded: without one of them the update fails here, told as such,
    // rather than after the download or inside the loader.
    for (const char* dll : {"winhttp.dll", "crypt32.dll", "wintrust.dll"}) {
        if (systemLibraryReady(dll)) continue;
        trace(std::string("startDownload: ") + dll + " did not load from the system folder");
        refused = UpdateEnding::NoSystemLibrary;
        return false;
    }
    // Only a program's name, and never one with a path in it: anything else
    // could be loaded by Windows as a library of ours or land outside our
    // folder. Its bytes must be GBK: a substitute character would name
    // another file than the page means.
    std::optional<std::wstring> name = widenProgramName(session.程序名字);
    if (!isExecutableName(session.程序名字) || !name) {
        trace("startDownload: the program name [" + session.程序名字 + "] is not allowed");
        refused = UpdateEnding::NameNotAllowed;
        return false;
    }
    // Our own folder, whatever the current directory is: that is where the
    // new program must land and start from (an unreadable folder would make
    // "\name" the root).
    const std::wstring own = ownProgramPath();
    const std::wstring folder = folderOf(own);
    if (folder.empty()) return false;
    InstallPlan& plan = session.plan;
    const std::wstring named = folder + L"\\" + *name;
    // Our own file, however the page spells it (letter case, a short name)
    // and however we were started, keeps its own name; it is known by the
    // identity taken at start, not by whatever the name holds now.
    plan.ownFile = road_.ownFile;
    plan.replacesRunningProgram = identityOf(named) == plan.ownFile;
    plan.programPath = plan.replacesRunningProgram ? own : named;
    plan.rules = updateRules(session.程序版本);
    return true;
}

// True when the task was added; otherwise `refused` says why not.
bool UpdateWindow::addDownloadTask(UpdateEnding& refused) {
    UpdateSession& session = *session_;
    InstallPlan& plan = session.plan;
    const std::wstring folder = folderOf(plan.programPath);
    const std::wstring staging = stagingPathFor(plan.programPath);
    // A folder that takes no new file (read-only media, a protected folder)
    // is told as such, before any byte is asked for, not as a failed
    // download after the engine's every retry.
    if (const unsigned long error = creationError(staging)) {
        trace("the program's folder cannot be written to: error " + std::to_string(error));
        session.unwritableFolder = folder;
        refused = UpdateEnding::FolderNotWritable;
        return false;
    }

    DownloadTask& task = session.task;
    task.url = std::string(gbk::trimSpaces(session.自动更新地址));
    // The only stop is the exit's, on the UI thread: it waits no longer
    // than this for connections that a server holds, then lets them go.
    task.stopWait = 100;
    task.maxLength = settings::updateMaxBytes;
    task.connections = 5;
    task.connectTimeout = 5000;
    task.sendTimeout = 5000;
    task.receiveTimeout = 10000;
    task.receiveChunk = 10240;
    std::weak_ptr<UpdateSession> weak = session_;
    task.eventCallback = [weak](DownloadEvent code, std::int64_t, std::int64_t value, std::intptr_t,
                                std::uint32_t) noexcept { return onDownloadEvent(weak, code, value); };
    task.messageCallback = [weak](std::int64_t, const std::string&, const std::string& text, std::int32_t,
                                  std::uint32_t) noexcept {
        if (text.find(kAboveCapMessage) == std::string::npos) return;
        if (std::shared_ptr<UpdateSession> session = weak.lock()) session->aboveCap = true;
    };
    // The engine takes its path as GBK text. A folder whose name GBK cannot
    // write is reached through the current directory, which the start set
    // to our folder; only the page's name, GBK already, is then spelt out.
    task.localPath = narrow(staging);
    if (widen(task.localPath) != staging) {
        std::wstring current(MAX_PATH, L'\0');
        current.resize(::GetCurrentDirectoryW(MAX_PATH, current.data()));
        task.localPath = current.empty() || !sameFile(current, folder) ? std::string() : narrow(staging.substr(folder.size() + 1));
    }
    if (task.url.empty() || task.localPath.empty() || !removeFile(staging)) {
        trace("startDownload [" + task.url + "] [" + task.localPath + std::string(kNoTaskTrace));
        return false;
    }
    plan.stagingPath = staging;
    session.downloadBegun = session.lastBytesAt = std::chrono::steady_clock::now();
    const bool added = session.engine.addTask(session.download, task);
    trace("startDownload [" + task.url + "] [" + task.localPath +
          (added ? std::string("] added") : std::string(kNoTaskTrace)));
    if (!added) plan.stagingPath.clear();
    return added;
}

// Each engine figure is asked for where it is used; the speeds are reset by
// their reading, once a second.
void UpdateWindow::progressTick() {
    UpdateSession& session = *session_;
    DownloadEngine& engine = session.engine;
    Download& download = session.download;
    const double total = session.totalLength.load();
    form_.setText(update_names::percent, percentLine(engine.doneLength(download), total));
    form_.setProgress(update_names::progressBar, progressPosition(engine.doneLength(download), total));
    const std::int64_t bytesThisTick = engine.taskSpeed(download);
    form_.setText(update_names::speed, speedLine(bytesThisTick));
    form_.setText(update_names::bytes, bytesLine(engine.doneLength(download), total));
    advanceElapsed(session.elapsedHours, session.elapsedMinutes, session.elapsedSeconds);
    form_.setText(update_names::elapsed, elapsedLine(session.elapsedHours, session.elapsedMinutes, session.elapsedSeconds));
    const std::int64_t done = engine.doneLength(download);
    form_.setText(update_names::remaining, remainingLine(total, done, engine.totalSpeed()));
    if (downloadOverdue(session, bytesThisTick)) endUpdate(session, UpdateEnding::DownloadFailed);
}

}  // namespace corvalen
