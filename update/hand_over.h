#pragma once
// Before an update downloads anything: a copy of ours started under another
// name than the page's (a browser's "corvalen (1).exe", the name a shortcut
// points at) may find a newer build of ours already under the page's name,
// put there by an earlier update. That build is started instead of a
// download that would only bring it again, at every start.
#include <functional>

#include "update/install_job.h"

namespace corvalen {

enum class HandOver {
    Started,       // the file passed the whole update check and proved its start
    NothingThere,  // no file under the name passes the check: the update downloads
    StartFailed,   // it passed, but did not prove its start (and has ended): the update downloads
};

// Runs as a one-off job: opens the file at `plan.programPath` once and holds
// it, checks it with `plan.rules` through that handle (a version above the
// one the page names passing as well as that one) and, when it passes,
// calls `starting` and starts it while it is still held, so that the bytes
// started are the bytes checked. `done` gets the outcome on the job. When the
// job cannot start, `done` gets NothingThere at once.
void startHandOver(const InstallPlan& plan, const std::function<void(HandOver)>& done, std::function<void()> starting);

}  // namespace corvalen
