#pragma once
// Test builds write what the tests cannot see from outside (the exit
// clean-up running) to the file named by CORVALEN_TRACE; release builds
// write nothing.
#include <string_view>

namespace corvalen {
void trace(std::string_view line) noexcept;

// The start-up's first line, the working folder after it: the tests read it
// to know that the program's own code runs, and where.
inline constexpr std::string_view kStartedInTrace = "started in ";
}
