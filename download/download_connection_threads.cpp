/*
 * Keeps a task's connection threads in a list; one mutex guards the list, the closed flag and
 * changes to the count.
 */
#include "download/download_connection_threads.h"

#include <system_error>

namespace corvalen {

ConnectionThreads::~ConnectionThreads() {
    // Destroying a std::thread that is still joinable would terminate the program.
    for (auto& t : threads_)
        if (t.joinable()) t.detach();
}

bool ConnectionThreads::start(std::function<void()> body, std::function<void(bool last)> ended) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) return false;
    // Counted before the thread runs, so that its end never finds the count at 0.
    ++running_;
    try {
        threads_.emplace_back([this, body = std::move(body), ended = std::move(ended)] {
            body();
            bool last;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // The lock is released before `ended` runs, so that `ended` can call start or
                // close without deadlock.
                last = --running_ == 0;
            }
            ended(last);
        });
    } catch (const std::system_error&) {
        // No thread could be made.
        --running_;
        return false;
    }
    return true;
}

void ConnectionThreads::close() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
}

void ConnectionThreads::joinAll() noexcept {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
        // Joining happens outside the lock, because each ending thread needs the mutex to count
        // itself down.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
}

}  // namespace corvalen
