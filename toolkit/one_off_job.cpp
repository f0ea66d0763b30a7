#include "toolkit/one_off_job.h"

#include <windows.h>

#include <memory>

namespace corvalen {

namespace {
// The job's entry, where Windows calls us: nothing may leave it. A job that
// fails hands nothing over; whoever waits for its outcome waits with a bound.
void CALLBACK runJob(PTP_CALLBACK_INSTANCE, void* context) noexcept {
    try {
        const std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(context));
        (*job)();
    } catch (...) {
        // Nothing further happens.
    }
}
}  // namespace

bool runOneOffJob(std::function<void()> job) noexcept {
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    if (!::TrySubmitThreadpoolCallback(runJob, owned.get(), nullptr)) return false;
    (void)owned.release();  // the pool's callback owns it now
    return true;
}

}  // namespace corvalen
