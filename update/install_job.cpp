#include "update/install_job.h"

#include <chrono>
#include <thread>

#include "config/trace.h"
#include "toolkit/one_off_job.h"
#include "toolkit/wide_text.h"
#include "update/run_program.h"

namespace corvalen {

namespace {
// Longer than the moves and the start take, even on a loaded machine.
constexpr std::chrono::seconds kInstallWait{10};

// The older file that the new version replaced; should it still run, it
// is given a moment to end.
void removeReplaced(const std::wstring& path) noexcept {
    for (int attempt = 0; attempt < 10 && !removeFile(path); ++attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// True when the file at `path` is ours already: signed by our signer and a
// program of this machine and product, in any version. Otherwise `refused`
// says why it stays: another product of our signer, or not ours at all.
bool isOurs(const std::wstring& path, UpdateEnding& refused) {
    HeldFile existing = HeldFile::open(path);
    const UpdateFileVerdict verdict =
        existing ? checkUpdateFile(existing.handle(), path, ownFileRules()) : UpdateFileVerdict::SignatureNotTrusted;
    refused = verdict == UpdateFileVerdict::NotOurProduct ? UpdateEnding::NotOurProduct : UpdateEnding::NameNotAllowed;
    return verdict == UpdateFileVerdict::Accepted;
}
}  // namespace

std::string_view endingText(UpdateEnding ending) noexcept {
    switch (ending) {
        case UpdateEnding::DownloadFailed: return "新版本下载失败";
        case UpdateEnding::TooLarge: return "新版本的文件太大";
        case UpdateEnding::SignatureNotTrusted: return "新版本的签名不可信";
        case UpdateEnding::NotNewer: return "下载的文件不是更新的版本";
        case UpdateEnding::NotOurProduct: return "不是本程序的新版本";
        case UpdateEnding::NameNotAllowed: return "更新页的程序名字不允许";
        case UpdateEnding::StartFailed: return "新版本无法启动";
        case UpdateEnding::StartFailedOldNotBack: return "新版本无法启动，原程序未能恢复原名";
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
        case UpdateFileVerdict::RunningVersion: return UpdateEnding::UpToDate;
        case UpdateFileVerdict::NotAProgram:
        case UpdateFileVerdict::NoVersion:
        case UpdateFileVerdict::NotNewer:
        case UpdateFileVerdict::NotThePagesVersion: break;
    }
    return UpdateEnding::NotNewer;
}

std::shared_ptr<InstallJob> InstallJob::start(InstallPlan plan, std::function<void(UpdateEnding)> done) {
    auto job = std::make_shared<InstallJob>(std::move(plan));
    auto install = [job, done]() noexcept {
        UpdateEnding ending = UpdateEnding::StartFailed;
        try {
            ending = job->run();
        } catch (...) {
            job->discard();
        }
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
        held_ = HeldFile::open(plan_.stagingPath);
    }
    if (!held_) {
        removeFile(plan_.stagingPath);
        return UpdateEnding::DownloadFailed;
    }
    const UpdateFileVerdict verdict = checkUpdateFile(held_.handle(), plan_.stagingPath, plan_.rules);
    trace(std::string(kCheckUpdateFileTrace) + narrow(plan_.stagingPath) + "] " + std::string(verdictName(verdict)));
    if (verdict != UpdateFileVerdict::Accepted) {
        discard();
        return endingOf(verdict);
    }
    // A file of that name that is not ours (the user's own "setup.exe") is
    // never overwritten.
    UpdateEnding notOurs = UpdateEnding::NameNotAllowed;
    if (!plan_.replacesRunningProgram && fileExists(plan_.programPath) && !isOurs(plan_.programPath, notOurs)) {
        trace("the file under the program's name is not ours");
        discard();
        return notOurs;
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
    return install();
}

// Every step is checked; whatever fails puts the folder back as it was.
UpdateEnding InstallJob::install() {
    // A running program cannot be replaced, only renamed: ours steps aside
    // first, under a name that still starts, and a later start removes it.
    // Another file of ours under the name steps aside as well, so that a
    // failed start can give it back.
    std::optional<std::wstring> movedAside;
    const bool replacesFile = plan_.replacesRunningProgram || fileExists(plan_.programPath);
    if (replacesFile &&
        !(movedAside = plan_.replacesRunningProgram ? moveProgramAside() : moveAside(plan_.programPath))) {
        trace("the file under the program's name could not be moved aside");
        discard();
        return UpdateEnding::StartFailed;
    }
    auto putOldBack = [&]() {
        if (!movedAside || moveBack(*movedAside, plan_.programPath)) return UpdateEnding::StartFailed;
        trace("the moved-aside program could not return to its name");
        return UpdateEnding::StartFailedOldNotBack;
    };
    if (!held_.renameTo(plan_.programPath)) {
        trace("the checked file could not take the program's name");
        discard();
        return putOldBack();
    }
    // Started while the handle is held: the bytes started are the bytes checked.
    const bool started = runProgram(plan_.programPath);
    trace(std::string(kRunProgramTrace) + (started ? "1" : "0"));
    if (started) {
        held_.close();
        // Our own moved-aside copy still runs: a later start removes it.
        if (movedAside && !plan_.replacesRunningProgram) removeReplaced(*movedAside);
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
