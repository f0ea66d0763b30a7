#pragma once
// When a newly started program counts as started. Its process must show it:
// reach its message loop, still run when the time for it is over, or end by
// itself with exit code 0 within that time. A program that dies at once (an
// entry point missing on an older Windows, security software ending it) has
// not started, however gladly Windows created its process.
#include <cstdint>
#include <optional>

namespace corvalen {

// What waiting for the process's first idle moment gave.
enum class IdleWait {
    Idle,          // the wait ended without a time-out (Wine also ends it so when the process ends)
    TimedOut,      // the time was over, the process still busy
    NotAvailable,  // no such moment to wait for (a program without a window station, a failed call)
};

enum class StartProof {
    Started,
    Failed,
    WaitForEnd,  // only the process's end within the rest of the time can tell
};

// `exitCode`: the process's exit code when it has ended by the time the wait
// returned; nothing while it runs.
StartProof proofOf(IdleWait idle, std::optional<std::uint32_t> exitCode) noexcept;

}  // namespace corvalen
