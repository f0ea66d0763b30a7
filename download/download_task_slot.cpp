/*
 * Keeps one shared task pointer and its handle, changing both under one lock.
 */
#include "download/download_task_slot.h"

namespace corvalen {

std::shared_ptr<Task> TaskSlot::task() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return task_;
}

bool TaskSlot::fill(std::shared_ptr<Task> task, std::uint32_t handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (task_) return false;
    task_ = std::move(task);
    handle_ = handle;
    return true;
}

std::shared_ptr<Task> TaskSlot::take() noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    handle_ = 0;
    // Moving out leaves task_ null, so a later fill succeeds.
    return std::move(task_);
}

void TaskSlot::emptyIf(const Task* task) noexcept {
    std::lock_guard<std::mutex> guard(mutex_);
    // The slot may have been taken and refilled meanwhile; a task ending late must not drop its
    // successor.
    if (task_.get() != task) return;
    task_.reset();
    handle_ = 0;
}

}  // namespace corvalen
