#pragma once
// When a newly started program counts as started. Its process must show the
// user something: a visible top-level window of its own, and still be running
// a while after it first showed one; or end by itself with exit code 0. A
// process that is waiting for messages has not shown anything yet (a build
// may fail after its first message wait and before its window), and one that
// dies at once (an entry point missing on an older Windows, security software
// ending it) has not started, however gladly Windows created it.
#include <chrono>
#include <cstdint>
#include <optional>

namespace corvalen {

// All the time a new program has, from its creation, to prove its start.
inline constexpr std::chrono::milliseconds kStartProofTime{15000};
// How long it must go on running after it first showed a window.
inline constexpr std::chrono::milliseconds kWindowProofTime{2000};

// What watching the new process has shown so far.
struct StartWatch {
    std::chrono::milliseconds elapsed{};                     // since its creation
    std::optional<std::chrono::milliseconds> windowShownAt;  // when a visible top-level window of its was first seen
    std::optional<std::uint32_t> exitCode;                   // when it has ended
};

enum class StartProof {
    Started,
    Failed,         // it ended with another code than 0
    EndIt,          // the time is over without the proof: it is ended, a failed start
    KeepWatching,
};

StartProof proofOf(const StartWatch& watch) noexcept;

}  // namespace corvalen
