#include "update/update_window.h"

#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "config/open_address.h"
#include "config/settings.h"
#include "config/trace.h"
#include "resources/resource_ids.h"
#include "toolkit/gbk_text_rule.h"
#include "toolkit/toolkit.h"
#include "update/held_file.h"
#include "update/program_name_rule.h"
#include "update/progress_text_rule.h"
#include "update/run_program.h"
#include "update/signature_check.h"
#include "update/update_policy.h"
#include "update/update_road.h"
#include "update/update_session.h"

namespace corvalen {

namespace {

constexpr int kTickPeriodMs = 1000;
// The download lands here first: a name that Windows neither loads as a
// library nor starts by the program's name.
constexpr std::string_view kStagingSuffix = ".download";

// Where the one download goes and what it becomes; the callback keeps its
// own copy, since the exit clean-up frees the session's texts on the UI
// thread while the engine may still call.
struct Install {
    std::string stagingPath;
    std::string programPath;
    bool replacesRunningProgram = false;
};

void endFromEngineThread(UpdateSession& session) noexcept {
    // Asked again at the last moment: once the UI thread's loop has ended, an
    // ending handed to it would never be carried out and this thread would
    // wait for good while the engine's destructor waits for this thread.
    if (session.lettingGo()) return;
    session.toolkit.endProgram(0);  // hands the ending to the UI thread and never returns
}

// Every byte has arrived. The staging file is opened once; the signature is
// checked through that handle, the file takes the program's name through
// it, and it is started before the handle goes (see HeldFile).
void installAndStart(UpdateSession& session, const Install& install) {
    HeldFile held = HeldFile::open(install.stagingPath);
    const bool trusted = held && verifyUpdateSignature(held.handle(), install.stagingPath);
    trace("verifyUpdateSignature [" + install.stagingPath + "] " + (trusted ? "1" : "0"));
    if (!trusted || session.lettingGo()) return;
    // A running program cannot be replaced, only renamed: ours steps aside
    // first, under a name that still starts, and a later start removes it.
    std::optional<std::string> movedAside;
    if (install.replacesRunningProgram && !(movedAside = moveProgramAside())) {
        trace("the running program could not be moved aside");
        return;
    }
    if (!held.renameTo(install.programPath)) {
        trace("the checked file could not take the name [" + install.programPath + "]");
        if (movedAside) moveBack(*movedAside, install.programPath);
        return;
    }
    const bool started = runProgram(install.programPath);
    trace(std::string("runProgram ") + (started ? "1" : "0"));
}

// On the engine's task thread, when the task has ended however it ended.
void completeUpdate(const std::shared_ptr<UpdateSession>& session, const Install& install, std::int64_t value) noexcept {
    try {
        if (session->lettingGo()) {
            trace("TaskEnded during the exit: nothing checked");
        } else {
            // The timer belongs to the UI thread; until this arrives, ticks may still come.
            session->toolkit.post([session]() noexcept {
                try {
                    if (session->window) session->window->setTimerPeriod(update_names::progressTimer, 0);
                } catch (...) {
                    // The process ends in a moment; a tick more does no harm.
                }
            });
            const auto total = static_cast<std::int64_t>(session->totalLength.load());
            if (total > 0 && value == total)
                installAndStart(*session, install);
            else
                trace("TaskEnded with " + std::to_string(value) + " of " + std::to_string(total) +
                      " bytes: nothing checked");
        }
    } catch (...) {
        // Out of memory: nothing is started, the program ends all the same.
    }
    // Whatever did not take the program's name goes: a refused, cut, capped
    // or stopped download leaves nothing behind.
    removeFile(install.stagingPath);
    endFromEngineThread(*session);
}

std::int32_t onDownloadEvent(const std::weak_ptr<UpdateSession>& weak, const Install& install, DownloadEvent code,
                             std::int64_t value) noexcept {
    std::shared_ptr<UpdateSession> session = weak.lock();
    if (!session) return code == DownloadEvent::FileExists ? kGiveUp : 0;
    switch (code) {
        case DownloadEvent::LengthKnown:
            session->totalLength = static_cast<double>(value);
            break;
        case DownloadEvent::TaskEnded:
            completeUpdate(session, install, value);
            break;
        case DownloadEvent::FileExists:
            // The staging name is ours alone; whatever appeared there since
            // it was cleared is overwritten rather than stepped around.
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

    FormTable f{"在线更新中请稍后", 248, 112};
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

UpdateWindow::UpdateWindow(Toolkit& toolkit, UpdateRoad& road, Form& mainWindow)
    : toolkit_(toolkit),
      road_(road),
      mainWindow_(mainWindow),
      form_(toolkit, updateWindowForm(), *this),
      session_(std::make_shared<UpdateSession>(toolkit, road.exiting)) {
    session_->window = &form_;
    session_->windowOpen = true;
    // The exit clean-up stops the download through this; it keeps the
    // session (and its engine) until the process ends, so that no engine
    // thread is ever waited for beyond the stop.
    road_.stopUpdate = [session = session_]() noexcept { session->stop(); };
}

UpdateWindow::~UpdateWindow() {
    session_->window = nullptr;
    session_->windowOpen = false;
}

void UpdateWindow::onCreated(Form&) noexcept {
    // Posted, not done at once: MainWindow's own creation handler is still
    // running further up this call stack.
    mainWindow_.destroyLater();
    try {
        // The reply comes as a posted message; the window may be gone by then.
        std::weak_ptr<UpdateSession> weak = session_;
        readUpdateSection(toolkit_, [this, weak](std::string section) {
            std::shared_ptr<UpdateSession> session = weak.lock();
            if (session && session->window) onPageRead(std::move(section));
        });
    } catch (...) {
        // No thread for the read: the start-up read's settings serve.
        onPageRead({});
    }
}

void UpdateWindow::onPageRead(std::string section) noexcept {
    try {
        // A second read that brings no section (the server gone, or cut off)
        // leaves the settings of the read at start, which asked for this update.
        const bool fallBack = section.empty();
        DownloadSettings read = downloadSettingsOf(fallBack ? road_.startupUpdateSection : section);
        session_->自动更新地址 = std::move(read.自动更新地址);
        session_->程序名字 = std::move(read.程序名字);
        trace("readDownloadSettings [" + session_->自动更新地址 + "] [" + session_->程序名字 + "]" +
              (fallBack ? " from the start-up read" : ""));
    } catch (...) {
        // Out of memory: the address stays empty and nothing is downloaded.
    }
    startDownload();
}

void UpdateWindow::onClicked(Form&, std::string_view control) noexcept {
    if (control == update_names::downloadButton) startDownload();
    if (control == update_names::homeLink) openAddress(settings::homePageAddress);
}

void UpdateWindow::onTimer(Form&, std::string_view timer) noexcept {
    if (timer == update_names::progressTimer) progressTick();
}

void UpdateWindow::startDownload() noexcept {
    try {
        form_.setText(update_names::downloadButton, "正在更新,请稍等.");
        form_.setEnabled(update_names::downloadButton, false);

        UpdateSession& session = *session_;
        // Our own folder, whatever the current directory is: that is where
        // the new program is looked for and where it must start from.
        const std::string folder = programDirectory();
        const std::string programName = session.程序名字;
        const std::string ownPath = programPath();
        Install install;
        install.replacesRunningProgram = sameFileName(programName, fileNameOf(ownPath));
        // Our own file keeps its own spelling, whatever letter case the page uses.
        install.programPath = install.replacesRunningProgram ? ownPath : folder + "\\" + programName;
        install.stagingPath = install.programPath + std::string(kStagingSuffix);

        DownloadTask& task = session.task;
        task.url = std::string(gbk::trimSpaces(session.自动更新地址));
        // The only stop is the exit's, on the UI thread: it waits no longer
        // than this for connections that a server holds, then lets them go.
        task.stopWait = 100;
        task.maxLength = settings::updateMaxBytes;
        task.connections = 5;
        task.localPath = install.stagingPath;
        task.connectTimeout = 5000;
        task.sendTimeout = 5000;
        task.receiveTimeout = 10000;
        task.receiveChunk = 10240;
        task.eventCallback = [weak = std::weak_ptr<UpdateSession>(session_), install](
                                 DownloadEvent code, std::int64_t, std::int64_t value, std::intptr_t,
                                 std::uint32_t) noexcept { return onDownloadEvent(weak, install, code, value); };
        // Only a program's name, and never one with a path in it: anything
        // else could be loaded by Windows as a library of ours or land outside
        // our folder (and an unreadable folder would make "\name" the root).
        bool added = false;
        if (!folder.empty() && isExecutableName(programName) && !session.download.handle() &&
            removeFile(install.stagingPath)) {
            session.stagingPath = install.stagingPath;
            added = session.engine.addTask(session.download, task);
        }
        trace("startDownload [" + task.url + "] [" + task.localPath + "] " + (added ? "added" : "no task"));
    } catch (...) {
        // Out of memory: no task; the window ticks on as after a refused address.
    }
    form_.setTimerPeriod(update_names::progressTimer, kTickPeriodMs);
}

// Each engine figure is asked for where it is used; the speeds are reset by
// their reading, once a second.
void UpdateWindow::progressTick() noexcept {
    try {
        UpdateSession& session = *session_;
        DownloadEngine& engine = session.engine;
        Download& download = session.download;
        const double total = session.totalLength.load();
        form_.setText(update_names::percent, percentLine(engine.doneLength(download), total));
        form_.setProgress(update_names::progressBar, progressPosition(engine.doneLength(download), total));
        form_.setText(update_names::speed, speedLine(engine.taskSpeed(download)));
        form_.setText(update_names::bytes, bytesLine(engine.doneLength(download), total));
        advanceElapsed(session.elapsedHours, session.elapsedMinutes, session.elapsedSeconds);
        form_.setText(update_names::elapsed, elapsedLine(session.elapsedHours, session.elapsedMinutes, session.elapsedSeconds));
        const std::int64_t done = engine.doneLength(download);
        form_.setText(update_names::remaining, remainingLine(total, done, engine.totalSpeed()));
    } catch (...) {
        // Out of memory for a line: the next tick writes them again.
    }
}

}  // namespace corvalen
