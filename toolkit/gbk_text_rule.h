#pragma once
// Searching and trimming GBK text. A byte of 0x80 or more begins a two-byte
// character together with the byte after it, and a key only matches at the
// start of a character, never in the middle of one.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvalen::gbk {

constexpr std::size_t npos = std::string_view::npos;

// Length in bytes of the character that starts at text[i] (1 or 2; 1 for a
// lead byte that ends the text).
inline std::size_t charLength(std::string_view text, std::size_t i) noexcept {
    return static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
}

// Byte offset of the first match of key in text, or npos. An empty key
// matches at 0.
std::size_t find(std::string_view text, std::string_view key) noexcept;

// The same, comparing the letters A-Z and a-z without regard to case.
std::size_t findIgnoreAsciiCase(std::string_view text, std::string_view key) noexcept;

// The byte with A-Z taken as a-z; every other byte as it is.
constexpr char foldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The same length and the same bytes, A-Z and a-z matched without regard to case.
bool equalIgnoreAsciiCase(std::string_view a, std::string_view b) noexcept;

// Without leading and trailing ASCII spaces and full-width spaces (A1 A1).
std::string_view trimSpaces(std::string_view text) noexcept;

// Full-width digits and signs (０-９, ＋, －) mapped to their one-byte forms;
// everything else unchanged.
std::string halfWidthDigits(std::string_view text);

}  // namespace corvalen::gbk
