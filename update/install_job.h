#pragma once
// The end of an update whose every byte has arrived: the check, the moves
// and the start, as one job on a thread of its own (the check may reach the
// network for revocation), which hands back one outcome.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "update/held_file.h"
#include "update/run_program.h"
#include "update/update_file_check.h"

namespace corvalen {

// How an update ended; everything but Started is told to the user.
enum class UpdateEnding {
    Started,
    DownloadFailed,
    NoSystemLibrary,  // winhttp, crypt32 or wintrust did not load from the system folder
    TooLarge,
    SignatureNotTrusted,
    NotNewer,
    NotOurProduct,  // another product's program, downloaded or under the page's name
    NameNotAllowed,
    StartFailed,
    StartFailedOldNotBack,  // and our own program could not return to its name either
    FolderNotWritable,      // the program's folder takes no new file: told with the folder's name
    Stopped,                // the exit came first: nobody is told
    UpToDate,               // the download is the running version: the program goes on
};

// The line the user reads for an ending (GBK).
std::string_view endingText(UpdateEnding ending) noexcept;
// What the user is told for a refused file.
UpdateEnding endingOf(UpdateFileVerdict verdict) noexcept;

struct InstallPlan {
    std::wstring stagingPath;  // the download, complete
    std::wstring programPath;  // the name it is to take
    bool replacesRunningProgram = false;
    FileIdentity ownFile;      // the file the running program was started from, taken at start
    UpdateFileRules rules;
};

// How long the exit waits for a job that has passed its checks: longer than
// the moves and the proof of the start take, even on a loaded machine.
inline constexpr std::chrono::milliseconds kInstallWait = kStartProofTime + std::chrono::seconds(10);

// The trace line of a start (kRunProgramTrace and what follows it).
void traceStart(const ProgramStart& start) noexcept;

class InstallJob {
public:
    // Runs `plan` as a one-off job and calls `done` there with the outcome,
    // once. The file of a refused or failed install is gone by then. When the
    // job cannot start, `done` is called at once with a failed start.
    // `starting`, when given, is called on the job once the checks have passed,
    // just before the new program is started.
    static std::shared_ptr<InstallJob> start(InstallPlan plan, const std::function<void(UpdateEnding)>& done,
                                             std::function<void()> starting = {});

    // For the exit, on the UI thread. Before the job has passed its checks
    // it is stopped: it installs nothing, and its file is deleted when its
    // handle goes (at the latest with the process). After that it is waited
    // for: the moves and the start need no network, and the start's proof
    // takes at most kStartProofTime (start_proof_rule.h); a failed start must still be undone.
    // The wait ends after kInstallWait, done or not.
    void stopOrWait() noexcept;

    explicit InstallJob(InstallPlan plan) : plan_(std::move(plan)) {}

private:
    UpdateEnding run();
    std::optional<UpdateEnding> holdFileUnderTheName();
    UpdateEnding install() noexcept;
    // Deletes the held file through its handle, wherever it now is.
    void discard() noexcept;
    void markFinished() noexcept;

    InstallPlan plan_;
    std::function<void()> starting_;
    std::mutex mutex_;
    std::condition_variable finishedChanged_;
    bool stopped_ = false;
    bool committed_ = false;
    bool finished_ = false;
    HeldFile held_;  // opened, closed and marked under mutex_ while not committed
    HeldFile existing_;  // the file under the program's name, while the job runs
};

}  // namespace corvalen
