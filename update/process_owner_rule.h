#pragma once
// Whether the process that a file of ours names by its id (a staging file, a
// copy moved aside) may still be running, from what opening it told. A file
// is only removed when its process is surely gone: a process that cannot be
// opened for lack of rights (another user's, a protected one) still runs.
#include <cstdint>

namespace corvalen {

struct ProcessLookup {
    bool opened = false;
    std::uint32_t openError = 0;  // GetLastError after OpenProcess failed
    bool ended = false;           // opened, and its handle already signalled
    // Opened, and it started at another time than the file's name says: the
    // number is another process's now (numbers recur), and the one that
    // made the file has ended.
    bool startedOtherwise = false;
};

// Windows' error codes as OpenProcess sets them.
inline constexpr std::uint32_t kErrorAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kErrorInvalidParameter = 87;  // ERROR_INVALID_PARAMETER: no process of that id

bool processMayRun(const ProcessLookup& lookup) noexcept;

}  // namespace corvalen
