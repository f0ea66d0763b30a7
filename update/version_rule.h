#pragma once
// Program versions as the update page writes them ("1.2.0") and as a version
// resource holds them (four 16-bit numbers).
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen {

struct ProgramVersion {
    // major, minor, build, revision; parts left out count as 0
    std::array<std::uint16_t, 4> parts{};
    auto operator<=>(const ProgramVersion&) const = default;
};

// 1 to 4 decimal numbers of 0 to 65535 joined by "."; nothing else, not even
// a blank. Anything else is no version.
std::optional<ProgramVersion> parseVersion(std::string_view text) noexcept;

// The version of a VS_FIXEDFILEINFO's two 32-bit halves.
ProgramVersion versionOf(std::uint32_t mostSignificant, std::uint32_t leastSignificant) noexcept;

// "1.2.0.0": always four parts.
std::string versionText(const ProgramVersion& version);

}  // namespace corvalen
