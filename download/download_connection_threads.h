#pragma once
// The threads of a task's connections: started while the task takes new
// ones, counted while they run, joined on the task's thread at its end.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvalen {

class ConnectionThreads {
public:
    ConnectionThreads() = default;
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;
    // Only reached with threads left when the task never ran to its end.
    ~ConnectionThreads();

    // Runs `body` on a thread of its own; false once closed, or when no
    // thread could be made. The thread calls `ended` last, with true when it
    // was the last one running.
    bool start(std::function<void()> body, std::function<void(bool last)> ended);
    int running() const noexcept { return running_.load(); }
    // No thread starts afterwards.
    void close() noexcept;
    // Closes and waits for every thread.
    void joinAll() noexcept;

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::atomic<int> running_{0};
    bool closed_ = false;
};

}  // namespace corvalen
