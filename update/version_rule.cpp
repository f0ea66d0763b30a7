/*
 * Converts between dotted text, a pair of packed 32-bit words and the four 16-bit parts of a
 * ProgramVersion, keeping no state between calls.
 */
#include "update/version_rule.h"

namespace corvalen {

// Each pass reads one number, then ends or steps over one dot. So "1.2." fails on the empty number
// after its last dot, and "1.2.3.4.5" fails because no fifth part is free.
std::optional<ProgramVersion> parseVersion(std::string_view text) noexcept {
    ProgramVersion version;
    std::size_t part = 0;
    std::size_t at = 0;
    for (;;) {
        if (part == version.parts.size()) return std::nullopt;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
            // Tested after every digit, so value is at most 65535 before it is multiplied and
            // cannot overflow, however many digits follow.
            if (value > 0xFFFF) return std::nullopt;
        }
        if (digits == 0) return std::nullopt;
        version.parts[part++] = static_cast<std::uint16_t>(value);
        if (at == text.size()) return version;
        if (text[at++] != '.') return std::nullopt;
    }
}

ProgramVersion versionOf(std::uint32_t mostSignificant, std::uint32_t leastSignificant) noexcept {
    return ProgramVersion{{static_cast<std::uint16_t>(mostSignificant >> 16), static_cast<std::uint16_t>(mostSignificant),
                           static_cast<std::uint16_t>(leastSignificant >> 16), static_cast<std::uint16_t>(leastSignificant)}};
}

std::string versionText(const ProgramVersion& version) {
    std::string text;
    for (std::uint16_t part : version.parts) {
        if (!text.empty()) text += '.';
        text += std::to_string(part);
    }
    return text;
}

}  // namespace corvalen
