#include "update/update_session.h"

#include <windows.h>

#include "toolkit/release.h"
#include "update/run_program.h"

namespace corvalen {

namespace {
// The engine's file is shared for deleting, so the removal normally takes at
// once; the retries cover a moment in which it is still being created.
constexpr int kStagingBusyMs = 100;
constexpr int kStagingRetryMs = 20;
}  // namespace

void UpdateSession::stop() noexcept {
    release(自动更新地址);
    task = DownloadTask{};
    release(程序名字);
    // Stops a running download (waits at most its stopWait).
    engine.destroyTask(download);
    // An install that has not passed its check is stopped and its file goes
    // with its handle; one that has is waited for.
    if (install) install->stopOrWait();
    if (plan.stagingPath.empty()) return;
    for (int waited = 0; !removeFile(plan.stagingPath) && waited < kStagingBusyMs; waited += kStagingRetryMs) {
        // Held by an install that is being stopped: deleted with its handle.
        if (install) break;
        ::Sleep(kStagingRetryMs);
    }
}

}  // namespace corvalen
