#include "update/install_job.h"

#include <chrono>
#include <thread>

#include "config/settings.h"
#include "config/trace.h"
#include "toolkit/one_off_job.h"
#include "toolkit/program_paths.h"
#include "toolkit/wide_text.h"

namespace corvalen {

namespace {
// The older file that the new version replaced, closed already; should it
// still run, it is given a moment to end.
void removeReplaced(const std::wstring& path) noexcept {
    for (int attempt = 0; attempt < 10 && !removeFile(path); ++attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The test build's pause before each step the update window tells (settings.h).
void pauseForTests() noexcept {
    if (const unsigned ms = settings::installStepPauseMs()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The test build's hold at a step (settings::installStepPause), said in the
// trace as it begins, so that a test can end the program there.
void pauseBefore(std::string_view step) noexcept {
    const std::chrono::milliseconds pause = settings::installStepPause(step);
    if (pause.count() == 0) return;
    trace(std::string(kInstallPausesTrace) + std::string(step));
    std::this_thread::sleep_for(pause);
}
}  // namespace

// Running out of memory ends the process where it happens (out_of_memory.h),
// so composing the line cannot throw past a move.
void traceStart(const ProgramStart& start) noexcept {
    std::string line = std::string(kRunProgramTrace) + (start.created ? "1" : "0");
    if (start.created && start.started) line += std::string(kStartProvedTrace) + std::to_string(start.waited.count());
    if (start.created && !start.started)
        line += std::string(kStartNotProvedTrace) + (start.exitCode ? std::to_string(*start.exitCode) : "none") +
                " after ms " + std::to_string(start.waited.count());
    if (start.windowAfter) line += std::string(kFirstWindowTrace) + std::to_string(start.windowAfter->count());
    if (start.endedByUs) line += std::string(kNoWindowEndedTrace);
    trace(line);
}

std::string_view endingText(UpdateEnding ending) noexcept {
    switch (ending) {
        case UpdateEnding::DownloadFailed: return "新版本下载失败";
        case UpdateEnding::NoSystemLibrary: return "无法载入更新所需的系统组件";
        case UpdateEnding::TooLarge: return "新版本的文件太大";
        case UpdateEnding::SignatureNotTrusted: return "新版本的签名不可信";
        case UpdateEnding::NotNewer: return "下载的文件不是更新的版本";
        case UpdateEnding::NotOurProduct: return "不是本程序的新版本";
        case UpdateEnding::NameNotAllowed: return "更新页的程序名字不允许";
        case UpdateEnding::StartFailed: return "新版本无法启动";
        case UpdateEnding::StartFailedOldNotBack: return "新版本无法启动，原程序未能恢复原名";
        case UpdateEnding::FolderNotWritable: return "程序所在的文件夹无法写入：";
        case UpdateEnding::Started:
        case UpdateEnding::Stopped:
        case UpdateEnding::UpToDate: break;
    }
    return "";
}

UpdateEnding endingOf(UpdateFileVerdict verdict) noexcept {
    switch (verdict) {
        case UpdateFileVerdict::Accepted: return UpdateEnding::Started;
        case UpdateFileVerdict::SignatureNotTrusted:
        case UpdateFileVerdict::ChainRefused:
        case UpdateFileVerdict::SignerName:
        case UpdateFileVerdict::SignerKey: return UpdateEnding::SignatureNotTrusted;
        case UpdateFileVerdict::NotOurProduct: return UpdateEnding::NotOurProduct;
        case UpdateFileVerdict::NothingNewer: return UpdateEnding::UpToDate;
        case UpdateFileVerdict::NotAProgram:
        case UpdateFileVerdict::NoVersion:
        case UpdateFileVerdict::NotNewer:
        case UpdateFileVerdict::NotThePagesVersion: break;
    }
    return UpdateEnding::NotNewer;
}

std::shared_ptr<InstallJob> InstallJob::start(InstallPlan plan, const std::function<void(UpdateEnding)>& done,
                                              std::function<void()> starting) {
    auto job = std::make_shared<InstallJob>(std::move(plan));
    job->starting_ = std::move(starting);
    auto install = [job, done]() noexcept {
        UpdateEnding ending = UpdateEnding::StartFailed;
        try {
            ending = job->run();
        } catch (...) {
            // Thrown before anything moved: install() itself never throws.
            job->discard();
        }
        job->existing_.close();
        job->markFinished();
        try {
            done(ending);
        } catch (...) {
            // Nothing could be handed over: the window stays until closed.
        }
    };
    if (!runOneOffJob(install)) {
        // No job: the file is let go unchecked, and the ending said as a
        // failed start, which it is.
        job->discard();
        job->markFinished();
        done(UpdateEnding::StartFailed);
    }
    return job;
}

void InstallJob::markFinished() noexcept {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    finishedChanged_.notify_all();
}

void InstallJob::stopOrWait() noexcept {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    if (!committed_) {
        // The check may still be reading it; it goes when the job lets go,
        // or when the process ends, whichever comes first.
        held_.deleteWhenClosed();
        return;
    }
    finishedChanged_.wait_for(lock, kInstallWait, [this] { return finished_; });
}

void InstallJob::discard() noexcept {
    std::lock_guard lock(mutex_);
    const bool marked = held_.deleteWhenClosed();
    held_.close();
    if (!marked) removeFile(plan_.stagingPath);
}

UpdateEnding InstallJob::run() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return UpdateEnding::Stopped;
        // Written through to the disk before it is held, which asks no write
        // access (see HeldFile), and long before it takes a name.
        if (flushToDisk(plan_.stagingPath)) held_ = HeldFile::open(plan_.stagingPath);
    }
    if (!held_) {
        removeFile(plan_.stagingPath);
        return UpdateEnding::DownloadFailed;
    }
    pauseForTests();
    pauseBefore("check");
    const UpdateFileVerdict verdict = checkUpdateFile(held_.handle(), plan_.stagingPath, plan_.rules);
    trace(std::string(kCheckUpdateFileTrace) + narrow(plan_.stagingPath) + "] " + std::string(verdictName(verdict)));
    if (verdict != UpdateFileVerdict::Accepted) {
        discard();
        return endingOf(verdict);
    }
    if (std::optional<UpdateEnding> refused = holdFileUnderTheName()) {
        discard();
        return *refused;
    }
    {
        std::lock_guard lock(mutex_);
        if (stopped_) {
            const bool marked = held_.deleteWhenClosed();
            held_.close();
            if (!marked) removeFile(plan_.stagingPath);
            return UpdateEnding::Stopped;
        }
        committed_ = true;
    }
    pauseBefore("install");
    return install();
}

// The file under the program's name, if any, is opened once and held: the
// file checked here is the file that steps aside, nothing that appears
// under the name meanwhile. Nothing when it may be replaced (or there is
// none), otherwise why not.
std::optional<UpdateEnding> InstallJob::holdFileUnderTheName() {
    existing_ = HeldFile::open(plan_.programPath);
    const DWORD openError = existing_ ? ERROR_SUCCESS : ::GetLastError();
    if (!existing_) {
        if (isNotFound(openError) && !plan_.replacesRunningProgram) return std::nullopt;
        // Something is there that cannot be read (no rights, open for
        // writing elsewhere, a folder): never overwritten.
        trace("the file under the program's name cannot be opened: error " + std::to_string(openError));
        return plan_.replacesRunningProgram ? UpdateEnding::StartFailed : UpdateEnding::NameNotAllowed;
    }
    if (plan_.replacesRunningProgram) {
        // Our own file still, the one we were started from, not one that took
        // its name since: that one is somebody's, and stays where it is.
        if (identityOf(existing_.handle()) == plan_.ownFile) return std::nullopt;
        trace(kNoLongerOursTrace);
        return UpdateEnding::NameNotAllowed;
    }
    // A file of that name that is not ours (the user's own "setup.exe") is
    // never overwritten.
    const UpdateFileVerdict verdict = checkUpdateFile(existing_.handle(), plan_.programPath, ownFileRules());
    if (verdict == UpdateFileVerdict::Accepted) return std::nullopt;
    trace("the file under the program's name is not ours");
    // Another product of our signer is told as such; anything else as a name
    // the update may not take.
    return verdict == UpdateFileVerdict::NotOurProduct ? UpdateEnding::NotOurProduct : UpdateEnding::NameNotAllowed;
}

// Every step is checked; whatever fails is undone, the later steps first,
// so that the folder is as it was. Nothing here throws: a failure thrown
// past a move would leave the folder half changed.
UpdateEnding InstallJob::install() noexcept {
    // A running program cannot be replaced, only renamed: ours steps aside
    // first, under a name that still starts, and a later start removes it.
    // Another file of ours under the name steps aside as well, so that a
    // failed start can give it back.
    std::optional<std::wstring> movedAside;
    if (existing_ && !(movedAside = moveAside(existing_, plan_.programPath))) {
        trace("the file under the program's name could not be moved aside");
        discard();
        return UpdateEnding::StartFailed;
    }
    auto putOldBack = [&]() noexcept {
        if (!movedAside || (!settings::installStepFails("move-back") && existing_.renameTo(plan_.programPath)))
            return UpdateEnding::StartFailed;
        trace("the moved-aside program could not return to its name");
        return UpdateEnding::StartFailedOldNotBack;
    };
    if (settings::installStepFails("take-name") || !held_.renameTo(plan_.programPath)) {
        trace("the checked file could not take the program's name");
        discard();
        return putOldBack();
    }
    // Started while the handle is held: the bytes started are the bytes checked.
    if (starting_) starting_();
    pauseForTests();
    const ProgramStart start = startProgram(plan_.programPath);
    traceStart(start);
    if (start.started) {
        held_.close();
        // Only now may the replaced file go. Our own moved-aside copy still
        // runs (this process): a later start removes it.
        if (movedAside && !plan_.replacesRunningProgram) {
            const bool marked = existing_.deleteWhenClosed();
            existing_.close();
            if (!marked) removeReplaced(*movedAside);
        }
        existing_.close();
        return UpdateEnding::Started;
    }
    // Back to a staging name through the same handle, so that the program's
    // name is free again, then gone with the handle.
    if (!held_.renameTo(plan_.stagingPath)) trace("the new file could not leave the program's name");
    const bool marked = held_.deleteWhenClosed();
    held_.close();
    if (!marked) removeFile(plan_.stagingPath);
    return putOldBack();
}

}  // namespace corvalen
