#include "update/update_session.h"

#include <windows.h>

#include "update/run_program.h"

namespace corvalen {

namespace {
// The task's thread closes its file a moment after the stop, without
// waiting for any server; this is how long the staging file may stay busy.
constexpr int kStagingBusyMs = 500;
constexpr int kStagingRetryMs = 20;

template <typename T>
void release(T& value) noexcept {
    T().swap(value);  // frees the storage too, not only the contents
}
}  // namespace

void UpdateSession::stop() noexcept {
    release(自动更新地址);
    task = DownloadTask{};
    release(程序名字);
    // Stops a running download (waits at most its stopWait).
    engine.destroyTask(download);
    if (stagingPath.empty()) return;
    for (int waited = 0; !removeFile(stagingPath) && waited < kStagingBusyMs; waited += kStagingRetryMs)
        ::Sleep(kStagingRetryMs);
}

}  // namespace corvalen
