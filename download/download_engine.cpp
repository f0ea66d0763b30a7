#include "download/download_engine.h"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "download/download_address_rule.h"
#include "download/download_task.h"
#include "download/download_task_slot.h"

namespace corvalen {

Download::Download() : slot_(std::make_shared<TaskSlot>()) {}

// The task keeps running and ends by itself; the slot goes with the last of the two.
Download::~Download() { slot_->take(); }

std::uint32_t Download::handle() const noexcept { return slot_->handle(); }

struct DownloadEngine::Impl {
    struct Runner {
        std::shared_ptr<Task> task;
        std::thread thread;
    };

    explicit Impl(EngineSettings settings) : core(std::make_shared<EngineCore>(settings)) {}

    // Joined outside the lock: a finished thread has still to return, and
    // nobody else should wait for the runners meanwhile.
    void reapFinished() {
        std::vector<Runner> finished;
        {
            std::lock_guard<std::mutex> guard(runnersMutex);
            for (auto it = runners.begin(); it != runners.end();) {
                if (it->task->finished()) {
                    finished.push_back(std::move(*it));
                    it = runners.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& r : finished) r.thread.join();
    }

    std::shared_ptr<EngineCore> core;
    std::mutex runnersMutex;
    std::vector<Runner> runners;
};

DownloadEngine::DownloadEngine(EngineSettings settings) : impl_(std::make_unique<Impl>(settings)) {}

DownloadEngine::~DownloadEngine() {
    std::vector<Impl::Runner> runners;
    {
        std::lock_guard<std::mutex> guard(impl_->runnersMutex);
        runners.swap(impl_->runners);
    }
    for (auto& r : runners) r.task->requestEnd();
    // A receiver may end the engine from inside its own callback, on the
    // task's thread or on one of its connections' (FileExists): that task's
    // thread cannot be waited for here, as it ends only after this returns.
    // It is let go while it still runs; it owns what it uses.
    const Task* ours = Task::ofThisThread();
    for (auto& r : runners) {
        if (r.task.get() == ours) r.thread.detach();
        else r.thread.join();
    }
}

bool DownloadEngine::addTask(Download& download, const DownloadTask& task) {
    TaskSlot& slot = *download.slot();
    if (slot.task()) return false;
    if (!readDownloadAddress(task.url)) return false;
    impl_->reapFinished();

    std::uint32_t handle = ++impl_->core->lastHandle;
    if (handle == 0) handle = ++impl_->core->lastHandle;
    auto state = std::make_shared<Task>(impl_->core, handle, task, download.slot());
    if (!slot.fill(state, handle)) return false;
    try {
        std::lock_guard<std::mutex> guard(impl_->runnersMutex);
        // Room first: once the thread runs, storing it must not fail.
        impl_->runners.reserve(impl_->runners.size() + 1);
        impl_->runners.push_back({state, std::thread([state] { state->run(); })});
    } catch (const std::system_error&) {
        // No thread, no task: nothing was queued, so no event ever follows.
        slot.emptyIf(state.get());
        return false;
    }
    return true;
}

std::int64_t DownloadEngine::doneLength(const Download& download) const noexcept {
    std::shared_ptr<Task> task = download.slot()->task();
    return task ? task->doneLength() : 0;
}

std::int64_t DownloadEngine::taskSpeed(Download& download) noexcept {
    std::shared_ptr<Task> task = download.slot()->task();
    return task ? task->takeSpeedCount() : 0;
}

std::int64_t DownloadEngine::totalSpeed() noexcept { return impl_->core->totalCount.exchange(0); }

void DownloadEngine::destroyTask(Download& download) noexcept {
    std::shared_ptr<Task> task = download.slot()->task();
    if (!task) return;
    task->stop();
    // Steps of 20 ms: connections notice the stop between two receives.
    for (int waited = 0; waited < task->parameters.stopWait && task->liveConnections() > 0; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    task->requestEnd();
    download.slot()->emptyIf(task.get());
}

}  // namespace corvalen
