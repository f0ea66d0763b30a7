#include "download/download_engine.h"

#include <chrono>
#include <thread>
#include <vector>

#include "download/download_address_rule.h"
#include "download/download_task.h"

namespace corvalen {

std::shared_ptr<Task> Download::task() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return task_;
}

std::shared_ptr<Task> Download::take() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    handle_ = 0;
    return std::move(task_);
}

Download::~Download() {
    // Taken first and detached after, never under both locks: the task's
    // thread takes them in the other order when it empties this object.
    if (std::shared_ptr<Task> task = take()) task->detach(this);
}

struct DownloadEngine::Impl {
    struct Runner {
        std::shared_ptr<Task> task;
        std::thread thread;
    };

    explicit Impl(EngineSettings settings) : core(std::make_shared<EngineCore>(settings)) {}

    void reapFinished() {
        std::lock_guard<std::mutex> guard(runnersMutex);
        for (auto it = runners.begin(); it != runners.end();) {
            if (it->task->finished()) {
                it->thread.join();
                it = runners.erase(it);
            } else {
                ++it;
            }
        }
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
    for (auto& r : runners) {
        // A receiver that ends the engine from inside its own callback cannot
        // wait for the thread it runs on.
        if (r.thread.get_id() == std::this_thread::get_id()) r.thread.detach();
        else r.thread.join();
    }
}

bool DownloadEngine::addTask(Download& download, const DownloadTask& task) {
    if (download.task()) return false;
    if (!readDownloadAddress(task.url)) return false;
    impl_->reapFinished();

    std::uint32_t handle = ++impl_->core->lastHandle;
    if (handle == 0) handle = ++impl_->core->lastHandle;
    auto state = std::make_shared<Task>(impl_->core, handle, task);
    state->attach(&download);
    {
        std::lock_guard<std::mutex> guard(download.mutex_);
        if (download.task_) {
            state->detach(&download);
            return false;
        }
        download.task_ = state;
        download.handle_ = handle;
    }
    try {
        std::lock_guard<std::mutex> guard(impl_->runnersMutex);
        // Room first: once the thread runs, storing it must not fail.
        impl_->runners.reserve(impl_->runners.size() + 1);
        impl_->runners.push_back({state, std::thread([state] { state->run(); })});
    } catch (...) {
        // No thread, no task: nothing was queued, so no event ever follows.
        download.take();
        state->detach(&download);
        return false;
    }
    return true;
}

std::int64_t DownloadEngine::doneLength(const Download& download) const noexcept {
    std::shared_ptr<Task> task = download.task();
    return task ? task->done.load() : 0;
}

std::int64_t DownloadEngine::taskSpeed(Download& download) noexcept {
    std::shared_ptr<Task> task = download.task();
    return task ? task->speedCount.exchange(0) : 0;
}

std::int64_t DownloadEngine::totalSpeed() noexcept { return impl_->core->totalCount.exchange(0); }

void DownloadEngine::destroyTask(Download& download) noexcept {
    std::shared_ptr<Task> task = download.task();
    if (!task) return;
    task->stop();
    // Steps of 20 ms: connections notice the stop between two receives.
    for (int waited = 0; waited < task->stopWait && task->liveConnections > 0; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    task->requestEnd();
    {
        std::lock_guard<std::mutex> guard(download.mutex_);
        if (download.task_ == task) {
            download.task_.reset();
            download.handle_ = 0;
        }
    }
    task->detach(&download);
}

}  // namespace corvalen
