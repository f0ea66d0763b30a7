#include "app/process_state.h"

#include "config/trace.h"
#include "toolkit/release.h"

namespace corvalen {

std::unique_ptr<ProcessState> initGlobals() { return std::make_unique<ProcessState>(); }

void exitCleanup(ProcessState& state) noexcept {
    trace(kExitCleanupTrace);
    release(state.update.startupUpdateSection);
    // The hotkeys stay registered and their window stays subclassed:
    // the process is ending.
    release(state.hotkeys.entries);
    // The update's texts and task, then its download: stopped (waiting at
    // most its stopWait) and its staging file removed. The stop routine is
    // kept: it holds the engine, whose threads may still be ending, until
    // the process ends.
    if (state.update.stopUpdate) state.update.stopUpdate();
}

}  // namespace corvalen
