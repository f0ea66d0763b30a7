#pragma once
// A task's stop: raised once, seen by every connection between two receives,
// and waking those that sleep before trying again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvalen {

class StopSignal {
public:
    void raise() noexcept {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            raised_ = true;
        }
        wake_.notify_all();
    }
    bool raised() const noexcept { return raised_.load(); }
    // Waits up to `ms` or until raised; true when raised.
    bool sleepUnlessRaised(int ms) {
        std::unique_lock<std::mutex> guard(mutex_);
        wake_.wait_for(guard, std::chrono::milliseconds(std::max(ms, 0)), [this] { return raised_.load(); });
        return raised_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> raised_{false};
};

}  // namespace corvalen
