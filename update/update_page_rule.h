#pragma once
// The update page as the program reads it: the body up to its first zero
// byte, the section between the two markers, and the four key=value texts
// ended by "</p>". All matching is byte for byte in GBK, one character at a
// time, so a key never matches inside a two-byte character.
#include <optional>
#include <string>
#include <string_view>

#include "update/version_rule.h"

namespace corvalen {

namespace update_page {
inline constexpr std::string_view sectionStart = "////开始";
inline constexpr std::string_view sectionEnd = "////结束";
inline constexpr std::string_view terminator = "</p>";
inline constexpr std::string_view forcedKey = "是否强制更新=";
inline constexpr std::string_view askKey = "是否提示更新=";
inline constexpr std::string_view addressKey = "自动更新地址=";
inline constexpr std::string_view programNameKey = "程序名字=";
// Optional: the version of the program the page offers.
inline constexpr std::string_view versionKey = "程序版本=";
inline constexpr std::string_view yes = "是";
}  // namespace update_page

// The bytes after the first `open` up to the first `close` after it, as a
// view into `text`. Empty when `open` is missing (we never guess a position
// for it), when `close` is missing after it, or when `close` follows at once.
std::string_view textBetweenView(std::string_view text, std::string_view open, std::string_view close) noexcept;

// The same as a text of the caller's own.
std::string textBetween(std::string_view text, std::string_view open, std::string_view close);

// A response body read as text: everything before its first zero byte.
std::string_view pageText(std::string_view body) noexcept;

// The section between "////开始" and "////结束" of a page's text.
std::string_view updateSection(std::string_view text) noexcept;

// The value of a key within a section: the bytes after the key up to "</p>".
std::string_view updateValue(std::string_view section, std::string_view key) noexcept;

// A flag counts only when its value is exactly "是": no blanks, nothing else.
bool isYes(std::string_view flag) noexcept;

// What the section's 程序版本 says. Blanks around the value (ASCII and
// full-width spaces) do not count; a key with nothing after it, or without
// its terminator, names no version.
struct PageVersion {
    enum class Kind { None, Readable, Unreadable };
    Kind kind = Kind::None;
    ProgramVersion version;  // when Readable
};
PageVersion pageVersionOf(std::string_view section) noexcept;

// The section's 程序版本 when it is a readable version (see parseVersion).
std::optional<ProgramVersion> pageVersion(std::string_view section) noexcept;

// What the page offers a program of version `running`.
enum class VersionOffer {
    NoVersion,   // the page names none: its flags alone decide
    Newer,       // a version newer than `running`
    NotNewer,    // that build, or an older one, is already here
    Unreadable,  // a value that is no version ("v1.0.1"): nothing is offered
};
VersionOffer versionOffer(std::string_view section, const ProgramVersion& running) noexcept;

}  // namespace corvalen
