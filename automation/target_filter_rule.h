#pragma once
// Which windows the voice-client scan keeps, as far as class and title tell.
#include <string_view>

namespace corvalen {

// Class and title are read into 255-byte buffers: at most 254 bytes count.
constexpr std::size_t kScanTextLimit = 254;

// The class equals the filter byte for byte (an empty filter passes all).
bool classPasses(std::string_view className, std::string_view classFilter) noexcept;
// The filter occurs in the title, A-Z matched without regard to case, never
// starting inside a double-byte character (an empty filter passes all).
bool titlePasses(std::string_view title, std::string_view titleFilter) noexcept;

}  // namespace corvalen
