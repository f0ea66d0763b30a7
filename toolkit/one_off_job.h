#pragma once
// One-off jobs (page reads, the install) on the system's thread pool.
//
// mingw-w64's thread library is not safe when std::threads are detached while
// others are created and joined (a thread detached after it finished gives its
// record back while its exit hook still runs), so nothing of ours detaches a
// std::thread: work that nobody joins goes here instead, where Windows owns
// the threads.
#include <functional>

namespace corvalen {

// Runs `job` once on a thread-pool thread. A failure the job throws ends at
// the job's entry and hands nothing over; it never reaches the pool. False when
// the pool would not take the job: it never runs and the caller's fallback must.
[[nodiscard]] bool runOneOffJob(std::function<void()> job) noexcept;

}  // namespace corvalen
