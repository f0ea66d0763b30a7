#pragma once
// The task's local file: created once at its full length, written at offsets
// by several connections at once, shut and closed once. Shutting waits for
// the writes under way and refuses every later create and write, so that from
// then on the task leaves the disk alone.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "toolkit/unique_handle.h"

namespace corvalen {

class TaskFile {
public:
    enum class Opening { Created, Shut, Failed };
    // Creates the file at `length` bytes, unless the file is shut.
    Opening create(const std::string& path, std::int64_t length) noexcept;

    // Writes `count` bytes at `position`; `written` receives how many reached
    // the file, also when the write fails part-way. False when it failed or
    // the file is shut.
    bool writeAt(std::int64_t position, const char* bytes, std::int64_t count, std::int64_t& written) noexcept;

    // No create or write starts afterwards; returns once none is under way.
    void shut() noexcept;
    // Shuts, then lets go of the handle.
    void close() noexcept;
    // Whether a write that was let through failed.
    bool writeFailed() const noexcept { return writeFailed_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int writers_ = 0;
    bool shut_ = false;
    // Writers use it outside the lock: it is set before any writer counts
    // itself in, and let go only after shut() has waited them all out.
    KernelHandle file_;
    std::atomic<bool> writeFailed_{false};
};

}  // namespace corvalen
