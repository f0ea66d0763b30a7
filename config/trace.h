#pragma once
// Test builds write what the tests cannot see from outside (the exit
// clean-up running) to the file named by CORVALEN_TRACE; release builds
// write nothing.
#include <string_view>

namespace corvalen {
void trace(std::string_view line) noexcept;
}
