#include "app/process_state.h"

#include "config/trace.h"

namespace corvalen {

std::unique_ptr<ProcessState> initGlobals() { return std::make_unique<ProcessState>(); }

namespace {
template <typename T>
void release(T& value) noexcept {
    T().swap(value);  // frees the storage too, not only the contents
}
}  // namespace

void exitCleanup(ProcessState& state) noexcept {
    state.exiting = true;
    trace("exitCleanup");
    release(state.startupPageText);
    release(state.是否强制更新);
    release(state.是否提示更新);
    // The hotkeys stay registered and the window procedure stays replaced:
    // the process is ending.
    release(state.hotkeys.entries);
    release(state.自动更新地址);
    state.updateTask = DownloadTask{};
    release(state.程序名字);
    // Stops a running download (waits at most its stopWait) before the rest goes.
    state.downloadEngine.destroyTask(state.updateDownload);
    release(state.updateWindowPageText);
}

}  // namespace corvalen
