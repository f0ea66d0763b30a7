#include "update/update_window.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "app/open_address.h"
#include "app/process_state.h"
#include "app/settings.h"
#include "app/trace.h"
#include "resources/resource_ids.h"
#include "toolkit/gbk_text_rule.h"
#include "toolkit/toolkit.h"
#include "update/program_name_rule.h"
#include "update/progress_text_rule.h"
#include "update/run_program.h"
#include "update/signature_check.h"
#include "update/update_policy.h"
#include "winsvc/paced_wait.h"

namespace corvalen {

// What the download's event callback needs on the engine's thread. The
// window may be gone by the time an event comes, so it holds the window
// only as a pointer that the UI thread clears.
struct UpdateLink {
    UpdateLink(Toolkit& t, ProcessState& s, Form& w) : toolkit(t), state(s), window(&w) {}
    Toolkit& toolkit;
    ProcessState& state;
    Form* window;                      // UI thread only; null once the window is gone
    std::atomic<bool> windowOpen{true};
};

namespace {

constexpr int kTickPeriodMs = 1000;
constexpr int kLookups = 99;
constexpr int kLookupPauseMs = 500;

// True once the exit clean-up has begun or the window has been closed: the
// program is then ending by itself, and a late task end must neither check
// nor start anything (nor ask for an ending that nobody would carry out).
bool lettingGo(const UpdateLink& link) noexcept { return link.state.exiting || !link.windowOpen; }

void endFromEngineThread(UpdateLink& link) noexcept {
    // Asked again at the last moment: once the UI thread's loop has ended, an
    // ending handed to it would never be carried out and this thread would
    // wait for good while the engine's destructor waits for this thread.
    if (lettingGo(link)) return;
    link.toolkit.endProgram(0);  // hands the ending to the UI thread and never returns
}

// On the engine's task thread, when the task has ended however it ended:
// the first file found under the program's name is checked and, when its
// signature holds, started; then the process ends.
void completeUpdate(const std::shared_ptr<UpdateLink>& link, const std::string& programName) noexcept {
    if (lettingGo(*link)) {
        trace("TaskEnded during the exit: nothing checked");
        return;
    }
    try {
        // The timer belongs to the UI thread; until this arrives, ticks may still come.
        link->toolkit.post([link]() noexcept {
            try {
                if (link->window) link->window->setTimerPeriod("时钟", 0);
            } catch (...) {
                // The process ends in a moment; a tick more does no harm.
            }
        });
        std::string path = programDirectory() + "\\" + programName;
        for (int lookup = 1; lookup <= kLookups; ++lookup) {
            if (lettingGo(*link)) {
                trace("TaskEnded during the exit: nothing checked");
                return;
            }
            if (fileExists(path)) {
                bool trusted = verifyUpdateSignature(path);
                trace("verifyUpdateSignature [" + path + "] " + (trusted ? "1" : "0"));
                if (trusted && !lettingGo(*link)) {
                    bool started = runProgram(path);
                    trace(std::string("runProgram ") + (started ? "1" : "0"));
                }
                break;
            }
            // No window on this thread: a plain wait.
            pacedWait(kLookupPauseMs);
        }
    } catch (...) {
        // Out of memory: nothing is started, the program ends all the same.
    }
    endFromEngineThread(*link);
}

std::int32_t onDownloadEvent(const std::shared_ptr<UpdateLink>& link, const std::string& programName,
                             DownloadEvent code, std::int64_t value) noexcept {
    switch (code) {
        case DownloadEvent::LengthKnown:
            link->state.totalLength = static_cast<double>(value);
            break;
        case DownloadEvent::TaskEnded:
            completeUpdate(link, programName);
            break;
        default:
            // FileExists included: 0 stores the download under a free name.
            break;
    }
    return 0;
}

}  // namespace

FormSpec updateWindowForm() {
    using K = ControlKind;
    const std::string host(settings::homePageHost());

    FormSpec f{"在线更新中请稍后", 248, 112};
    f.minimiseBox = true;
    f.icon = IDI_PROGRAM;
    f.controls = {
        {"进度条", K::ProgressBar, "", 2, 4, 238, 13, ""},
        {"下载进度", K::Label, "", 6, 23, 195, 16, "正在连接服务器...."},
        {"下载速度", K::Label, "", 6, 38, 232, 16, "下载速度:"},
        {"超级链接框2", K::Hyperlink, "", 8, 56, 232, 24, "如果无法下载请到" + host + "下载"},
        // Below the window's lower edge: never seen.
        {"按钮1", K::Button, "", 3, 175, 104, 24, "在线下载更新"},
        {"按钮2", K::Button, "", 176, 176, 112, 24, "进入指定地点下载"},
        {"已经下载", K::Label, "", 6, 178, 232, 16, "已经下载:"},
        {"已用时间", K::Label, "", 6, 191, 232, 16, "已用时间:"},
        {"剩余时间", K::Label, "", 6, 206, 232, 16, "剩余时间:"},
        {"超级链接框1", K::Hyperlink, "", 8, 176, 272, 24, ""},
        {"图片框1", K::PictureBox, "", 16, 239, 278, 48, ""},
    };
    f.timers = {{"时钟", 0}};
    return f;
}

UpdateWindow::UpdateWindow(Toolkit& toolkit, ProcessState& state, Form& mainWindow)
    : toolkit_(toolkit),
      state_(state),
      mainWindow_(mainWindow),
      form_(toolkit, updateWindowForm(), *this),
      link_(std::make_shared<UpdateLink>(toolkit, state, form_)) {}

UpdateWindow::~UpdateWindow() {
    link_->window = nullptr;
    link_->windowOpen = false;
}

void UpdateWindow::onCreated(Form&) noexcept {
    // Posted, not done at once: MainWindow's own creation handler is still
    // running further up this call stack.
    mainWindow_.destroyLater();
    try {
        readDownloadSettings(state_);
    } catch (...) {
        // Out of memory: the address stays empty and nothing is downloaded.
    }
    startDownload();
}

void UpdateWindow::onClicked(Form&, std::string_view control) noexcept {
    if (control == "按钮1") startDownload();
    if (control == "超级链接框2") openAddress(settings::homePageAddress);
}

void UpdateWindow::onTimer(Form&, std::string_view timer) noexcept {
    if (timer == "时钟") progressTick();
}

void UpdateWindow::startDownload() noexcept {
    try {
        form_.setText("按钮1", "正在更新,请稍等.");
        form_.setEnabled("按钮1", false);

        const std::string folder = currentDirectory();
        const std::string programName = state_.程序名字;
        DownloadTask& task = state_.updateTask;
        task.url = std::string(gbk::trimSpaces(state_.自动更新地址));
        task.stopWait = 1000;
        task.connections = 5;
        task.localPath = folder + "\\" + programName;
        task.connectTimeout = 5000;
        task.sendTimeout = 5000;
        task.receiveTimeout = 10000;
        task.receiveChunk = 10240;
        // The callback keeps its own copy of the name: the exit clean-up frees
        // the state's text on the UI thread while the engine may still call.
        task.eventCallback = [link = link_, programName](DownloadEvent code, std::int64_t, std::int64_t value,
                                                         std::intptr_t, std::uint32_t) noexcept {
            return onDownloadEvent(link, programName, code, value);
        };
        // A name with a path in it would put the file outside our folder, and
        // so would an unreadable folder ("\name" is the drive's root).
        bool added = !folder.empty() && isPlainFileName(programName) &&
                     state_.downloadEngine.addTask(state_.updateDownload, task);
        trace("startDownload [" + task.url + "] [" + task.localPath + "] " + (added ? "added" : "no task"));
    } catch (...) {
        // Out of memory: no task; the window ticks on as after a refused address.
    }
    form_.setTimerPeriod("时钟", kTickPeriodMs);
}

// Each engine figure is asked for where it is used, as the lines have always
// been written; the speeds are reset by their reading, once a second.
void UpdateWindow::progressTick() noexcept {
    try {
        DownloadEngine& engine = state_.downloadEngine;
        Download& download = state_.updateDownload;
        const double total = state_.totalLength.load();
        form_.setText("下载进度", percentLine(engine.doneLength(download), total));
        form_.setProgress("进度条", progressPosition(engine.doneLength(download), total));
        form_.setText("下载速度", speedLine(engine.taskSpeed(download)));
        form_.setText("已经下载", bytesLine(engine.doneLength(download), total));
        advanceElapsed(state_.elapsedHours, state_.elapsedMinutes, state_.elapsedSeconds);
        form_.setText("已用时间", elapsedLine(state_.elapsedHours, state_.elapsedMinutes, state_.elapsedSeconds));
        const std::int64_t done = engine.doneLength(download);
        form_.setText("剩余时间", remainingLine(total, done, engine.totalSpeed()));
    } catch (...) {
        // Out of memory for a line: the next tick writes them again.
    }
}

}  // namespace corvalen
