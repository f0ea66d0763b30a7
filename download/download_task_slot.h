#pragma once
// What a Download holds: at most one task and its handle. The Download and
// its task share it, so the task can empty it when it ends, also after the
// Download has let go of it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace corvalen {

class Task;

class TaskSlot {
public:
    std::uint32_t handle() const noexcept { return handle_.load(); }
    std::shared_ptr<Task> task() const;
    // False when the slot already holds a task.
    bool fill(std::shared_ptr<Task> task, std::uint32_t handle);
    std::shared_ptr<Task> take() noexcept;
    // Empties the slot if it still holds `task`.
    void emptyIf(const Task* task) noexcept;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Task> task_;
    std::atomic<std::uint32_t> handle_{0};
};

}  // namespace corvalen
